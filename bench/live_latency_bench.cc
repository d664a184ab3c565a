// How long after its last byte reaches the socket a live beacon is in the
// window, in the report, in the CSV table and on tz4-decode's standard
// output. The goal: within 100 ms for every beacon.
//
// A KISS TCP server of the benchmark's own on 127.0.0.1 stands in for the
// TNC: it sends TZ-4 beacons one at a time, each after another station's
// frame and a random pause (--min-gap to --max-gap ms, as a pass gives them),
// and notes the time just before it writes the beacon's last byte (its
// closing FEND, without which no decoder can have the frame). Then
//   - `tz4-decode --kiss-tcp 127.0.0.1:PORT LOG --csv CSV` runs as a child:
//     its report and table are read every millisecond, a beacon counting as
//     there once all the lines of its report block (or its row) are, and its
//     standard output is read as it comes, a beacon counting once its line
//     is complete;
//   - the window listens in this process (offscreen, File, Listen to TNC…
//     as the operator starts it): a beacon is in the window when its
//     sequence number is set in the Seq No field (the store and the counter
//     have it then), and on screen when that field is next drawn; the report
//     the window writes beside its log is read as the command line's is.
//     The chart of a channel is open, as the operator keeps it: a beacon is
//     drawn there when the plot is painted with its point. For that drawn
//     latency the goal is a median of 5 ms, and beside its wall time stands
//     the CPU time the window's thread spent meanwhile (the window does all
//     its work on that one thread).
// Every time is taken on the steady clock of this process. The lines and
// the window's field are timed as they happen; the files are read every
// millisecond, so their times come at most about a millisecond late (more
// when the reading thread waits for a core), never early.
//
// Not a test: it prints the figures and never fails on them.
//
// Usage: live_latency_bench [--beacons N] [--min-gap MS] [--max-gap MS]
//                           [--tz4-decode PATH] [--dir DIR] [--keep]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractSeries>
#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QLineEdit>
#include <QString>
#include <QTimer>
#include <QXYSeries>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/kiss_builder.h"
#include "ui/channel_chart.h"
#include "ui/form1.h"
#include "ui/listen_dialog.h"
#include "ui/live_listener.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 100;
constexpr double kDrawnMedianGoalMs = 5;
// The report: a two-line title, then one 114-line block per beacon. The
// table: a header row, then one row per beacon.
constexpr int kReportTitleLines = 2;
constexpr int kReportBlockLines = 114;

struct Options {
  int beacons = 100;
  int min_gap_ms = 50;
  int max_gap_ms = 200;
  std::string decoder;  // tz4-decode; beside the benchmark's build by default
  fs::path dir = fs::temp_directory_path();
  bool keep = false;
};

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The CPU time a thread has used, read from any thread.
std::int64_t CpuNs(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The benchmark's own threads (the TNC, the readers of the files and of
// the output) must not wait for a core behind other programs on the
// machine, or their lateness would count as the decoder's: they run ahead
// of them (SCHED_FIFO) where that is allowed. They sleep or block almost
// all the time, so the decoders they measure still get the cores.
std::atomic<bool> ran_ahead_everywhere{true};

void RunAhead() {
  sched_param priority{};
  priority.sched_priority = 10;
  if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority) != 0) {
    ran_ahead_everywhere = false;
  }
}

// A time per beacon (ns on the steady clock, 0 while not yet noted),
// written by one thread and read by another.
class Times {
 public:
  explicit Times(int count)
      : count_(count),
        ns_(std::make_unique<std::atomic<std::int64_t>[]>(static_cast<std::size_t>(count))) {}

  int count() const { return count_; }
  std::int64_t At(int index) const { return ns_[static_cast<std::size_t>(index)].load(); }
  void Note(int index, std::int64_t ns) { ns_[static_cast<std::size_t>(index)].store(ns); }
  // The first `count` beacons are there: those not noted yet came now.
  void NoteFirst(int count, std::int64_t ns) {
    for (int i = 0; i < std::min(count, count_); ++i) {
      if (At(i) == 0) Note(i, ns);
    }
  }
  bool All() const { return At(count_ - 1) != 0; }

 private:
  int count_;
  std::unique_ptr<std::atomic<std::int64_t>[]> ns_;
};

tz4::kiss::Bytes BeaconFrame(int sequence) {
  tz4::kiss::Bytes info = tz4::kiss::ZeroBeaconInfo();
  // The sequence number, little-endian in bytes 1 and 2 of the information
  // field, tells the beacons apart in the outputs.
  info[1] = static_cast<std::uint8_t>(sequence & 0xFF);
  info[2] = static_cast<std::uint8_t>(sequence >> 8);
  info[40] = static_cast<std::uint8_t>(sequence * 7);  // values that change
  return tz4::kiss::Framed(tz4::kiss::Beacon(info));
}

tz4::kiss::Bytes OtherStationFrame() {
  tz4::kiss::Ax25Frame other;
  other.destination = "APRS";
  other.source = "DL1ABC";
  other.info = {'>', 'o', 'n', ' ', 'a', 'i', 'r'};
  return tz4::kiss::Framed(other);
}

// The TNC: a KISS TCP server on the loopback, on a port the system picks.
// Every wait is bounded, so that a decoder that never connects or never
// reads cannot hold the benchmark.
class BenchTnc {
 public:
  BenchTnc() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::listen(fd_, 4) != 0) {
      std::perror("TNC socket");
    }
    port_ = ntohs(address.sin_port);
  }
  ~BenchTnc() {
    if (client_ >= 0) ::close(client_);
    if (fd_ >= 0) ::close(fd_);
  }
  BenchTnc(const BenchTnc&) = delete;
  BenchTnc& operator=(const BenchTnc&) = delete;

  std::uint16_t port() const { return port_; }

  // Waits (at most 10 s) for the decoder, then sends beacons 1 to
  // `sent.count()`, noting each one's time in `sent`, and keeps the
  // connection until `stop` (at most 10 s more). False when no decoder came.
  // `also` is called with each beacon's index once its time is noted.
  bool Serve(const Options& options, Times& sent, const std::atomic<bool>& stop,
             const std::function<void(int)>& also = {}) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, 10000) <= 0) return false;
    client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the decoder settles

    std::mt19937 random(16);
    std::uniform_int_distribution<int> gap(options.min_gap_ms, options.max_gap_ms);
    const tz4::kiss::Bytes other = OtherStationFrame();
    for (int i = 0; i < sent.count(); ++i) {
      if (stop) break;
      SendAll(other.data(), other.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
      // All but the closing FEND, then the FEND alone: the frame is complete
      // only when it arrives, and its time is taken before it can.
      const tz4::kiss::Bytes beacon = BeaconFrame(i + 1);
      SendAll(beacon.data(), beacon.size() - 1);
      sent.Note(i, NowNs());
      if (also) also(i);
      SendAll(beacon.data() + beacon.size() - 1, 1);
    }
    const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    while (!stop && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void SendAll(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(client_, bytes, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  int fd_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
};

// A file a decoder appends to, read as it grows: a beacon is there once
// all the lines up to the end of its block or row are.
struct WatchedFile {
  fs::path path;
  int head_lines;
  int lines_per_beacon;
  Times* seen;
  int fd = -1;
  std::int64_t lines = 0;
};

// Reads every file every millisecond until `stop`.
void WatchFiles(std::vector<WatchedFile>& files, const std::atomic<bool>& stop) {
  char buffer[1 << 16];
  while (!stop) {
    for (WatchedFile& file : files) {
      if (file.fd < 0) file.fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (file.fd < 0) continue;
      for (ssize_t n; (n = ::read(file.fd, buffer, sizeof buffer)) > 0;) {
        file.lines += std::count(buffer, buffer + n, '\n');
      }
      if (file.lines >= file.head_lines) {
        const std::int64_t beacons = (file.lines - file.head_lines) / file.lines_per_beacon;
        file.seen->NoteFirst(static_cast<int>(beacons), NowNs());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (WatchedFile& file : files) {
    if (file.fd >= 0) ::close(file.fd);
  }
}

struct Series {
  std::string name;
  std::vector<double> ms;  // one per beacon seen
  int missing = 0;
};

Series Latencies(std::string name, const Times& sent, const Times& seen) {
  Series series{std::move(name), {}, 0};
  for (int i = 0; i < sent.count(); ++i) {
    if (sent.At(i) == 0 || seen.At(i) == 0) {
      ++series.missing;
      continue;
    }
    series.ms.push_back(static_cast<double>(seen.At(i) - sent.At(i)) / 1e6);
  }
  std::sort(series.ms.begin(), series.ms.end());
  return series;
}

// Calls `painted` whenever `widget` is about to be drawn.
class PaintWatch final : public QObject {
 public:
  PaintWatch(QWidget* widget, std::function<void()> painted) : painted_(std::move(painted)) {
    widget->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> painted_;
};

// tz4-decode --kiss-tcp with its report, table and a line per beacon.
std::vector<Series> RunCommandLine(const Options& options, const fs::path& dir) {
  const fs::path log = dir / "cli.kss";
  const fs::path csv = dir / "cli.csv";
  const fs::path errors = dir / "cli-stderr.txt";
  BenchTnc tnc;
  const std::string address = "127.0.0.1:" + std::to_string(tnc.port());
  const std::vector<std::string> argv = {options.decoder, "--kiss-tcp", address,
                                         log.string(),    "--csv",      csv.string()};

  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) std::perror("pipe");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);

  const int n = options.beacons;
  Times sent(n), line_seen(n), report_seen(n), csv_seen(n);
  std::atomic<bool> stop_tnc{false};
  std::atomic<bool> stop_watch{false};
  bool served = false;
  std::thread server([&] {
    RunAhead();
    served = tnc.Serve(options, sent, stop_tnc);
  });
  std::vector<WatchedFile> files = {
      {fs::path(log).replace_extension(".tlm"), kReportTitleLines, kReportBlockLines, &report_seen},
      {csv, 1, 1, &csv_seen}};
  std::thread watcher([&] {
    RunAhead();
    WatchFiles(files, stop_watch);
  });
  // The lines as they come: a beacon's line once its newline is there.
  std::thread reader([&] {
    RunAhead();
    char buffer[4096];
    int lines = 0;
    std::string line;
    for (ssize_t got; (got = ::read(out_pipe[0], buffer, sizeof buffer)) > 0;) {
      const std::int64_t now = NowNs();
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] != '\n') {
          line += buffer[i];
          continue;
        }
        if (line.find("  #") != std::string::npos) line_seen.NoteFirst(++lines, now);
        line.clear();
      }
    }
  });

  // Until every beacon is everywhere, or 2 s after the last one was sent.
  Clock::time_point last_sent_at{};
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(15) +
                                    std::chrono::milliseconds(n * (options.max_gap_ms + 20));
  while (Clock::now() < give_up) {
    if (line_seen.All() && report_seen.All() && csv_seen.All()) break;
    if (sent.All()) {
      if (last_sent_at == Clock::time_point{}) last_sent_at = Clock::now();
      if (Clock::now() - last_sent_at > std::chrono::seconds(2)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop_tnc = true;
  server.join();
  stop_watch = true;
  watcher.join();
  ::kill(pid, SIGINT);  // ends between frames, prints the summary
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  reader.join();
  ::close(out_pipe[0]);
  if (!served) std::printf("tz4-decode never connected to the TNC\n");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("tz4-decode ended with status %d; its messages are in %s\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, errors.c_str());
  }
  return {Latencies("tz4-decode stdout line", sent, line_seen),
          Latencies("tz4-decode report", sent, report_seen),
          Latencies("tz4-decode CSV", sent, csv_seen)};
}

// The window, listening as File, Listen to TNC… starts it.
std::vector<Series> RunWindow(QApplication& app, const Options& options, const fs::path& dir) {
  const fs::path log = dir / "window.kss";
  BenchTnc tnc;
  tz4::Form1 form;
  form.show();
  form.findChild<QAction*>("WriteTLMFile")->setChecked(true);
  form.SetProblemNotice([](QWidget*, const QString& text) {
    std::printf("window: %s\n", text.toLocal8Bit().constData());
  });
  form.live().SetListenChooser([&](QWidget*) {
    return tz4::ListenRequest{"127.0.0.1", tnc.port(), QString::fromStdString(log.string())};
  });
  form.live().MenuListen_Click();
  const int n = options.beacons;
  Times sent(n), field_seen(n), painted_seen(n), report_seen(n), drawn_seen(n);
  // The window thread's CPU time at the same moments.
  Times sent_cpu(n), drawn_cpu(n);
  clockid_t window_clock{};
  ::pthread_getcpuclockid(::pthread_self(), &window_clock);
  if (!form.live().listening()) return {};

  std::atomic<bool> stop_tnc{false};
  std::atomic<bool> stop_watch{false};
  bool served = false;
  std::thread server([&] {
    RunAhead();
    served =
        tnc.Serve(options, sent, stop_tnc, [&](int i) { sent_cpu.Note(i, CpuNs(window_clock)); });
  });
  std::vector<WatchedFile> files = {{fs::path(log).replace_extension(".tlm"), kReportTitleLines,
                                     kReportBlockLines, &report_seen}};
  std::thread watcher([&] {
    RunAhead();
    WatchFiles(files, stop_watch);
  });

  // The beacon on show: the operator follows the pass, so the Seq No field
  // shows the newest beacon. Its text is set once the store has the beacon
  // and the counter is updated; the field is painted on a later turn of the
  // event loop, after what else the beacon changed (the chart among them).
  QLineEdit* sequence = form.widgets().SequenceField();
  const auto shown_sequence = [sequence] { return sequence->text().toInt(); };
  QObject::connect(sequence, &QLineEdit::textChanged, &app,
                   [&] { field_seen.NoteFirst(shown_sequence(), NowNs()); });
  PaintWatch painted(sequence, [&] { painted_seen.NoteFirst(shown_sequence(), NowNs()); });
  // The chart of the first channel (the one charted when none is chosen):
  // when its plot is painted with as many points as the chart has rows, the
  // newest beacon is drawn. The benchmark's beacons stay within the
  // window's 200 slots, so the newest row's sequence number counts them.
  const tz4::ChannelChart& chart = *form.widgets().chart;
  auto* chart_view = chart.findChild<QChartView*>();
  const auto drawn_points = [chart_view]() -> int {
    for (QAbstractSeries* series : chart_view->chart()->series()) {
      if (series->objectName() == "ChartPoints") return static_cast<QXYSeries*>(series)->count();
    }
    return 0;
  };
  PaintWatch drawn(chart_view->viewport(), [&] {
    const int rows = chart.RowCount();
    if (rows == 0 || drawn_points() != rows) return;
    const int newest = static_cast<int>(chart.RowSequence(rows));
    const std::int64_t cpu = CpuNs(window_clock);
    for (int i = 0; i < std::min(newest, n); ++i) {
      if (drawn_seen.At(i) == 0) drawn_cpu.Note(i, cpu);
    }
    drawn_seen.NoteFirst(newest, NowNs());
  });

  // Not a measurement: ends the run once every beacon is everywhere, or 2 s
  // after the last one was sent.
  QTimer look;
  look.setInterval(10);
  Clock::time_point last_sent_at{};
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(15) +
                                    std::chrono::milliseconds(n * (options.max_gap_ms + 20));
  QObject::connect(&look, &QTimer::timeout, &app, [&] {
    const Clock::time_point now = Clock::now();
    if (sent.All() && last_sent_at == Clock::time_point{}) last_sent_at = now;
    const bool all =
        field_seen.All() && painted_seen.All() && report_seen.All() && drawn_seen.All();
    const bool late =
        last_sent_at != Clock::time_point{} && now - last_sent_at > std::chrono::seconds(2);
    if (all || late || now > give_up) app.quit();
  });
  look.start();
  app.exec();
  look.stop();

  stop_tnc = true;
  server.join();
  stop_watch = true;
  watcher.join();
  form.live().MenuStopListening_Click();
  if (!served) std::printf("the window never connected to the TNC\n");
  return {Latencies("window Seq No field set", sent, field_seen),
          Latencies("window Seq No field drawn", sent, painted_seen),
          Latencies("window chart drawn", sent, drawn_seen),
          Latencies("  its window-thread CPU", sent_cpu, drawn_cpu),
          Latencies("window report", sent, report_seen)};
}

double Percentile(const std::vector<double>& sorted, double fraction) {
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

bool Print(const std::vector<Series>& all, int beacons) {
  std::printf("%-26s %8s %8s %8s %8s %8s\n", "latency (ms)", "min", "median", "p99", "max",
              "missing");
  bool met = true;
  for (const Series& series : all) {
    if (series.ms.empty()) {
      std::printf("%-26s %8s %8s %8s %8s %8d\n", series.name.c_str(), "-", "-", "-", "-", beacons);
      met = false;
      continue;
    }
    std::printf("%-26s %8.2f %8.2f %8.2f %8.2f %8d\n", series.name.c_str(), series.ms.front(),
                Percentile(series.ms, 0.5), Percentile(series.ms, 0.99), series.ms.back(),
                series.missing);
    if (series.missing > 0 || series.ms.back() > kGoalMs) met = false;
  }
  return met;
}

// The chart's drawn latency beside its own goal, wall and CPU time.
bool PrintDrawn(const std::vector<Series>& all) {
  const auto named = [&](std::string_view name) -> const Series* {
    for (const Series& series : all) {
      if (series.name == name) return series.ms.empty() ? nullptr : &series;
    }
    return nullptr;
  };
  const Series* wall = named("window chart drawn");
  const Series* cpu = named("  its window-thread CPU");
  if (wall == nullptr || cpu == nullptr) {
    std::printf("chart drawn: no beacon was drawn   goal: median \u2264 %.0f ms   NOT met\n",
                kDrawnMedianGoalMs);
    return false;
  }
  const double median = Percentile(wall->ms, 0.5);
  const bool met = median <= kDrawnMedianGoalMs && wall->missing == 0;
  std::printf(
      "chart drawn: median %.2f ms (CPU %.2f ms), worst %.2f ms (CPU %.2f ms)"
      "   goal: median \u2264 %.0f ms   %s\n",
      median, Percentile(cpu->ms, 0.5), wall->ms.back(), cpu->ms.back(), kDrawnMedianGoalMs,
      met ? "met" : "NOT met");
  return met;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: live_latency_bench [--beacons N] [--min-gap MS] [--max-gap MS]\n"
               "                          [--tz4-decode PATH] [--dir DIR] [--keep]\n");
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  // tz4-decode of the same build: build/app/tz4-decode beside build/bench/.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  options.decoder = (self.parent_path().parent_path() / "app" / "tz4-decode").string();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--keep") {
      options.keep = true;
      continue;
    }
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (arg == "--beacons") {
      options.beacons = std::clamp(std::atoi(value), 1, 10000);
    } else if (arg == "--min-gap") {
      options.min_gap_ms = std::clamp(std::atoi(value), 1, 10000);
    } else if (arg == "--max-gap") {
      options.max_gap_ms = std::clamp(std::atoi(value), 1, 10000);
    } else if (arg == "--tz4-decode") {
      options.decoder = value;
    } else if (arg == "--dir") {
      options.dir = value;
    } else {
      Usage();
    }
  }
  options.max_gap_ms = std::max(options.max_gap_ms, options.min_gap_ms);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // No display needed: the window is real, it is just drawn nowhere.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  std::string pattern = (options.dir / "tz4-latency-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("scratch folder");
    return 1;
  }
  const fs::path dir = pattern;
  std::printf("%d beacons, one every %d to %d ms, from a KISS TCP server on 127.0.0.1\n",
              options.beacons, options.min_gap_ms, options.max_gap_ms);
  std::printf("goal: every beacon within %.0f ms of its last byte's arrival\n", kGoalMs);
  std::fflush(stdout);

  std::vector<Series> all = RunCommandLine(options, dir);
  for (Series& series : RunWindow(app, options, dir)) all.push_back(std::move(series));
  const bool met = Print(all, options.beacons);
  std::printf("%s\n", met ? "goal met" : "goal NOT met");
  PrintDrawn(all);
  if (!ran_ahead_everywhere) {
    std::printf(
        "(the benchmark's own threads could not run ahead of other programs: on a busy\n"
        " machine their waits count as latency)\n");
  }

  if (options.keep) {
    std::printf("files kept in %s\n", dir.c_str());
  } else {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  return 0;
}
