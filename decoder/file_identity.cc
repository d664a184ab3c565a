/*
 * Reads the device and inode numbers of an open descriptor or of a path, through fstat or lstat.
 */
#include "decoder/file_identity.h"

#include <sys/stat.h>

namespace tz4 {

FileIdentity IdentityOfStat(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<FileIdentity> IdentityOf(int fd) {
  struct stat info;
  // A negative descriptor gives empty without calling fstat.
  if (fd < 0 || ::fstat(fd, &info) != 0) return std::nullopt;
  return IdentityOfStat(info);
}

std::optional<FileIdentity> IdentityAtPath(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return IdentityOfStat(info);
}

}  // namespace tz4
