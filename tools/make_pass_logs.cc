// Writes a month of pass logs for trying the archive and its Trends window:
// one KISS log per pass, a few passes a day, each beacon after a timestamp
// frame. The satellite's bytes follow slow drifts (a battery that ages, a
// counter that steps up after a reset) and the sun-and-shadow cycle of the
// orbit, so that every channel shows a trend over the weeks. Some beacons
// are heard by two passes' logs (the end of one pass overlaps the next
// station's), so the archive has duplicates to find.
//
// Usage: make_pass_logs OUTPUT_DIR [DAYS] [PASSES_PER_DAY]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/kiss_builder.h"

namespace {

constexpr std::uint64_t kStartMillis = 1709251200000;  // 2024-03-01T00:00:00Z
constexpr double kOrbitSeconds = 5700;
constexpr int kBeaconsPerPass = 48;  // 8 minutes, one beacon every 10 s

std::uint8_t Byte(double value) {
  return static_cast<std::uint8_t>(std::lround(std::fmin(255, std::fmax(0, value))));
}

tz4::kiss::Bytes InfoAt(double seconds, std::mt19937& noise) {
  const double days = seconds / 86400;
  const double orbit = std::sin(2 * std::numbers::pi * seconds / kOrbitSeconds);
  std::uniform_real_distribution<double> jitter(-1.5, 1.5);
  tz4::kiss::Bytes info(128);
  for (std::size_t b = 0; b < info.size(); ++b) {
    const double base = 60 + static_cast<double>((b * 37) % 120);
    const double swing = 2 + static_cast<double>(b % 5);                 // sun and shadow
    const double drift = (static_cast<double>(b % 7) - 3) * days * 1.2;  // ageing
    info[b] = Byte(base + swing * orbit + drift + jitter(noise));
  }
  // A counter that steps up at each of two resets, as reset counts do.
  info[44] = static_cast<std::uint8_t>(3 + (days > 9.3 ? 1 : 0) + (days > 21.7 ? 1 : 0));
  return info;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_pass_logs OUTPUT_DIR [DAYS] [PASSES_PER_DAY]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int days = argc > 2 ? std::atoi(argv[2]) : 30;
  const int per_day = argc > 3 ? std::atoi(argv[3]) : 3;
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  if (made) {
    std::fprintf(stderr, "make_pass_logs: cannot make %s: %s\n", dir.c_str(),
                 made.message().c_str());
    return 1;
  }
  std::mt19937 noise(20240301);
  // The last beacons of the previous pass, as another station heard them.
  std::vector<std::pair<std::uint64_t, tz4::kiss::Bytes>> overlap;
  try {
    for (int day = 0; day < days; ++day) {
      for (int pass = 0; pass < per_day; ++pass) {
        // Passes spread over the day, a little later each day.
        const double start = day * 86400.0 + (pass + 0.3) * 86400.0 / per_day + day * 240.0;
        tz4::kiss::LogBuilder log;
        for (const auto& [millis, info] : overlap) {
          log.Timestamp(millis + 350).Frame(tz4::kiss::Beacon(info));
        }
        overlap.clear();
        for (int i = 0; i < kBeaconsPerPass; ++i) {
          const double t = start + 10.0 * i;
          const auto millis = kStartMillis + static_cast<std::uint64_t>(t * 1000) + 180;
          tz4::kiss::Bytes info = InfoAt(t, noise);
          log.Timestamp(millis).Frame(tz4::kiss::Beacon(info));
          if (i >= kBeaconsPerPass - 3) overlap.emplace_back(millis, std::move(info));
        }
        char name[64];
        std::snprintf(name, sizeof name, "/pass-%02d-%d.kss", day + 1, pass + 1);
        log.WriteTo(dir + name);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_pass_logs: %s\n", e.what());
    return 1;
  }
  return 0;
}
