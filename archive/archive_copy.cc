#include "archive/archive_copy.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>

#include "archive/archive.h"
#include "archive/server_name.h"
#include "decoder/beacon_decoder.h"
#include "decoder/printable_text.h"

namespace tz4 {

namespace {

// Whether two names lead to one archive: the same file, however its path
// is spelt, or the same server archive as libpq reads the two names.
bool SameArchive(const std::string& a, const std::string& b) {
  const bool server = IsServerArchiveName(a);
  if (server != IsServerArchiveName(b)) return false;
  if (server) return ServerNameForDisplay(a) == ServerNameForDisplay(b);
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// One copy under way. The source is read reception by reception, log after
// log, and each reception goes straight into its log's import in the
// target: nothing of the source is held but the reception being copied, so
// a copy needs as much memory for ten million beacons as for ten.
class Copier {
 public:
  Copier(const std::string& to, const std::string& station, CopyCounts& counts,
         std::string& problem)
      : to_(to), station_(station), counts_(counts), problem_(problem) {}

  // Copies every reception `source` lists; false with the problem set.
  bool CopyFrom(Archive& source);

 private:
  bool Copy(const ListedReception& reception);
  Archive* TargetFor(const std::string& log_station);
  bool StartLog(const ListedReception& reception, const std::string& log_station);
  bool FinishLog();
  // The beacon whose information bytes are `data`, decoded again: every
  // value and field of an archived beacon is its bytes' decoding, so the
  // copy holds what any import of the same logs would hold.
  const TlmRecord& Decoded(const std::string& data);

  const std::string& to_;
  const std::string& station_;
  CopyCounts& counts_;
  std::string& problem_;
  // The target, once per station when it is a server (each log is
  // received by its own station there).
  std::map<std::string, std::unique_ptr<Archive>> targets_;
  bool to_server_ = false;  // known once the first target is open
  std::unique_ptr<ArchiveImport> import_;
  std::int64_t current_log_ = -1;
  bool failed_ = false;
  FrameBuffer frame_;
  TlmRecord record_;
};

bool Copier::CopyFrom(Archive& source) {
  const bool listed = source.ForEachReception([this](const ListedReception& r) { return Copy(r); });
  if (!listed && !failed_) problem_ = source.problem() + " The log being copied was not.";
  if (!listed || failed_) {
    import_.reset();  // the log being copied is left out whole
    return false;
  }
  return FinishLog();
}

Archive* Copier::TargetFor(const std::string& log_station) {
  if (!to_server_ && !targets_.empty()) return targets_.begin()->second.get();
  auto& target = targets_[log_station];
  if (!target) {
    ArchiveOpening opening = OpenArchive(to_, ArchiveAccess::kCreateIfMissing, log_station);
    if (!opening.archive) {
      problem_ = opening.problem;
      return nullptr;
    }
    target = std::move(opening.archive);
    to_server_ = target->keeps_stations();
  }
  return target.get();
}

bool Copier::StartLog(const ListedReception& reception, const std::string& log_station) {
  current_log_ = reception.log_id;
  Archive* target = TargetFor(log_station);
  if (target == nullptr) return false;
  std::string name =
      to_server_ || log_station == station_ ? reception.log : log_station + ":" + reception.log;
  // A log read from a pipe has no name of its own, but in the source it is
  // one log: named by its place there, a second copy finds it again and
  // adds nothing.
  if (!reception.named) name += " (log " + std::to_string(reception.log_id) + " of a copy)";
  import_ = target->BeginImport(ArchiveLogName{name, true});
  if (!import_) {
    problem_ = target->problem();
    return false;
  }
  return true;
}

bool Copier::FinishLog() {
  if (!import_) return true;
  if (!import_->Commit()) {
    problem_ = import_->problem();
    return false;
  }
  counts_.added += import_->counts().added;
  ++counts_.logs;
  import_.reset();
  return true;
}

const TlmRecord& Copier::Decoded(const std::string& data) {
  std::copy_n(data.begin(), std::min(data.size(), kInfoBytes),
              frame_.bytes.begin() + kInfoFieldFirst);
  DecodeBeacon(frame_, record_);
  return record_;
}

bool Copier::Copy(const ListedReception& reception) {
  const std::string& log_station = reception.station.empty() ? station_ : reception.station;
  if (!import_ || reception.log_id != current_log_) {
    if (!FinishLog() || !StartLog(reception, log_station)) return !(failed_ = true);
  }
  const ReceivedBeacon received{reception.first_number, reception.received_unix_ms,
                                &Decoded(reception.data)};
  for (std::uint64_t i = 0; i < reception.count; ++i) {
    if (!import_->Write(received)) {
      problem_ = import_->problem();
      return !(failed_ = true);
    }
    ++counts_.receptions;
  }
  return true;
}

}  // namespace

bool CopyArchive(const std::string& from, const std::string& to, const std::string& station,
                 CopyCounts& counts, std::string& problem) {
  if (from == to || SameArchive(from, to)) {
    problem = "The archive " + QuotedPath(ArchiveNameForDisplay(from)) +
              " would be copied into itself; nothing was copied.";
    return false;
  }
  ArchiveOpening source = OpenArchive(from, ArchiveAccess::kExisting, station);
  if (!source.archive) {
    problem = source.problem + " Nothing was copied.";
    return false;
  }
  return Copier(to, station, counts, problem).CopyFrom(*source.archive);
}

}  // namespace tz4
