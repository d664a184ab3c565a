// Speed of one archive fed by a network of stations: four stations adding
// overlapping dense logs at the same moment, into a PostgreSQL server
// archive and, for comparison, into one SQLite file; then a trend of one
// channel over every beacon of each, read as the Trends window reads it.
//
// Station k's log holds beacons k * N/2 to k * N/2 + N - 1 (each log shares
// half its beacons with the next station's), a timestamped beacon and
// another station's frame every 10 s. Each station is a process of its own,
// all released at once; each decodes its log into the archive as tz4-decode
// does. Prints beacons per second in total (the beacons of all four logs
// over the wall time until the last finished) and per station.
//
// --station-cost RUNS measures instead what a station's rights cost: one
// station's log added to a new archive by the archive's owner and by a role
// bound to the station (--grant-station), whose writes pass row-level
// security and the server's triggers; the two alternate RUNS times, and
// the median of each is printed with the load average.
//
// Not a test: it prints figures and never fails on them. The server is
// named by --server or TZ4_TEST_POSTGRES (tests/pg_server.sh starts one);
// a database of its own is made there and dropped at the end.
//
// Usage: archive_network_bench [--server CONNINFO] [--beacons N] [--dir DIR] [--keep]
//        archive_network_bench --station-cost RUNS [--server CONNINFO] [--beacons N]
//        archive_network_bench --trend-only ARCHIVE   (the trend of an archive already made)
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/pg_archive.h"
#include "chart/trend_thinning.h"
#include "decoder/decode_log_file.h"
#include "decoder/log_input.h"
#include "tools/kiss_builder.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
constexpr int kStations = 4;

class NoWindow final : public tz4::DecodeNotifications {
 public:
  void ShowDecodeBusy() override {}
  void ShowScannedFrame(const tz4::CallsignField&) override {}
  void YieldToWindow() override {}
  bool WriteTlmFileOn() const override { return false; }
  bool FollowsFrames() const override { return false; }
};

// The information bytes of beacon `id`: the same for every station that
// hears it, random-looking between beacons.
tz4::kiss::Bytes InfoOf(std::uint64_t id) {
  std::mt19937_64 random(id * 0x9E3779B97F4A7C15ULL + 1);
  tz4::kiss::Bytes info(128);
  for (std::size_t b = 0; b < info.size(); b += 8) {
    const std::uint64_t word = random();
    for (std::size_t k = 0; k < 8; ++k) info[b + k] = static_cast<std::uint8_t>(word >> 8 * k);
  }
  return info;
}

void WriteStationLog(const std::string& path, int station, std::uint64_t beacons) {
  std::ofstream out(path, std::ios::binary);
  tz4::kiss::Ax25Frame other;
  other.destination = "APRS";
  other.source = "DL1ABC";
  const std::string text = "!4903.50N/07201.75W-Test station, 12.6V, 21C";
  other.info.assign(text.begin(), text.end());
  const std::uint64_t first = static_cast<std::uint64_t>(station) * beacons / 2;
  for (std::uint64_t at = 0; at < beacons;) {
    tz4::kiss::LogBuilder chunk;
    for (int i = 0; i < 10000 && at < beacons; ++i, ++at) {
      const std::uint64_t id = first + at;
      // 2024-03-14 on, 10 s a beacon; each station's clock a little apart.
      const std::uint64_t time = 1710374400000 + 10000 * id + static_cast<std::uint64_t>(station);
      chunk.Timestamp(time).Frame(tz4::kiss::Beacon(InfoOf(id)));
      chunk.Timestamp(time + 3000).Frame(other);
    }
    out.write(reinterpret_cast<const char*>(chunk.bytes().data()),
              static_cast<std::streamsize>(chunk.bytes().size()));
  }
}

// Adds the log to the archive as tz4-decode --archive does; the seconds it
// took, negative when it failed.
double Import(const std::string& archive_name, const std::string& station,
              const std::string& log_path) {
  const auto start = std::chrono::steady_clock::now();
  tz4::ArchiveOpening opening =
      tz4::OpenArchive(archive_name, tz4::ArchiveAccess::kCreateIfMissing, station);
  if (!opening.archive) {
    std::fprintf(stderr, "%s\n", opening.problem.c_str());
    return -1;
  }
  tz4::LogFile log(log_path);
  if (log.ReadFirstBlock()) return -1;
  auto import = opening.archive->BeginImport(tz4::ArchiveLogNameFor(log_path));
  if (!import) {
    std::fprintf(stderr, "%s\n", opening.archive->problem().c_str());
    return -1;
  }
  auto state = std::make_unique<tz4::DecoderState>();
  tz4::BuildChannelCatalogue(state->catalogue);
  NoWindow window;
  tz4::DecodeOutputs outputs;
  outputs.always.push_back(import.get());
  tz4::DecodeLog(log, log.size(), *state, window, outputs);
  if (!import->Commit()) {
    std::fprintf(stderr, "%s\n", import->problem().c_str());
    return -1;
  }
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// Four stations at once: each one's seconds, and the wall time of all.
std::vector<double> ImportTogether(const std::string& archive_name,
                                   const std::vector<std::string>& logs, double& wall) {
  int gate[2];
  int results[2];
  if (::pipe(gate) != 0 || ::pipe(results) != 0) std::exit(1);
  std::vector<pid_t> children;
  for (int k = 0; k < kStations; ++k) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(gate[1]);
      char byte;
      while (::read(gate[0], &byte, 1) > 0) {
      }
      const double seconds =
          Import(archive_name, "station-" + std::to_string(k), logs[static_cast<std::size_t>(k)]);
      const double message[2] = {static_cast<double>(k), seconds};
      if (::write(results[1], message, sizeof message) != sizeof message) ::_exit(1);
      ::_exit(seconds < 0 ? 1 : 0);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  const auto start = std::chrono::steady_clock::now();
  ::close(gate[1]);
  for (pid_t child : children) ::waitpid(child, nullptr, 0);
  wall = Seconds(std::chrono::steady_clock::now() - start).count();
  ::close(results[1]);
  std::vector<double> seconds(kStations, -1);
  double message[2];
  while (::read(results[0], message, sizeof message) == sizeof message)
    seconds[static_cast<std::size_t>(message[0])] = message[1];
  ::close(results[0]);
  return seconds;
}

void Report(const char* what, const std::vector<double>& seconds, double wall,
            std::uint64_t beacons) {
  std::printf("%s: 4 stations, %llu beacons each, all done in %.2f s: %.0f beacons/s in total\n",
              what, static_cast<unsigned long long>(beacons), wall,
              static_cast<double>(kStations * beacons) / wall);
  for (std::size_t k = 0; k < seconds.size(); ++k) {
    if (seconds[k] < 0) {
      std::printf("  station-%zu: FAILED\n", k);
    } else {
      std::printf("  station-%zu: %.2f s, %.0f beacons/s\n", k, seconds[k],
                  static_cast<double>(beacons) / seconds[k]);
    }
  }
}

double CpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A trend of channel 46 over every beacon, on a fresh connection, thinned
// to 1000 pixels as the Trends window does; three times, the best counts.
// CPU is this program's (unpacking and ordering), not the server's.
void Trend(const char* what, const std::string& archive_name) {
  double best = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = CpuSeconds();
    tz4::ArchiveOpening opening = tz4::OpenArchive(archive_name, tz4::ArchiveAccess::kExisting);
    std::vector<tz4::TrendPoint> points;
    if (!opening.archive || !opening.archive->Trend(46, points) || points.empty()) {
      std::printf("%s trend: FAILED %s\n", what,
                  opening.archive ? opening.archive->problem().c_str() : opening.problem.c_str());
      return;
    }
    const double read = Seconds(std::chrono::steady_clock::now() - start).count();
    const double read_cpu = CpuSeconds() - cpu_start;
    const auto thinned =
        tz4::ThinTrend(points, points.front().unix_ms, points.back().unix_ms, 1000);
    const double all = Seconds(std::chrono::steady_clock::now() - start).count();
    const double all_cpu = CpuSeconds() - cpu_start;
    std::printf(
        "%s trend of one channel over %zu beacons (%d of 3): %.3f s read (CPU %.3f s), "
        "%.3f s with thinning (CPU %.3f s)\n",
        what, points.size(), attempt, read, read_cpu, all, all_cpu);
    if (attempt == 1 || all < best) best = all;
  }
  std::printf("%s trend, best of 3: %.3f s, goal \u2264 0.5 s: %s\n", what, best,
              best <= 0.5 ? "met" : "NOT met");
}

bool Admin(const std::string& server, const std::string& sql) {
  PGconn* conn = PQconnectdb(server.c_str());
  bool done = PQstatus(conn) == CONNECTION_OK;
  if (done) {
    PGresult* result = PQexec(conn, sql.c_str());
    done = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!done) std::fprintf(stderr, "%s", PQerrorMessage(conn));
    PQclear(result);
  }
  PQfinish(conn);
  return done;
}

// Processor seconds (user + system) the server has spent, when it runs on
// this machine: its postmaster's, its ended processes' (which the
// postmaster has waited for) and its running ones'. Negative when it cannot
// be read. Beside the wall time, which another engineer's build on a
// shared machine stretches at random, this tells what the server did.
double ServerCpuSeconds(const std::string& server) {
  PGconn* conn = PQconnectdb(server.c_str());
  int backend = 0;
  if (PQstatus(conn) == CONNECTION_OK) backend = PQbackendPID(conn);
  PQfinish(conn);
  const auto fields = [](int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> after_name;
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 > line.size()) return after_name;  // gone
    std::istringstream rest(line.substr(name_end + 2));
    for (std::string field; rest >> field;) after_name.push_back(field);
    return after_name;  // field 3 of proc(5) is [0]
  };
  const std::vector<std::string> own = fields(backend);
  if (backend == 0 || own.size() < 2) return -1;
  const int postmaster = std::stoi(own[1]);
  const std::vector<std::string> master = fields(postmaster);
  if (master.size() < 15) return -1;
  double ticks =
      std::stod(master[11]) + std::stod(master[12]) + std::stod(master[13]) + std::stod(master[14]);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> child = fields(std::stoi(name));
    if (child.size() >= 13 && child[1] == std::to_string(postmaster)) {
      ticks += std::stod(child[11]) + std::stod(child[12]);
    }
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One station's log added to a new archive by its owner and by a role bound
// to the station, `runs` times each, alternating; false when one failed.
bool StationCost(const std::string& server, const std::string& log, std::uint64_t beacons,
                 int runs) {
  const std::string tag = std::to_string(::getpid());
  const std::string role = "tz4_bench_station_" + tag;
  if (!Admin(server, "CREATE ROLE " + role + " LOGIN")) return false;
  std::vector<double> owner;
  std::vector<double> station;
  std::vector<double> owner_cpu;
  std::vector<double> station_cpu;
  bool failed = false;
  for (int run = 0; run < runs && !failed; ++run) {
    for (const bool as_station : {false, true}) {
      const std::string database =
          "tz4_bench_" + tag + "_" + std::to_string(run) + (as_station ? "_station" : "_owner");
      if (!Admin(server, "CREATE DATABASE " + database)) return false;
      const std::string archive = server + " dbname=" + database;
      std::string problem;
      // The archive made and the role granted before the clock starts: an
      // owner's first import would make the schema too.
      if (!tz4::GrantServerArchive(archive, role, std::string("station-0"), problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        failed = true;
      }
      double load[1] = {0};
      ::getloadavg(load, 1);
      const double server_before = ServerCpuSeconds(server);
      const double cpu_before = CpuSeconds();
      const double seconds =
          failed ? -1 : Import(as_station ? archive + " user=" + role : archive, "station-0", log);
      const double client = CpuSeconds() - cpu_before;
      ::usleep(200000);  // the import's server process ended and waited for
      const double server_cpu = ServerCpuSeconds(server) - server_before;
      if (seconds < 0) failed = true;
      (as_station ? station : owner).push_back(seconds);
      (as_station ? station_cpu : owner_cpu).push_back(client + server_cpu);
      std::printf(
          "run %d as %s: %.2f s wall, %.0f beacons/s; processor %.2f s here + %.2f s server "
          "(load %.2f)\n",
          run + 1, as_station ? "the station's role" : "the owner", seconds,
          static_cast<double>(beacons) / seconds, client, server_cpu, load[0]);
      Admin(server, "DROP DATABASE " + database + " WITH (FORCE)");
    }
  }
  Admin(server, "DROP ROLE " + role);
  if (failed) return false;
  const double o = Median(owner);
  const double s = Median(station);
  std::printf("median of %d, wall: owner %.2f s, station's role %.2f s: %+.1f %%\n", runs, o, s,
              100 * (s - o) / o);
  const double oc = Median(owner_cpu);
  const double sc = Median(station_cpu);
  std::printf(
      "median of %d, processor (here + server): owner %.2f s, station's role %.2f s: "
      "%+.1f %%\n",
      runs, oc, sc, 100 * (sc - oc) / oc);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string server = std::getenv("TZ4_TEST_POSTGRES") ? std::getenv("TZ4_TEST_POSTGRES") : "";
  std::uint64_t beacons = 400000;
  std::string dir = (fs::temp_directory_path() / "tz4-archive-network-bench").string();
  bool keep = false;
  std::string trend_only;
  int cost_runs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep") {
      keep = true;
      continue;
    }
    if (i + 1 == argc) break;
    if (arg == "--server") server = argv[i + 1];
    if (arg == "--beacons") beacons = std::strtoull(argv[i + 1], nullptr, 10);
    if (arg == "--dir") dir = argv[i + 1];
    if (arg == "--trend-only") trend_only = argv[i + 1];
    if (arg == "--station-cost") cost_runs = std::atoi(argv[i + 1]);
    ++i;
  }
  if (!trend_only.empty()) {
    Trend(trend_only.c_str(), trend_only);
    return 0;
  }
  if (server.empty()) {
    std::fprintf(stderr, "usage: archive_network_bench --server CONNINFO [--beacons N]\n");
    return 2;
  }
  fs::create_directories(dir);
  if (cost_runs > 0) {
    const std::string log = (fs::path(dir) / "station-0.kss").string();
    WriteStationLog(log, 0, beacons);
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("log of %llu beacons (%.0f MB); load average before: %.2f %.2f %.2f\n",
                static_cast<unsigned long long>(beacons),
                static_cast<double>(fs::file_size(log)) / 1e6, load[0], load[1], load[2]);
    const bool measured = StationCost(server, log, beacons, cost_runs);
    ::getloadavg(load, 3);
    std::printf("load average after: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    if (!keep) fs::remove_all(dir);
    return measured ? 0 : 1;
  }
  std::vector<std::string> logs;
  for (int k = 0; k < kStations; ++k) {
    logs.push_back((fs::path(dir) / ("station-" + std::to_string(k) + ".kss")).string());
    WriteStationLog(logs.back(), k, beacons);
  }
  const std::uint64_t distinct = (kStations + 1) * beacons / 2;
  std::printf("logs: %d of %llu beacons (%.0f MB each), %llu distinct beacons in all\n", kStations,
              static_cast<unsigned long long>(beacons),
              static_cast<double>(fs::file_size(logs[0])) / 1e6,
              static_cast<unsigned long long>(distinct));
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("load average before: %.2f %.2f %.2f\n", load[0], load[1], load[2]);

  const std::string database = "tz4_bench_" + std::to_string(::getpid());
  if (!Admin(server, "CREATE DATABASE " + database)) return 1;
  const std::string archive = server + " dbname=" + database;
  double wall = 0;
  auto seconds = ImportTogether(archive, logs, wall);
  Report("server archive", seconds, wall, beacons);
  Trend("server archive", archive);

  const std::string file = (fs::path(dir) / "archive.db").string();
  fs::remove(file);
  fs::remove(file + "-wal");
  fs::remove(file + "-shm");
  seconds = ImportTogether(file, logs, wall);
  Report("SQLite file", seconds, wall, beacons);
  Trend("SQLite file", file);

  ::getloadavg(load, 3);
  std::printf("load average after: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  if (keep) {
    std::printf("kept: the database %s and the folder %s\n", database.c_str(), dir.c_str());
  } else {
    Admin(server, "DROP DATABASE " + database + " WITH (FORCE)");
    fs::remove_all(dir);
  }
  return 0;
}
