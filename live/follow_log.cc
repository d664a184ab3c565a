#include "live/follow_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tz4 {

FollowLog::FollowLog(const std::string& path, int stop_fd) : stop_fd_(stop_fd) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    open_error_ = {errno, std::generic_category()};
    return;
  }
  struct stat info;
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    // A pipe would do too, but a folder or a device never grows as a log.
    open_error_ = ::fstat(fd_, &info) != 0 ? std::error_code(errno, std::generic_category())
                  : S_ISDIR(info.st_mode)  ? std::make_error_code(std::errc::is_a_directory)
                                           : std::make_error_code(std::errc::invalid_argument);
    if (S_ISFIFO(info.st_mode)) open_error_.clear();
  }
  if (open_error_) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  identity_ = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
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
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = {errno, std::generic_category()};
      return 0;
    }
    // At the end for now: wait for the writer, or for the stop. A regular
    // file is never "readable" to poll, so it is looked at again shortly.
    pollfd stop{stop_fd_, POLLIN, 0};
    const int ready = ::poll(&stop, stop_fd_ >= 0 ? 1 : 0, kPollMilliseconds);
    if (ready > 0) return 0;
  }
}

}  // namespace tz4
