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
    const std::size_t n = ReadFromDescriptor(fd_, into, error);
    if (n > 0 || error) return n;
    caught_up_ = true;
    // At the end for now: wait for the writer, or for the stop. A regular
    // file is never "readable" to poll, so it is looked at again shortly.
    pollfd stop{stop_fd_, POLLIN, 0};
    const int ready = ::poll(&stop, stop_fd_ >= 0 ? 1 : 0, kPollMilliseconds);
    if (ready > 0) return 0;
  }
}

}  // namespace tz4
