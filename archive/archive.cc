// What every caller of the archive shares, whichever back end: the hex dump
// of a beacon's information bytes, the name a log is known by, and which
// decodes may be archived.
#include "archive/archive.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <array>

#include "decoder/byte_conversions.h"

namespace tz4 {
namespace {

// The value of each hex digit character (either case), -1 for any other.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int v = 0; v < 16; ++v) {
    const char digit = kHexDigits[v];
    values[static_cast<unsigned char>(digit)] = static_cast<std::int8_t>(v);
    if (digit >= 'A')
      values[static_cast<unsigned char>(digit - 'A' + 'a')] = static_cast<std::int8_t>(v);
  }
  return values;
}();

int HexDigit(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

}  // namespace

bool InfoBytesInto(const std::string& hex_dump, std::uint8_t* out, std::size_t count) {
  if (count == 0 || hex_dump.size() < 3 * count - 1) return false;
  int bad = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int high = HexDigit(hex_dump[3 * i]);
    const int low = HexDigit(hex_dump[3 * i + 1]);
    bad |= high | low;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bad >= 0;
}

std::vector<std::uint8_t> InfoBytesOf(const std::string& hex_dump) {
  std::vector<std::uint8_t> bytes(kInfoFieldLast - kInfoFieldFirst + 1);
  if (!InfoBytesInto(hex_dump, bytes.data(), bytes.size())) return {};
  return bytes;
}

std::string HexDumpOf(const std::uint8_t* bytes, std::size_t count) {
  std::string dump(3 * count, ' ');
  for (std::size_t i = 0; i < count; ++i) {
    dump[3 * i] = kHexDigits[bytes[i] >> 4];
    dump[3 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  return dump;
}

ArchiveLogName ArchiveLogNameFor(const std::string& path) {
  // realpath resolves every link and every "." and ".."; a pipe's
  // /dev/fd/N resolves to no path at all ("pipe:[...]" is not one).
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {path, false};
  std::string canonical(resolved);
  ::free(resolved);
  struct stat status {};
  if (::stat(canonical.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {path, false};
  return {canonical, true};
}

bool DecodeMayBeArchived(const DecodeOutcome& outcome) {
  return !outcome.stopped && !outcome.refused && !outcome.read_error && !outcome.log_changed;
}

}  // namespace tz4
