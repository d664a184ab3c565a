#include "output/output_session.h"

#include <sys/stat.h>

#include <utility>

#include "decoder/decode_log_file.h"
#include "decoder/printable_text.h"

namespace tz4 {

OutputSession::~OutputSession() { Abandon(); }

bool OutputSession::ReadLog(LogFile& log, const std::string& path) {
  if (const std::error_code error = log.ReadFirstBlock()) {
    problem_ = DescribeOpenProblem({path, error});
    return false;
  }
  SetInput("log", path, log.identity());
  return true;
}

void OutputSession::SetInput(std::string what, const std::string& path,
                             std::optional<FileIdentity> identity) {
  input_what_ = std::move(what);
  input_path_ = path;
  input_ = identity;
  input_set_ = true;
}

std::nullptr_t OutputSession::Refuse(std::string sentence) {
  Abandon();
  problem_ = std::move(sentence);
  return nullptr;
}

std::optional<std::string> OutputSession::Clash(const FileIdentity& identity,
                                                const Entry* except) const {
  if (input_ && *input_ == identity) return input_what_;
  for (const Entry& entry : entries_) {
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
  entry.file = OutputFile::Open(path, OutputFile::Mode::kAppend, {});
  if (entry.file.error()) return Refuse(DescribeOutputProblem(entry.what, entry.file));
  SetInput("log", path, entry.file.identity());
  return &entry.file;
}

bool OutputSession::CheckRecordedLogIs(const FileIdentity& read) {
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
  if (const std::optional<FileIdentity> there = IdentityAtPath(path)) {
    if (input_ && *there == *input_) {
      return Refuse("Refused: the " + what + " " + QuotedPath(path) + " would be the " +
                    input_what_ + " itself, which is never written.");
    }
    if (const auto other = Clash(*there, nullptr)) {
      return Refuse("Refused: the " + what + " and the " + *other + " are one file.");
    }
  }
  Entry& entry = entries_.emplace_back();
  entry.what = std::move(what);
  entry.path = path;
  entry.file = OutputFile::Open(path, mode, signature);
  if (entry.file.error()) return Refuse(DescribeOutputProblem(entry.what, entry.file));
  // What was opened, whatever the path named a moment before.
  if (const auto other = Clash(entry.file.identity(), &entry)) {
    return Refuse(*other == input_what_ && input_ == entry.file.identity()
                      ? "Refused: the " + entry.what + " " + QuotedPath(path) + " would be the " +
                            input_what_ + " itself, which is never written."
                      : "Refused: the " + entry.what + " and the " + *other + " are one file.");
  }
  return &entry.file;
}

OutputFile* OutputSession::AdoptStandardOutput(std::string what, int fd) {
  if (!InputKnown()) return nullptr;
  if (fd < 0) {
    return Refuse("Refused: the " + what +
                  " cannot go to standard output, which was closed when the program started.");
  }
  Entry& entry = entries_.emplace_back();
  entry.what = std::move(what);
  entry.file = OutputFile::Adopt(fd, "standard output");
  entry.adopted_fd = fd;
  if (entry.file.error()) return Refuse(DescribeOutputProblem(entry.what, entry.file));
  if (const auto other = Clash(entry.file.identity(), &entry)) {
    return Refuse("Refused: standard output is the " + *other + ".");
  }
  return &entry.file;
}

bool OutputSession::Watch(std::string what, const std::string& path) {
  if (!InputKnown()) return false;
  const std::optional<FileIdentity> there = IdentityAtPath(path);
  if (there) {
    if (input_ && *there == *input_) {
      Refuse("Refused: the " + what + " " + QuotedPath(path) + " would be the " + input_what_ +
             " itself, which is never written.");
      return false;
    }
    if (const auto other = Clash(*there, nullptr)) {
      Refuse("Refused: the " + what + " and the " + *other + " are one file.");
      return false;
    }
  }
  watched_.push_back({std::move(what), there});
  return true;
}

bool OutputSession::CheckStandardStreams(int out_fd, int err_fd) {
  // Standard error first: when it is one of the files, even the refusal
  // would land in it, and nothing is said.
  const std::pair<int, const char*> streams[] = {{err_fd, "standard error"},
                                                 {out_fd, "standard output"}};
  for (const auto& [fd, name] : streams) {
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISCHR(info.st_mode)) continue;
    const FileIdentity identity = IdentityOfStat(info);
    const Entry* adopted = nullptr;
    for (const Entry& entry : entries_) {
      if (entry.adopted_fd == fd) adopted = &entry;
    }
    if (const auto other = Clash(identity, adopted)) {
      Refuse(fd == err_fd ? std::string()
                          : std::string("Refused: ") + name + " is the " + *other + ".");
      return false;
    }
  }
  return true;
}

bool OutputSession::Finish(std::vector<std::string>& problems) {
  bool whole = true;
  for (Entry& entry : entries_) {
    const bool failed_while_written = static_cast<bool>(entry.file.error());
    if (entry.file.Finish()) {
      // A write that failed cut the file back to its last whole record.
      problems.push_back(DescribeOutputProblem(entry.what, entry.file) +
                         (failed_while_written && entry.adopted_fd < 0
                              ? " It keeps what reached it whole before the failure."
                              : ""));
      whole = false;
    }
  }
  return whole;
}

void OutputSession::Abandon() {
  for (Entry& entry : entries_) entry.file.Abandon();
  entries_.clear();
  watched_.clear();
}

}  // namespace tz4
