// Speed of the archive: adding a large dense log, a trend of one channel
// over every archived beacon, the export of the whole archive as a table,
// and trends over ten million beacons.
//
// Generates a dense KISS log (TZ-4 beacons with distinct information
// fields, each after a timestamp frame, between other stations' traffic) of
// about --mb megabytes in a scratch folder, adds it to a new archive through
// the decode driver as tz4-decode does, then reads one channel's trend over
// all of it and thins it to a chart's width, as the Trends window does.
// With --decoder, runs `tz4-decode --from-archive` on that archive (or on
// --export-db). Then the trends over an archive of --scale-beacons (ten
// million unless 0), built once in --scale-dir and kept for later runs:
// the first chart and a zoom into the last month, from fresh connections.
// --trends-only skips the log and the add. Every figure is printed with its
// processor time beside its wall time, and each goal with the load average.
//
// Not a test: it prints figures and never fails on them.
//
// Usage: archive_bench [--dir DIR] [--mb N] [--width PIXELS] [--keep]
//                      [--scale-beacons N] [--scale-dir DIR] [--trends-only]
//                      [--decoder TZ4_DECODE [--export-db DB] [--export-csv CSV]]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "chart/trend_thinning.h"
#include "decoder/decode_log_file.h"
#include "decoder/log_input.h"
#include "tools/kiss_builder.h"

namespace {

namespace fs = std::filesystem;
using tz4::kiss::Bytes;

// Wall time, and the processor time of this process (user and system, from
// getrusage): on a machine shared with other work the two differ, and the
// processor time is what the archive itself costs.
struct Clock {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double user = 0;
  double system = 0;

  Clock() { Rusage(user, system); }
  static void Rusage(double& user, double& system) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    user = seconds(usage.ru_utime);
    system = seconds(usage.ru_stime);
  }
  double Wall() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  }
  double Cpu() const {
    double u = 0;
    double s = 0;
    Rusage(u, s);
    return (u - user) + (s - system);
  }
  double System() const {
    double u = 0;
    double s = 0;
    Rusage(u, s);
    return s - system;
  }
};

class NoWindow final : public tz4::DecodeNotifications {
 public:
  void ShowDecodeBusy() override {}
  void ShowScannedFrame(const tz4::CallsignField&) override {}
  void YieldToWindow() override {}
  bool WriteTlmFileOn() const override { return false; }
  bool FollowsFrames() const override { return false; }
};

// About `megabytes` of log: per step a timestamped beacon and a timestamped
// APRS frame of another station, 10 s apart, starting 2024-03-14.
// The generator's state, so that logs written one after another continue
// the same station's reception: later times, beacons never seen before.
struct DenseLogState {
  std::mt19937_64 random{20240314};
  std::uint64_t time = 1710374400000;
};

std::uint64_t WriteDenseLog(const std::string& path, std::uint64_t megabytes,
                            DenseLogState& state) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64& random = state.random;
  tz4::kiss::Ax25Frame other;
  other.destination = "APRS";
  other.source = "DL1ABC";
  const std::string text = "!4903.50N/07201.75W-Test station, 12.6V, 21C, QTH ground station";
  other.info.assign(text.begin(), text.end());
  std::uint64_t& time = state.time;
  std::uint64_t beacons = 0;
  std::uint64_t written = 0;
  while (written < megabytes << 20) {
    tz4::kiss::LogBuilder chunk;
    for (int i = 0; i < 10000; ++i) {
      Bytes info(128);
      for (std::size_t b = 0; b < info.size(); b += 8) {
        const std::uint64_t word = random();
        for (std::size_t k = 0; k < 8; ++k) info[b + k] = static_cast<std::uint8_t>(word >> 8 * k);
      }
      chunk.Timestamp(time).Frame(tz4::kiss::Beacon(info));
      chunk.Timestamp(time + 3000).Frame(other);
      time += 10000;
      ++beacons;
    }
    out.write(reinterpret_cast<const char*>(chunk.bytes().data()),
              static_cast<std::streamsize>(chunk.bytes().size()));
    written += chunk.bytes().size();
  }
  return beacons;
}

std::uint64_t WriteDenseLog(const std::string& path, std::uint64_t megabytes) {
  DenseLogState state;
  return WriteDenseLog(path, megabytes, state);
}

// The goal line: met or not by wall time and by processor time, with the
// machine's load, since on a shared machine the two can disagree.
void PrintGoal(const char* goal, bool met_wall, bool met_processor) {
  double load[1] = {0};
  ::getloadavg(load, 1);
  const auto word = [](bool met) { return met ? "met" : "NOT met"; };
  std::printf("GOAL %s: %s by wall time, %s by processor time (load average %.1f)\n", goal,
              word(met_wall), word(met_processor), load[0]);
}

// The export of the whole archive at `db_path` as a table, by the program
// itself (`tz4-decode --from-archive DB --csv FILE`), into `csv_path`: wall
// time and the child's processor time (user + system, every thread), best
// of `runs`.
void MeasureExport(const std::string& decoder, const std::string& db_path,
                   const std::string& csv_path, int runs) {
  double best_wall = 1e9;
  double best_cpu = 1e9;
  std::uint64_t beacons = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(decoder.c_str(), decoder.c_str(), "--from-archive", db_path.c_str(), "--csv",
              csv_path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "the export failed\n");
      return;
    }
    if (wall < best_wall) {
      best_wall = wall;
      best_cpu = cpu;
    }
  }
  {
    tz4::ArchiveOpening reader = tz4::OpenSqliteArchive(db_path, tz4::ArchiveAccess::kExisting);
    tz4::ArchiveTotals totals;
    if (reader.archive && reader.archive->Totals(totals)) beacons = totals.beacons;
  }
  std::error_code error;
  const auto size = fs::file_size(csv_path, error);
  fs::remove(csv_path, error);
  const auto rate = [&](double seconds) { return static_cast<double>(beacons) / seconds; };
  std::printf(
      "EXPORT: %llu beacons as a table of %.0f MB in %.2f s: %.0f beacons/s (processor %.2f s, "
      "both threads), best of %d\n",
      static_cast<unsigned long long>(beacons), static_cast<double>(size) / 1e6, best_wall,
      rate(best_wall), best_cpu, runs);
  PrintGoal("export at 250,000 beacons/s or more", rate(best_wall) >= 250000,
            rate(best_cpu / 2) >= 250000);
}

// Adds a dense log to the archive at `db_path` through the decode driver;
// the beacons added, or none when it failed (said on stderr).
std::optional<std::uint64_t> AddLog(const std::string& db_path, const std::string& log_path,
                                    tz4::DecoderState& state) {
  tz4::ArchiveOpening opening =
      tz4::OpenSqliteArchive(db_path, tz4::ArchiveAccess::kCreateIfMissing);
  if (!opening.archive) {
    std::fprintf(stderr, "%s\n", opening.problem.c_str());
    return std::nullopt;
  }
  NoWindow window;
  tz4::LogFile log(log_path);
  if (log.ReadFirstBlock()) return std::nullopt;
  std::unique_ptr<tz4::ArchiveImport> import =
      opening.archive->BeginImport(tz4::ArchiveLogNameFor(log_path));
  if (!import) {
    std::fprintf(stderr, "%s\n", opening.archive->problem().c_str());
    return std::nullopt;
  }
  tz4::DecodeOutputs outputs;
  outputs.always.push_back(import.get());
  tz4::DecodeLog(log, log.size(), state, window, outputs);
  if (!import->Commit()) {
    std::fprintf(stderr, "%s\n", import->problem().c_str());
    return std::nullopt;
  }
  return import->counts().added;
}

// Trends over an archive of `beacons` beacons (ten million: ten stations
// over three years), built once in `dir` from dense logs of a million
// beacons each and kept there for later runs: the first chart of one
// channel over all of them, and a zoom into its last month, each from a
// fresh connection and thinned to `width` pixels as the Trends window
// draws them.
bool MeasureTrendsAtScale(const fs::path& dir, std::uint64_t beacons, int width) {
  fs::create_directories(dir);
  const std::string db_path = (dir / "archive.db").string();
  const fs::path built_mark = dir / "built";
  if (!fs::exists(built_mark)) {
    std::printf("building an archive of %llu beacons in %s (kept for later runs)...\n",
                static_cast<unsigned long long>(beacons), dir.c_str());
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path + suffix);
    auto state = std::make_unique<tz4::DecoderState>();
    tz4::BuildChannelCatalogue(state->catalogue);
    DenseLogState generator;
    std::uint64_t added = 0;
    int part = 0;
    while (added < beacons) {
      const std::string log_path = (dir / ("part-" + std::to_string(++part) + ".kss")).string();
      // About 253 MB of log a million beacons.
      const std::uint64_t left = beacons - added;
      WriteDenseLog(
          log_path,
          std::max<std::uint64_t>(1, std::min<std::uint64_t>(left, 1000000) * 253 / 1000000),
          generator);
      const Clock clock;
      const std::optional<std::uint64_t> new_beacons = AddLog(db_path, log_path, *state);
      fs::remove(log_path);
      if (!new_beacons) return false;
      added += *new_beacons;
      std::printf("  part %d: %llu beacons added in %.1f s (processor %.1f s), %llu in all\n", part,
                  static_cast<unsigned long long>(*new_beacons), clock.Wall(), clock.Cpu(),
                  static_cast<unsigned long long>(added));
      std::fflush(stdout);
    }
    std::ofstream(built_mark) << added << '\n';
  }
  std::uint64_t on_disk = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code error;
    const auto size = fs::file_size(db_path + suffix, error);
    if (!error) on_disk += size;
  }

  struct Figures {
    double wall = 1e9;
    double cpu = 1e9;
    std::size_t points = 0;
  };
  // Best of three, each from a fresh connection.
  const auto measure = [&](bool zoom) {
    Figures best;
    for (int round = 0; round < 3; ++round) {
      const Clock clock;
      tz4::ArchiveOpening reader = tz4::OpenSqliteArchive(db_path, tz4::ArchiveAccess::kExisting);
      if (!reader.archive) {
        std::fprintf(stderr, "%s\n", reader.problem.c_str());
        return best;
      }
      tz4::ArchiveTotals totals;
      std::vector<tz4::TrendPoint> points;
      if (!reader.archive->Totals(totals) || !totals.last_unix_ms) return best;
      const std::uint64_t last = *totals.last_unix_ms;
      const std::uint64_t from = zoom ? last - 30ull * 86400000 : *totals.first_unix_ms;
      const bool read = zoom ? reader.archive->TrendWithin(58, {from, last}, points)
                             : reader.archive->Trend(58, points);
      if (!read || points.empty()) {
        std::fprintf(stderr, "%s\n", reader.archive->problem().c_str());
        return best;
      }
      const auto thinned = tz4::ThinTrend(points, from, last, width);
      if (clock.Wall() < best.wall) {
        best = {clock.Wall(), clock.Cpu(), points.size()};
      }
    }
    return best;
  };
  const Figures all = measure(false);
  const Figures month = measure(true);
  std::printf("archive of %llu beacons: %.2f GB on disk, %.0f bytes a beacon\n",
              static_cast<unsigned long long>(beacons), static_cast<double>(on_disk) / 1e9,
              static_cast<double>(on_disk) / static_cast<double>(beacons));
  std::printf(
      "TREND AT SCALE: first chart of one channel over %zu beacons: %.3f s (processor %.3f s), "
      "best of 3\n",
      all.points, all.wall, all.cpu);
  std::printf(
      "TREND AT SCALE: zoom into the last month (%zu beacons): %.3f s (processor %.3f s), "
      "best of 3\n",
      month.points, month.wall, month.cpu);
  PrintGoal("first chart over ten million beacons in 1 s or less", all.wall <= 1, all.cpu <= 1);
  PrintGoal("zoom into a month in 0.2 s or less", month.wall <= 0.2, month.cpu <= 0.2);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / "tz4-archive-bench";
  std::uint64_t megabytes = 256;
  int width = 1000;
  bool keep = false;
  std::uint64_t scale_beacons = 10000000;
  fs::path scale_dir = "/work/bench-data/tz4-archive-10m";
  bool add = true;
  std::string decoder;
  std::string export_db;
  std::string export_csv = "/dev/shm/tz4-archive-bench.csv";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--mb" && i + 1 < argc) {
      megabytes = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--width" && i + 1 < argc) {
      width = std::atoi(argv[++i]);
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--scale-beacons" && i + 1 < argc) {
      scale_beacons = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--scale-dir" && i + 1 < argc) {
      scale_dir = argv[++i];
    } else if (arg == "--trends-only") {
      add = false;
    } else if (arg == "--decoder" && i + 1 < argc) {
      decoder = argv[++i];
    } else if (arg == "--export-db" && i + 1 < argc) {
      export_db = argv[++i];
    } else if (arg == "--export-csv" && i + 1 < argc) {
      export_csv = argv[++i];
    } else {
      std::fprintf(
          stderr,
          "usage: archive_bench [--dir DIR] [--mb N] [--width PIXELS] [--keep]\n"
          "                     [--scale-beacons N] [--scale-dir DIR] [--trends-only]\n"
          "                     [--decoder TZ4_DECODE [--export-db DB] [--export-csv CSV]]\n");
      return 2;
    }
  }
  if (!add) {
    if (!decoder.empty() && !export_db.empty()) MeasureExport(decoder, export_db, export_csv, 3);
    return MeasureTrendsAtScale(scale_dir, scale_beacons, width) ? 0 : 1;
  }
  fs::create_directories(dir);
  const std::string log_path = (dir / "dense.kss").string();
  const std::string db_path = (dir / "bench.db").string();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path + suffix);

  std::printf("generating a dense log of about %llu MB...\n",
              static_cast<unsigned long long>(megabytes));
  const std::uint64_t generated = WriteDenseLog(log_path, megabytes);
  std::printf("log: %.1f MB, %llu beacons\n", static_cast<double>(fs::file_size(log_path)) / 1e6,
              static_cast<unsigned long long>(generated));

  // Decode alone, for comparison.
  auto state = std::make_unique<tz4::DecoderState>();
  tz4::BuildChannelCatalogue(state->catalogue);
  NoWindow window;
  {
    const Clock clock;
    tz4::LogFile log(log_path);
    if (log.ReadFirstBlock()) return 1;
    tz4::DecodeLog(log, log.size(), *state, window);
    std::printf("decode alone: %.2f s (processor %.2f s)\n", clock.Wall(), clock.Cpu());
  }

  tz4::ArchiveOpening opening =
      tz4::OpenSqliteArchive(db_path, tz4::ArchiveAccess::kCreateIfMissing);
  if (!opening.archive) {
    std::fprintf(stderr, "%s\n", opening.problem.c_str());
    return 1;
  }
  tz4::Archive& archive = *opening.archive;
  std::uint64_t added = 0;
  double add_wall_rate = 0;
  double add_cpu_rate = 0;
  // Decodes the log with an import of it as the one output; the caller
  // commits the import.
  const auto decode_into_archive =
      [&](std::unique_ptr<tz4::ArchiveImport>& import) -> std::optional<tz4::DecodeOutcome> {
    tz4::LogFile log(log_path);
    if (log.ReadFirstBlock()) return std::nullopt;
    import = archive.BeginImport(tz4::ArchiveLogNameFor(log_path));
    if (!import) return std::nullopt;
    tz4::DecodeOutputs outputs;
    outputs.always.push_back(import.get());
    return tz4::DecodeLog(log, log.size(), *state, window, outputs);
  };
  {
    const Clock clock;
    std::unique_ptr<tz4::ArchiveImport> import;
    const std::optional<tz4::DecodeOutcome> decoded = decode_into_archive(import);
    if (!decoded) return 1;
    const tz4::DecodeOutcome& outcome = *decoded;
    const double before_commit_wall = clock.Wall();
    const double before_commit_cpu = clock.Cpu();
    if (!import->Commit()) {
      std::fprintf(stderr, "%s\n", import->problem().c_str());
      return 1;
    }
    std::printf("  of which the commit: %.2f s (processor %.2f s); system time %.2f s\n",
                clock.Wall() - before_commit_wall, clock.Cpu() - before_commit_cpu, clock.System());
    added = import->counts().added;
    const double wall = clock.Wall();
    const double cpu = clock.Cpu();
    add_wall_rate = static_cast<double>(outcome.beacons) / wall;
    add_cpu_rate = static_cast<double>(outcome.beacons) / cpu;
    const auto beacons = static_cast<double>(outcome.beacons);
    std::printf(
        "ADD: %llu beacons (%llu new) to a new archive in %.2f s: %.0f beacons/s "
        "(processor %.2f s: %.0f beacons/s)\n",
        static_cast<unsigned long long>(outcome.beacons), static_cast<unsigned long long>(added),
        wall, beacons / wall, cpu, beacons / cpu);
  }
  {
    const Clock clock;
    std::unique_ptr<tz4::ArchiveImport> import;
    const std::optional<tz4::DecodeOutcome> decoded = decode_into_archive(import);
    if (!decoded || !import->Commit()) return 1;
    const auto beacons = static_cast<double>(decoded->beacons);
    std::printf("add the same log again: %.2f s: %.0f beacons/s (processor %.0f beacons/s)\n",
                clock.Wall(), beacons / clock.Wall(), beacons / clock.Cpu());
  }

  // A trend as the Trends window draws it: Battery A's voltage over all
  // beacons from a fresh connection, thinned to the chart's width.
  double trend_wall = 1e9;
  double trend_cpu = 1e9;
  for (int round = 1; round <= 2; ++round) {
    const Clock clock;
    tz4::ArchiveOpening reader = tz4::OpenSqliteArchive(db_path, tz4::ArchiveAccess::kExisting);
    std::vector<tz4::TrendPoint> points;
    if (!reader.archive || !reader.archive->Trend(58, points)) return 1;
    const double read = clock.Wall();
    const auto thinned =
        tz4::ThinTrend(points, points.front().unix_ms, points.back().unix_ms, width);
    std::printf(
        "TREND: one channel over %zu beacons (%s): %.3f s (read %.3f s; processor %.3f s), "
        "%zu points for %d pixels\n",
        points.size(), round == 1 ? "first" : "again", clock.Wall(), read, clock.Cpu(),
        thinned.size(), width);
    if (round == 1) {
      trend_wall = clock.Wall();
      trend_cpu = clock.Cpu();
    }
  }
  struct stat status {};
  if (::stat(db_path.c_str(), &status) == 0) {
    std::printf("archive size: %.1f MB\n", static_cast<double>(status.st_size) / 1e6);
  }
  // The goals, for a log of about 256 MB (a million beacons): adding it at
  // 100,000 beacons/s, and the first trend over all of it in 0.5 s.
  PrintGoal("add at 100,000 beacons/s or more", add_wall_rate >= 100000, add_cpu_rate >= 100000);
  PrintGoal("trend of one channel in 0.5 s or less", trend_wall <= 0.5, trend_cpu <= 0.5);
  if (!decoder.empty()) {
    MeasureExport(decoder, export_db.empty() ? db_path : export_db, export_csv, 3);
  }
  if (!keep) fs::remove_all(dir);
  if (scale_beacons > 0 && !MeasureTrendsAtScale(scale_dir, scale_beacons, width)) return 1;
  return 0;
}
