// The ".tlm" report writer. Each block is built in memory and handed to the
// file in one write; the file is opened for that write and closed right
// after, so a reader (or the window, between two frames) always finds whole
// blocks. A write that fails half-way (a full disk) is undone by cutting the
// file back to its size before the block.
#include "report/tlm_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "decoder/byte_conversions.h"
#include "report/number_text.h"

namespace tz4 {
namespace {

constexpr std::string_view kEndOfLine = "\r\n";
constexpr std::string_view kTitleBlock = "TZ4 Telemetry Decoder\r\n\r\n";
// Three spaces stand between the asterisks and "Seq", as in earlier reports;
// nothing follows the number.
constexpr std::string_view kBlockHeader = "TZ4 Telemetry ***  ";
constexpr std::string_view kSeqLabel = " Seq No: ";
constexpr std::int16_t kNameWidth = 20;

struct Section {
  std::string_view title;
  ChannelRange channels;  // {0, -1}: the error-log lines instead
};

// The report's sections follow the satellite's subsystems, with the last
// error-log entry between the timers and the I2C statistics. The titles are
// those earlier reports carry, dashes and all.
constexpr ChannelRange kErrorLines{0, -1};
constexpr std::array<Section, 15> kSections{{
    {"------   JP5 SIDE PANEL  -Y AXIS   ------", kMinusYPanel},
    {"------   JP6 SIDE PANEL  -X AXIS   ------", kMinusXPanel},
    {"------   JP7 SIDE PANEL  +Y AXIS   ------", kPlusYPanel},
    {"------   JP8 SIDE PANEL  +X AXIS   ------", kPlusXPanel},
    {"------   JP9 SIDE PANEL  -Z AXIS   ------", kMinusZPanel},
    {"------   CDH DAQ  ----------------------", kCdhData},
    {"------   POWER   --------------------", kPower},
    {"------   BATTERY A   ----------------", kBatteryA},
    {"------   BATTERY B   ----------------", kBatteryB},
    {"------   CDH   ----------------------", kCdhStatus},
    {"------   COMM   ---------------------", kComm},
    {"------   PAYLOAD   -----------------", kPayload},
    {"------   TIMERS   ------------------", kTimers},
    {"------   LAST ERROR IN LOG  --------", kErrorLines},
    {"------   I2C STATISTICS-------------", kI2cStatistics},
}};

void AppendLine(std::string& out, std::string_view text) {
  out.append(text);
  out.append(kEndOfLine);
}

// The sequence number is a whole number 0 to 65535 held in a double.
void AppendWholeNumber(std::string& out, double value) {
  if (value == std::trunc(value) && std::fabs(value) < 0x1p53) {
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(),
                                   static_cast<std::int64_t>(value))
                         .ptr;
    out.append(digits.data(), end);
  } else {
    out.append(FormatShortest(value));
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

using LineParts = std::array<std::string, kChannelCount>;

void AppendBlock(std::string& out, const TlmRecord& record, const LineParts& heads,
                 const LineParts& tails) {
  out.append(kEndOfLine);
  out.append(kBlockHeader);
  out.append(kSeqLabel);
  AppendWholeNumber(out, record.SequenceNumber);
  out.append(kEndOfLine);
  out.append(55, '#');
  out.append(kEndOfLine);
  out.append(kEndOfLine);

  for (const Section& section : kSections) {
    AppendLine(out, section.title);
    if (section.channels.last < section.channels.first) {
      out.append(PadName("ErrorLog Code", kNameWidth));
      out.append(": ");
      AppendWholeNumber(out, record.ErrorCode);
      out.append(kEndOfLine);
      out.append(PadName("ErrorLog Address", kNameWidth));
      out.append(": ");
      AppendLine(out, record.ErrorAddress);
      continue;
    }
    for (int i = section.channels.first; i <= section.channels.last; ++i) {
      const auto channel = static_cast<std::size_t>(i);
      out.append(heads[channel]);
      AppendTwoDecimals(out, record.Values[channel]);
      out.append(tails[channel]);
    }
  }
}

std::error_code LastError() { return {errno, std::generic_category()}; }

// Writes all of `bytes`, going on after a short write or an interruption.
std::error_code WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code CloseFile(int fd) {
  // After a failed close the descriptor is gone either way; do not retry.
  return ::close(fd) == 0 ? std::error_code{} : LastError();
}

}  // namespace

std::string TlmReport::ReportPathFor(std::string_view log_path) {
  const std::size_t slash = log_path.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = log_path.find('.', name_start);
  std::string path(log_path.substr(0, dot));  // the whole path when there is no "."
  path.append(".tlm");
  return path;
}

void TlmReport::PrepareLineParts(const ChannelCatalogue& catalogue) {
  for (int i = 0; i < kChannelCount; ++i) {
    const auto channel = static_cast<std::size_t>(i);
    const ChannelEntry& entry = catalogue[i];
    if (entry.Name == names_[channel] && entry.Unit == units_[channel] &&
        !line_heads_[channel].empty()) {
      continue;
    }
    names_[channel] = entry.Name;
    units_[channel] = entry.Unit;
    line_heads_[channel] = LineHead(entry);
    line_tails_[channel] = LineTail(entry);
  }
  line_parts_for_ = &catalogue;
}

std::error_code TlmReport::StartReport(std::string_view log_path) {
  report_path_ = ReportPathFor(log_path);
  line_parts_for_ = nullptr;
  const int fd = ::open(report_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return LastError();
  const std::error_code error = WriteAll(fd, kTitleBlock);
  const std::error_code close_error = CloseFile(fd);
  return error ? error : close_error;
}

std::error_code TlmReport::AppendFrameBlock(const TlmRecord& record,
                                            const ChannelCatalogue& catalogue) {
  if (line_parts_for_ != &catalogue) PrepareLineParts(catalogue);
  block_.clear();
  AppendBlock(block_, record, line_heads_, line_tails_);

  if (report_path_.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  const int fd = ::open(report_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return LastError();

  // The size before the block: a failed write takes back what reached the
  // file, so that the report still ends with a whole block.
  struct stat before;
  if (::fstat(fd, &before) != 0) {
    const std::error_code error = LastError();
    ::close(fd);
    return error;
  }
  std::error_code error = WriteAll(fd, block_);
  if (error) {
    if (::ftruncate(fd, before.st_size) != 0) {
      // Nothing more can be done; the write's reason is the one to tell.
    }
    ::close(fd);
    return error;
  }
  error = CloseFile(fd);
  if (error) {
    // Some file systems report a failed write-back only at close.
    if (::truncate(report_path_.c_str(), before.st_size) != 0) {
      // As above: the close's reason is the one to tell.
    }
  }
  return error;
}

void AppendFrameBlockText(std::string& out, const TlmRecord& record,
                          const ChannelCatalogue& catalogue) {
  std::array<std::string, kChannelCount> heads;
  std::array<std::string, kChannelCount> tails;
  for (int i = 0; i < kChannelCount; ++i) {
    heads[static_cast<std::size_t>(i)] = LineHead(catalogue[i]);
    tails[static_cast<std::size_t>(i)] = LineTail(catalogue[i]);
  }
  AppendBlock(out, record, heads, tails);
}

}  // namespace tz4
