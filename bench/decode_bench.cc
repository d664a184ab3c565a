// Every speed and memory goal of tz4-decode, side by side in one run.
//
// Generates KISS logs in a scratch folder, each frame preceded by a
// timestamp frame as stations write them: a sparse one (about 5% of the
// received frames TZ-4 beacons) and a dense one (about 50%) of --large-mb,
// a sparse one of binary traffic rich in escapes (frames of 168 bytes on
// average, a FESC pair per 143 bytes) of --escape-mb, and a small sparse one
// of --small-mb. It prints, one line per goal:
//  - the decode of each large log with no outputs against `cat LOG` (the
//    limit of reading it), best of --runs from a warm page cache;
//  - a file of 20,000 frames with the report on, against the peer
//    gr-satellites reading the same file as KISS (when it is installed);
//  - the dense log with the report on, and again with --limits holding a
//    limit of every kind for every channel: what checking limits costs,
//    the median of several turns, in memory where there is room;
//  - the decoder's peak resident memory for the small and the large log,
//    from the kernel's accounting of the child;
//  - the decode in the window against the headless one, over several runs
//    of window_decode_bench (--window).
//
// Not a test: it prints figures and never fails on them.
//
// Usage: decode_bench TZ4_DECODE [--dir DIR] [--small-mb N] [--large-mb N] [--escape-mb N]
//                     [--runs N] [--window WINDOW_BENCH] [--window-runs N] [--keep]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/kiss_builder.h"

namespace {

namespace fs = std::filesystem;
using tz4::kiss::Ax25Frame;
using tz4::kiss::Bytes;

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system time of the child
  long peak_kib = 0;
  int status = -1;
  std::string out;
};

// Runs `argv` with standard output captured (or sent to /dev/null) and
// standard error to /dev/null; wall time and peak memory from wait4.
Run RunChild(const std::vector<std::string>& argv, bool capture) {
  int pipe_fds[2] = {-1, -1};
  if (capture && ::pipe(pipe_fds) != 0) std::perror("pipe");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(capture ? pipe_fds[1] : null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    if (capture) {
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Run run;
  if (capture) {
    ::close(pipe_fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
      run.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The faster of `times` runs: the other engineers' builds share the machine.
// The CPU time is the least of the runs too, on its own: the machine's load
// stretches wall time far more than the time the program itself runs.
Run Best(const std::vector<std::string>& argv, bool capture, int times) {
  Run best;
  for (int i = 0; i < times; ++i) {
    Run run = RunChild(argv, capture);
    const double cpu = i == 0 ? run.cpu_seconds : std::min(best.cpu_seconds, run.cpu_seconds);
    if (i == 0 || run.seconds < best.seconds) best = run;
    best.cpu_seconds = cpu;
  }
  return best;
}

std::string LoadAverage() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

std::uint64_t SummaryNumber(const std::string& out, const std::string& key) {
  const std::size_t at = out.find(key + ": ");
  return at == std::string::npos ? 0
                                 : std::strtoull(out.c_str() + at + key.size() + 2, nullptr, 10);
}

// Beacon information fields with every byte value, escapes included.
Bytes RandomInfo(std::mt19937& engine, std::size_t size) {
  Bytes info(size);
  for (std::size_t i = 0; i < size; i += 4) {
    const auto r = static_cast<std::uint32_t>(engine());
    for (std::size_t k = 0; k < 4 && i + k < size; ++k)
      info[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  return info;
}

// Other stations' traffic: printable APRS-like text of 30 to 120 bytes.
Ax25Frame OtherFrame(std::mt19937& engine) {
  static const char* kSources[] = {"QA1QRS", "QB7ABC", "QC3DEF", "QD5KLM", "QE2XYZ"};
  Ax25Frame frame;
  frame.destination = "APRS";
  frame.source = kSources[engine() % 5];
  frame.source_ssid = static_cast<int>(engine() % 16);
  frame.info.resize(30 + engine() % 91);
  for (std::uint8_t& b : frame.info) b = static_cast<std::uint8_t>(' ' + engine() % 95);
  return frame;
}

// Writes a log of about `megabytes` in which `beacon_percent` of the received
// frames are beacons. Returns the number of beacons written.
std::uint64_t WriteLog(const fs::path& path, std::uint64_t megabytes, unsigned beacon_percent) {
  std::mt19937 engine(beacon_percent * 1000 + static_cast<unsigned>(megabytes));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::uint64_t target = megabytes << 20;
  std::uint64_t written = 0;
  std::uint64_t beacons = 0;
  std::uint64_t millis = 1710408360000;
  while (written < target) {
    tz4::kiss::LogBuilder chunk;
    for (int i = 0; i < 4096; ++i) {
      millis += 200 + engine() % 2000;
      chunk.Timestamp(millis);
      if (engine() % 100 < beacon_percent) {
        chunk.Frame(tz4::kiss::Beacon(RandomInfo(engine, 128)));
        ++beacons;
      } else {
        chunk.Frame(OtherFrame(engine));
      }
    }
    const Bytes& bytes = chunk.bytes();
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    written += bytes.size();
  }
  return beacons;
}

// Writes a sparse log of binary traffic: received frames of 168 bytes on
// average (5 % of them beacons, the others another station's binary
// payload), with one escaped byte (a FESC pair) per 143 bytes of the log, as
// stations that send binary data write them. Returns the number of beacons.
std::uint64_t WriteEscapeRichLog(const fs::path& path, std::uint64_t megabytes) {
  std::mt19937 engine(143168 + static_cast<unsigned>(megabytes));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::uint64_t target = megabytes << 20;
  std::uint64_t written = 0;
  std::uint64_t placed = 0;  // escaped bytes put into frames so far
  std::uint64_t beacons = 0;
  std::uint64_t millis = 1710408360000;
  while (written < target) {
    tz4::kiss::LogBuilder chunk;
    for (int i = 0; i < 4096; ++i) {
      millis += 200 + engine() % 2000;
      chunk.Timestamp(millis);
      const bool beacon = engine() % 100 < 5;
      Bytes info(beacon ? 128 : 102 + engine() % 101);  // frames of 145 and 169 bytes
      for (std::uint8_t& b : info) {
        b = static_cast<std::uint8_t>(engine());
        if (b == 0xC0 || b == 0xDB) b = 0x55;
      }
      // As many escaped bytes as keep the log at one per 143 bytes, the
      // timestamp frames' own escapes included.
      const std::uint64_t due = (written + chunk.bytes().size() + 180) / 146;
      const std::size_t start = engine() % info.size();
      for (std::size_t k = 0; placed < due && k < info.size() / 8; ++k, ++placed) {
        info[(start + 8 * k) % info.size()] = (engine() & 1) != 0 ? 0xC0 : 0xDB;
      }
      if (beacon) {
        chunk.Frame(tz4::kiss::Beacon(info));
        ++beacons;
      } else {
        Ax25Frame frame = OtherFrame(engine);
        frame.info = std::move(info);
        chunk.Frame(frame);
      }
    }
    const Bytes& bytes = chunk.bytes();
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    written += bytes.size();
  }
  return beacons;
}

struct Options {
  std::string decoder;
  std::string window_bench;  // window_decode_bench, when built
  fs::path dir = fs::temp_directory_path() / "tz4-bench";
  std::uint64_t small_mb = 4;
  std::uint64_t large_mb = 256;
  std::uint64_t escape_mb = 280;
  int runs = 5;
  int window_runs = 4;
  bool keep = false;
};

struct LogFigures {
  double cat_seconds = 0;
  double cat_cpu_seconds = 0;
  Run off;
  double megabytes = 0;
  std::uint64_t beacons = 0;
  double bytes_per_frame = 0;   // received frames, timestamp frames left out
  double bytes_per_escape = 0;  // the log's bytes per FESC pair
};

// The shape of a log: its received frames' average length (a timestamp
// frame, 10 bytes between its delimiters, left out) and its bytes per
// escaped byte.
void MeasureShape(const fs::path& log, LogFigures& figures) {
  std::ifstream in(log, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::uint64_t bytes = 0, fends = 0, fescs = 0, run = 0, frames = 0, frame_bytes = 0;
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      const auto b = static_cast<std::uint8_t>(block[static_cast<std::size_t>(i)]);
      ++bytes;
      if (b == 0xDB) ++fescs;
      if (b != 0xC0) {
        ++run;
        continue;
      }
      if (++fends % 2 == 0 && run > 10) {
        ++frames;
        frame_bytes += run;
      }
      run = 0;
    }
  }
  figures.bytes_per_frame =
      frames == 0 ? 0 : static_cast<double>(frame_bytes) / static_cast<double>(frames);
  figures.bytes_per_escape =
      fescs == 0 ? 0 : static_cast<double>(bytes) / static_cast<double>(fescs);
}

// A limits file with limits on all 93 channels, so that every value of
// every beacon is checked: four numbers for a measured channel, a pattern
// for a status byte. Wide enough that few values break them, as on a
// healthy satellite.
fs::path WriteLimitsFile(const Options& options) {
  // The channels' names are the columns of tz4-decode's table.
  const fs::path log = options.dir / "one-beacon.kss";
  tz4::kiss::LogBuilder one;
  one.Frame(tz4::kiss::Beacon(tz4::kiss::ZeroBeaconInfo()));
  one.WriteTo(log.string());
  const Run table =
      RunChild({options.decoder, "--quiet", "--no-report", "--csv", "-", log.string()}, true);
  fs::remove(log);
  std::vector<std::string> columns;
  const std::string header = table.out.substr(0, table.out.find("\r\n"));
  for (std::size_t at = 0; at <= header.size();) {
    const std::size_t comma = std::min(header.find(',', at), header.size());
    columns.push_back(header.substr(at, comma - at));
    at = comma + 1;
  }
  const std::vector<std::string> status_bytes = {
      "Battery A Protection Byte", "Battery A Status Byte", "Battery B Protection Byte",
      "Battery B Status Byte",     "CDH Status Byte",       "Current State",
      "Payload Control",           "Comm Status",           "Payload Status"};
  const fs::path limits = options.dir / "every-channel.toml";
  std::ofstream out(limits);
  out << "# Every channel, every limit.\n";
  // The table's columns: six fields of the beacon, 93 channels, the dump.
  for (std::size_t i = 6; i + 1 < columns.size(); ++i) {
    out << "[\"" << columns[i] << "\"]\n";
    if (std::find(status_bytes.begin(), status_bytes.end(), columns[i]) != status_bytes.end()) {
      out << "bits = \"xxxxxxxx\"\n";
    } else {
      out << "red_low = -1e9\nyellow_low = -1e8\nyellow_high = 1e8\nred_high = 1e9\n";
    }
  }
  return limits;
}

// The decode of a generated log with no outputs, against `cat` of it; then
// `also`, when given, on the same log.
LogFigures MeasureLog(const Options& options, const std::string& name, std::uint64_t megabytes,
                      const std::function<void(const fs::path&)>& write,
                      const std::function<void(const fs::path&)>& also = {}) {
  const fs::path log = options.dir / (name + ".kss");
  if (!fs::exists(log) || fs::file_size(log) < (megabytes << 20)) write(log);
  LogFigures figures;
  figures.megabytes = static_cast<double>(fs::file_size(log)) / (1 << 20);
  MeasureShape(log, figures);
  RunChild({"cat", log.string()}, false);  // into the page cache
  const Run cat = Best({"cat", log.string()}, false, options.runs);
  figures.cat_seconds = cat.seconds;
  figures.cat_cpu_seconds = cat.cpu_seconds;
  figures.off = Best({options.decoder, "--quiet", "--no-report", log.string()}, true, options.runs);
  figures.beacons = SummaryNumber(figures.off.out, "beacons");
  if (figures.off.status != 0) std::printf("%s: tz4-decode failed\n", name.c_str());
  if (also) also(log);
  if (!options.keep) fs::remove(log);
  return figures;
}

// Wall time against wall time, and CPU time (user + system) against CPU
// time: on a loaded machine the second tells more.
void PrintAgainstCat(const char* what, const LogFigures& f, double goal) {
  const double ratio = f.off.seconds / f.cat_seconds;
  const double cpu_ratio = f.off.cpu_seconds / f.cat_cpu_seconds;
  std::printf(
      "%-28s %4.0f MB  cat %6.3f s  decode %6.3f s (%6.0f MB/s)  %4.1fx cat  goal <= %.0fx  %s\n",
      what, f.megabytes, f.cat_seconds, f.off.seconds, f.megabytes / f.off.seconds, ratio, goal,
      ratio <= goal ? "met" : "NOT MET");
  std::printf(
      "%-28s          cpu %6.3f s  cpu    %6.3f s                 %4.1fx cat  goal <= %.0fx  %s\n",
      "", f.cat_cpu_seconds, f.off.cpu_seconds, cpu_ratio, goal,
      cpu_ratio <= goal ? "met" : "NOT MET");
}

// A KISS file of 20,000 frames, about half of them beacons and no timestamp
// frames, as a peer reads it.
fs::path WriteFrameFile(const fs::path& dir) {
  const fs::path path = dir / "kiss-20000.kss";
  std::mt19937 engine(20000);
  tz4::kiss::LogBuilder log;
  for (int i = 0; i < 20000; ++i) {
    if (engine() % 2 == 0) {
      log.Frame(tz4::kiss::Beacon(RandomInfo(engine, 128)));
    } else {
      log.Frame(OtherFrame(engine));
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(log.bytes().data()),
            static_cast<std::streamsize>(log.bytes().size()));
  return path;
}

// What checking limits costs the decode of `log` with the report on: the
// decode without and with `limits`, in turns, and the median of the turns'
// ratios, so that a slow moment of a shared machine falls on one turn and
// not on the figure.
//
// The report of the dense log is gigabytes, and where it goes to a disk the
// kernel's write-back of one turn's report throttles whichever decode comes
// next: seconds of waiting that have nothing to do with limits, and that
// moved the ratio by ±20 % from one run to the next. So the log is copied
// into memory (/dev/shm) when it has room for the log and its report, as
// it is on a station that keeps its passes on a RAM disk.
struct LimitsCost {
  Run without;  // the median turn of each
  Run with;
  double wall_ratio = 0;  // median of the turns' ratios
  double cpu_ratio = 0;
  int turns = 0;
  std::string where;
};

LimitsCost MeasureLimitsCost(const Options& options, const fs::path& log, const fs::path& limits) {
  LimitsCost cost;
  fs::path dir = log.parent_path();
  const fs::path shm = "/dev/shm";
  std::error_code error;
  const std::uintmax_t needed = fs::file_size(log) * 17;  // the log and its report, with room
  if (fs::space(shm, error).available > needed && !error) dir = shm / "tz4-limits-bench";
  fs::create_directories(dir, error);
  const fs::path copy = dir / log.filename();
  if (copy != log) fs::copy_file(log, copy, fs::copy_options::overwrite_existing, error);
  cost.where = dir == log.parent_path() ? "on disk" : "in memory";
  fs::path report = copy;
  report.replace_extension(".tlm");

  std::vector<Run> without;
  std::vector<Run> with;
  std::vector<double> wall;
  std::vector<double> cpu;
  cost.turns = std::max(options.runs, 5);
  for (int turn = 0; turn < cost.turns; ++turn) {
    fs::remove(report, error);
    const Run off = RunChild({options.decoder, "--quiet", copy.string()}, true);
    fs::remove(report, error);
    const Run on =
        RunChild({options.decoder, "--quiet", "--limits", limits.string(), copy.string()}, true);
    if (off.status != 0 || on.status != 0) std::printf("limits: tz4-decode failed\n");
    without.push_back(off);
    with.push_back(on);
    wall.push_back(on.seconds / off.seconds);
    cpu.push_back(on.cpu_seconds / off.cpu_seconds);
  }
  fs::remove(report, error);
  if (copy != log) fs::remove_all(dir, error);
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const auto median_run = [](std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
  };
  cost.without = median_run(without);
  cost.with = median_run(with);
  cost.wall_ratio = median(wall);
  cost.cpu_ratio = median(cpu);
  return cost;
}

// The peer's satellite file: one AX.25 transmitter whose frames are printed
// as AX.25 telemetry.
fs::path WritePeerSatellite(const fs::path& dir) {
  const fs::path path = dir / "tz4-peer.yml";
  std::ofstream out(path, std::ios::trunc);
  out << "name: TZ4BENCH\nnorad: 99999\ndata:\n  &tlm Telemetry:\n    telemetry: ax25\n"
         "transmitters:\n  1k2 FSK downlink:\n    frequency: 435.000e+6\n"
         "    modulation: FSK\n    baudrate: 1200\n    framing: AX.25\n    data:\n"
         "    - *tlm\n";
  return path;
}

// Installed and able to start (it needs GNU Radio's Python modules).
bool PeerRuns() { return RunChild({"gr_satellites", "--version"}, false).status == 0; }

void MeasureReportAgainstPeer(const Options& options) {
  const fs::path log = WriteFrameFile(options.dir);
  const fs::path report = options.dir / "kiss-20000.tlm";
  RunChild({"cat", log.string()}, false);
  const Run on = Best({options.decoder, "--quiet", log.string()}, true, options.runs);
  std::printf("%-28s 20000 frames, %llu beacons: report on %6.3f s (cpu %6.3f s), report %.1f MB\n",
              "20,000-frame file",
              static_cast<unsigned long long>(SummaryNumber(on.out, "beacons")), on.seconds,
              on.cpu_seconds,
              fs::exists(report) ? static_cast<double>(fs::file_size(report)) / (1 << 20) : 0.0);
  if (PeerRuns()) {
    const fs::path satellite = WritePeerSatellite(options.dir);
    const Run peer = Best(
        {"gr_satellites", satellite.string(), "--kiss_in", log.string(), "--samp_rate", "48e3"},
        false, 2);  // its text not kept: it would count in the next child's peak memory
    const double ratio = peer.seconds / on.seconds;
    const double cpu_ratio = peer.cpu_seconds / on.cpu_seconds;
    std::printf(
        "%-28s gr-satellites %6.3f s (status %d): tz4-decode %.0fx faster  goal >= 100x  %s\n", "",
        peer.seconds, peer.status, ratio, ratio >= 100 ? "met" : "NOT MET");
    std::printf("%-28s gr-satellites cpu %6.3f s: tz4-decode %.0fx less cpu  goal >= 100x  %s\n",
                "", peer.cpu_seconds, cpu_ratio, cpu_ratio >= 100 ? "met" : "NOT MET");
  } else {
    const double ratio = 6.55 / on.seconds;
    std::printf(
        "%-28s gr-satellites does not run here; against its 6.55 s measured earlier: %.0fx  "
        "goal >= 100x  %s\n",
        "", ratio, ratio >= 100 ? "met" : "NOT MET");
  }
  fs::remove(report);
  if (!options.keep) fs::remove(log);
}

void MeasureWindow(const Options& options) {
  if (options.window_bench.empty()) {
    std::printf(
        "window against headless: not run (pass --window build/bench/window_decode_bench)\n");
    return;
  }
  std::printf("window against headless, 64 MB log, %d runs (wall, cpu):", options.window_runs);
  double worst = 0;
  double worst_cpu = 0;
  for (int i = 0; i < options.window_runs; ++i) {
    const Run run = Best({"env", "QT_QPA_PLATFORM=offscreen", options.window_bench, "--mb", "64",
                          "--dir", options.dir.string()},
                         true, 1);
    const auto figure = [&run](const std::string& key) {
      const std::size_t at = run.out.find(key);
      return at == std::string::npos ? 0 : std::strtod(run.out.c_str() + at + key.size(), nullptr);
    };
    const double ratio = figure("window / headless: ");
    const double cpu_ratio = figure("window / headless cpu: ");
    worst = std::max(worst, ratio);
    worst_cpu = std::max(worst_cpu, cpu_ratio);
    std::printf(" %.2f/%.2f", ratio, cpu_ratio);
  }
  std::printf("  worst %.2fx (cpu %.2fx)  goal <= 1.5x  %s (cpu %s)\n", worst, worst_cpu,
              worst > 0 && worst <= 1.5 ? "met" : "NOT MET",
              worst_cpu > 0 && worst_cpu <= 1.5 ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      options.dir = argv[++i];
    } else if (arg == "--small-mb" && i + 1 < argc) {
      options.small_mb = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--large-mb" && i + 1 < argc) {
      options.large_mb = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--escape-mb" && i + 1 < argc) {
      options.escape_mb = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--runs" && i + 1 < argc) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--window" && i + 1 < argc) {
      options.window_bench = argv[++i];
    } else if (arg == "--window-runs" && i + 1 < argc) {
      options.window_runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (options.decoder.empty() && !arg.starts_with("-")) {
      options.decoder = arg;
    } else {
      options.decoder.clear();
      break;
    }
  }
  if (options.decoder.empty()) {
    std::fprintf(stderr,
                 "usage: decode_bench TZ4_DECODE [--dir DIR] [--small-mb N] [--large-mb N] "
                 "[--escape-mb N] [--runs N] [--window WINDOW_BENCH] [--window-runs N] [--keep]\n");
    return 2;
  }
  fs::create_directories(options.dir);
  std::printf("logs in %s; best of %d runs each, warm page cache; load average %s\n",
              options.dir.c_str(), options.runs, LoadAverage().c_str());
  const auto generated = [](std::uint64_t megabytes, unsigned beacon_percent) {
    return [=](const fs::path& log) { WriteLog(log, megabytes, beacon_percent); };
  };
  const LogFigures sparse =
      MeasureLog(options, "sparse-large", options.large_mb, generated(options.large_mb, 5));
  PrintAgainstCat("sparse log, 5% beacons", sparse, 3);
  const LogFigures escaped =
      MeasureLog(options, "escape-rich", options.escape_mb,
                 [&](const fs::path& log) { WriteEscapeRichLog(log, options.escape_mb); });
  PrintAgainstCat("sparse, escape-rich", escaped, 3);
  std::printf("%-28s (frames of %.0f bytes on average, an escaped byte per %.0f bytes)\n", "",
              escaped.bytes_per_frame, escaped.bytes_per_escape);
  LimitsCost cost;
  const LogFigures dense =
      MeasureLog(options, "dense-large", options.large_mb, generated(options.large_mb, 50),
                 [&](const fs::path& log) {
                   cost = MeasureLimitsCost(options, log, WriteLimitsFile(options));
                 });
  PrintAgainstCat("dense log, 50% beacons", dense, 5);
  const double added = cost.wall_ratio - 1;
  std::printf(
      "%-28s report on %6.3f s (cpu %6.3f s), with limits %6.3f s (cpu %6.3f s), %s;\n"
      "%-28s median of %d turns: %+5.1f%% (cpu %+5.1f%%)  goal <= +5%%  %s\n",
      "dense log, limits on all", cost.without.seconds, cost.without.cpu_seconds, cost.with.seconds,
      cost.with.cpu_seconds, cost.where.c_str(), "", cost.turns, 100 * added,
      100 * (cost.cpu_ratio - 1), added <= 0.05 ? "met" : "NOT MET");
  MeasureReportAgainstPeer(options);
  const LogFigures small =
      MeasureLog(options, "sparse-small", options.small_mb, generated(options.small_mb, 5));
  const double small_peak = static_cast<double>(small.off.peak_kib) / 1024;
  const double large_peak = static_cast<double>(sparse.off.peak_kib) / 1024;
  std::printf("%-28s %.0f MB log %.1f MB, %.0f MB log %.1f MB  goal: flat  %s\n", "peak memory",
              small.megabytes, small_peak, sparse.megabytes, large_peak,
              large_peak <= small_peak * 1.1 + 0.2 ? "met" : "NOT MET");
  std::fflush(stdout);
  MeasureWindow(options);
  std::printf("load average at the end: %s (on %ld processors)\n", LoadAverage().c_str(),
              ::sysconf(_SC_NPROCESSORS_ONLN));
  return 0;
}
