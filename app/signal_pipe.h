// SIGINT and SIGTERM as bytes on a pipe, so that a program waiting in poll()
// for the TNC or a growing log sees the request to stop as one more ready
// descriptor and ends between frames, never in the middle of one.
//
// A signal handler can only reach a global: the write end's number is kept
// in one `volatile sig_atomic_t`, set while a SignalPipe exists and read by
// nothing but the handler.
#pragma once

#include <csignal>

namespace tz4 {

class SignalPipe {
 public:
  SignalPipe();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Readable once SIGINT or SIGTERM has arrived; -1 when the pipe could not
  // be made.
  int read_fd() const { return read_fd_; }
  bool Signalled() const;

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
};

}  // namespace tz4
