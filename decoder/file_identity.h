// Which file a descriptor or a path names: its device and inode. Every
// comparison of files (an output against the log, two outputs, a log that
// was replaced while it was read) goes by what is open, never by the
// spelling of a path: "./pass.tlm", "sub/../pass.tlm" and a redirection
// ">> pass.kss" all name one file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct stat;

namespace tz4 {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// From what `fstat` or `lstat` filled in.
FileIdentity IdentityOfStat(const struct stat& info);
// What a descriptor has open, when it is open at all.
std::optional<FileIdentity> IdentityOf(int fd);
// What the path itself names (a link at the path is not followed), when it
// exists.
std::optional<FileIdentity> IdentityAtPath(const std::string& path);

}  // namespace tz4
