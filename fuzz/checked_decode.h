// Shared pieces of the fuzz targets: a hard invariant check, a byte-by-byte
// model of the KISS scanner's state machine, a log input that hands out
// small chunks and can fail, and driver notifications that check, frame by
// frame, what the driver promises the window.
//
// The model reads one byte at a time exactly as the station's logs have
// always been read, with no bulk reading or buffering, so that any
// disagreement with the real scanner (block boundaries, skips, the escape
// flag carried from frame to frame, overlong frames) shows as a trap.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "decoder/decode_log_file.h"
#include "decoder/kiss_scanner.h"
#include "decoder/log_input.h"
#include "decoder/tlm_record.h"

// A broken invariant is a finding even when nothing crashed: say which one
// and stop hard, so that libFuzzer keeps the input.
#define TZ4_FUZZ_CHECK(condition)                                                             \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      __builtin_trap();                                                                       \
    }                                                                                         \
  } while (false)

namespace tz4::fuzz {

// The scanner's state machine, one byte at a time.
class ModelScanner {
 public:
  explicit ModelScanner(std::span<const std::uint8_t> log) : log_(log) {}

  ScanResult NextFrame() {
    if (ended_) return ScanResult::EndOfLog;
    std::uint8_t byte;
    // Between frames only a FEND opens a frame; any other byte starts a
    // skip whose closing FEND opens nothing.
    for (;;) {
      if (!Read(byte)) return End(ScanResult::EndOfLog);
      if (byte == kFend) break;
      do {
        if (!Read(byte)) return End(ScanResult::EndOfLog);
      } while (byte != kFend);
    }
    std::int64_t needed = 0;  // positions the frame needs, past 512 too
    bool too_long = false;
    for (;;) {
      if (!Read(byte)) {
        length = static_cast<std::int16_t>(std::min<std::int64_t>(needed, kFrameBufferSize));
        return End(ScanResult::FrameCutOff);
      }
      ++needed;
      if (byte == kFesc) {
        escape = true;
      } else if ((byte == kTfend || byte == kTfesc) && escape) {
        if (needed > 1) --needed;  // no position 0 to step back to
        Store(needed, byte == kTfend ? kFend : kFesc);
        escape = false;
      } else {
        Store(needed, byte);
      }
      if (needed > kFrameBufferSize) too_long = true;
      if (byte == kFend) {
        length = static_cast<std::int16_t>(std::min<std::int64_t>(needed, kFrameBufferSize));
        return too_long ? ScanResult::FrameTooLong : ScanResult::FrameComplete;
      }
    }
  }

  FrameBuffer frame;
  std::int16_t& length = frame.length;
  bool escape = false;

 private:
  bool Read(std::uint8_t& byte) {
    if (at_ == log_.size()) return false;
    byte = log_[at_++];
    return true;
  }
  void Store(std::int64_t position, std::uint8_t byte) {
    if (position <= kFrameBufferSize) frame.bytes[static_cast<std::size_t>(position)] = byte;
  }
  ScanResult End(ScanResult result) {
    ended_ = true;
    return result;
  }

  std::span<const std::uint8_t> log_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// A log read in chunks of `chunk` bytes, as a pipe or a slow disk delivers
// it, whose read fails with EIO once `fail_at` bytes have been handed out.
class ChunkedLog final : public LogInput {
 public:
  ChunkedLog(std::span<const std::uint8_t> bytes, std::size_t chunk, std::size_t fail_at)
      : bytes_(bytes), chunk_(chunk), fail_at_(fail_at) {}

 protected:
  std::size_t ReadSome(std::span<std::uint8_t> into, std::error_code& error) override {
    if (offset_ == fail_at_) {
      error = std::make_error_code(std::errc::io_error);
      return 0;
    }
    const std::size_t limit = std::min(bytes_.size(), fail_at_);
    const std::size_t n = std::min({into.size(), chunk_, limit - offset_});
    std::memcpy(into.data(), bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t chunk_;
  std::size_t fail_at_;
  std::size_t offset_ = 0;
};

// One state for the whole fuzzing process, put back as new before each
// decode: allocating a fresh one (some 180 KB of records) per input costs
// more in page faults than the decode itself.
inline DecoderState& FreshState() {
  static DecoderState* const state = [] {
    auto* made = new DecoderState;
    BuildChannelCatalogue(made->catalogue);
    return made;
  }();
  // Only slots 1 to count were written by the decode before.
  for (int n = 1; n <= state->store.count; ++n) state->store.Slot(n) = TlmRecord{};
  state->store.count = 0;
  state->scanner = KissScanner{};
  state->decoding = false;
  return *state;
}

inline bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Checks every notification against the model and the driver's promises:
// one busy notice first; per frame one ShowScannedFrame, one FrameHandled and
// one yield, in that order; the frame buffer's length within 0 to 512; a
// frame accepted exactly when it is complete, from and to "QX9Z" and longer
// than 100 positions; beacons numbered 1, 2, 3...; the store's count equal
// to min(beacons, 200) at every yield.
// It is also an output of the decode, given every accepted beacon, and
// checks there that each beacon carries the reception time of the timestamp
// frame just before it, and nothing when there was none.
class CheckingWindow : public DecodeNotifications, public BeaconSink {
 public:
  CheckingWindow(const DecoderState& state, std::span<const std::uint8_t> model_log)
      : state_(state), model_(model_log) {}

  void ShowDecodeBusy() override {
    TZ4_FUZZ_CHECK(busy_ == 0 && shown_ == 0);
    TZ4_FUZZ_CHECK(state_.store.count == 0);
    ++busy_;
  }

  void ShowScannedFrame(const CallsignField& source) override {
    TZ4_FUZZ_CHECK(busy_ == 1);
    TZ4_FUZZ_CHECK(shown_ == yields_ && handled_ == yields_);
    ++shown_;
    shown_source_.assign(source.text());
  }

  void YieldToWindow() override {
    TZ4_FUZZ_CHECK(handled_ == shown_ && yields_ + 1 == shown_);
    ++yields_;
    TZ4_FUZZ_CHECK(state_.store.count ==
                   static_cast<std::int16_t>(std::min<std::uint64_t>(beacons_, kFrameStoreSlots)));
    OnYield(yields_);
  }

  bool WriteTlmFileOn() const override { return write_tlm_file_; }

  bool Write(const ReceivedBeacon& beacon) override {
    const std::uint64_t beacon_number = beacon.number;
    const TlmRecord& record = *beacon.record;
    TZ4_FUZZ_CHECK(beacon.received_unix_ms == previous_timestamp_);
    TZ4_FUZZ_CHECK(record.ReceivedUnixMs == previous_timestamp_);
    TZ4_FUZZ_CHECK(beacon_number == beacons_ + 1);
    TZ4_FUZZ_CHECK(shown_ == handled_ + 1);  // inside the frame's handling
    ++beacons_;
    beacon_in_frame_ = true;
    if (beacons_ <= static_cast<std::uint64_t>(kFrameStoreSlots)) {
      TZ4_FUZZ_CHECK(state_.store.count == static_cast<std::int16_t>(beacons_));
      TZ4_FUZZ_CHECK(&record == &state_.store.Slot(state_.store.count));
    }
    CheckRecord(record, state_.scanner.Frame());
    OnBeacon(beacon_number, record);
    return true;
  }

  void FrameHandled(const ScannedFrame& scanned) override {
    TZ4_FUZZ_CHECK(shown_ == handled_ + 1);
    ++handled_;
    TZ4_FUZZ_CHECK(scanned.number == handled_);
    TZ4_FUZZ_CHECK(scanned.frame == &state_.scanner.Frame());
    const FrameBuffer& frame = *scanned.frame;
    TZ4_FUZZ_CHECK(frame.length >= 0 && frame.length <= kFrameBufferSize);
    TZ4_FUZZ_CHECK(scanned.source == shown_source_);
    TZ4_FUZZ_CHECK(scanned.bytes_read >= last_bytes_read_);
    last_bytes_read_ = scanned.bytes_read;

    // The real scanner and the byte-by-byte model agree on every frame:
    // result, length, every buffer position (older content included) and
    // the escape flag carried on to the next frame.
    const ScanResult expected = model_.NextFrame();
    TZ4_FUZZ_CHECK(scanned.result == expected);
    TZ4_FUZZ_CHECK(frame.length == model_.length);
    TZ4_FUZZ_CHECK(frame.bytes == model_.frame.bytes);
    TZ4_FUZZ_CHECK(state_.scanner.EscapeOn() == model_.escape);
    if (scanned.result == ScanResult::FrameComplete) {
      TZ4_FUZZ_CHECK(frame.length >= 1 && frame[frame.length] == kFend);
    }

    const bool beacon = scanned.result == ScanResult::FrameComplete &&
                        scanned.destination == "QX9Z" && scanned.source == "QX9Z" &&
                        frame.length > 100;
    TZ4_FUZZ_CHECK(scanned.accepted == beacon);
    TZ4_FUZZ_CHECK(beacon_in_frame_ == beacon);
    beacon_in_frame_ = false;

    // The next beacon's reception time, by the rule written out: a complete
    // frame of exactly command byte 0x09, 8 bytes and the closing FEND.
    previous_timestamp_.reset();
    if (scanned.result == ScanResult::FrameComplete && frame.length == 10 && frame[1] == 0x09) {
      std::uint64_t millis = 0;
      for (int p = 2; p <= 9; ++p) millis = (millis << 8) | frame[p];
      previous_timestamp_ = millis;
    }
    TZ4_FUZZ_CHECK(scanned.timestamp_unix_ms == previous_timestamp_);
    OnFrame(scanned);
  }

  // After the decode: the outcome agrees with what was seen, and the model
  // has no frame left that the driver did not deliver.
  void CheckEnd(const DecodeOutcome& outcome, bool read_failed) {
    TZ4_FUZZ_CHECK(!outcome.refused && !outcome.stopped && !outcome.log_changed);
    TZ4_FUZZ_CHECK(busy_ == 1);
    TZ4_FUZZ_CHECK(outcome.frames == handled_ && handled_ == yields_ && shown_ == yields_);
    TZ4_FUZZ_CHECK(outcome.beacons == beacons_);
    TZ4_FUZZ_CHECK(state_.store.count ==
                   static_cast<std::int16_t>(std::min<std::uint64_t>(beacons_, kFrameStoreSlots)));
    TZ4_FUZZ_CHECK(outcome.read_error.has_value() == read_failed);
    const ScanResult rest = model_.NextFrame();
    if (read_failed) {
      // A frame the failed read cut short is not delivered as a frame.
      TZ4_FUZZ_CHECK(rest == ScanResult::EndOfLog || rest == ScanResult::FrameCutOff);
    } else {
      TZ4_FUZZ_CHECK(rest == ScanResult::EndOfLog);
    }
  }

  std::uint64_t beacons() const { return beacons_; }
  std::uint64_t frames() const { return handled_; }

 protected:
  virtual void OnYield(std::uint64_t yield_number) { (void)yield_number; }
  virtual void OnBeacon(std::uint64_t beacon_number, const TlmRecord& record) {
    (void)beacon_number;
    (void)record;
  }
  virtual void OnFrame(const ScannedFrame& scanned) { (void)scanned; }

  bool write_tlm_file_ = false;

 private:
  // A decoded beacon is a whole record whatever the bytes were.
  static void CheckRecord(const TlmRecord& record, const FrameBuffer& frame) {
    for (const double value : record.Values) TZ4_FUZZ_CHECK(std::isfinite(value));
    TZ4_FUZZ_CHECK(record.SequenceNumber >= 0 && record.SequenceNumber <= 65535 &&
                   record.SequenceNumber == std::trunc(record.SequenceNumber));
    TZ4_FUZZ_CHECK(record.ErrorAddress.size() == 8);
    for (const char c : record.ErrorAddress) TZ4_FUZZ_CHECK(IsUpperHexDigit(c));
    // The hex dump is the information field, positions 18 to 145, as "XX ".
    TZ4_FUZZ_CHECK(record.HexDump.size() == static_cast<std::size_t>(kHexDumpLength));
    constexpr std::string_view kHex = "0123456789ABCDEF";
    for (int p = kInfoFieldFirst; p <= kInfoFieldLast; ++p) {
      const char* text = record.HexDump.data() + 3 * (p - kInfoFieldFirst);
      TZ4_FUZZ_CHECK(text[0] == kHex[frame[p] >> 4] && text[1] == kHex[frame[p] & 0x0F] &&
                     text[2] == ' ');
    }
  }

  const DecoderState& state_;
  ModelScanner model_;
  int busy_ = 0;
  std::uint64_t shown_ = 0;
  std::uint64_t handled_ = 0;
  std::uint64_t yields_ = 0;
  std::uint64_t beacons_ = 0;
  std::uint64_t last_bytes_read_ = 0;
  bool beacon_in_frame_ = false;
  std::string shown_source_;
  std::optional<std::uint64_t> previous_timestamp_;
};

}  // namespace tz4::fuzz
