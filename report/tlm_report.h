// The ".tlm" report: a plain-text account of a decode written beside the
// log. A two-line title when a decode starts, then one 114-line block per
// accepted beacon listing every channel section by section. Lines are ASCII
// and end in CR LF, as the station's other tools expect.
//
// The file is opened and closed around every operation, so that it is
// complete on disk whenever the window gets control between two frames.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "decoder/channel_catalogue.h"
#include "decoder/tlm_record.h"

namespace tz4 {

class TlmReport {
 public:
  // The report path of a log: the log's path cut at the first "." of its
  // file name (never of a folder name), with ".tlm" appended; a file name
  // without "." gets ".tlm" appended.
  static std::string ReportPathFor(std::string_view log_path);

  // Sets `ReportPath` to ReportPathFor(log_path) and creates that file anew
  // with the title block. Returns the failure, if any.
  std::error_code StartReport(std::string_view log_path);

  // Appends one frame block to the file at `ReportPath`. A failed append
  // leaves the file as it was before the block.
  std::error_code AppendFrameBlock(const TlmRecord& record, const ChannelCatalogue& catalogue);

  // The report of the most recent decode that started one; empty until then.
  const std::string& ReportPath() const { return report_path_; }

 private:
  // The name and unit parts of every channel line, made with PadName once
  // per catalogue instead of once per line: the report may get a block for
  // each of a million beacons. Checked against the catalogue at the first
  // block of every report and whenever another catalogue is passed.
  void PrepareLineParts(const ChannelCatalogue& catalogue);
  const ChannelCatalogue* line_parts_for_ = nullptr;

  std::string report_path_;
  std::string block_;  // reused between blocks
  std::array<std::string, kChannelCount> names_;
  std::array<std::string, kChannelCount> units_;
  std::array<std::string, kChannelCount> line_heads_;  // padded name, ": "
  std::array<std::string, kChannelCount> line_tails_;  // " ", unit, CR LF
};

// The block's lines, each ending in CR LF, appended to `out`.
void AppendFrameBlockText(std::string& out, const TlmRecord& record,
                          const ChannelCatalogue& catalogue);

}  // namespace tz4
