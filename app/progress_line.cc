/*
 * When enabled, writes progress as text led by a carriage return, so each Update overwrites the
 * last; after the first, it writes only when the percentage changes, or for a sizeless log the 16
 * MiB step, and Finish blanks what was written.
 */
#include "app/progress_line.h"

#include <algorithm>

#include "app/command_line.h"
#include "report/number_text.h"

namespace tz4 {

void ProgressLine::Update(std::uint64_t bytes_read, std::uint64_t log_size) {
  if (!enabled_) return;
  line_.assign(1, '\r');
  line_.append(kProgram).append(": ");
  if (log_size > 0) {
    // 150 of 1000 bytes gives 15; a log grown past its size is capped at 100.
    const std::uint64_t percent = std::min<std::uint64_t>(100, bytes_read * 100 / log_size);
    if (shown_ && percent == last_percent_) return;
    last_percent_ = percent;
    AppendWholeNumber(line_, percent);
    line_.append("% of ");
    AppendWholeNumber(line_, log_size);
    line_.append(" bytes");
  } else {
    constexpr std::uint64_t kStep = 1 << 24;
    if (shown_ && bytes_read / kStep == last_step_) return;
    last_step_ = bytes_read / kStep;
    AppendWholeNumber(line_, bytes_read);
    line_.append(" bytes read");
  }
  err_ << line_ << std::flush;
  shown_ = true;
}

void ProgressLine::Finish() {
  if (!shown_) return;
  err_ << '\r' << std::string(line_.size() - 1, ' ') << '\r' << std::flush;
  shown_ = false;
}

}  // namespace tz4
