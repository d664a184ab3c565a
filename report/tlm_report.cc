// The ".tlm" report writer. Each block is built in memory and handed to the
// file in one write (or a batch of whole blocks in one write, where nothing
// reads the report meanwhile), so that a reader (or the window, between two
// frames) always finds whole blocks.
#include "report/tlm_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "decoder/byte_conversions.h"
#include "report/number_text.h"

namespace tz4 {
namespace {

constexpr std::string_view kEndOfLine = "\r\n";
// Three spaces stand between the asterisks and "Seq", as in earlier reports;
// nothing follows the number.
constexpr std::string_view kBlockHeader = "TZ4 Telemetry ***  ";
constexpr std::string_view kSeqLabel = " Seq No: ";
constexpr std::int16_t kNameWidth = 20;

// The report's sections follow the satellite's subsystems, in the order of
// their `report_section`: the last error-log entry stands between the timers
// and the I2C statistics.
constexpr std::array<const ChannelGroup*, kChannelGroups.size()> kSections = [] {
  std::array<const ChannelGroup*, kChannelGroups.size()> sections{};
  for (const ChannelGroup& group : kChannelGroups) {
    sections[static_cast<std::size_t>(group.report_section - 1)] = &group;
  }
  return sections;
}();

void AppendLine(std::string& out, std::string_view text) {
  out.append(text);
  out.append(kEndOfLine);
}

// The sequence number is a whole number 0 to 65535 held in a double.
void AppendSequenceNumber(std::string& out, double value) {
  if (value == std::trunc(value) && std::fabs(value) < 0x1p53) {
    AppendWholeNumber(out, static_cast<std::int64_t>(value));
  } else {
    AppendShortest(out, value);
  }
}

// A channel line is its head, the value in the "0.00" pattern and its tail.
std::string LineHead(const ChannelEntry& entry) {
  std::string head = PadName(entry.Name, kNameWidth);
  head.append(": ");
  return head;
}

std::string LineTail(const ChannelEntry& entry) {
  std::string tail = " ";
  tail.append(entry.Unit);
  tail.append(kEndOfLine);
  return tail;
}

const std::string kErrorCodeHead = PadName("ErrorLog Code", kNameWidth) + ": ";
const std::string kErrorAddressHead = PadName("ErrorLog Address", kNameWidth) + ": ";

void AppendBlock(std::string& out, const TlmRecord& record, const TlmReport::LinePieces& leads,
                 const TlmReport::LinePieces& tails) {
  out.append(kEndOfLine);
  out.append(kBlockHeader);
  out.append(kSeqLabel);
  AppendSequenceNumber(out, record.SequenceNumber);
  out.append(kEndOfLine);
  out.append(55, '#');
  out.append(kEndOfLine);
  out.append(kEndOfLine);

  for (const ChannelGroup* section : kSections) {
    AppendLine(out, section->report_title);
    if (section == &kChannelGroups[kErrorLogGroup]) {
      out.append(kErrorCodeHead);
      AppendWholeNumber(out, std::int64_t{record.ErrorCode});
      out.append(kEndOfLine);
      out.append(kErrorAddressHead);
      AppendLine(out, record.ErrorAddress);
      continue;
    }
    // The section's channel lines are written in place, in room made once
    // for them all (with room for the last piece's whole moves): the report
    // takes 93 such lines for every beacon.
    const auto first = static_cast<std::size_t>(section->channels.first);
    const auto last = static_cast<std::size_t>(section->channels.last);
    std::size_t room = tails[last].size() + TextPiece::kMoveWidth;
    for (std::size_t channel = first; channel <= last; ++channel) {
      room += leads[channel].size() + TwoDecimalsLengthBound(record.Values[channel]);
    }
    const std::size_t start = out.size();
    out.resize(start + room);
    char* end = out.data() + start;
    for (std::size_t channel = first; channel <= last; ++channel) {
      end = leads[channel].CopyTo(end);
      end = WriteTwoDecimals(end, record.Values[channel]);
    }
    end = tails[last].CopyTo(end);
    out.resize(static_cast<std::size_t>(end - out.data()));
  }
}

}  // namespace

TextPiece::TextPiece(std::string_view text)
    : bytes_((text.size() + kMoveWidth - 1) / kMoveWidth * kMoveWidth, '\0'), size_(text.size()) {
  std::copy(text.begin(), text.end(), bytes_.begin());
}

std::string TlmReport::ReportPathFor(std::string_view log_path) {
  const std::size_t slash = log_path.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = log_path.find('.', name_start);
  std::string path(log_path.substr(0, dot));  // the whole path when there is no "."
  path.append(".tlm");
  return path;
}

OutputFile TlmReport::OpenReport(const std::string& path) {
  return OutputFile::Open(path, OutputFile::Mode::kReplace, kReportSignature);
}

OutputFile* TlmReport::OpenReportFor(OutputSession& session, std::string_view log_path) {
  return session.Open("report", ReportPathFor(log_path), OutputFile::Mode::kReplace,
                      kReportSignature);
}

void TlmReport::AppendTitle(std::string& out) {
  out.append(kReportSignature);
  out.append(kEndOfLine);
}

void TlmReport::PrepareLineParts(const ChannelCatalogue& catalogue) {
  // Between two values of a section stand the first one's tail and the
  // next one's head: one piece, copied at once.
  for (const ChannelGroup& group : kChannelGroups) {
    if (&group == &kChannelGroups[kErrorLogGroup]) continue;  // lines of its own
    for (int i = group.channels.first; i <= group.channels.last; ++i) {
      const auto channel = static_cast<std::size_t>(i);
      const std::string head = LineHead(catalogue[i]);
      leads_[channel] =
          TextPiece(i == group.channels.first ? head : LineTail(catalogue[i - 1]) + head);
      tails_[channel] = TextPiece(LineTail(catalogue[i]));
    }
  }
  line_parts_for_ = &catalogue;
}

void TlmReport::AppendFrameBlock(std::string& out, const TlmRecord& record,
                                 const ChannelCatalogue& catalogue) {
  if (line_parts_for_ != &catalogue) PrepareLineParts(catalogue);
  AppendBlock(out, record, leads_, tails_);
}

std::error_code ReportOutput::Start() {
  pending_.clear();
  pending_ends_.clear();
  TlmReport::AppendTitle(pending_);
  const std::error_code error = file_.Begin(pending_);
  pending_.clear();
  return error;
}

bool ReportOutput::Write(const ReceivedBeacon& beacon) {
  format_.AppendFrameBlock(pending_, *beacon.record, catalogue_);
  pending_ends_.push_back(pending_.size());
  if (pending_.size() < batch_bytes_) return true;
  return !Flush();
}

std::error_code ReportOutput::Flush() {
  if (pending_ends_.empty()) return file_.error();
  std::size_t written = 0;
  const std::error_code error = file_.WriteWholeRecords(pending_, pending_ends_, &written);
  blocks_ += written;
  pending_.clear();
  pending_ends_.clear();
  return error;
}

}  // namespace tz4
