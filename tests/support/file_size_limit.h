// A full disk in a test: the process's file size limit stops a write at a
// chosen size, part-way through, and the next write fails with EFBIG as a
// full disk's would with ENOSPC. SIGXFSZ, which would end the process, is
// ignored meanwhile; both are put back when the limit goes out of scope.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace tz4 {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    saved_ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    rlimit small = saved_;
    small.rlim_cur = static_cast<rlim_t>(bytes);
    in_force_ = saved_ok_ && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (saved_ok_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Whether the limit could be set; a test that relies on it asserts this.
  bool in_force() const { return in_force_; }

 private:
  rlimit saved_{};
  sighandler_t previous_handler_ = SIG_DFL;
  bool saved_ok_ = false;
  bool in_force_ = false;
};

}  // namespace tz4
