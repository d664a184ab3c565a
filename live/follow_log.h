// A log that another program is still writing, read as it grows: at its end
// the reader waits for more instead of ending, until it is told to stop.
// For stations whose own software writes the KISS log during a pass; the
// decode reads it with the same driver as any log, frame by frame as the
// frames are completed.
//
// A log is only ever appended to. One that is cut shorter than what was read
// of it, rewritten from its start, removed, or replaced by another file at
// its path (a station that starts a new log under the same name) is no
// longer the log being followed: the reading ends there with a read error
// that says which, so that the decode stops with what it had and says so,
// rather than waiting for bytes that will never come or skipping the start
// of the new content. A pipe has no such checks.
#pragma once

#include <functional>
#include <string>
#include <system_error>

#include "decoder/log_input.h"

namespace tz4 {

enum class FollowError {
  kTruncated = 1,  // cut shorter than what was read, or rewritten from its start
  kRemoved,        // nothing at its path any more
  kReplaced,       // another file at its path
};
std::error_code make_error_code(FollowError error);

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

  // Called each time the reader has waited at the end of the log: the
  // owner's moment, while no frame comes, for what is not a frame's (the
  // live archive's news). Never inside a frame.
  void SetOnWait(std::function<void()> on_wait) { on_wait_ = std::move(on_wait); }

 protected:
  std::size_t ReadSome(std::span<std::uint8_t> into, std::error_code& error) override;

 private:
  // What became of the log at its path, when it is no longer the log read.
  // `before`: the bytes read up to the read just made.
  std::error_code Changed(std::uint64_t before) const;

  int fd_ = -1;
  int stop_fd_ = -1;
  std::string path_;
  bool regular_ = false;
  std::uint64_t read_ = 0;  // bytes read so far
  std::string head_;        // its first bytes, to tell a log rewritten from its start
  std::string tail_;        // the last bytes read, for the same
  FileIdentity identity_;
  std::error_code open_error_;
  bool caught_up_ = false;
  std::function<void()> on_wait_;
};

}  // namespace tz4

template <>
struct std::is_error_code_enum<tz4::FollowError> : std::true_type {};
