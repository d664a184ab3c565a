// Waiting for a condition rather than for a time: a test that sleeps a
// fixed while and then expects something fails on a busy machine, and is
// slow on an idle one. The deadline only ends a test that went wrong; make
// it generous.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tz4 {

inline constexpr std::chrono::seconds kGenerousDeadline{20};

// Looks at `done` every few milliseconds until it holds (true) or the
// deadline passes (false); `done` is looked at once more at the deadline.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::steady_clock::duration deadline = kGenerousDeadline) {
  const auto limit = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tz4
