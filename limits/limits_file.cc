/*
 * Reads, checks, rewrites and saves the operator's TOML limits file. ReadLimitsFile loads at most
 * 1 MiB without blocking and passes the text to ParseLimits. ParseLimits first rejects keys that
 * are too deep, then parses with toml++, matches each table name to a channel column and gathers
 * every mistake with its line and column; it returns a LimitSet only when there are no mistakes at
 * all. LimitsFileText turns a LimitSet back into file text by editing the original text where it
 * parses, so comments and spellings stay, and otherwise writes a fresh file. MergeLimitEdits
 * reconciles the operator's edits with the file on disk against a shared base, and SaveLimitsFile
 * replaces the file through a temporary file and a rename.
 */
#include "limits/limits_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <map>
#include <optional>
#include <system_error>

#include "decoder/printable_text.h"
#include "output/output_file.h"
#include "output/whole_file.h"
#include "report/csv_writer.h"
#include "report/number_text.h"

namespace tz4 {
namespace {

// No operator writes a megabyte of limits for 93 channels: a larger file is
// something else named by mistake.
constexpr std::size_t kLargestFile = 1 << 20;

// A limits file nests two deep (a channel's table, then its limits). The
// TOML parser builds one table per part of a dotted key and tears them down
// recursively, so a header of tens of thousands of parts exhausts the stack
// before it can say anything: such a key is refused before the parser sees
// it.
constexpr int kDeepestKey = 64;

// The first key, header or dotted, of more than kDeepestKey parts counted
// with the header it lies under. Quoted parts may hold dots; text in
// strings is not a key. A rough lexer is enough here: the parser itself
// judges everything that passes.
std::optional<LimitsProblem> TooDeepKey(std::string_view text) {
  // Number of parts in the latest header, added to the depth of every dotted key below it.
  int header_parts = 0;
  int line = 1;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    // A line that starts with '[' is a header; blank and comment lines have no key, so their dots
    // are never counted.
    const bool header = at < text.size() && text[at] == '[';
    int parts = 1;
    bool in_key = at < text.size() && text[at] != '#' && text[at] != '\n' && text[at] != '\r';
    if (header) {
      ++at;
      // An array-of-tables header "[[" skips both brackets.
      if (at < text.size() && text[at] == '[') ++at;
    }
    // The key (up to "]" or "="), then the rest of the line; a string is
    // skipped whole, a multi-line one across its lines.
    while (at < text.size() && text[at] != '\n') {
      const char c = text[at];
      if (c == '"' || c == '\'') {
        // Three identical quotes open a multi-line string; anything else is a one-line string
        // closed by the same single quote.
        const std::string_view quote =
            text.substr(at, 3) == std::string(3, c) ? text.substr(at, 3) : text.substr(at, 1);
        const bool multi_line = quote.size() == 3;
        at += quote.size();
        while (at < text.size() && text.substr(at, quote.size()) != quote) {
          if (text[at] == '\n') {
            // A one-line string that reaches the line's end stops there, so the outer loop still
            // sees the newline.
            if (!multi_line) break;
            ++line;
          }
          // Only double-quoted strings have escapes; skipping the escaped character keeps \" from
          // closing the string.
          if (c == '"' && text[at] == '\\') ++at;
          ++at;
        }
        // Steps past the closing quote, unless the scan stopped at a newline or the end of the
        // text.
        if (at < text.size() && text[at] != '\n') at += quote.size();
        // continue, so dots inside quotes never count as separators.
        continue;
      }
      if (in_key) {
        if (c == '.') {
          ++parts;
        } else if (c == '#' || (header && c == ']') || (!header && c == '=')) {
          in_key = false;
        }
      }
      ++at;
    }
    // Under [a.b], which has 2 parts, the line "c.d.e = 1" has depth 2 + 3 = 5; a header's depth
    // is its own part count.
    const int depth = header ? parts : header_parts + parts;
    if (header) header_parts = parts;
    if (depth > kDeepestKey) {
      // The lexer does not track columns, so the problem is placed at column 1 of the line.
      return LimitsProblem{line, 1,
                           "a key of " + std::to_string(depth) +
                               " parts, where a limits file nests two deep (a channel, then its "
                               "limits); no key of more than " +
                               std::to_string(kDeepestKey) + " parts is read"};
    }
    // Steps over the newline that ended the inner loop.
    ++at;  // the line's end
    ++line;
  }
  return std::nullopt;
}

constexpr std::array<LimitKind, kNumericLimitKinds> kNumericKinds{
    LimitKind::kRedLow, LimitKind::kYellowLow, LimitKind::kYellowHigh, LimitKind::kRedHigh};

std::string Lowered(std::string_view text) {
  std::string out(text);
  // Used only to find a channel name written in the wrong case, so the message can show the right
  // spelling.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Quoted(std::string_view text) { return "\"" + PrintableText(text) + "\""; }

std::string_view TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a text";
    case toml::node_type::boolean:
      return "true or false";
    case toml::node_type::array:
      return "a list";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "a date or time";
    default:
      break;
  }
  // Integers and floating-point numbers are the types left, and both fall through to "a number".
  return "a number";
}

// Matches only the exact lower-case words of LimitKindName, so "Red_Low" is an unknown limit.
std::optional<LimitKind> KindNamed(std::string_view name) {
  for (const LimitKind kind : kNumericKinds) {
    if (LimitKindName(kind) == name) return kind;
  }
  if (name == LimitKindName(LimitKind::kBits)) return LimitKind::kBits;
  return std::nullopt;
}

LimitsProblem ProblemAt(const toml::source_region& where, std::string reason) {
  return {static_cast<int>(where.begin.line), static_cast<int>(where.begin.column),
          std::move(reason)};
}

// A channel's table: its limits, and the mistakes in it.
ChannelLimits ReadChannelTable(const toml::table& table, std::string_view name, bool status_byte,
                               std::vector<LimitsProblem>& problems) {
  ChannelLimits limits;
  // The node of each numeric limit that was read, so an order mistake can point at the value that
  // is out of order.
  std::array<const toml::node*, kNumericLimitKinds> nodes{};
  for (auto&& [key, node] : table) {
    const std::optional<LimitKind> kind = KindNamed(key.str());
    if (!kind) {
      problems.push_back(
          ProblemAt(key.source(), "unknown limit " + Quoted(key.str()) + " for " + Quoted(name) +
                                      (status_byte ? ": a status byte takes bits"
                                                   : ": a channel takes red_low, yellow_low, "
                                                     "yellow_high and red_high")));
      // Other keys are still read, so one mistake does not hide the next.
      continue;
    }
    if (*kind == LimitKind::kBits) {
      if (!status_byte) {
        problems.push_back(ProblemAt(key.source(), Quoted(name) +
                                                       " is not a status byte: bits is for "
                                                       "the status bytes only"));
        continue;
      }
      const auto* text = node.as_string();
      if (text == nullptr) {
        problems.push_back(ProblemAt(node.source(), "bits must be a text of 0, 1 and x, not " +
                                                        std::string(TypeName(node))));
        continue;
      }
      const std::string& pattern_text = text->get();
      // An invalid pattern gives nullopt here, which leaves the channel with no pattern.
      limits.bits = BitPattern::FromText(pattern_text);
      if (!limits.bits) {
        // The message names the length when that is wrong, and otherwise the bad characters.
        const bool length_wrong = pattern_text.size() != 8;
        problems.push_back(ProblemAt(
            node.source(), length_wrong
                               ? "bits " + Quoted(pattern_text) + " has " +
                                     std::to_string(pattern_text.size()) +
                                     " characters: a status byte has 8 bits, most significant first"
                               : "bits " + Quoted(pattern_text) + " may hold only 0, 1 and x"));
      }
      continue;
    }
    if (status_byte) {
      problems.push_back(ProblemAt(key.source(), Quoted(name) +
                                                     " is a status byte: give the bits it "
                                                     "should hold, not " +
                                                     std::string(LimitKindName(*kind))));
      continue;
    }
    std::optional<double> number;
    // Integer and float nodes are both accepted, with an integer widened to double; at most one of
    // the two casts returns non-null.
    if (const auto* whole = node.as_integer()) number = static_cast<double>(whole->get());
    if (const auto* real = node.as_floating_point()) number = real->get();
    if (!number) {
      problems.push_back(ProblemAt(node.source(), std::string(LimitKindName(*kind)) +
                                                      " must be a number, not " +
                                                      std::string(TypeName(node))));
      continue;
    }
    // TOML allows inf and nan as floats; neither can act as a bound, so both are refused.
    if (!std::isfinite(*number)) {
      problems.push_back(
          ProblemAt(node.source(), std::string(LimitKindName(*kind)) + " must be a finite number"));
      continue;
    }
    limits[*kind] = number;
    nodes[static_cast<std::size_t>(*kind)] = &node;
  }
  // The order is told at the later limit of the two, where the operator
  // reads on.
  for (std::size_t later = 1; later < kNumericLimitKinds; ++later) {
    if (!limits.numbers[later]) continue;
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      if (limits.numbers[earlier] && *limits.numbers[later] < *limits.numbers[earlier]) {
        // Holds only the two clashing limits, so that LimitsOrderProblem names exactly that pair.
        ChannelLimits pair;
        pair.numbers[earlier] = limits.numbers[earlier];
        pair.numbers[later] = limits.numbers[later];
        problems.push_back(
            ProblemAt(nodes[later]->source(), LimitsOrderProblem(pair) + " for " + Quoted(name)));
        // At most one order problem is reported for each later limit.
        break;
      }
    }
  }
  return limits;
}

// Byte offsets of the text's lines, and of a position given in toml++'s
// lines and columns (columns count characters, not bytes).
class TextPositions {
 public:
  explicit TextPositions(std::string_view text) : text_(text) {
    // line_starts_[k] is the byte offset of line k + 1.
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') line_starts_.push_back(i + 1);
    }
  }

  std::size_t Offset(const toml::source_position& at) const {
    std::size_t offset = LineStart(at);
    // Moves column − 1 characters from the line's start: in "é = 1", column 3 lands on byte 3, the
    // '=', because 'é' takes two bytes.
    for (std::size_t column = 1; column < at.column && offset < text_.size(); ++column) {
      ++offset;
      // Skip the continuation bytes of a UTF-8 character.
      while (offset < text_.size() && (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80) {
        ++offset;
      }
    }
    return offset;
  }
  std::size_t LineStart(const toml::source_position& at) const {
    // A line out of range is clamped to the first or last line, so the index stays inside
    // line_starts_.
    const std::size_t line = std::clamp<std::size_t>(at.line, 1, line_starts_.size());
    return line_starts_[line - 1];
  }
  // Just past the line's end (its newline included).
  std::size_t AfterLine(std::size_t offset) const {
    const std::size_t newline = text_.find('\n', offset);
    // At the last line, when it has no newline, the offset is the end of the text.
    return newline == std::string_view::npos ? text_.size() : newline + 1;
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> line_starts_;
};

std::string TomlKey(std::string_view name) {
  // Always a quoted key with '"' and '\' escaped, so a column name such as VSUM [V] stays one key.
  std::string key = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') key.push_back('\\');
    key.push_back(c);
  }
  key.push_back('"');
  return key;
}

std::string LimitValueText(const ChannelLimits& limits, LimitKind kind) {
  // Callers check Has first; a pattern is written as a quoted TOML string and a number in its
  // shortest decimal text.
  if (kind == LimitKind::kBits) return "\"" + limits.bits->Text() + "\"";
  return FormatShortest(*limits[kind]);
}

bool Has(const ChannelLimits& limits, LimitKind kind) {
  return kind == LimitKind::kBits ? limits.bits.has_value() : limits[kind].has_value();
}

// Whether the value written in the file already is the wanted one, so that
// its spelling ("4.0", "4e0", "0x10") is left as the operator wrote it.
bool NodeHolds(const toml::node& node, const ChannelLimits& wanted, LimitKind kind) {
  if (kind == LimitKind::kBits) {
    // A node of another type gives nullopt, which never matches, so its value gets rewritten.
    const std::optional<std::string> text = node.value<std::string>();
    return text && BitPattern::FromText(*text) == wanted.bits;
  }
  const std::optional<double> value = node.value<double>();
  // Compares values, not text, so 4.0 and 4e0 in the file both hold the wanted 4.
  return value && *value == *wanted[kind];
}

constexpr std::array<LimitKind, 5> kAllKinds{LimitKind::kRedLow, LimitKind::kYellowLow,
                                             LimitKind::kYellowHigh, LimitKind::kRedHigh,
                                             LimitKind::kBits};

std::string TableText(std::string_view name, const ChannelLimits& limits) {
  // A channel with only red_low 6.5 gives a header line and then "red_low = 6.5", with limits in
  // kAllKinds order.
  std::string text = "[" + TomlKey(name) + "]\n";
  for (const LimitKind kind : kAllKinds) {
    if (Has(limits, kind)) {
      text.append(LimitKindName(kind)).append(" = ").append(LimitValueText(limits, kind));
      text.push_back('\n');
    }
  }
  return text;
}

std::string InlineTableText(const ChannelLimits& limits) {
  std::string text = "{";
  const char* separator = " ";
  for (const LimitKind kind : kAllKinds) {
    if (Has(limits, kind)) {
      text.append(separator).append(LimitKindName(kind)).append(" = ");
      text.append(LimitValueText(limits, kind));
      separator = ", ";
    }
  }
  // With red_low 6.5 and red_high 9 this gives "{ red_low = 6.5, red_high = 9 }"; with no limits,
  // "{ }".
  return text + " }";
}

struct Edit {
  // A byte range [begin, end) of the original text to be replaced by text; when begin equals end,
  // the text is inserted.
  std::size_t begin;
  std::size_t end;
  std::string text;
};

constexpr std::string_view kNewFileHead =
    "# Limits of the TZ-4 telemetry channels, one table per channel, named as\n"
    "# the columns of tz4-decode's CSV table. A value equal to a limit is inside\n"
    "# it; a status byte takes the bits it should hold (0, 1 or x, most\n"
    "# significant bit first).\n";

}  // namespace

std::array<std::string, kChannelCount> ChannelLimitNames(const ChannelCatalogue& catalogue) {
  // The beacon table's column names; this depends on that table listing kChannelCount channel
  // columns after its six beacon fields.
  const std::vector<std::string> columns = BeaconCsvColumns(catalogue);
  // The table's columns: six fields of the beacon, then the channels.
  constexpr std::size_t kFirstChannelColumn = 6;
  std::array<std::string, kChannelCount> names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = columns[kFirstChannelColumn + i];
  return names;
}

bool IsStatusByte(const ChannelCatalogue& catalogue, int channel) {
  // A channel shown as bit text is a status byte, which takes only a bits pattern.
  return catalogue[channel].Kind == DisplayKind::BitText;
}

std::string DescribeLimitsProblem(std::string_view path, const LimitsProblem& problem) {
  std::string text = PrintableText(path);
  if (problem.line > 0) {
    text += ":" + std::to_string(problem.line) + ":" + std::to_string(problem.column);
  }
  return text + ": " + problem.reason;
}

std::string LimitsOrderProblem(const ChannelLimits& limits) {
  // The same scan ReadChannelTable runs; it returns the first out-of-order pair, or an empty text
  // when the limits are in order.
  for (std::size_t later = 1; later < kNumericLimitKinds; ++later) {
    if (!limits.numbers[later]) continue;
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      if (limits.numbers[earlier] && *limits.numbers[later] < *limits.numbers[earlier]) {
        return std::string(LimitKindName(static_cast<LimitKind>(later))) + " " +
               FormatShortest(*limits.numbers[later]) + " is below " +
               std::string(LimitKindName(static_cast<LimitKind>(earlier))) + " " +
               FormatShortest(*limits.numbers[earlier]);
      }
    }
  }
  return {};
}

LimitsFileContent ParseLimits(std::string_view text, const ChannelCatalogue& catalogue) {
  LimitsFileContent content;
  // The text is kept even when parsing fails, so it can be shown or rewritten later.
  content.text = std::string(text);
  // Checked before the parser sees the text, so a very deep key cannot exhaust the stack.
  if (std::optional<LimitsProblem> deep = TooDeepKey(text)) {
    content.problems.push_back(std::move(*deep));
    return content;
  }
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    // A syntax error ends the reading: one problem, and no limits.
    content.problems.push_back(ProblemAt(error.source(), std::string(error.description())));
    return content;
  }

  const std::array<std::string, kChannelCount> names = ChannelLimitNames(catalogue);
  std::map<std::string, int, std::less<>> channel_of;
  // If two names lower to the same text, emplace keeps the first, so the suggestion names the
  // lower channel.
  std::map<std::string, int, std::less<>> channel_of_lowered;
  for (int i = 0; i < kChannelCount; ++i) {
    channel_of.emplace(names[static_cast<std::size_t>(i)], i);
    channel_of_lowered.emplace(Lowered(names[static_cast<std::size_t>(i)]), i);
  }

  LimitSet limits;
  for (auto&& [key, node] : root) {
    const auto found = channel_of.find(key.str());
    if (found == channel_of.end()) {
      std::string reason = "unknown channel " + Quoted(key.str());
      const auto near = channel_of_lowered.find(Lowered(key.str()));
      if (near != channel_of_lowered.end()) {
        reason +=
            " (the name is written " + Quoted(names[static_cast<std::size_t>(near->second)]) + ")";
      } else {
        reason += ": a channel is named as its column of the CSV table";
      }
      content.problems.push_back(ProblemAt(key.source(), std::move(reason)));
      continue;
    }
    const toml::table* table = node.as_table();
    // For example, "VSUM = 6.5" written at the top level instead of as a table.
    if (table == nullptr) {
      content.problems.push_back(
          ProblemAt(key.source(), Quoted(key.str()) + " must be a table of limits, not " +
                                      std::string(TypeName(node)) + " (write it as [" +
                                      TomlKey(key.str()) + "] with its limits below)"));
      continue;
    }
    const int channel = found->second;
    // Limits are set even when problems were found, but they are only returned when there are no
    // problems at all.
    limits.Set(channel, ReadChannelTable(*table, key.str(), IsStatusByte(catalogue, channel),
                                         content.problems));
  }
  // toml++ keeps a table's keys sorted, not in the order of the file.
  std::stable_sort(content.problems.begin(), content.problems.end(),
                   [](const LimitsProblem& a, const LimitsProblem& b) {
                     return std::pair(a.line, a.column) < std::pair(b.line, b.column);
                   });
  // A single mistake anywhere withholds every limit of the file.
  if (content.problems.empty()) content.limits = limits;
  return content;
}

LimitsFileContent ReadLimitsFile(const std::string& path, const ChannelCatalogue& catalogue) {
  LimitsFileContent content;
  // The problem has no position, and the lambda returns a copy of content with found as it was at
  // that moment.
  const auto fail = [&](std::string reason) {
    content.problems.push_back({0, 0, std::move(reason)});
    return content;
  };
  // Without blocking: a FIFO at the path must not hang the program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    // found is false only when nothing exists at the path, so a caller can tell a missing file
    // from an unreadable one.
    content.found = error != ENOENT;
    return fail(std::generic_category().message(error));
  }
  struct stat info;
  // fstat on the open descriptor checks the same file that is then read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  if (static_cast<std::uint64_t>(info.st_size) > kLargestFile) {
    ::close(fd);
    return fail("larger than 1 MiB, which no limits file is");
  }
  std::string text;
  char block[8192];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return fail(std::generic_category().message(error));
    }
    if (n == 0) break;
    text.append(block, static_cast<std::size_t>(n));
    // Checked again while reading, since the file can grow after fstat.
    if (text.size() > kLargestFile) {
      ::close(fd);
      return fail("larger than 1 MiB, which no limits file is");
    }
  }
  ::close(fd);
  return ParseLimits(text, catalogue);
}

std::string LimitsFileText(std::string_view original, const LimitSet& limits,
                           const ChannelCatalogue& catalogue) {
  const std::array<std::string, kChannelCount> names = ChannelLimitNames(catalogue);
  toml::table root;
  // An original with a too-deep key, or one toml++ rejects, is not kept; a fresh file replaces it.
  bool readable = !TooDeepKey(original);
  try {
    if (readable) root = toml::parse(original);
  } catch (const toml::parse_error&) {
    readable = false;
  }
  std::string text;
  // Whitespace-only text also counts as a new file.
  if (!readable || original.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    // A new file: a head that says what it is, then the channels in order.
    text = kNewFileHead;
    // checked_channels is ascending, so the new file lists channels in column order.
    for (const int channel : limits.checked_channels()) {
      text += "\n" + TableText(names[static_cast<std::size_t>(channel)], limits.Of(channel));
    }
    return text;
  }

  const TextPositions positions(original);
  std::vector<Edit> edits;
  std::string appended;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const std::string& name = names[static_cast<std::size_t>(channel)];
    const ChannelLimits& wanted = limits.Of(channel);
    // Looked up by exact name; a table whose name differs only in case is not found here.
    const toml::table* table = root[name].as_table();
    if (table == nullptr) {
      // A channel with no table of its own gets a new table at the end of the file.
      if (!wanted.empty()) appended += "\n" + TableText(name, wanted);
      continue;
    }
    if (table->is_inline()) {
      std::vector<LimitsProblem> unused;
      // An inline table is rewritten whole, unless reading it gives the wanted limits already; any
      // problems found while reading it are discarded.
      if (ReadChannelTable(*table, name, IsStatusByte(catalogue, channel), unused) == wanted) {
        continue;
      }
      edits.push_back({positions.Offset(table->source().begin),
                       positions.Offset(table->source().end), InlineTableText(wanted)});
      continue;
    }
    // A table under a header "[...]", or one made of dotted keys.
    const std::size_t table_at = positions.Offset(table->source().begin);
    // A header table's source begins at '['; a table made of dotted keys begins at its first key.
    const bool has_header = table_at < original.size() && original[table_at] == '[';
    // Starts just past the table's first line and moves past the line of each value's end, so
    // added limits land below its last limit.
    std::size_t after_last = positions.AfterLine(positions.Offset(table->source().begin));
    std::map<LimitKind, std::pair<const toml::key*, const toml::node*>> present;
    for (auto&& [key, node] : *table) {
      after_last = std::max(after_last, positions.AfterLine(positions.Offset(node.source().end)));
      // Keys that name no limit are left in the file untouched.
      if (const auto kind = KindNamed(key.str())) present[*kind] = {&key, &node};
    }
    std::string added;
    for (const LimitKind kind : kAllKinds) {
      const auto at = present.find(kind);
      const bool had = at != present.end();
      if (had && Has(wanted, kind)) {
        const toml::node& node = *at->second.second;
        if (NodeHolds(node, wanted, kind)) continue;
        // Only the value's own bytes are replaced, so the key, spacing and trailing comment stay.
        edits.push_back({positions.Offset(node.source().begin), positions.Offset(node.source().end),
                         LimitValueText(wanted, kind)});
      } else if (had) {
        // A limit taken away: its line goes, with the comment on it.
        edits.push_back({positions.LineStart(at->second.first->source().begin),
                         positions.AfterLine(positions.Offset(at->second.second->source().end)),
                         ""});
      } else if (Has(wanted, kind)) {
        // A table with no header takes dotted keys, as in "\"VSUM [V]\".red_low = 6.5".
        if (!has_header) added += TomlKey(name) + ".";
        added.append(LimitKindName(kind)).append(" = ").append(LimitValueText(wanted, kind));
        added.push_back('\n');
      }
    }
    if (!added.empty()) {
      // A table ending the file without a newline needs one before the new lines.
      if (after_last == original.size() && !original.empty() && original.back() != '\n') {
        added.insert(0, "\n");
      }
      edits.push_back({after_last, after_last, added});
    }
  }

  // Applied from the end, so that every offset still points where it did.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
  text = std::string(original);
  // Edits are sorted by descending begin: each replacement only shifts text after it, so the
  // offsets of the edits still to come stay valid.
  for (const Edit& edit : edits) text.replace(edit.begin, edit.end - edit.begin, edit.text);
  if (!appended.empty()) {
    // The appended tables start on a line of their own.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    text += appended;
  }
  return text;
}

std::optional<LimitSet> MergeLimitEdits(const LimitSet& base, const LimitSet& edited,
                                        const LimitSet& on_disk,
                                        const std::array<std::string, kChannelCount>& names,
                                        std::vector<std::string>& clashes) {
  LimitSet merged;
  const std::size_t clashes_before = clashes.size();
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const std::string& name = names[static_cast<std::size_t>(channel)];
    const ChannelLimits& was = base.Of(channel);
    const ChannelLimits& mine = edited.Of(channel);
    const ChannelLimits& theirs = on_disk.Of(channel);
    // Starts from the file on disk; only the limits the operator changed compared with base are
    // taken from edited.
    ChannelLimits result = theirs;
    for (const LimitKind kind : kNumericKinds) {
      if (mine[kind] == was[kind]) continue;
      // A clash only when the file moved away from base to a different value: base red_low 6.5,
      // edited 6.0 and file 6.2 clash, while a file at 6.0 does not.
      if (theirs[kind] != was[kind] && theirs[kind] != mine[kind]) {
        clashes.push_back(name + ": " + std::string(LimitKindName(kind)) +
                          " was changed in the file too");
      }
      result[kind] = mine[kind];
    }
    if (mine.bits != was.bits) {
      if (theirs.bits != was.bits && theirs.bits != mine.bits) {
        clashes.push_back(name + ": bits was changed in the file too");
      }
      result.bits = mine.bits;
    }
    // Limits merged from both sides can cross, for example yellow_low 7 from the edit with red_low
    // 7.5 from the file.
    if (const std::string order = LimitsOrderProblem(result); !order.empty()) {
      clashes.push_back(name + ": with the file's limits, " + order);
    }
    merged.Set(channel, result);
  }
  // Clashes are added to the caller's list; if any were added in this call, there is no merged
  // set.
  if (clashes.size() != clashes_before) return std::nullopt;
  return merged;
}

std::string SaveLimitsFile(const std::string& path, std::string_view text) {
  const auto problem = [&](const std::string& reason) {
    return "The limits file " + QuotedPath(path) + " could not be saved: " + reason + ".";
  };
  // The file itself is opened (never through a link, only a regular file)
  // and locked, so that two saves do not cross; it is not truncated.
  OutputFile target = OutputFile::Open(path, OutputFile::Mode::kAppend, "");
  if (target.error()) {
    std::string sentence = DescribeOutputProblem("limits file", target);
    target.Abandon();
    return sentence;
  }
  // The new content is written whole beside it and renamed over it: the
  // path names the old file or the new one at every moment, and a full disk
  // leaves the old one as it was.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    const int error = errno;
    target.Abandon();
    return problem(std::generic_category().message(error));
  }
  ::close(fd);
  OutputFile replacement = OutputFile::Open(temporary, OutputFile::Mode::kReplace, "");
  std::error_code error = WriteWholeFile(replacement, text);
  if (!error) {
    // Keep the operator's file's permissions.
    struct stat info;
    // If stat fails, the temporary file keeps the mode mkstemp gave it.
    if (::stat(path.c_str(), &info) == 0) ::chmod(temporary.c_str(), info.st_mode & 07777);
  }
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = std::error_code(errno, std::generic_category());
  }
  // The temporary file is removed, and the file at the path is left as it was.
  if (error) {
    replacement.Abandon();
    ::unlink(temporary.c_str());
    target.Abandon();
    return problem(error.message());
  }
  target.Abandon();  // the renamed file stays: it is not the one opened
  // An empty text means the save succeeded.
  return {};
}

std::string DefaultLimitsPath(const char* xdg_config_home, const char* home) {
  std::string base;
  // Only absolute paths are used; a relative or empty value falls back to the home directory.
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    base = xdg_config_home;
  } else if (home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.config";
  } else {
    return {};
  }
  // With home "/h" and no config directory, this gives "/h/.config/tz4-telemetry/limits.toml"; it
  // is empty when neither is usable.
  return base + "/tz4-telemetry/limits.toml";
}

}  // namespace tz4
