/*
 * Keeps the files of one run apart and refuses, with one sentence, any output that would be an
 * input, another output or an archive's journal. Inputs are recorded first (`ReadLog`, `SetInput`,
 * `OpenRecordedLog`), and `InputKnown` refuses every output until then. Each output is checked by
 * what its path names before it is opened, then again by what was actually opened. `entries_`,
 * `watched_` and `archives_` are the shared lists every check walks. `Refuse` abandons all entries
 * and clears all three lists, so a run that is refused leaves its files as they were found.
 */
#include "output/output_session.h"

#include <sys/stat.h>

#include <utility>

#include "decoder/decode_log_file.h"
#include "decoder/printable_text.h"

namespace tz4 {
namespace {

// The files SQLite keeps beside an archive: its write-ahead log and the
// index shared between its connections, or the rollback journal.
constexpr std::string_view kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

// Where a path puts a file: its folder (by what the folder is) and the
// name in it. Two spellings of one place compare equal even before the
// file exists.
struct PlaceInFolder {
  // The folder's identity, from `stat`, which follows links, so "x/b" and "x/./b" give the same
  // folder.
  FileIdentity folder;
  std::string name;
  bool operator==(const PlaceInFolder&) const = default;
};

// Splits at the last slash: "out/a.db-wal" gives the folder "out/" and the name "a.db-wal", and
// "a.db-wal" gives ".". The folder does not have to hold the file yet.
std::optional<PlaceInFolder> PlaceOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash, ".", or ".." names no file to make, so nothing is compared by place.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  struct stat info;
  // A folder that cannot be reached gives no place, and so no match by place.
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return PlaceInFolder{IdentityOfStat(info), std::move(name)};
}

}  // namespace

// Entries still held when the session ends are passed to `Abandon`, and the lists are cleared.
OutputSession::~OutputSession() { Abandon(); }

bool OutputSession::ReadLog(LogFile& log, const std::string& path) {
  if (const std::error_code error = log.ReadFirstBlock()) {
    problem_ = DescribeOpenProblem({path, error});
    return false;
  }
  // The identity of what was read, not of whatever the path names now.
  SetInput("log", path, log.identity());
  return true;
}

// There is one input slot, and a later call replaces it. Setting it is what lets `InputKnown`
// pass.
void OutputSession::SetInput(std::string what, const std::string& path,
                             std::optional<FileIdentity> identity) {
  input_what_ = std::move(what);
  input_path_ = path;
  input_ = identity;
  input_set_ = true;
}

// Also listed as an archive, so outputs landing on its journal files are refused as well.
void OutputSession::SetArchiveInput(const std::string& path) {
  SetInput("archive", path, IdentityAtPath(path));
  archives_.push_back({"archive", path});
}

bool OutputSession::AddInput(std::string what, const std::string& path) {
  // An input is read through a link, so it is what the link leads to.
  struct stat info;
  // A path that `stat` cannot reach is no file to guard, and is not refused.
  if (::stat(path.c_str(), &info) != 0) return true;
  const FileIdentity identity = IdentityOfStat(info);
  if (const auto other = Clash(identity, nullptr)) {
    Refuse("Refused: the " + what + " and the " + *other + " are one file.");
    return false;
  }
  if (const auto journal = ArchiveJournal(identity, nullptr)) {
    Refuse("Refused: the " + what + " " + QuotedPath(path) + " is " + *journal + ".");
    return false;
  }
  // Marked as an input, so `InputNamed` reports it as never written.
  watched_.push_back({std::move(what), identity, true});
  return true;
}

// Only the main input and watched files flagged as inputs count here. A watched archive is not
// one, since the run writes it.
std::optional<std::string> OutputSession::InputNamed(const FileIdentity& identity) const {
  if (input_ && *input_ == identity) return input_what_;
  for (const Watched& watched : watched_) {
    if (watched.input && watched.identity == identity) return watched.what;
  }
  return std::nullopt;
}

// Each archive gives three candidate paths: "a.db" gives "a.db-wal", "a.db-shm" and
// "a.db-journal". The first candidate matching by identity, or by place when `path` is given, is
// named.
std::optional<std::string> OutputSession::ArchiveJournal(
    const std::optional<FileIdentity>& identity, const std::string* path) const {
  const std::optional<PlaceInFolder> place = path != nullptr ? PlaceOf(*path) : std::nullopt;
  for (const ArchiveFiles& archive : archives_) {
    for (const std::string_view suffix : kJournalSuffixes) {
      const std::string journal = archive.path + std::string(suffix);
      bool same = false;
      // Compared as optionals: equal only when the journal exists and is the same file.
      if (identity) same = IdentityAtPath(journal) == identity;
      // Catches a journal that does not exist yet, when both paths resolve to the same folder and
      // name.
      if (!same && place) same = PlaceOf(journal) == place;
      if (same) return "the " + archive.what + "'s journal file " + QuotedPath(journal);
    }
  }
  return std::nullopt;
}

std::optional<std::string> OutputSession::NeverWritten(
    const std::string& what, const std::string& path,
    const std::optional<FileIdentity>& identity) const {
  // Without an identity (nothing at the path yet), only the journal check can refuse.
  if (identity) {
    if (const auto input = InputNamed(*identity)) {
      return "Refused: the " + what + " " + QuotedPath(path) + " would be the " + *input +
             " itself, which is never written.";
    }
  }
  if (const auto journal = ArchiveJournal(identity, &path)) {
    return "Refused: the " + what + " " + QuotedPath(path) + " would be " + *journal +
           ", which only the archive writes.";
  }
  return std::nullopt;
}

// Returns null so pointer-returning callers can write `return Refuse(...)`. `problem_` is set
// after `Abandon`, which leaves it alone.
std::nullptr_t OutputSession::Refuse(std::string sentence) {
  Abandon();
  problem_ = std::move(sentence);
  return nullptr;
}

std::optional<std::string> OutputSession::Clash(const FileIdentity& identity,
                                                const Entry* except) const {
  // Watched files include both the extra inputs and the archives, so neither may be taken as an
  // output.
  if (input_ && *input_ == identity) return input_what_;
  for (const Entry& entry : entries_) {
    // `except` keeps a just-added entry from matching itself.
    if (&entry != except && entry.file.identity() == identity) return entry.what;
  }
  for (const Watched& watched : watched_) {
    if (watched.identity == identity) return watched.what;
  }
  return std::nullopt;
}

OutputFile* OutputSession::OpenRecordedLog(const std::string& path) {
  Entry& entry = entries_.emplace_back();
  entry.what = "recorded log";
  entry.path = path;
  // Appended to with no signature. It becomes the input below, so it is not checked against one.
  entry.file = OutputFile::Open(path, OutputFile::Mode::kAppend, {});
  if (entry.file.error()) return Refuse(DescribeOutputProblem(entry.what, entry.file));
  // Set after opening, so later outputs are compared against what was actually opened.
  SetInput("log", path, entry.file.identity());
  return &entry.file;
}

bool OutputSession::CheckRecordedLogIs(const FileIdentity& read) {
  // False as well when no input identity is known.
  if (input_ == read) return true;
  Refuse("The log " + QuotedPath(input_path_) + " was replaced while it was opened.");
  return false;
}

bool OutputSession::InputKnown() {
  if (input_set_) return true;
  Refuse("No output is touched before the log has been read.");
  return false;
}

OutputFile* OutputSession::Open(std::string what, const std::string& path, OutputFile::Mode mode,
                                std::string_view signature) {
  if (!InputKnown()) return nullptr;
  // A path that names the input or another output is not even opened for
  // writing: opening creates a file, and a lock taken on our own output
  // would tell it as "in use".
  const std::optional<FileIdentity> there = IdentityAtPath(path);
  // Checked before opening, because opening may create the file, and our own lock on an existing
  // output would be reported as "in use".
  if (auto never = NeverWritten(what, path, there)) return Refuse(std::move(*never));
  if (there) {
    if (const auto other = Clash(*there, nullptr)) {
      return Refuse("Refused: the " + what + " and the " + *other + " are one file.");
    }
  }
  // Added before opening, so a refusal from here on also abandons (and removes, if created) this
  // file. `std::deque` keeps earlier returned pointers valid.
  Entry& entry = entries_.emplace_back();
  entry.what = std::move(what);
  entry.path = path;
  entry.file = OutputFile::Open(path, mode, signature);
  if (entry.file.error()) return Refuse(DescribeOutputProblem(entry.what, entry.file));
  // What was opened, whatever the path named a moment before.
  if (auto never = NeverWritten(entry.what, path, entry.file.identity())) {
    return Refuse(std::move(*never));
  }
  if (const auto other = Clash(entry.file.identity(), &entry)) {
    return Refuse("Refused: the " + entry.what + " and the " + *other + " are one file.");
  }
  return &entry.file;
}

// There is no path, so the checks are by the descriptor's identity only.
OutputFile* OutputSession::AdoptStandardOutput(std::string what, int fd) {
  if (!InputKnown()) return nullptr;
  if (fd < 0) {
    return Refuse("Refused: the " + what +
                  " cannot go to standard output, which was closed when the program started.");
  }
  Entry& entry = entries_.emplace_back();
  entry.what = std::move(what);
  entry.file = OutputFile::Adopt(fd, "standard output");
  // Lets `CheckStandardStreams` skip this entry when standard output is compared with itself, and
  // drops the "keeps what reached it" clause in `Finish`.
  entry.adopted_fd = fd;
  if (entry.file.error()) return Refuse(DescribeOutputProblem(entry.what, entry.file));
  if (const auto other = Clash(entry.file.identity(), &entry)) {
    return Refuse("Refused: standard output is the " + *other + ".");
  }
  if (const auto journal = ArchiveJournal(entry.file.identity(), nullptr)) {
    return Refuse("Refused: standard output is " + *journal + ".");
  }
  return &entry.file;
}

bool OutputSession::Watch(std::string what, const std::string& path) {
  if (!InputKnown()) return false;
  const std::optional<FileIdentity> there = IdentityAtPath(path);
  if (there) {
    if (const auto input = InputNamed(*there)) {
      Refuse("Refused: the " + what + " " + QuotedPath(path) + " would be the " + *input +
             " itself, which is never written.");
      return false;
    }
    if (const auto other = Clash(*there, nullptr)) {
      Refuse("Refused: the " + what + " and the " + *other + " are one file.");
      return false;
    }
  }
  // Watched without the input flag. With no identity (a new archive) it never matches in `Clash`.
  watched_.push_back({what, there});
  archives_.push_back({what, path});
  // The files already known, and the journal files beside the archive.
  const auto part_of_archive = [&](const std::string& file_what, const std::string& file_path,
                                   const std::optional<FileIdentity>& identity) {
    const std::optional<std::string> journal = ArchiveJournal(identity, &file_path);
    if (journal)
      Refuse("Refused: the " + file_what + " " + QuotedPath(file_path) + " is " + *journal + ".");
    return journal.has_value();
  };
  // Files accepted before this archive was known are checked again against its journals, by
  // identity and by place.
  if (input_set_ && part_of_archive(input_what_, input_path_, input_)) return false;
  for (const Entry& entry : entries_) {
    // An adopted entry has no path, so its name is used.
    if (part_of_archive(entry.what, entry.path.empty() ? entry.file.name() : entry.path,
                        entry.file.identity())) {
      return false;
    }
  }
  return true;
}

bool OutputSession::CheckStandardStreams(int out_fd, int err_fd) {
  // Standard error first: when it is one of the files, even the refusal
  // would land in it, and nothing is said.
  const std::pair<int, const char*> streams[] = {{err_fd, "standard error"},
                                                 {out_fd, "standard output"}};
  for (const auto& [fd, name] : streams) {
    struct stat info;
    // Closed descriptors and character devices (a terminal, /dev/null) are skipped.
    if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISCHR(info.st_mode)) continue;
    const FileIdentity identity = IdentityOfStat(info);
    const Entry* adopted = nullptr;
    for (const Entry& entry : entries_) {
      if (entry.adopted_fd == fd) adopted = &entry;
    }
    // `Clash` gives a bare name, so "the" is added. `ArchiveJournal` already begins with it.
    std::optional<std::string> other = Clash(identity, adopted);
    if (other) {
      *other = "the " + *other;
    } else {
      other = ArchiveJournal(identity, nullptr);
    }
    if (other) {
      // For standard error the sentence stays empty: it would land in the very file that is
      // refused.
      Refuse(fd == err_fd ? std::string()
                          : std::string("Refused: ") + name + " is " + *other + ".");
      return false;
    }
  }
  return true;
}

bool OutputSession::Finish(std::vector<std::string>& problems) {
  bool whole = true;
  for (Entry& entry : entries_) {
    // Taken before `Finish`, to tell a write that failed from a failure `Finish` itself finds,
    // such as the path now naming another file.
    const bool failed_while_written = static_cast<bool>(entry.file.error());
    if (entry.file.Finish()) {
      // A write that failed cut the file back to its last whole record.
      problems.push_back(DescribeOutputProblem(entry.what, entry.file) +
                         (failed_while_written && entry.adopted_fd < 0
                              ? " It keeps what reached it whole before the failure."
                              : ""));
      // Later entries are still finished and reported, not skipped.
      whole = false;
    }
  }
  return whole;
}

void OutputSession::Abandon() {
  for (Entry& entry : entries_) entry.file.Abandon();
  // The input (`input_`, `input_set_`) and `problem_` are kept, but inputs added through
  // `AddInput` go with `watched_`.
  entries_.clear();
  watched_.clear();
  archives_.clear();
}

}  // namespace tz4
