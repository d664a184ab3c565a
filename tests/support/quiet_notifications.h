// The driver's notifications for a test that follows no single frame: no
// window to show anything in, the report setting fixed for the whole decode.
#pragma once

#include "decoder/decode_log_file.h"

namespace tz4 {

class QuietNotifications final : public DecodeNotifications {
 public:
  explicit QuietNotifications(bool write_tlm_file = false) : write_tlm_file_(write_tlm_file) {}

  void ShowDecodeBusy() override {}
  void ShowScannedFrame(const CallsignField&) override {}
  void YieldToWindow() override {}
  bool WriteTlmFileOn() const override { return write_tlm_file_; }
  bool FollowsFrames() const override { return false; }

 private:
  bool write_tlm_file_;
};

}  // namespace tz4
