// What the window's yield after every frame costs: the same large log decoded
// once by the real main window (offscreen, through its File/Open command, so
// every frame shows its source callsign and lets Qt's events run) and once
// headless, with notifications that do nothing, as the command-line
// decoder's do. Both with the report off, so that what differs is the
// window's side of the decode alone. A third decode lets Qt's events
// run after every frame and does nothing else, which tells the cost of the
// yield itself from that of what the window shows.
//
// The log is generated in a scratch folder: stations' frames of assorted
// lengths with about 5% TZ-4 beacons among them, as a busy pass looks. The
// file is read once before the timed runs, so both decodes start from a warm
// page cache; each decode runs `--runs` times and the best time counts.
//
// Not a test: it prints the figures and never fails on them.
//
// Usage: window_decode_bench [--mb N] [--runs N] [--dir DIR] [--keep]
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kiss_builder.h"
#include "ui/decoder_headers.h"
#include "ui/form1.h"
#include "ui/toolkit.h"

namespace {

namespace fs = std::filesystem;
using tz4::kiss::Ax25Frame;
using tz4::kiss::Bytes;

struct Options {
  int megabytes = 64;
  int runs = 3;
  fs::path dir = fs::temp_directory_path();
  bool keep = false;
};

// The headless side of a decode: nothing to show, nothing to yield to.
class Headless final : public tz4::DecodeNotifications {
 public:
  void ShowDecodeBusy() override {}
  void ShowScannedFrame(const tz4::CallsignField& source) override { (void)source; }
  void YieldToWindow() override {}
  bool WriteTlmFileOn() const override { return false; }
};

// Only the yield: pending events run after every frame, nothing is shown.
class BareYield final : public tz4::DecodeNotifications {
 public:
  void ShowDecodeBusy() override {}
  void ShowScannedFrame(const tz4::CallsignField& source) override { (void)source; }
  void YieldToWindow() override { tz4::Yield(); }
  bool WriteTlmFileOn() const override { return false; }
};

// The log at `path` read and decoded with no outputs but the store.
tz4::DecodeOutcome DecodeWithoutOutputs(const fs::path& path, tz4::DecoderState& state,
                                        tz4::DecodeNotifications& notifications) {
  tz4::LogFile log(path.string());
  if (log.ReadFirstBlock()) return {};
  return tz4::DecodeLog(log, log.size(), state, notifications);
}

// About `megabytes` of frames from other stations with one TZ-4 beacon in
// twenty, the information fields varying so that escapes occur.
void WriteLog(const fs::path& path, int megabytes) {
  std::mt19937 random(4);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::uint64_t target = static_cast<std::uint64_t>(megabytes) << 20;
  std::uint64_t written = 0;
  std::uint64_t frame_number = 0;
  while (written < target) {
    tz4::kiss::LogBuilder chunk;
    for (int i = 0; i < 4096; ++i, ++frame_number) {
      Ax25Frame frame;
      if (frame_number % 20 == 0) {
        frame.info = tz4::kiss::ZeroBeaconInfo();
      } else {
        frame.destination = "APRS";
        frame.source = "QA1QRS";
        frame.source_ssid = static_cast<int>(random() % 16);
        frame.info.resize(20 + random() % 180);
      }
      for (std::uint8_t& byte : frame.info) byte = static_cast<std::uint8_t>(random());
      chunk.Frame(frame);
    }
    const Bytes& bytes = chunk.bytes();
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    written += bytes.size();
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Reads the file once so that every timed decode finds it in the page cache.
void WarmPageCache(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
  }
}

double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Wall time and the CPU time of this thread (where the decode and the
// window's events run): the machine is shared, and its load stretches the
// wall time far more than the CPU time.
struct Times {
  double wall = 1e300;
  double cpu = 1e300;
};

// Keeps the least wall time and the least CPU time over the runs.
template <typename Body>
void Measure(Times& best, Body&& body) {
  const double cpu_start = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  body();
  best.wall = std::min(
      best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  best.cpu = std::min(best.cpu, ThreadCpuSeconds() - cpu_start);
}

// Runs the window's events for a while, as the event loop of an idle window
// does between two commands.
void SettleEvents() {
  QEventLoop loop;
  QTimer::singleShot(300, &loop, &QEventLoop::quit);
  loop.exec();
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--mb" && has_value) {
      options.megabytes = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--runs" && has_value) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--dir" && has_value) {
      options.dir = argv[++i];
    } else if (arg == "--keep") {
      options.keep = true;
    } else {
      std::fprintf(stderr, "usage: %s [--mb N] [--runs N] [--dir DIR] [--keep]\n", argv[0]);
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // No display needed: the window is real, it is just drawn nowhere.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  const fs::path log = options.dir / "tz4-window-bench.kss";
  std::printf("generating %d MB log %s ...\n", options.megabytes, log.c_str());
  std::fflush(stdout);
  WriteLog(log, options.megabytes);
  const double megabytes = static_cast<double>(fs::file_size(log)) / (1 << 20);
  WarmPageCache(log);

  // Headless: the command-line decoder's way.
  auto state = std::make_unique<tz4::DecoderState>();
  tz4::BuildChannelCatalogue(state->catalogue);
  Headless headless;
  tz4::DecodeOutcome outcome;
  Times headless_times;
  for (int run = 0; run < options.runs; ++run) {
    Measure(headless_times, [&] { outcome = DecodeWithoutOutputs(log, *state, headless); });
  }

  BareYield bare_yield;
  Times yield_times;
  for (int run = 0; run < options.runs; ++run) {
    Measure(yield_times, [&] { DecodeWithoutOutputs(log, *state, bare_yield); });
  }

  // The window: File/Open on the real main window, shown offscreen, with
  // Write TLM File switched off as the headless decode has it.
  tz4::Form1 form;
  form.show();
  form.findChild<QAction*>("WriteTLMFile")->setChecked(false);
  const QString path = QString::fromStdString(log.string());
  form.SetFileChooser([&path](QWidget*) { return path; });
  form.SetProblemNotice([](QWidget*, const QString& text) {
    std::fprintf(stderr, "window: %s\n", text.toLocal8Bit().constData());
  });
  Times window_times;
  for (int run = 0; run < options.runs; ++run) {
    // A user opens a log from an idle window: whatever the window had still
    // to draw or to chart (its first showing, the previous log's chart) is
    // done before the command, not inside the timed decode.
    SettleEvents();
    Measure(window_times, [&] { form.MenuFileOpen_Click(); });
  }
  const int window_count = form.state().store.count;

  const double frames = static_cast<double>(outcome.frames);
  const auto line = [&](const char* what, const Times& t) {
    std::printf("%-16s %8.3f s  %7.1f MB/s  cpu %8.3f s  (%.2f us cpu per frame more)\n", what,
                t.wall, megabytes / t.wall, t.cpu, 1e6 * (t.cpu - headless_times.cpu) / frames);
  };
  std::printf("log: %.1f MB, %llu frames, %llu beacons (window's store: %d)\n", megabytes,
              static_cast<unsigned long long>(outcome.frames),
              static_cast<unsigned long long>(outcome.beacons), window_count);
  line("headless decode:", headless_times);
  line("yield only:", yield_times);
  line("window decode:", window_times);
  const double ratio = window_times.wall / headless_times.wall;
  const double cpu_ratio = window_times.cpu / headless_times.cpu;
  std::printf("window / headless: %.2f (goal: at most 1.50) %s\n", ratio,
              ratio <= 1.5 ? "met" : "NOT met");
  std::printf("window / headless cpu: %.2f (goal: at most 1.50) %s\n", cpu_ratio,
              cpu_ratio <= 1.5 ? "met" : "NOT met");

  if (!options.keep) fs::remove(log);
  return 0;
}
