// Buffered byte input for the KISS scanner. The scanner's model is "read one
// byte at a time until a read finds none"; this class keeps that model cheap
// by reading the log in blocks of 64 KiB and by letting a skip between frames
// search for the next FEND in bulk.
//
// A read that fails is not the end of the log: it is remembered with its
// reason, and the scanner reports it as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "decoder/file_identity.h"

namespace tz4 {

class LogInput {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;

  LogInput();
  virtual ~LogInput();
  LogInput(const LogInput&) = delete;
  LogInput& operator=(const LogInput&) = delete;

  // Next byte of the log; false at its end or after a failed read.
  bool Next(std::uint8_t& byte) {
    if (next_ == end_ && !Refill()) return false;
    byte = *next_++;
    return true;
  }

  // Consumes bytes up to and including the next `delimiter`. False when the
  // log ends (or a read fails) first.
  bool SkipPast(std::uint8_t delimiter);

  // The unread part of the current block, for loops that consume bytes in
  // bulk; `Consume` hands back how many of them were used.
  std::span<const std::uint8_t> Buffered() const {
    return {next_, static_cast<std::size_t>(end_ - next_)};
  }
  void Consume(std::size_t n) { next_ += n; }
  // Reads the next block when the current one is used up; false at the end.
  // Asked at the start of every frame, so the common case stays inline.
  bool Refill() { return next_ != end_ || ReadBlock(); }

  bool failed() const { return static_cast<bool>(error_); }
  // Whether the log is now shorter than when it was opened, or ended before
  // the size it had then: another program truncated or rewrote it while it
  // was read, and what was decoded is not the whole log. Asked at its end.
  virtual bool Shrank() const { return false; }
  const std::error_code& error() const { return error_; }
  // Bytes handed out so far, for progress.
  std::uint64_t bytes_consumed() const {
    return block_start_ + static_cast<std::uint64_t>(next_ - buffer_.get());
  }

 protected:
  // Reads up to `into.size()` bytes; returns how many, 0 at the end of the
  // log. A failure sets `error` and returns 0.
  virtual std::size_t ReadSome(std::span<std::uint8_t> into, std::error_code& error) = 0;

 private:
  bool ReadBlock();

  std::unique_ptr<std::uint8_t[]> buffer_;
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint64_t block_start_ = 0;
  bool finished_ = false;
  std::error_code error_;
};

// A log file, opened read-only once and read through that one descriptor to
// its end: a pipe, a FIFO or /dev/stdin loses nothing. Construction never
// throws: check `open_error()`.
// One read(2) from `fd` into `into`, taken again after an interruption: the
// bytes read, 0 at the end of the file or on a failure, which `error` names.
std::size_t ReadFromDescriptor(int fd, std::span<std::uint8_t> into, std::error_code& error);

class LogFile final : public LogInput {
 public:
  explicit LogFile(const std::string& path);
  ~LogFile() override;

  const std::error_code& open_error() const { return open_error_; }
  // Reads the first block. A log that opens but cannot be read (a device, a
  // broken network share) fails here, before any output has been created,
  // so that it changes no file. An empty log is readable.
  std::error_code ReadFirstBlock();
  // Size in bytes when the file is a regular file, else 0.
  std::uint64_t size() const { return size_; }
  const FileIdentity& identity() const { return identity_; }
  bool Shrank() const override;
  // Asked once the log has been read to its end: whether what was read is
  // not the file as it stands now, so that keeping it would keep a log that
  // never existed (a byte changed in place, a longer log copied over it). A
  // regular file is judged by what the kernel tells of it now against when
  // it was opened (size, modification and change times) and by its bytes:
  // read once more from the start, they must be the bytes the decode read.
  // A pipe can be read only once: it never changes. The bytes are compared
  // only when `HashWhatIsRead` was asked before the first read; hashing
  // them costs the decode more than its scan of them.
  bool ChangedWhileRead();
  void HashWhatIsRead() { hashing_ = read_ == 0; }

 protected:
  std::size_t ReadSome(std::span<std::uint8_t> into, std::error_code& error) override;

 private:
  int fd_ = -1;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  FileIdentity identity_;
  // What fstat said when the log was opened, for ChangedWhileRead.
  std::int64_t modified_ns_ = 0;
  std::int64_t changed_ns_ = 0;
  // Every byte read so far, and a hash of them.
  static constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ULL;  // FNV-1a's offset basis
  bool hashing_ = false;
  std::uint64_t read_ = 0;
  std::uint64_t read_hash_ = kHashStart;
  std::error_code open_error_;
};

// A log held in memory, for tests and fuzzing. The bytes must outlive it.
class MemoryLog final : public LogInput {
 public:
  explicit MemoryLog(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

 protected:
  std::size_t ReadSome(std::span<std::uint8_t> into, std::error_code& error) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

}  // namespace tz4
