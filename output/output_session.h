// The outputs of one run of a program, from the first check to the last
// close: the command line's decode, archive import, follow and TNC
// recording, and the window's File, Open, Listen and Add to Archive all go
// through one session, so that each rule and each sentence that tells the
// user about it lives here once.
//
// The order it keeps:
//  1. The input first: a log is opened and its first block read before any
//     output is touched, so that a log that cannot be read changes no file.
//     A recorded log (a live pass) is an output appended to and the input at
//     once.
//  2. Every output is opened and checked as it is added, before anything is
//     written: through the one file writer (`OutputFile`: no link followed,
//     only a regular file, locked, only over a file of ours), and against
//     the input and every other output by what is open (device and inode),
//     never by the spelling of its path. A file written by another part of
//     the program (the archive, which SQLite opens) is compared by what its
//     path names, before that part opens it. An archive is more than its
//     file: SQLite keeps its journal beside it ("-wal", "-shm", "-journal"),
//     and a write into one of those is a write into the archive. They are
//     compared by what they are when they exist and by folder and name when
//     they do not yet. The inputs that are not the log (a limits file, an
//     alarm program) are read, never written, as the log is. The standard
//     streams the program prints to are compared with all of them last.
//  3. The caller's writers begin their files (`OutputFile::Begin`).
//  4. `Finish` checks and closes every file; `Abandon` (or the destructor)
//     leaves every file as it was found when the run does not go ahead.
//
// A refusal abandons every output opened so far and leaves one sentence in
// `problem()`; the caller adds what follows from it for the run ("Nothing
// was written."). When standard error is itself the input or an output,
// nothing at all may be written to it, not even the refusal: `problem()` is
// then empty.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/file_identity.h"
#include "decoder/log_input.h"
#include "output/output_file.h"

namespace tz4 {

class OutputSession {
 public:
  OutputSession() = default;
  ~OutputSession();
  OutputSession(const OutputSession&) = delete;
  OutputSession& operator=(const OutputSession&) = delete;

  // Reads the log's first block and makes it the input. False with the
  // sentence in `problem()` when it cannot be read.
  bool ReadLog(LogFile& log, const std::string& path);
  // The input when it is read otherwise: a log still being written (whose
  // first block may be a long time coming), an archive read from.
  void SetInput(std::string what, const std::string& path, std::optional<FileIdentity> identity);
  // A file archive read from (or copied from) as the input, with its
  // journal files.
  void SetArchiveInput(const std::string& path);
  // A further file the run reads (a limits file, an alarm program): never
  // an output. Asked before any output is opened; a path that names nothing
  // is no file to guard.
  bool AddInput(std::string what, const std::string& path);
  // The log a live pass records into: appended to (created when missing),
  // locked while recorded, and the input of the decode. Null on refusal.
  OutputFile* OpenRecordedLog(const std::string& path);
  // After `OpenRecordedLog`: the log read from it must be the file opened.
  bool CheckRecordedLogIs(const FileIdentity& read);

  // Opens and checks an output; `what` names it in messages ("report",
  // "CSV table"). Null on refusal. The file stays with the session.
  OutputFile* Open(std::string what, const std::string& path, OutputFile::Mode mode,
                   std::string_view signature);
  // Standard output as an output (`--csv -`); `fd` < 0 when it cannot take
  // one (closed when the program started, or a test's text stream).
  OutputFile* AdoptStandardOutput(std::string what, int fd);
  // A file archive that another part of the program opens and writes: it
  // and its journal files must be none of the session's files. Asked
  // before that part opens it; a path that names nothing yet is a new file.
  bool Watch(std::string what, const std::string& path);
  // Last: the descriptors the program prints to (-1: none) must be none of
  // the files. A terminal or /dev/null can be all of them at no harm.
  bool CheckStandardStreams(int out_fd, int err_fd);

  // The sentence for the last refusal; empty when standard error may not
  // be written.
  const std::string& problem() const { return problem_; }

  // Checks and closes every file; one sentence per file that does not hold
  // what it should is added to `problems`. True when all are whole. The
  // files stay readable (`error()`, `path()`) for the summary.
  bool Finish(std::vector<std::string>& problems);
  // The run does not go ahead: every file as it was found.
  void Abandon();

 private:
  struct Entry {
    std::string what;
    std::string path;
    OutputFile file;
    int adopted_fd = -1;
  };
  struct Watched {
    std::string what;
    std::optional<FileIdentity> identity;
    bool input = false;  // read by the run, never written
  };
  // A file archive of the run and where its journal files lie.
  struct ArchiveFiles {
    std::string what;
    std::string path;
  };

  // Whether the input is known; refuses every output until it is.
  bool InputKnown();
  // The refusal of one output: every file abandoned, the sentence kept.
  std::nullptr_t Refuse(std::string sentence);
  // What `identity` is already, when it is one of the session's files.
  std::optional<std::string> Clash(const FileIdentity& identity, const Entry* except) const;
  // "the archive's journal file "a.db-wal"" when `identity` (what is open)
  // or `path` (where a file is to be made) is one of an archive's journal
  // files.
  std::optional<std::string> ArchiveJournal(const std::optional<FileIdentity>& identity,
                                            const std::string* path) const;
  // What `identity` is when it is an input of the run, which is never
  // written.
  std::optional<std::string> InputNamed(const FileIdentity& identity) const;
  // The refusal of an output that is an input or one of an archive's
  // journal files; null when it is neither.
  std::optional<std::string> NeverWritten(const std::string& what, const std::string& path,
                                          const std::optional<FileIdentity>& identity) const;

  std::string input_what_ = "log";
  std::string input_path_;
  std::optional<FileIdentity> input_;
  bool input_set_ = false;
  std::deque<Entry> entries_;  // stable addresses: callers keep `OutputFile*`
  std::vector<Watched> watched_;
  std::vector<ArchiveFiles> archives_;
  std::string problem_;
};

}  // namespace tz4
