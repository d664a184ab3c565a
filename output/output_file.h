// The one way this program writes a file: the report, the CSV table, a
// recorded log, an exported chart. It writes the way careful Unix tools do:
//  - the path is opened once, without following a symbolic link and without
//    blocking (a FIFO with no reader must not hang the decode), and only a
//    regular file is written: a link, a FIFO, a device or a folder at the
//    path is refused;
//  - the file is locked (an exclusive `flock`) for as long as it is open, so
//    that a second decode that would write the same report or table at the
//    same time is refused at once instead of interleaving with the first;
//  - an existing file is replaced only when it is empty or begins with the
//    output's own first line: a report is only ever written over a report;
//  - nothing is truncated until every output of a decode has been opened
//    and checked (`Begin`), and a file this call created is removed again
//    when the decode does not go ahead (`Abandon`);
//  - every record (a report block, a CSV row, a KISS frame) goes in whole or
//    not at all: a failed write is cut back to the last whole record;
//  - at the end, a path that no longer names the file written (it was
//    removed or replaced meanwhile) is told, as the written file is then
//    out of the user's reach.
//
// Standard output can be adopted as an output too, with the same whole-record
// writes where it is a regular file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "decoder/file_identity.h"

namespace tz4 {

// Reasons of refusal that are not the operating system's.
enum class OutputError {
  kSymbolicLink = 1,  // the path is a symbolic link
  kNotRegularFile,    // a FIFO, a device, a socket or a folder
  kInUse,             // another program holds the file's lock
  kNotOurs,           // an existing file that this output may not replace
  kReplaced,          // removed or replaced while it was written
  kSameFile,          // the same file as another input or output
};

const std::error_category& OutputErrorCategory();
std::error_code make_error_code(OutputError error);

class OutputFile {
 public:
  enum class Mode {
    kReplace,  // start the file anew (only over one of ours)
    kAppend,   // add to the end of an existing file, or create it
  };

  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Opens `path` as described above without changing its content. In
  // kReplace mode a non-empty file must begin with `signature` (the
  // output's first line). The failure, if any, is in `error()`.
  static OutputFile Open(const std::string& path, Mode mode, std::string_view signature);

  // An already open descriptor (standard output), named `name` in
  // messages. Not locked, and not closed by this object.
  static OutputFile Adopt(int fd, std::string name);

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  const std::error_code& error() const { return error_; }
  const FileIdentity& identity() const { return identity_; }

  // Refuses this output as the same file as another one, before anything is
  // written; `Abandon`s it.
  void RefuseAsSameFile();

  // Every check passed: a kReplace file is truncated to empty, a kAppend one
  // positioned at its end.
  std::error_code Begin();
  // The same for an output whose first record is always `first_record` (a
  // report's title, a table's header): afterwards the file holds that record
  // and nothing else. A file of ours that begins with it already is cut back
  // to it rather than to nothing, so that it holds the same bytes at every
  // moment and the file system is not made to write the whole new output
  // out when it is closed (ext4 does so for a file truncated to empty and
  // written again, to guard programs that replace files without fsync).
  std::error_code Begin(std::string_view first_record);

  // Writes `bytes`, one or more whole records, in full; on a failure the file
  // is cut back to what it held before and the output is failed for good.
  std::error_code WriteWhole(std::string_view bytes);
  // The same for several records in one write, each ending at the offset
  // given in `record_ends` (ascending, the last `bytes.size()`): on a
  // failure the records that reached the file whole stay, and only the part
  // of the next one is taken back. `records_written`, when given, says how
  // many records the file holds of them.
  std::error_code WriteWholeRecords(std::string_view bytes,
                                    std::span<const std::size_t> record_ends,
                                    std::size_t* records_written = nullptr);

  // Checks that the path still names the file written, and closes it.
  std::error_code Finish();

  // The decode does not go ahead: closes the file, and removes it when this
  // object created it and it is still empty at the path.
  void Abandon();

 private:
  void Fail(std::error_code error);
  void Close();

  int fd_ = -1;
  bool owned_ = false;    // opened here (closed here, locked)
  bool created_ = false;  // did not exist before Open
  bool regular_ = false;
  bool started_ = false;
  std::uint64_t committed_ = 0;  // size up to the last whole record
  std::string path_;             // empty for an adopted descriptor
  std::string name_;
  FileIdentity identity_;
  std::error_code error_;
};

// What a program that writes files does first: descriptors 0 to 2 that are
// closed are opened on /dev/null, so that no file it opens later takes their
// number and receives what was meant for the terminal; a file size limit
// becomes an ordinary write error (EFBIG) instead of killing the program in
// the middle of a block; and a closed pipe an ordinary EPIPE.
// Tells which of standard input, output and error were closed at the start.
struct ClosedStreams {
  bool in = false;
  bool out = false;
  bool err = false;
};
ClosedStreams PrepareProcessForWriting();

// "The report "PATH" could not be written: REASON." for an output that
// failed; `what` names the output, `file` holds its path and reason.
std::string DescribeOutputProblem(std::string_view what, const OutputFile& file);

}  // namespace tz4

template <>
struct std::is_error_code_enum<tz4::OutputError> : std::true_type {};
