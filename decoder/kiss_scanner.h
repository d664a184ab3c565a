// KISS frame scanner: finds the frames of a log by the KISS host-to-TNC
// framing (FEND 0xC0 opens and closes a frame; FESC 0xDB followed by TFEND
// 0xDC or TFESC 0xDD stands for a data 0xC0 or 0xDB), undoes the escapes and
// leaves one frame at a time in the frame buffer. The framing is that of
// "The KISS TNC: A simple Host-to-TNC communications protocol" (ARRL 6th
// Computer Networking Conference, 1987), section 2, "Special characters";
// the frame's first byte is the KISS command byte of its section 4.
//
// Inside a frame it follows KISS. Between frames, and for the lifetime of the
// escape state, it keeps the rules the station's logs have always been read
// with, because they decide which frames of a log are seen at all:
//  - only a FEND read as the first byte after a frame (or after a skip, or at
//    the start of the log) opens a frame; any other byte there starts a skip
//    that consumes everything up to and including the next FEND. A closing
//    FEND therefore never opens the next frame, and two frames that share one
//    delimiter lose the second;
//  - FESC takes a position and stores nothing in it; the translated byte of a
//    later TFEND or TFESC steps back into it. The escape flag lives across
//    frames and decodes until a TFEND or TFESC uses it, so a FESC followed by
//    an ordinary byte leaves a translation pending for a later frame;
//  - the buffer is never cleared between frames.
#pragma once

#include <cstdint>

#include "decoder/log_input.h"
#include "decoder/tlm_record.h"

namespace tz4 {

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

enum class ScanResult {
  FrameComplete,  // read up to and including its closing FEND
  FrameCutOff,    // the log ended inside the frame
  FrameTooLong,   // complete, but it needed more than 512 positions: too long
                  // to be a beacon; the buffer holds its first 512
  EndOfLog,       // the log ended outside a frame
  ReadFailed,     // a read failed; LogInput::error() says why
};

// How wide a step the scanner searches plain bytes in: the widest this
// processor has (AVX2 or SSE2, found once at start), or SSE2 alone, as on a
// processor without AVX2, so that tests can hold one against the other.
enum class ScanWidth { kWidest, kSse2 };

class KissScanner {
 public:
  explicit KissScanner(ScanWidth width = ScanWidth::kWidest);

  void ResetEscape() { escape_ = false; }
  ScanResult NextFrame(LogInput& log);

  const FrameBuffer& Frame() const { return frame_; }
  bool EscapeOn() const { return escape_; }

 private:
  using ReadFrameBody = ScanResult (*)(FrameBuffer& frame, bool& escape, LogInput& log);

  ReadFrameBody read_frame_body_;
  FrameBuffer frame_;
  bool escape_ = false;
};

}  // namespace tz4
