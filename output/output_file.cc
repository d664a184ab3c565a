#include "output/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "decoder/printable_text.h"

namespace tz4 {
namespace {

class OutputErrorCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tz4-output"; }
  std::string message(int value) const override {
    switch (static_cast<OutputError>(value)) {
      case OutputError::kSymbolicLink:
        return "it is a symbolic link, which is never followed";
      case OutputError::kNotRegularFile:
        return "it is not a regular file";
      case OutputError::kInUse:
        return "the file is in use by another decode";
      case OutputError::kNotOurs:
        return "a file there was not written by this program and is left as it is";
      case OutputError::kReplaced:
        return "the file was removed or replaced while it was written";
      case OutputError::kSameFile:
        return "it is the same file as another input or output of this decode";
    }
    return "unknown output error";
  }
};

std::error_code LastError() { return {errno, std::generic_category()}; }

// Reads up to `size` bytes from the start of the file.
std::string ReadHead(int fd, std::size_t size) {
  std::string head(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, head.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

}  // namespace

const std::error_category& OutputErrorCategory() {
  static const OutputErrorCategoryImpl category;
  return category;
}

std::error_code make_error_code(OutputError error) {
  return {static_cast<int>(error), OutputErrorCategory()};
}

ClosedStreams PrepareProcessForWriting() {
  ClosedStreams closed;
  bool* const flags[] = {&closed.in, &closed.out, &closed.err};
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    *flags[fd] = true;
    // open() takes the lowest free number: this one.
    const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
  }
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  return closed;
}

std::string DescribeOutputProblem(std::string_view what, const OutputFile& file) {
  std::string text = "The ";
  text.append(what);
  text.push_back(' ');
  text.append(file.path().empty() ? file.name() : QuotedPath(file.path()));
  text.append(" could not be written: ");
  text.append(file.error().message());
  text.push_back('.');
  return text;
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    owned_ = other.owned_;
    created_ = other.created_;
    regular_ = other.regular_;
    started_ = other.started_;
    committed_ = other.committed_;
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
    identity_ = other.identity_;
    error_ = other.error_;
  }
  return *this;
}

OutputFile::~OutputFile() { Close(); }

void OutputFile::Close() {
  if (fd_ >= 0 && owned_) ::close(fd_);  // closing also drops the lock
  fd_ = -1;
}

void OutputFile::Fail(std::error_code error) {
  if (!error_) error_ = error;
}

OutputFile OutputFile::Open(const std::string& path, Mode mode, std::string_view signature) {
  OutputFile file;
  file.path_ = path;
  file.name_ = path;
  file.owned_ = true;
  // O_NONBLOCK: opening a FIFO must not wait for a reader; it is refused
  // below like any file that is not a regular one. O_NOFOLLOW: a link at the
  // path (another user's, in a shared folder) is refused, never followed.
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    file.created_ = true;
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), kFlags);
  }
  if (fd < 0) {
    file.error_ = errno == ELOOP ? make_error_code(OutputError::kSymbolicLink) : LastError();
    return file;
  }
  file.fd_ = fd;

  struct stat info;
  if (::fstat(fd, &info) != 0) {
    file.Fail(LastError());
    file.Close();
    return file;
  }
  file.identity_ = IdentityOfStat(info);
  if (!S_ISREG(info.st_mode)) {
    file.Fail(make_error_code(OutputError::kNotRegularFile));
    file.Close();
    return file;
  }
  file.regular_ = true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    file.Fail(errno == EWOULDBLOCK ? make_error_code(OutputError::kInUse) : LastError());
    file.Abandon();
    return file;
  }
  // Checked under the lock: the content cannot change between the check and
  // the truncation by another writer of ours.
  if (mode == Mode::kReplace && ::fstat(fd, &info) == 0 && info.st_size > 0 &&
      ReadHead(fd, signature.size()) != signature) {
    file.Fail(make_error_code(OutputError::kNotOurs));
    file.Abandon();
    return file;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    file.Fail(LastError());
    file.Abandon();
    return file;
  }
  // Remembered for Begin: a kAppend file keeps what it holds.
  file.committed_ = mode == Mode::kAppend ? static_cast<std::uint64_t>(info.st_size) : 0;
  file.started_ = mode == Mode::kAppend;  // nothing to truncate
  return file;
}

OutputFile OutputFile::Adopt(int fd, std::string name) {
  OutputFile file;
  file.name_ = std::move(name);
  file.fd_ = fd;
  file.owned_ = false;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    file.error_ = LastError();
    file.fd_ = -1;
    return file;
  }
  file.identity_ = IdentityOfStat(info);
  file.regular_ = S_ISREG(info.st_mode);
  if (file.regular_) {
    // A redirection may have left earlier content ("tz4-decode ... >> x"):
    // only what this run writes is ever cut back.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    file.committed_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  }
  file.started_ = true;
  return file;
}

void OutputFile::RefuseAsSameFile() {
  Fail(make_error_code(OutputError::kSameFile));
  Abandon();
}

std::error_code OutputFile::Begin() {
  if (error_ || fd_ < 0) return error_;
  if (owned_) {
    if (!started_) {
      // kReplace: the checks are done, the earlier report goes now.
      if (::ftruncate(fd_, 0) != 0) {
        Fail(LastError());
        return error_;
      }
      committed_ = 0;
    }
    if (::lseek(fd_, static_cast<off_t>(committed_), SEEK_SET) < 0) Fail(LastError());
  }
  started_ = true;
  return error_;
}

std::error_code OutputFile::Begin(std::string_view first_record) {
  if (error_ || fd_ < 0) return error_;
  struct stat info;
  if (owned_ && !started_ && !first_record.empty() && ::fstat(fd_, &info) == 0 &&
      static_cast<std::uint64_t>(info.st_size) >= first_record.size() &&
      ReadHead(fd_, first_record.size()) == first_record) {
    const auto size = static_cast<off_t>(first_record.size());
    if (::ftruncate(fd_, size) != 0 || ::lseek(fd_, size, SEEK_SET) < 0) {
      Fail(LastError());
      return error_;
    }
    committed_ = first_record.size();
    started_ = true;
    return error_;
  }
  if (const std::error_code error = Begin()) return error;
  return WriteWhole(first_record);
}

std::error_code OutputFile::WriteWhole(std::string_view bytes) {
  const std::size_t whole[] = {bytes.size()};
  return WriteWholeRecords(bytes, whole);
}

std::error_code OutputFile::WriteWholeRecords(std::string_view bytes,
                                              std::span<const std::size_t> record_ends,
                                              std::size_t* records_written) {
  if (records_written != nullptr) *records_written = 0;
  if (error_) return error_;
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk, a size limit (SIGXFSZ is ignored, so it comes back as
      // EFBIG), a closed pipe: keep the records that reached the file whole
      // and take back the part of the next one, so that it ends with a
      // whole one.
      Fail(n < 0 ? LastError() : std::make_error_code(std::errc::io_error));
      const std::size_t reached = bytes.size() - rest.size();
      std::size_t kept = 0;
      std::size_t records = 0;
      for (const std::size_t end : record_ends) {
        if (end > reached) break;
        kept = end;
        ++records;
      }
      if (regular_) {
        if (::ftruncate(fd_, static_cast<off_t>(committed_ + kept)) == 0) {
          ::lseek(fd_, static_cast<off_t>(committed_ + kept), SEEK_SET);
        }
        committed_ += kept;
        if (records_written != nullptr) *records_written = records;
      }
      return error_;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  committed_ += bytes.size();
  if (records_written != nullptr) *records_written = record_ends.size();
  return {};
}

std::error_code OutputFile::Finish() {
  if (fd_ < 0) return error_;
  if (owned_ && !path_.empty()) {
    struct stat info;
    if (::lstat(path_.c_str(), &info) != 0 || IdentityOfStat(info) != identity_) {
      Fail(make_error_code(OutputError::kReplaced));
    }
  }
  if (owned_) {
    const int fd = std::exchange(fd_, -1);
    // Some file systems report a failed write-back only at close; the
    // descriptor is gone either way.
    if (::close(fd) != 0) Fail(LastError());
  }
  fd_ = -1;
  return error_;
}

void OutputFile::Abandon() {
  if (fd_ >= 0 && owned_ && created_) {
    struct stat open_info;
    struct stat path_info;
    if (::fstat(fd_, &open_info) == 0 && open_info.st_size == 0 &&
        ::lstat(path_.c_str(), &path_info) == 0 &&
        IdentityOfStat(path_info) == IdentityOfStat(open_info)) {
      ::unlink(path_.c_str());
    }
  }
  Close();
}

}  // namespace tz4
