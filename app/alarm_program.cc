/*
 * Runs an operator-chosen program for each beacon that breaks limits, without making the caller
 * wait, and keeps sentences about what went wrong. OnAlarms builds the child's environment from
 * the beacon and its breaches, spawns the program in a process group of its own, and records its
 * pid and deadline in running_. The reaper thread, started by the constructor, polls running_ with
 * waitpid, kills groups that pass their deadline and turns failures into sentences in problems_.
 * Both threads share running_, problems_ and stopping_ under mutex_, and wake_ tells the reaper
 * that a program was started or that the object is ending. TakeProblems drains the sentences, and
 * Finish and the destructor wait until running_ is empty.
 */
#include "app/alarm_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "decoder/printable_text.h"
#include "limits/limits_file.h"
#include "report/number_text.h"

// The process's own environment, which Environment copies into each child's without its TZ4_
// entries.
extern char** environ;

namespace tz4 {
namespace {

// How often the reaper looks at the programs it waits for.
constexpr std::chrono::milliseconds kReapInterval{20};

// Describes a wait status: a normal exit with 3 reads "ended with status 3" and a death by signal
// 9 reads "was ended by signal 9"; any other status gives the bare "ended".
std::string ExitText(int status) {
  if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

AlarmProgram::AlarmProgram(std::string program, const LimitSet& limits,
                           const ChannelCatalogue& catalogue, std::chrono::milliseconds timeout)
    : program_(std::move(program)),
      limits_(limits),
      names_(ChannelLimitNames(catalogue)),
      timeout_(timeout) {
  // Started in the body, after every field the thread reads has been initialized; it runs until
  // the destructor sets stopping_ and running_ is empty.
  reaper_ = std::thread([this] { Reap(); });
}

AlarmProgram::~AlarmProgram() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the reaper's predicate wait cannot miss it between its check and its
    // sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  // Returns only after the reaper has seen running_ empty, so every child has been collected, or
  // killed and then collected, before the fields go away.
  reaper_.join();
}

std::string AlarmProgram::CheckProgram(const std::string& program) {
  const std::string name = "the alarm program " + QuotedPath(program);
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    // The first executable file of that name on PATH, which is what
    // posix_spawnp runs.
    const char* const search = std::getenv("PATH");
    const std::string folders = search != nullptr && *search != '\0' ? search : "/bin:/usr/bin";
    path.clear();
    // Walks each colon-separated entry. The `<=` lets a trailing colon yield one last empty entry,
    // which, like an empty entry in the middle, means the current folder: "/usr/bin:" tries
    // /usr/bin/NAME and then ./NAME. When the last entry ends at the string's end, start becomes
    // size()+1 and the loop stops.
    for (std::size_t start = 0; start <= folders.size();) {
      std::size_t end = folders.find(':', start);
      if (end == std::string::npos) end = folders.size();
      const std::string folder = folders.substr(start, end - start);
      const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
      struct stat info;
      // A folder, or a file of that name that cannot be executed, is passed over and the search
      // goes on to the next entry.
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        path = candidate;
        break;
      }
      start = end + 1;
    }
    if (path.empty()) return name + " cannot be run: it is not found on PATH";
  }
  struct stat info;
  // For a name found on PATH this stats the same candidate again; for a name with a slash it is
  // the first look, and errno says why it failed.
  if (::stat(path.c_str(), &info) != 0) {
    return name + " cannot be run: " + std::generic_category().message(errno);
  }
  if (S_ISDIR(info.st_mode)) return name + " cannot be run: it is a folder";
  if (!S_ISREG(info.st_mode)) return name + " cannot be run: it is not a regular file";
  // access() tells root that any file with one execute bit may be run.
  if ((info.st_mode & 0111) == 0 || ::access(path.c_str(), X_OK) != 0) {
    return name + " cannot be run: it is not executable (chmod +x makes it so)";
  }
  // The kernel runs a compiled program or a script whose first line names
  // its interpreter ("#!/bin/sh"); anything else fails at every alarm.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};  // a program that may be run but not read
  char head[4] = {};
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  // A failed read (-1) or an empty file gives an empty view, which matches neither test below.
  const std::string_view start(head, got > 0 ? static_cast<std::size_t>(got) : 0);
  // Accepts either a "#!" first line or the four-byte header that opens an ELF executable.
  if (start.starts_with("#!") || start == std::string_view("\x7f"
                                                           "ELF",
                                                           4))
    return {};
  return name +
         " cannot be run: it is neither a compiled program nor a script whose first line names "
         "its interpreter (\"#!/bin/sh\")";
}

std::vector<std::string> AlarmProgram::Environment(const ReceivedBeacon& beacon,
                                                   std::span<const LimitBreach> breaches) const {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // Inherited TZ4_ variables are dropped so that the ones set below are the only ones the
    // program sees, with no duplicate names.
    if (!std::string_view(*entry).starts_with("TZ4_")) env.emplace_back(*entry);
  }
  // The first of the worst.
  const LimitBreach* worst = &breaches.front();
  // The comparison is strict, so among breaches at the same highest level the earliest one stays:
  // with levels yellow, red, red the second breach is chosen. front() needs a non-empty span, and
  // OnAlarms returns early on an empty one.
  for (const LimitBreach& breach : breaches) {
    if (breach.level > worst->level) worst = &breach;
  }
  std::string sequence;
  AppendWholeNumber(sequence, static_cast<std::uint64_t>(beacon.record->SequenceNumber));
  std::string all;
  // One line per breach, joined by newlines with none at the end; names_ is indexed by the
  // channel's number.
  for (const LimitBreach& breach : breaches) {
    if (!all.empty()) all.push_back('\n');
    all += names_[static_cast<std::size_t>(breach.channel)] + "\t" + BreachValueText(breach) +
           "\t" + std::string(AlarmLevelName(breach.level)) + "\t" +
           std::string(LimitKindName(breach.limit)) + "\t" +
           limits_.LimitText(breach.channel, breach.limit);
  }
  env.push_back("TZ4_ALARM_LEVEL=" + std::string(AlarmLevelName(worst->level)));
  env.push_back("TZ4_BEACON=" + std::to_string(beacon.number));
  env.push_back("TZ4_RECEIVED_UTC=" +
                (beacon.received_unix_ms ? UtcMillisText(*beacon.received_unix_ms) : ""));
  env.push_back("TZ4_SEQUENCE=" + sequence);
  env.push_back("TZ4_CHANNEL=" + names_[static_cast<std::size_t>(worst->channel)]);
  env.push_back("TZ4_VALUE=" + BreachValueText(*worst));
  env.push_back("TZ4_LIMIT=" + std::string(LimitKindName(worst->limit)));
  env.push_back("TZ4_LIMIT_VALUE=" + limits_.LimitText(worst->channel, worst->limit));
  env.push_back("TZ4_ALARM_COUNT=" + std::to_string(breaches.size()));
  env.push_back("TZ4_ALARMS=" + all);
  return env;
}

void AlarmProgram::OnAlarms(const ReceivedBeacon& beacon, std::span<const LimitBreach> breaches) {
  if (breaches.empty()) return;
  {
    std::lock_guard lock(mutex_);
    // The limit is checked under the lock before any work is done; the lock is then released so
    // that building the environment and spawning do not hold up the reaper.
    if (running_.size() >= kMostRunning) {
      problems_.push_back("the alarm program " + QuotedPath(program_) + " is still running " +
                          std::to_string(running_.size()) + " times; the alarms of beacon #" +
                          std::to_string(beacon.number) + " were not passed to it");
      return;
    }
  }
  std::vector<std::string> env = Environment(beacon, breaches);
  std::vector<char*> envp;
  // envp points into the strings of env, so env must outlive the spawn call below; the trailing
  // null ends the list.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = program_;
  // argv needs mutable char*, hence the copy of program_; argv[0] is the program's name and no
  // arguments follow it.
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Makes the child's descriptor 1 a copy of its inherited standard error, so its output lands on
  // tz4-decode's standard error.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  // Its own process group, so that a time-out ends whatever it started too
  // and the terminal's Ctrl-C, meant for the reception, does not reach it;
  // the signals this program ignores or blocks are the program's own again.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
    sigaddset(&defaults, signal);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Process group 0 makes the child the leader of a new group whose number is its pid, which
  // kill(-pid) in the reaper relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // Uses the same rule as CheckProgram: a name without a slash is looked up on PATH.
  const bool on_path = program_.find('/') == std::string::npos;
  const int error =
      on_path ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, envp.data())
              : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);

  std::lock_guard lock(mutex_);
  // posix_spawn returns its error number rather than setting errno.
  if (error != 0) {
    problems_.push_back("the alarm program " + QuotedPath(program_) +
                        " could not be started: " + std::generic_category().message(error));
    return;
  }
  ++started_;
  // The deadline is measured on the steady clock from the moment of the spawn; the notify wakes a
  // reaper that is blocked in its untimed wait.
  running_.push_back({pid, std::chrono::steady_clock::now() + timeout_, false});
  wake_.notify_all();
}

void AlarmProgram::Reap() {
  // The reaper holds the lock at all times except while waiting, so OnAlarms, TakeProblems and
  // Finish only touch running_ and problems_ between its passes.
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_ && running_.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = running_.begin(); it != running_.end();) {
      int status = 0;
      // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended;
      // ECHILD means there is no such child to wait for, and the entry is dropped without a
      // status.
      const pid_t done = ::waitpid(it->pid, &status, WNOHANG);
      if (done == it->pid || (done < 0 && errno == ECHILD)) {
        // What it left running in its process group (a "sleep 45 &") ends
        // with it. The group's number is not given to a new process while
        // any of its members lives.
        ::kill(-it->pid, SIGKILL);
        // A killed program is reported as a time-out, whatever status SIGKILL left; with the
        // default 10000 ms the sentence reads "after 10 s". A program that exited with 0, or one
        // dropped on ECHILD, is not reported.
        if (it->killed) {
          problems_.push_back(
              "the alarm program " + QuotedPath(program_) + " was still running after " +
              FormatShortest(static_cast<double>(timeout_.count()) / 1000) + " s and was killed");
        } else if (done == it->pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
          problems_.push_back("the alarm program " + QuotedPath(program_) + " " + ExitText(status));
        }
        it = running_.erase(it);
        continue;
      }
      // The group is killed once, and setting killed keeps later passes from sending the signal
      // again; the next waitpid collects the child.
      if (!it->killed && now >= it->deadline) {
        ::kill(-it->pid, SIGKILL);
        it->killed = true;
      }
      ++it;
    }
    // With nothing to watch, the reaper sleeps until a program is started or the object ends;
    // otherwise it wakes every kReapInterval to call waitpid and check deadlines.
    if (running_.empty()) {
      wake_.wait(lock, [this] { return stopping_ || !running_.empty(); });
    } else {
      wake_.wait_for(lock, kReapInterval);
    }
  }
}

std::vector<std::string> AlarmProgram::TakeProblems() {
  std::lock_guard lock(mutex_);
  // Hands over the sentences and leaves problems_ empty, so each sentence is returned once.
  return std::exchange(problems_, {});
}

std::vector<std::string> AlarmProgram::Finish() {
  {
    std::unique_lock lock(mutex_);
    // Polls with the lock released so the reaper can empty running_; each program is killed at its
    // deadline, so the wait ends once the last one has been collected.
    while (!running_.empty()) {
      lock.unlock();
      std::this_thread::sleep_for(kReapInterval);
      lock.lock();
    }
  }
  return TakeProblems();
}

}  // namespace tz4
