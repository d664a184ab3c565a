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
//     path names, before that part opens it. The standard streams the
//     program prints to are compared with all of them last.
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
  // A file that another part of the program opens and writes (the
  // archive): it must be none of the session's files. Asked before that
  // part opens it; a path that names nothing yet is a new file.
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
  };

  // Whether the input is known; refuses every output until it is.
  bool InputKnown();
  // The refusal of one output: every file abandoned, the sentence kept.
  std::nullptr_t Refuse(std::string sentence);
  // What `identity` is already, when it is one of the session's files.
  std::optional<std::string> Clash(const FileIdentity& identity, const Entry* except) const;

  std::string input_what_ = "log";
  std::string input_path_;
  std::optional<FileIdentity> input_;
  bool input_set_ = false;
  std::deque<Entry> entries_;  // stable addresses: callers keep `OutputFile*`
  std::vector<Watched> watched_;
  std::string problem_;
};

}  // namespace tz4
