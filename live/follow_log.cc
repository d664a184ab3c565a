#include "live/follow_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tz4 {

namespace {

class FollowErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tz4-follow"; }
  std::string message(int value) const override {
    switch (static_cast<FollowError>(value)) {
      case FollowError::kTruncated:
        return "it was truncated or rewritten while it was followed (follow it again to decode "
               "what it holds now)";
      case FollowError::kRemoved:
        return "it was removed while it was followed";
      case FollowError::kReplaced:
        return "another file took its name while it was followed (follow it again to decode the "
               "new one)";
    }
    return "unknown follow error";
  }
};

// A log rewritten from its start is told by the bytes already read: its
// first ones (the first timestamps and frames) and the last ones read
// before each new read, where the old log and the new one must meet. Another
// log that repeats the old one's start (the same first pass) is different
// by the point the old one had reached, or it is the same log.
constexpr std::size_t kHeadBytes = 4096;
constexpr std::size_t kTailBytes = 256;

}  // namespace

std::error_code make_error_code(FollowError error) {
  static const FollowErrorCategory category;
  return {static_cast<int>(error), category};
}

FollowLog::FollowLog(const std::string& path, int stop_fd) : stop_fd_(stop_fd), path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    open_error_ = {errno, std::generic_category()};
    return;
  }
  // A regular file or a pipe grows as a log; a folder or a device never does.
  struct stat info;
  if (::fstat(fd_, &info) != 0) {
    open_error_ = {errno, std::generic_category()};
  } else if (S_ISDIR(info.st_mode)) {
    open_error_ = std::make_error_code(std::errc::is_a_directory);
  } else if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
    open_error_ = std::make_error_code(std::errc::invalid_argument);
  }
  if (open_error_) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  identity_ = IdentityOfStat(info);
  regular_ = S_ISREG(info.st_mode);
}

FollowLog::~FollowLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FollowLog::ReadSome(std::span<std::uint8_t> into, std::error_code& error) {
  if (fd_ < 0) {
    error = open_error_ ? open_error_ : std::make_error_code(std::errc::bad_file_descriptor);
    return 0;
  }
  for (;;) {
    const std::size_t n = ReadFromDescriptor(fd_, into, error);
    if (n > 0 && head_.size() < kHeadBytes) {
      head_.append(reinterpret_cast<const char*>(into.data()),
                   std::min(n, kHeadBytes - head_.size()));
    }
    const std::uint64_t before = read_;
    read_ += n;
    if (error) return 0;
    // The log may have been cut, rewritten or replaced meanwhile, which no
    // read tells: looked at after every read, so that bytes read past the
    // old end of a log rewritten from its start are never taken for the
    // old log's.
    if (regular_) {
      if ((error = Changed(before))) return 0;
      tail_.append(reinterpret_cast<const char*>(into.data()), n);
      if (tail_.size() > kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
    }
    if (n > 0) return n;
    caught_up_ = true;
    // At the end for now: wait for the writer, or for the stop. A regular file is never
    // "readable" to poll, so it is looked at again shortly.
    pollfd stop{stop_fd_, POLLIN, 0};
    const int ready = ::poll(&stop, stop_fd_ >= 0 ? 1 : 0, kPollMilliseconds);
    if (ready > 0) return 0;
    if (on_wait_) on_wait_();
  }
}

std::error_code FollowLog::Changed(std::uint64_t before) const {
  struct stat info;
  if (::fstat(fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_size) < read_) {
    return FollowError::kTruncated;
  }
  const auto differs = [this](const std::string& kept, std::uint64_t at) {
    std::string now(kept.size(), '\0');
    return !kept.empty() && (::pread(fd_, now.data(), now.size(), static_cast<off_t>(at)) !=
                                 static_cast<ssize_t>(now.size()) ||
                             now != kept);
  };
  if (differs(head_, 0) || differs(tail_, before - tail_.size())) return FollowError::kTruncated;
  if (::stat(path_.c_str(), &info) != 0) return FollowError::kRemoved;
  if (IdentityOfStat(info) != identity_) return FollowError::kReplaced;
  return {};
}

}  // namespace tz4
