#include "limits/limits.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "report/number_text.h"

namespace tz4 {

std::string_view LimitKindName(LimitKind kind) {
  switch (kind) {
    case LimitKind::kRedLow:
      return "red_low";
    case LimitKind::kYellowLow:
      return "yellow_low";
    case LimitKind::kYellowHigh:
      return "yellow_high";
    case LimitKind::kRedHigh:
      return "red_high";
    case LimitKind::kBits:
      break;
  }
  return "bits";
}

AlarmLevel LevelOf(LimitKind kind) {
  return kind == LimitKind::kYellowLow || kind == LimitKind::kYellowHigh ? AlarmLevel::kYellow
                                                                         : AlarmLevel::kRed;
}

std::string_view AlarmLevelName(AlarmLevel level) {
  switch (level) {
    case AlarmLevel::kRed:
      return "red";
    case AlarmLevel::kYellow:
      return "yellow";
    case AlarmLevel::kNone:
      break;
  }
  return "";
}

std::optional<BitPattern> BitPattern::FromText(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  BitPattern pattern;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto bit = static_cast<std::uint8_t>(0x80u >> i);
    switch (text[i]) {
      case '1':
        pattern.expected = static_cast<std::uint8_t>(pattern.expected | bit);
        [[fallthrough]];
      case '0':
        pattern.mask = static_cast<std::uint8_t>(pattern.mask | bit);
        break;
      case 'x':
      case 'X':
        break;
      default:
        return std::nullopt;
    }
  }
  return pattern;
}

std::string BitPattern::Text() const {
  std::string text(8, 'x');
  for (std::size_t i = 0; i < 8; ++i) {
    const auto bit = static_cast<std::uint8_t>(0x80u >> i);
    if ((mask & bit) != 0) text[i] = (expected & bit) != 0 ? '1' : '0';
  }
  return text;
}

bool ChannelLimits::empty() const {
  return !bits && std::none_of(numbers.begin(), numbers.end(),
                               [](const std::optional<double>& n) { return n.has_value(); });
}

std::uint8_t StatusByteOf(double value) {
  if (!(value > 0)) return 0;  // NaN too
  return static_cast<std::uint8_t>(std::min(255.0, std::nearbyint(value)));
}

LimitSet::LimitSet() {
  for (int channel = 0; channel < kChannelCount; ++channel) Set(channel, {});
}

void LimitSet::Set(int channel, const ChannelLimits& limits) {
  const std::size_t i = Index(channel);
  channels_[i] = limits;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  bounds_[i] = Bounds{limits[LimitKind::kRedLow].value_or(-kInf),
                      limits[LimitKind::kYellowLow].value_or(-kInf),
                      limits[LimitKind::kYellowHigh].value_or(kInf),
                      limits[LimitKind::kRedHigh].value_or(kInf),
                      limits.bits.value_or(BitPattern{}),
                      limits.bits.has_value()};
  const auto at = std::lower_bound(checked_.begin(), checked_.end(), channel);
  const bool listed = at != checked_.end() && *at == channel;
  if (limits.empty() && listed) checked_.erase(at);
  if (!limits.empty() && !listed) checked_.insert(at, channel);
}

std::optional<LimitBreach> LimitSet::Check(int channel, double value) const {
  const Bounds& b = bounds_[Index(channel)];
  LimitBreach breach{channel, AlarmLevel::kRed, LimitKind::kRedLow, value};
  if (b.is_bits) {
    if (b.bits.Matches(StatusByteOf(value))) return std::nullopt;
    breach.limit = LimitKind::kBits;
    return breach;
  }
  // The red limits first: a value beyond both counts once, as red. A NaN
  // compares false everywhere and breaks nothing.
  if (value < b.red_low) return breach;
  if (value > b.red_high) {
    breach.limit = LimitKind::kRedHigh;
    return breach;
  }
  breach.level = AlarmLevel::kYellow;
  if (value < b.yellow_low) {
    breach.limit = LimitKind::kYellowLow;
    return breach;
  }
  if (value > b.yellow_high) {
    breach.limit = LimitKind::kYellowHigh;
    return breach;
  }
  return std::nullopt;
}

AlarmLevel LimitSet::CheckBeacon(const TlmRecord& record,
                                 std::vector<LimitBreach>& breaches) const {
  AlarmLevel worst = AlarmLevel::kNone;
  for (const int channel : checked_) {
    const double value = record.Values[Index(channel)];
    const Bounds& b = bounds_[Index(channel)];
    // Most values are inside: one test of the whole yellow range (which
    // lies inside the red one) settles them.
    if (!b.is_bits && value >= b.yellow_low && value <= b.yellow_high && value >= b.red_low &&
        value <= b.red_high) {
      continue;
    }
    if (const auto breach = Check(channel, value)) {
      breaches.push_back(*breach);
      worst = std::max(worst, breach->level);
    }
  }
  return worst;
}

std::string LimitSet::LimitText(int channel, LimitKind kind) const {
  const ChannelLimits& limits = Of(channel);
  if (kind == LimitKind::kBits) return limits.bits ? limits.bits->Text() : std::string();
  const auto& number = limits[kind];
  return number ? FormatShortest(*number) : std::string();
}

}  // namespace tz4
