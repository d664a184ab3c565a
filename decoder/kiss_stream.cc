#include "decoder/kiss_stream.h"

#include "decoder/kiss_scanner.h"
#include "decoder/kiss_timestamp.h"

namespace tz4 {

void KissStreamReader::Feed(std::span<const std::uint8_t> bytes, const FrameHandler& on_frame) {
  for (const std::uint8_t b : bytes) {
    if (b == kFend) {
      // Closes the frame in progress and opens the next one.
      if (in_frame_ && !too_long_ && !frame_.empty()) on_frame(frame_);
      frame_.clear();
      in_frame_ = true;
      escape_ = false;
      too_long_ = false;
      continue;
    }
    // Before the first FEND of a stream: the tail of a frame whose start
    // was sent before we connected.
    if (!in_frame_ || too_long_) continue;
    std::uint8_t value = b;
    if (escape_) {
      escape_ = false;
      // Any other byte after FESC is an error KISS says to ignore: the byte
      // is kept as it came.
      if (b == kTfend) value = kFend;
      if (b == kTfesc) value = kFesc;
    } else if (b == kFesc) {
      escape_ = true;
      continue;
    }
    if (frame_.size() == kMaxFrameBytes) {
      too_long_ = true;
      ++frames_too_long_;
      frame_.clear();
      continue;
    }
    frame_.push_back(value);
  }
}

void KissStreamReader::Reset() {
  if (in_frame_ && !too_long_ && !frame_.empty()) ++frames_broken_off_;
  frame_.clear();
  in_frame_ = false;
  escape_ = false;
  too_long_ = false;
}

namespace {

void AppendFramed(std::string& out, std::span<const std::uint8_t> bytes) {
  out.push_back(static_cast<char>(kFend));
  for (const std::uint8_t b : bytes) {
    if (b == kFend) {
      out.push_back(static_cast<char>(kFesc));
      out.push_back(static_cast<char>(kTfend));
    } else if (b == kFesc) {
      out.push_back(static_cast<char>(kFesc));
      out.push_back(static_cast<char>(kTfesc));
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  out.push_back(static_cast<char>(kFend));
}

}  // namespace

void AppendRecordedFrame(std::string& out, std::uint64_t unix_ms,
                         std::span<const std::uint8_t> frame) {
  std::uint8_t timestamp[9] = {kTimestampCommand};
  for (int i = 0; i < 8; ++i) {
    timestamp[8 - i] = static_cast<std::uint8_t>(unix_ms >> (8 * i));
  }
  AppendFramed(out, timestamp);
  AppendFramed(out, frame);
}

}  // namespace tz4
