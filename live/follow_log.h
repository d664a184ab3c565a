// A log that another program is still writing, read as it grows: at its end
// the reader waits for more instead of ending, until it is told to stop.
// For stations whose own software writes the KISS log during a pass; the
// decode reads it with the same driver as any log, frame by frame as the
// frames are completed.
#pragma once

#include <string>

#include "decoder/log_input.h"

namespace tz4 {

class FollowLog final : public LogInput {
 public:
  // `stop_fd` becomes readable when the reading is to end (a signal, the
  // window's Stop); the log then ends where it stands.
  FollowLog(const std::string& path, int stop_fd);
  ~FollowLog() override;

  const std::error_code& open_error() const { return open_error_; }
  const FileIdentity& identity() const { return identity_; }
  // True once the reading has reached the end of what the log held and
  // waited for more: the frames read from then on are new.
  bool caught_up() const { return caught_up_; }

  // How often the log is looked at while it does not grow.
  static constexpr int kPollMilliseconds = 20;

 protected:
  std::size_t ReadSome(std::span<std::uint8_t> into, std::error_code& error) override;

 private:
  int fd_ = -1;
  int stop_fd_ = -1;
  FileIdentity identity_;
  std::error_code open_error_;
  bool caught_up_ = false;
};

}  // namespace tz4
