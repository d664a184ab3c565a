/*
 * Turns one scanned frame into one tab-separated line of the frame list: its number, how its scan
 * ended, its length, its destination and source as printable text, and whether it was accepted.
 */
#include "app/frame_list.h"

#include <string_view>

#include "decoder/printable_text.h"
#include "report/number_text.h"

namespace tz4 {
namespace {

std::string_view ResultText(ScanResult result) {
  switch (result) {
    case ScanResult::FrameComplete:
      return "complete";
    case ScanResult::FrameCutOff:
      return "cut off";
    case ScanResult::FrameTooLong:
      return "too long";
    case ScanResult::EndOfLog:
      return "end of log";
    case ScanResult::ReadFailed:
      return "read failed";
  }
  // Reached only when `result` holds a value that none of the cases name.
  return "unknown";
}

}  // namespace

// Appends to `out` and ends the line with a newline.
void AppendFrameListLine(std::string& out, const ScannedFrame& frame) {
  AppendWholeNumber(out, frame.number);
  out.push_back('\t');
  out.append(ResultText(frame.result));
  out.push_back('\t');
  AppendWholeNumber(out, static_cast<std::uint64_t>(frame.frame->length));
  out.push_back('\t');
  AppendPrintable(out, frame.destination);
  out.push_back('\t');
  AppendPrintable(out, frame.source);
  out.append(frame.accepted ? "\taccepted\n" : "\trejected\n");
}

}  // namespace tz4
