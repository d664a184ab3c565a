// Text from outside the program (callsigns read from a log, file names) made
// safe to show: every byte outside printable ASCII becomes \xHH and the
// backslash \\, so that a log or a file name can never send control
// sequences to a terminal, forge a line of a summary, or hide in a message,
// and the text reads back unambiguously.
#pragma once

#include <string>
#include <string_view>

namespace tz4 {

void AppendPrintable(std::string& out, std::string_view text);
std::string PrintableText(std::string_view text);

// The same, in double quotes: how every message names a file.
std::string QuotedPath(std::string_view path);

}  // namespace tz4
