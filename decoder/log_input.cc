/*
 * Block buffering for LogInput over a file descriptor (LogFile) or a span in memory (MemoryLog).
 * ReadBlock refills the one buffer through the virtual ReadSome, and block_start_ counts earlier
 * blocks so bytes_consumed stays right across refills. LogFile keeps fstat's size and times from
 * opening and, when hashing is on, hashes every byte it reads; ChangedWhileRead holds both against
 * the file as it stands after the read.
 */
#include "decoder/log_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tz4 {
namespace {

// FNV-1a over 64 bits, from LogFile::kHashStart: whatever the reads'
// sizes, the same bytes give the same hash.
std::uint64_t HashOn(std::uint64_t hash, std::span<const std::uint8_t> bytes) {
  // XOR then multiply, one byte at a time: splitting the bytes anywhere gives the same hash, so
  // ReadSome can hash each read as it arrives.
  for (const std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// One integer per stat time, so two times compare with a single test.
std::int64_t Nanoseconds(const struct timespec& at) {
  return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

}  // namespace

LogInput::LogInput()
    : buffer_(new std::uint8_t[kBlockSize]), next_(buffer_.get()), end_(buffer_.get()) {}

LogInput::~LogInput() = default;

bool LogInput::ReadBlock() {
  if (finished_) return false;
  // The dropped block is counted before the buffer is reused; next_ and end_ are reset first, so a
  // failed read leaves an empty block.
  block_start_ += static_cast<std::uint64_t>(end_ - buffer_.get());
  next_ = end_ = buffer_.get();
  const std::size_t n = ReadSome({buffer_.get(), kBlockSize}, error_);
  // With finished_ set, ReadSome is never called again, so a pipe's end or first failure stays
  // final and error_ is not overwritten.
  if (n == 0) {
    finished_ = true;  // the end, or a failure that `error_` now names
    return false;
  }
  end_ = buffer_.get() + n;
  return true;
}

bool LogInput::SkipPast(std::uint8_t delimiter) {
  while (Refill()) {
    const auto* hit = static_cast<const std::uint8_t*>(
        std::memchr(next_, delimiter, static_cast<std::size_t>(end_ - next_)));
    // The delimiter is consumed too; a block without one is dropped whole and the search goes on
    // in the next.
    if (hit != nullptr) {
      next_ = hit + 1;
      return true;
    }
    next_ = end_;
  }
  return false;
}

LogFile::LogFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    open_error_ = std::error_code(errno, std::generic_category());
    return;
  }
  struct stat info;
  // If fstat fails, the file is still read, but as a non-regular one.
  if (::fstat(fd_, &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      // Opening a folder read-only succeeds on Linux; reading it does not.
      // Say so now, before anything else of the decode happens.
      open_error_ = std::make_error_code(std::errc::is_a_directory);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    identity_ = IdentityOfStat(info);
    // Only a regular file has size and times that describe its content; for anything else Shrank
    // and ChangedWhileRead return false.
    if (S_ISREG(info.st_mode)) {
      regular_ = true;
      size_ = static_cast<std::uint64_t>(info.st_size);
      modified_ns_ = Nanoseconds(info.st_mtim);
      changed_ns_ = Nanoseconds(info.st_ctim);
    }
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

std::error_code LogFile::ReadFirstBlock() {
  if (open_error_) return open_error_;
  // An empty file reads no block yet sets no error, so it returns none.
  if (!Refill() && failed()) return error();
  return {};
}

bool LogFile::Shrank() const {
  if (!regular_ || fd_ < 0) return false;
  // Reaching the end short of the size at opening: opened at 1000 bytes, ended after 600.
  if (bytes_consumed() < size_) return true;
  struct stat info;
  return ::fstat(fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_size) < size_;
}

bool LogFile::ChangedWhileRead() {
  if (!regular_ || fd_ < 0) return false;
  struct stat info;
  if (::fstat(fd_, &info) != 0) return true;
  if (static_cast<std::uint64_t>(info.st_size) != size_ || read_ != size_ ||
      Nanoseconds(info.st_mtim) != modified_ns_ || Nanoseconds(info.st_ctim) != changed_ns_) {
    return true;
  }
  // A change within one tick of the file system's clock leaves its times
  // as they were: the bytes tell.
  if (!hashing_) return false;
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kBlockSize]);
  std::uint64_t hash = kHashStart;
  std::uint64_t at = 0;
  // Rereads [0, read_) with pread, leaving the descriptor's position alone; EINTR is retried, and
  // a short read or failure counts as changed.
  while (at < read_) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, read_ - at));
    const ssize_t n = ::pread(fd_, block.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    hash = HashOn(hash, {block.get(), static_cast<std::size_t>(n)});
    at += static_cast<std::uint64_t>(n);
  }
  return hash != read_hash_;
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t ReadFromDescriptor(int fd, std::span<std::uint8_t> into, std::error_code& error) {
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    error = std::error_code(errno, std::generic_category());
    return 0;
  }
}

std::size_t LogFile::ReadSome(std::span<std::uint8_t> into, std::error_code& error) {
  if (fd_ < 0) {
    error = open_error_ ? open_error_ : std::make_error_code(std::errc::bad_file_descriptor);
    return 0;
  }
  const std::size_t n = ReadFromDescriptor(fd_, into, error);
  // Only regular files are counted and hashed, matching the early returns in ChangedWhileRead.
  if (regular_) {
    if (hashing_) read_hash_ = HashOn(read_hash_, into.first(n));
    read_ += n;
  }
  return n;
}

std::size_t MemoryLog::ReadSome(std::span<std::uint8_t> into, std::error_code&) {
  // Never fails; the end is reached when offset_ equals the span's size.
  const std::size_t n = std::min(into.size(), bytes_.size() - offset_);
  if (n > 0) std::memcpy(into.data(), bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

}  // namespace tz4
