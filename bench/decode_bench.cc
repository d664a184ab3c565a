// Decode throughput and memory of tz4-decode on large logs.
//
// Generates KISS logs in a scratch folder (a sparse one, about 5% of the
// received frames TZ-4 beacons, and a dense one, about 50%), each frame
// preceded by a timestamp frame as stations write them, at a small and a
// large size. For each log it times `cat LOG > /dev/null` as the limit of
// reading the file, then tz4-decode with the report off and on, and reads
// the decoder's peak resident memory from the kernel's accounting of the
// child. With the report on, the limit is rather the time to write the
// report's bytes, which `dd` shows: a block of text is about 25 times the
// size of the beacon it describes. All runs start from a warm page cache: the first `cat` reads the
// file in, so what is compared is the decode against the copy, not the disk.
//
// Not a test: it prints figures and never fails on them.
//
// Usage: decode_bench TZ4_DECODE [--dir DIR] [--small-mb N] [--large-mb N] [--keep]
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
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The faster of `times` runs: the other engineers' builds share the machine.
Run Best(const std::vector<std::string>& argv, bool capture, int times) {
  Run best;
  for (int i = 0; i < times; ++i) {
    Run run = RunChild(argv, capture);
    if (i == 0 || run.seconds < best.seconds) best = run;
  }
  return best;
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

struct Options {
  std::string decoder;
  fs::path dir = fs::temp_directory_path() / "tz4-bench";
  std::uint64_t small_mb = 16;
  std::uint64_t large_mb = 256;
  bool keep = false;
};

void Measure(const Options& options, const std::string& name, std::uint64_t megabytes,
             unsigned beacon_percent) {
  const fs::path log = options.dir / (name + ".kss");
  const fs::path report = options.dir / (name + ".tlm");
  if (!fs::exists(log) || fs::file_size(log) < (megabytes << 20)) {
    WriteLog(log, megabytes, beacon_percent);
  }
  const double mb = static_cast<double>(fs::file_size(log)) / (1 << 20);

  RunChild({"cat", log.string()}, false);  // into the page cache
  const Run cat = Best({"cat", log.string()}, false, 3);
  const Run off = Best({options.decoder, "--quiet", "--no-report", log.string()}, true, 2);
  const Run on = Best({options.decoder, "--quiet", log.string()}, true, 2);
  const std::uint64_t beacons = SummaryNumber(off.out, "beacons");
  if (off.status != 0 || on.status != 0) {
    std::printf("%s: tz4-decode failed (status %d, %d)\n", name.c_str(), off.status, on.status);
  }
  const std::uintmax_t report_bytes = fs::exists(report) ? fs::file_size(report) : 0;
  const double report_mb = static_cast<double>(report_bytes) / (1 << 20);
  // The limit of writing the report: as many bytes in blocks of its size,
  // through one open file.
  const fs::path scratch = options.dir / "write-limit";
  const std::uintmax_t block = beacons > 0 ? report_bytes / beacons : 4096;
  const Run write = Best({"dd", "if=/dev/zero", "of=" + scratch.string(),
                          "bs=" + std::to_string(std::max<std::uintmax_t>(block, 1)),
                          "count=" + std::to_string(beacons > 0 ? beacons : 1)},
                         false, 2);
  fs::remove(scratch);

  auto line = [&](const char* what, const Run& run) {
    std::printf("  %-12s %8.3f s %9.1f MB/s %11.0f beacons/s %6.1fx cat  peak %6.1f MB\n", what,
                run.seconds, mb / run.seconds, static_cast<double>(beacons) / run.seconds,
                run.seconds / cat.seconds, static_cast<double>(run.peak_kib) / 1024);
  };
  std::printf("%s: %.0f MB, %llu beacons (%u%% of frames), report %.0f MB\n", name.c_str(), mb,
              static_cast<unsigned long long>(beacons), beacon_percent, report_mb);
  std::printf("  %-12s %8.3f s %9.1f MB/s\n", "cat", cat.seconds, mb / cat.seconds);
  line("report off", off);
  line("report on", on);
  std::printf("  %-12s %8.3f s to write %.0f MB through one open file (dd)\n", "write limit",
              write.seconds, report_mb);
  std::fflush(stdout);

  fs::remove(report);
  if (!options.keep) fs::remove(log);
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
                 "[--keep]\n");
    return 2;
  }
  fs::create_directories(options.dir);
  std::printf("logs in %s; goals: sparse within 5x cat, dense within 15x cat, flat memory\n",
              options.dir.c_str());
  Measure(options, "sparse-small", options.small_mb, 5);
  Measure(options, "sparse-large", options.large_mb, 5);
  Measure(options, "dense-small", options.small_mb, 50);
  Measure(options, "dense-large", options.large_mb, 50);
  return 0;
}
