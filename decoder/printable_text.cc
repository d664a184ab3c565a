/*
 * Escapes text byte by byte: printable ASCII passes through, a backslash is doubled, and every
 * other byte becomes \x and its two hex digits.
 */
#include "decoder/printable_text.h"

#include "decoder/byte_conversions.h"

namespace tz4 {

void AppendPrintable(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Doubling the backslash means a literal \x41 in the text shows as \\x41 and cannot be
    // mistaken for an escaped byte.
    if (byte == '\\') {
      out.append("\\\\");
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out.push_back(c);
    } else {
      out.append("\\x");
      AppendByteHex(out, byte);
    }
  }
}

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendPrintable(out, text);
  return out;
}

std::string QuotedPath(std::string_view path) {
  std::string out = "\"";
  AppendPrintable(out, path);
  out.push_back('"');
  return out;
}

}  // namespace tz4
