// The ".tlm" report: a plain-text account of a decode written beside the
// log. A two-line title when a decode starts, then one 114-line block per
// accepted beacon listing every channel section by section. Lines are ASCII
// and end in CR LF, as the station's other tools expect.
//
// `TlmReport` formats; `ReportOutput` is the report as an output of a
// decode, writing each block whole through one `OutputFile`, so that the
// report holds whole blocks whenever the window gets control between two
// frames and whatever stops the decode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "decoder/beacon_sink.h"
#include "decoder/channel_catalogue.h"
#include "decoder/tlm_record.h"
#include "output/output_file.h"
#include "output/output_session.h"

namespace tz4 {

// The report's first line, CR LF included: what tells a report of ours from
// any other file at the report's path.
inline constexpr std::string_view kReportSignature = "TZ4 Telemetry Decoder\r\n";

// A piece of fixed text of the report, kept in whole 16-byte moves so that
// it is copied without a library call: a block copies 95 of them.
class TextPiece {
 public:
  static constexpr std::size_t kMoveWidth = 16;

  TextPiece() = default;
  explicit TextPiece(std::string_view text);

  std::size_t size() const { return size_; }
  // Writes the piece at `out`, and up to kMoveWidth - 1 bytes past it that
  // the caller has room for and writes over next; returns the piece's end.
  char* CopyTo(char* out) const {
    for (std::size_t i = 0; i < size_; i += kMoveWidth) {
      std::memcpy(out + i, bytes_.data() + i, kMoveWidth);
    }
    return out + size_;
  }

 private:
  std::vector<char> bytes_;  // the text, then zeros up to a whole move
  std::size_t size_ = 0;
};

class TlmReport {
 public:
  using LinePieces = std::array<TextPiece, kChannelCount>;

  // The report path of a log: the log's path cut at the first "." of its
  // file name (never of a folder name), with ".tlm" appended; a file name
  // without "." gets ".tlm" appended.
  static std::string ReportPathFor(std::string_view log_path);

  // Opens the report at `path` for a new report: only over an empty file or
  // an earlier report (see OutputFile).
  static OutputFile OpenReport(const std::string& path);
  // The report beside `log_path`, opened the same way and checked among the
  // outputs of `session`; null when refused.
  static OutputFile* OpenReportFor(OutputSession& session, std::string_view log_path);

  // The title block, then one frame block per beacon, appended to `out`.
  static void AppendTitle(std::string& out);
  void AppendFrameBlock(std::string& out, const TlmRecord& record,
                        const ChannelCatalogue& catalogue);

 private:
  // The fixed text of every channel line, made with PadName once per
  // catalogue instead of once per line: the report may get a block for each
  // of a million beacons. Made again whenever another catalogue is passed.
  void PrepareLineParts(const ChannelCatalogue& catalogue);
  const ChannelCatalogue* line_parts_for_ = nullptr;

  // What precedes each value: its line's head (padded name, ": "), after the
  // line before's tail (" ", unit, CR LF) when there is one in its section;
  // and each line's tail, written after a section's last value.
  LinePieces leads_;
  LinePieces tails_;
};

// The report as an output of one decode.
class ReportOutput final : public BeaconSink {
 public:
  // `file` has been opened with TlmReport::OpenReport; both it and the
  // catalogue outlive this object.
  ReportOutput(OutputFile& file, const ChannelCatalogue& catalogue)
      : file_(file), catalogue_(catalogue) {}

  // Starts the file anew with the title block.
  std::error_code Start();
  // Appends the beacon's frame block, whole or not at all.
  bool Write(const ReceivedBeacon& beacon) override;

  // Gathers blocks up to about `bytes` before writing them together, for a
  // program that lets no one read the report while it is written (the
  // command line): a write per block costs more than making the block. A
  // failed write keeps the blocks that reached the file whole and takes back
  // the part of the next, so the file still ends in a whole block. The window
  // keeps the default, 0: every block is written as soon as it is made, so
  // that the report holds whole blocks whenever the window gets control.
  void SetBatchBytes(std::size_t bytes) { batch_bytes_ = bytes; }
  // Writes the blocks gathered so far; done by the owner when the decode
  // ends, before the file is finished.
  std::error_code Flush();

  // Blocks written to the file.
  std::uint64_t blocks() const { return blocks_; }

 private:
  OutputFile& file_;
  const ChannelCatalogue& catalogue_;
  TlmReport format_;
  std::string pending_;                    // blocks not yet written; its room is reused
  std::vector<std::size_t> pending_ends_;  // where each pending block ends
  std::size_t batch_bytes_ = 0;
  std::uint64_t blocks_ = 0;
};

}  // namespace tz4
