/*
 * Installs SIGINT and SIGTERM handlers that write a byte to a non-blocking pipe; Signalled polls
 * its read end, and the destructor restores the earlier handlers before closing it.
 */
#include "app/signal_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tz4 {

namespace {

volatile std::sig_atomic_t signal_write_fd = -1;

extern "C" void WriteSignalByte(int) {
  // The write may change errno under the code the signal interrupted.
  const int saved = errno;
  const char byte = 's';
  if (signal_write_fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(signal_write_fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

SignalPipe::SignalPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  signal_write_fd = write_fd_;
  struct sigaction action {};
  action.sa_handler = WriteSignalByte;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &previous_int_);
  ::sigaction(SIGTERM, &action, &previous_term_);
}

SignalPipe::~SignalPipe() {
  if (read_fd_ < 0) return;
  ::sigaction(SIGINT, &previous_int_, nullptr);
  ::sigaction(SIGTERM, &previous_term_, nullptr);
  signal_write_fd = -1;
  ::close(read_fd_);
  ::close(write_fd_);
}

bool SignalPipe::Signalled() const {
  pollfd ready{read_fd_, POLLIN, 0};
  // The byte is never read, so once signalled this stays true; a timeout of 0 only looks.
  return read_fd_ >= 0 && ::poll(&ready, 1, 0) > 0;
}

}  // namespace tz4
