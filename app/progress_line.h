// How far a long decode has come, on one line of standard error rewritten in
// place: only on a terminal, where the line is seen and not stored.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace tz4 {

class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}

  // `log_size` 0: a pipe or a device, with no size to compare with.
  void Update(std::uint64_t bytes_read, std::uint64_t log_size);
  // Clears the line so that messages and the prompt start on a clean one.
  void Finish();
  // Whether it shows anything: only then does it need every frame.
  bool enabled() const { return enabled_; }

 private:
  std::ostream& err_;
  bool enabled_;
  bool shown_ = false;
  std::uint64_t last_percent_ = 0;
  std::uint64_t last_step_ = 0;
  std::string line_;
};

}  // namespace tz4
