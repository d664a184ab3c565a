/*
 * Names the limit kinds and alarm levels, turns status-byte patterns into text and back, and keeps
 * a LimitSet that checks beacons. Set turns a channel's limits into Bounds, with a missing limit
 * stored as an infinity. It also works out the range that lies inside every limit of the channel
 * and keeps two sorted lists: the checked channels and the bit-pattern channels. CheckBeacon first
 * runs AnyOutside, one pass with no branches over all those inside ranges. Only if some value lies
 * outside does it call Check on each numeric channel; bit-pattern channels are always matched
 * separately. The constructor calls Set for every channel, so every Bounds is filled before it is
 * read.
 */
#include "limits/limits.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "report/number_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tz4 {
namespace {

// Whether any of the 93 values lies below its low or above its high bound.
// Two channels a step with SSE2 (every x86-64 processor has it), four
// comparisons in flight: a scalar loop waits on each comparison's result.
unsigned AnyOutside(const double* values, const double* low, const double* high) {
  std::size_t i = 0;
  unsigned outside = 0;
#if defined(__SSE2__)
  __m128d a = _mm_setzero_pd();
  __m128d b = _mm_setzero_pd();
  // Four values per step in two independent accumulators: with 93 channels, 23 steps cover 92
  // values and the scalar loop below does the last one.
  for (; i + 4 <= kChannelCount; i += 4) {
    const __m128d v0 = _mm_loadu_pd(values + i);
    const __m128d v1 = _mm_loadu_pd(values + i + 2);
    // _mm_load_pd needs 16-byte alignment, which the alignas(32) bound arrays give at every even
    // i; the values use _mm_loadu_pd, which needs none.
    a = _mm_or_pd(a, _mm_or_pd(_mm_cmplt_pd(v0, _mm_load_pd(low + i)),
                               _mm_cmpgt_pd(v0, _mm_load_pd(high + i))));
    b = _mm_or_pd(b, _mm_or_pd(_mm_cmplt_pd(v1, _mm_load_pd(low + i + 2)),
                               _mm_cmpgt_pd(v1, _mm_load_pd(high + i + 2))));
  }
  // The two-bit mask is nonzero if any lane ever compared true; callers only test it for zero.
  outside = static_cast<unsigned>(_mm_movemask_pd(_mm_or_pd(a, b)));
#endif
  for (; i < kChannelCount; ++i) {
    // Any comparison with NaN is false, so a NaN value never sets a bit.
    outside |=
        static_cast<unsigned>(values[i] < low[i]) | static_cast<unsigned>(values[i] > high[i]);
  }
  return outside;
}

}  // namespace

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
  // kBits and any value outside the enum reach here, so the function returns on every path.
  return "bits";
}

AlarmLevel LevelOf(LimitKind kind) {
  // Only the two yellow kinds are yellow; a broken bit pattern counts as red along with the red
  // limits.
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
  // kNone has no name and gives the empty text.
  return "";
}

std::optional<BitPattern> BitPattern::FromText(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  BitPattern pattern;
  for (std::size_t i = 0; i < 8; ++i) {
    // Position 0 maps to 0x80, so the first character is the most significant bit.
    const auto bit = static_cast<std::uint8_t>(0x80u >> i);
    switch (text[i]) {
      case '1':
        // A '1' sets the expected bit and falls through to set the mask as well; a '0' sets only
        // the mask; an 'x' leaves both clear, so Matches ignores that bit. For example, "1xxxx101"
        // gives mask 0x87 and expected 0x85.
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
    // The reverse of FromText: a bit outside the mask prints as 'x', so Text(FromText(s)) gives s
    // with every 'X' lowered to 'x'.
    if ((mask & bit) != 0) text[i] = (expected & bit) != 0 ? '1' : '0';
  }
  return text;
}

bool ChannelLimits::empty() const {
  // Empty only when no numeric limit and no pattern are set.
  return !bits && std::none_of(numbers.begin(), numbers.end(),
                               [](const std::optional<double>& n) { return n.has_value(); });
}

std::uint8_t StatusByteOf(double value) {
  // Negative values, zero and NaN all fail value > 0 and give byte 0.
  if (!(value > 0)) return 0;  // NaN too
  if (value >= 255) return 255;
  // A status byte is always a whole number; rounding is for the odd case.
  const auto whole = static_cast<std::uint8_t>(value);
  // 5.0 converts exactly to 5; 4.6 goes through nearbyint and, under the default rounding mode,
  // gives 5.
  return whole == value ? whole : static_cast<std::uint8_t>(std::nearbyint(value));
}

LimitSet::LimitSet() {
  for (int channel = 0; channel < kChannelCount; ++channel) Set(channel, {});
}

void LimitSet::Set(int channel, const ChannelLimits& limits) {
  const std::size_t i = Index(channel);
  channels_[i] = limits;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A missing limit becomes an infinity on its own side, which no finite value goes beyond.
  bounds_[i] = Bounds{limits[LimitKind::kRedLow].value_or(-kInf),
                      limits[LimitKind::kYellowLow].value_or(-kInf),
                      limits[LimitKind::kYellowHigh].value_or(kInf),
                      limits[LimitKind::kRedHigh].value_or(kInf),
                      limits.bits.value_or(BitPattern{}),
                      limits.bits.has_value()};
  const Bounds& b = bounds_[i];
  // The narrower of each pair: red_low 6.5 with yellow_low 7 gives 7, and red_low 6.5 alone gives
  // 6.5. A bit channel is infinite on both sides, so AnyOutside never flags it.
  inside_low_[i] = b.is_bits ? -kInf : std::max(b.red_low, b.yellow_low);
  inside_high_[i] = b.is_bits ? kInf : std::min(b.red_high, b.yellow_high);
  // lower_bound keeps each list sorted and free of duplicates, so calling Set again on the same
  // channel only adds or removes that channel.
  const auto listed_in = [channel](std::vector<int>& list, bool wanted) {
    const auto at = std::lower_bound(list.begin(), list.end(), channel);
    const bool listed = at != list.end() && *at == channel;
    if (!wanted && listed) list.erase(at);
    if (wanted && !listed) list.insert(at, channel);
  };
  // checked_ includes bit channels as well; CheckBeacon skips them in its numeric pass.
  listed_in(checked_, !limits.empty());
  listed_in(bits_channels_, b.is_bits);
}

std::optional<LimitBreach> LimitSet::Check(int channel, double value) const {
  const Bounds& b = bounds_[Index(channel)];
  // Filled in as a red_low breach so the first test below can return it unchanged.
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
  // Reached only inside both red limits. With red_low 6.5 and yellow_low 7: 6.41 breaks red_low,
  // 6.8 breaks yellow_low, and 7 is inside.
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
  // Marks where this call's breaches begin, so the sort touches none of the entries the caller had
  // before.
  const std::size_t first = breaches.size();
  const auto check = [&](int channel) {
    if (const auto breach = Check(channel, record.Values[Index(channel)])) {
      breaches.push_back(*breach);
      // std::max works because the enum is ordered kNone < kYellow < kRed.
      worst = std::max(worst, breach->level);
    }
  };
  // Most beacons of a healthy satellite are inside every limit: one pass
  // over all channels says so (a NaN compares false, and breaks nothing).
  const unsigned outside =
      AnyOutside(record.Values.data(), inside_low_.data(), inside_high_.data());
  if (outside != 0) {
    for (const int channel : checked_) {
      // Bit channels are skipped here because the loop below always checks them, whether or not
      // AnyOutside found anything.
      if (!bounds_[Index(channel)].is_bits) check(channel);
    }
  }
  for (const int channel : bits_channels_) {
    const double value = record.Values[Index(channel)];
    if (bounds_[Index(channel)].bits.Matches(StatusByteOf(value))) continue;
    breaches.push_back({channel, AlarmLevel::kRed, LimitKind::kBits, value});
    worst = AlarmLevel::kRed;
  }
  // Each loop emits in ascending channel order on its own, so sorting is needed only when both can
  // have added entries. Each channel appears at most once, so the unstable sort still gives a
  // single order.
  if (outside != 0 && !bits_channels_.empty()) {
    // Both kinds found: in channel order, as the tables list them.
    std::sort(breaches.begin() + static_cast<std::ptrdiff_t>(first), breaches.end(),
              [](const LimitBreach& a, const LimitBreach& b) { return a.channel < b.channel; });
  }
  return worst;
}

std::string LimitSet::LimitText(int channel, LimitKind kind) const {
  const ChannelLimits& limits = Of(channel);
  // A limit that is not set gives an empty text.
  if (kind == LimitKind::kBits) return limits.bits ? limits.bits->Text() : std::string();
  const auto& number = limits[kind];
  return number ? FormatShortest(*number) : std::string();
}

}  // namespace tz4
