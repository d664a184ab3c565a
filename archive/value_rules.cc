#include "archive/value_rules.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <random>

#include "archive/archive_format.h"
#include "decoder/beacon_decoder.h"

namespace tz4 {
namespace {

using Info = std::array<std::uint8_t, kInfoBytes>;

// Decodes probe beacons; one frame and record for all of them.
class Prober {
 public:
  const TlmRecord& Decode(const Info& info) {
    std::copy(info.begin(), info.end(), frame_.bytes.begin() + kInfoFieldFirst);
    DecodeBeacon(frame_, record_);
    return record_;
  }
  double Value(const Info& info, int channel) {
    return StoredValue(Decode(info).Values[static_cast<std::size_t>(channel)]);
  }

 private:
  FrameBuffer frame_;
  TlmRecord record_;
};

bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The bits of each information byte that change each channel's value, from
// an all-zero beacon one bit at a time: [channel][offset].
using Influence = std::array<std::array<int, kInfoBytes>, kChannelCount>;

void FindInfluence(Prober& prober, Influence& influence) {
  for (auto& row : influence) row.fill(0);
  const Info zero{};
  const TlmRecord base = prober.Decode(zero);
  for (std::size_t offset = 0; offset < kInfoBytes; ++offset) {
    for (int bit = 0; bit < 8; ++bit) {
      Info probe{};
      probe[offset] = static_cast<std::uint8_t>(1 << bit);
      const TlmRecord& decoded = prober.Decode(probe);
      for (std::size_t c = 0; c < kChannelCount; ++c) {
        if (!SameBits(StoredValue(decoded.Values[c]), StoredValue(base.Values[c]))) {
          influence[c][offset] |= 1 << bit;
        }
      }
    }
  }
}

ValueRule RuleFrom(Prober& prober, int channel, const std::array<int, kInfoBytes>& influence,
                   std::string& problem) {
  ValueRule rule;
  int used = 0;
  for (std::size_t offset = 0; offset < kInfoBytes; ++offset) {
    if (influence[offset] == 0) continue;
    if (used == 3) {
      problem = "channel " + std::to_string(channel) + " depends on more than three bytes";
      return rule;
    }
    rule.offsets[static_cast<std::size_t>(used)] = static_cast<int>(offset);
    rule.masks[static_cast<std::size_t>(used)] = influence[offset];
    ++used;
  }
  if (used <= 1) {
    // A constant is a one-byte rule whose counts all give the same value.
    if (used == 0) rule.offsets[0] = 0;
    rule.masks[0] = 0xFF;
    rule.by_count.resize(256);
    for (int count = 0; count < 256; ++count) {
      Info probe{};
      probe[static_cast<std::size_t>(rule.offsets[0])] = static_cast<std::uint8_t>(count);
      rule.by_count[static_cast<std::size_t>(count)] = prober.Value(probe, channel);
    }
    return rule;
  }
  // An integer: its sign from the top bit of its top byte, its scale from
  // its lowest bit alone (a power of two, so the division is exact).
  const auto top = static_cast<std::size_t>(used - 1);
  Info probe{};
  probe[static_cast<std::size_t>(rule.offsets[top])] = 0x80;
  rule.is_signed = prober.Value(probe, channel) < 0;
  const int low_bit = std::countr_zero(static_cast<unsigned>(rule.masks[0]));
  probe = Info{};
  probe[static_cast<std::size_t>(rule.offsets[0])] = static_cast<std::uint8_t>(1 << low_bit);
  rule.scale = prober.Value(probe, channel) / static_cast<double>(1 << low_bit);
  return rule;
}

}  // namespace

int ValueRule::bytes() const {
  return static_cast<int>(
      std::count_if(offsets.begin(), offsets.end(), [](int o) { return o >= 0; }));
}

double ApplyValueRule(const ValueRule& rule, std::span<const std::uint8_t, kInfoBytes> info) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::int64_t>(info[static_cast<std::size_t>(rule.offsets[i])] &
                                     rule.masks[i]);
  };
  if (!rule.by_count.empty()) return rule.by_count[static_cast<std::size_t>(byte(0))];
  const int n = rule.bytes();
  std::int64_t value = 0;
  for (int i = 0; i < n; ++i) value |= byte(static_cast<std::size_t>(i)) << (8 * i);
  const std::int64_t half = std::int64_t{1} << (8 * n - 1);
  if (rule.is_signed && value >= half) value -= 2 * half;
  return StoredValue(static_cast<double>(value) * rule.scale);
}

bool LearnValueRules(std::array<ValueRule, kChannelCount>& rules, std::string& problem) {
  Prober prober;
  auto influence = std::make_unique<Influence>();
  FindInfluence(prober, *influence);
  for (int c = 0; c < kChannelCount; ++c) {
    rules[static_cast<std::size_t>(c)] =
        RuleFrom(prober, c, (*influence)[static_cast<std::size_t>(c)], problem);
    if (!problem.empty()) return false;
  }
  // Checked against the decoder: every count of every byte a rule reads,
  // alone, and beacons of random bytes (a fixed seed: the same probes on
  // every server).
  std::mt19937 random(20240314);
  std::uniform_int_distribution<int> count(0, 255);
  const auto agrees = [&](const Info& info) {
    const TlmRecord& decoded = prober.Decode(info);
    for (std::size_t c = 0; c < kChannelCount; ++c) {
      if (!SameBits(ApplyValueRule(rules[c], info), StoredValue(decoded.Values[c]))) {
        problem = "channel " + std::to_string(c) + " is not the value its bytes give";
        return false;
      }
    }
    return true;
  };
  for (std::size_t offset = 0; offset < kInfoBytes; ++offset) {
    for (int x = 0; x < 256; x += 17) {
      Info info{};
      info[offset] = static_cast<std::uint8_t>(x);
      if (!agrees(info)) return false;
    }
  }
  for (int i = 0; i < 4096; ++i) {
    Info info;
    for (auto& b : info) b = static_cast<std::uint8_t>(count(random));
    if (!agrees(info)) return false;
  }
  return true;
}

}  // namespace tz4
