// KISS frames from a TNC's byte stream (a KISS TCP port, a serial line), and
// the way a received frame is recorded into a log.
//
// The stream side follows KISS as TNCs send it, with none of the habits the
// log scanner keeps for old logs: FEND 0xC0 delimits frames, and a FEND
// shared by two frames closes the one and opens the next; FESC TFEND and
// FESC TFESC stand for a data 0xC0 and 0xDB, and the escape state ends with
// the frame; an empty frame (two FENDs in a row, which TNCs send to flush a
// noisy line) is no frame. Bytes arrive in whatever pieces the network makes
// of them, so the reader keeps its state between calls.
//
// A frame is at most 511 bytes, command byte included: with its closing FEND
// that is the 512 positions of the decoder's frame buffer, more than any log
// frame can hold. A longer frame (a TNC that sends garbage without FENDs) is
// dropped and counted, and the reader never holds more than that much.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "decoder/tlm_record.h"

namespace tz4 {

class KissStreamReader {
 public:
  static constexpr std::size_t kMaxFrameBytes = kFrameBufferSize - 1;

  // A complete frame, unescaped, without its FENDs: command byte first.
  using FrameHandler = std::function<void(std::span<const std::uint8_t> frame)>;

  // Takes the next bytes of the stream and hands every frame they complete
  // to `on_frame`, in order.
  void Feed(std::span<const std::uint8_t> bytes, const FrameHandler& on_frame);

  // The stream broke off (the connection was lost): a frame in progress is
  // dropped, and a new stream begins, whose bytes before its first FEND
  // belong to no frame.
  void Reset();

  // Frames dropped for being longer than kMaxFrameBytes.
  std::uint64_t frames_too_long() const { return frames_too_long_; }
  // Frames lost in a broken-off stream (`Reset` in the middle of one).
  std::uint64_t frames_broken_off() const { return frames_broken_off_; }

 private:
  std::vector<std::uint8_t> frame_;
  bool in_frame_ = false;  // a FEND has been seen since the stream began
  bool escape_ = false;
  bool too_long_ = false;  // the frame in progress is being dropped
  std::uint64_t frames_too_long_ = 0;
  std::uint64_t frames_broken_off_ = 0;
};

// The bytes that record one received frame in a KISS log: a timestamp frame
// (command 0x09, `unix_ms` as 8 big-endian bytes) and then the frame, each
// escaped and with its own opening and closing FEND, so that the log scanner
// reads both whatever came before them. Appended to `out`.
void AppendRecordedFrame(std::string& out, std::uint64_t unix_ms,
                         std::span<const std::uint8_t> frame);

}  // namespace tz4
