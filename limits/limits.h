// Limits of the telemetry channels, and the check of a beacon against them.
//
// An operator gives a channel up to four limits: a red and a yellow one
// below the expected range, a yellow and a red one above it. A value equal
// to a limit is inside it; a value outside both a yellow and a red limit
// breaks the red one only, so each value is counted once, at its worse
// level. A status byte is checked against a pattern of its eight bits
// instead (0, 1 or x for either, most significant bit first, as the window
// shows the byte): a byte that differs from its pattern is red.
//
// Where the limits come from (the operator's file) is limits_file.h; this
// part knows only the numbers, so that the check costs a few comparisons per
// channel on the decode's path.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/tlm_record.h"

namespace tz4 {

enum class AlarmLevel : std::uint8_t { kNone, kYellow, kRed };

// The limits a value can break, in the order they stand on the value axis,
// and the pattern of a status byte.
enum class LimitKind : std::uint8_t { kRedLow, kYellowLow, kYellowHigh, kRedHigh, kBits };
inline constexpr int kNumericLimitKinds = 4;

// "red_low", "yellow_low", "yellow_high", "red_high", "bits": the keys of
// the limits file and the words of the alarms table.
std::string_view LimitKindName(LimitKind kind);
AlarmLevel LevelOf(LimitKind kind);
std::string_view AlarmLevelName(AlarmLevel level);  // "red", "yellow", ""

// The expected bits of a status byte: where `mask` has a 1 the byte must
// hold the bit of `expected`.
struct BitPattern {
  std::uint8_t mask = 0;
  std::uint8_t expected = 0;

  // Eight characters of 0, 1 and x, most significant bit first; empty when
  // `text` is not such a pattern.
  static std::optional<BitPattern> FromText(std::string_view text);
  std::string Text() const;
  bool Matches(std::uint8_t byte) const { return (byte & mask) == expected; }
  bool operator==(const BitPattern&) const = default;
};

struct ChannelLimits {
  // Indexed by LimitKind: red_low, yellow_low, yellow_high, red_high.
  std::array<std::optional<double>, kNumericLimitKinds> numbers;
  std::optional<BitPattern> bits;

  bool empty() const;
  const std::optional<double>& operator[](LimitKind kind) const {
    return numbers[static_cast<std::size_t>(kind)];
  }
  std::optional<double>& operator[](LimitKind kind) {
    return numbers[static_cast<std::size_t>(kind)];
  }
  bool operator==(const ChannelLimits&) const = default;
};

// One value outside its limits, at its worse level.
struct LimitBreach {
  int channel = 0;
  AlarmLevel level = AlarmLevel::kNone;
  LimitKind limit = LimitKind::kRedLow;
  double value = 0;
};

// The status byte a channel value holds (a whole number 0 to 255).
std::uint8_t StatusByteOf(double value);

// The limits of all 93 channels. Empty (no channel has a limit) is the
// ordinary state of a station without a limits file: nothing is marked.
class LimitSet {
 public:
  LimitSet();

  const ChannelLimits& Of(int channel) const { return channels_[Index(channel)]; }
  void Set(int channel, const ChannelLimits& limits);
  bool empty() const { return checked_.empty(); }
  // The channels that have limits, ascending.
  const std::vector<int>& checked_channels() const { return checked_; }

  // The worse limit `value` of `channel` breaks, if any.
  std::optional<LimitBreach> Check(int channel, double value) const;
  // Appends to `breaches` every value of `record` outside its limits, in
  // channel order; returns the worst level among them.
  AlarmLevel CheckBeacon(const TlmRecord& record, std::vector<LimitBreach>& breaches) const;

  // The number or pattern of a limit as text ("6.5", "1xxx0000").
  std::string LimitText(int channel, LimitKind kind) const;

  bool operator==(const LimitSet& other) const { return channels_ == other.channels_; }

 private:
  static std::size_t Index(int channel) { return static_cast<std::size_t>(channel); }

  // What the check reads: the four limits as bounds (an absent one as an
  // infinity, which no value passes), or the pattern.
  struct Bounds {
    double red_low, yellow_low, yellow_high, red_high;
    BitPattern bits;
    bool is_bits;
  };

  std::array<ChannelLimits, kChannelCount> channels_{};
  std::array<Bounds, kChannelCount> bounds_{};
  std::vector<int> checked_;
  // The range inside every limit of each channel (the yellow one where
  // given, else the red one; everything for a status byte or a channel
  // without limits), apart so that a beacon inside all of them is told by
  // one pass of comparisons without a branch, which the compiler can do
  // several channels at a time. The status bytes are checked on their own.
  alignas(32) std::array<double, kChannelCount> inside_low_{};
  alignas(32) std::array<double, kChannelCount> inside_high_{};
  std::vector<int> bits_channels_;
};

}  // namespace tz4
