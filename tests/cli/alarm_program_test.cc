// The program a station runs on an alarm: started with the beacon in its
// environment, never waited for, killed when it hangs, told when it fails.
#include "app/alarm_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace tz4 {
namespace {

using Clock = std::chrono::steady_clock;

class AlarmProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildChannelCatalogue(catalogue_);
    ChannelLimits vsum;
    vsum[LimitKind::kRedLow] = 6.5;
    vsum[LimitKind::kYellowLow] = 6.8;
    limits_.Set(46, vsum);
    record_.SequenceNumber = 3317;
    record_.Values[46] = 6.6;
  }
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = scratch_.Path(name);
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // One beacon's alarms, handed over as the reception does; how long that
  // took.
  Clock::duration Alarm(AlarmProgram& program, std::uint64_t number,
                        const std::vector<LimitBreach>& breaches = {
                            {46, AlarmLevel::kYellow, LimitKind::kYellowLow, 6.6}}) {
    const ReceivedBeacon beacon{number, 1710408380123, &record_};
    const auto start = Clock::now();
    program.OnAlarms(beacon, breaches);
    return Clock::now() - start;
  }

  ScratchDir scratch_;
  ChannelCatalogue catalogue_;
  LimitSet limits_;
  TlmRecord record_;
};

TEST_F(AlarmProgramTest, SucceedingProgramGetsTheBeaconInItsEnvironment) {
  const std::string out = scratch_.Path("env.txt");
  // The value of a variable is never read by a shell: a channel name with
  // brackets and spaces arrives as it is.
  AlarmProgram program(Script("page.sh", "env | grep '^TZ4_' | LC_ALL=C sort > '" + out + "'"),
                       limits_, catalogue_);
  Alarm(program, 12);
  EXPECT_TRUE(program.Finish().empty());
  EXPECT_EQ(program.started(), 1u);
  EXPECT_EQ(ReadFile(out),
            "TZ4_ALARMS=VSUM [V]\t6.6\tyellow\tyellow_low\t6.8\n"
            "TZ4_ALARM_COUNT=1\n"
            "TZ4_ALARM_LEVEL=yellow\n"
            "TZ4_BEACON=12\n"
            "TZ4_CHANNEL=VSUM [V]\n"
            "TZ4_LIMIT=yellow_low\n"
            "TZ4_LIMIT_VALUE=6.8\n"
            "TZ4_RECEIVED_UTC=2024-03-14T09:26:20.123Z\n"
            "TZ4_SEQUENCE=3317\n"
            "TZ4_VALUE=6.6\n");
}

// A beacon that broke several limits: TZ4_ALARMS holds a line for each, in
// the order they were broken, with no line end after the last; the single
// variables describe the first of the worst.
TEST_F(AlarmProgramTest, EveryBrokenLimitReachesTheProgramALineEach) {
  ChannelLimits current;
  current[LimitKind::kRedHigh] = 400;
  limits_.Set(47, current);
  const std::string out = scratch_.Path("alarms.txt");
  AlarmProgram program(Script("page.sh",
                              "printf '%s|%s|%s|%s' \"$TZ4_ALARMS\" \"$TZ4_CHANNEL\" "
                              "\"$TZ4_ALARM_LEVEL\" \"$TZ4_ALARM_COUNT\" > '" +
                                  out + "'"),
                       limits_, catalogue_);
  Alarm(program, 12,
        {{46, AlarmLevel::kYellow, LimitKind::kYellowLow, 6.6},
         {47, AlarmLevel::kRed, LimitKind::kRedHigh, 412.5}});
  EXPECT_TRUE(program.Finish().empty());
  EXPECT_EQ(ReadFile(out),
            "VSUM [V]\t6.6\tyellow\tyellow_low\t6.8\n"
            "CDH Curr [mA]\t412.5\tred\tred_high\t400|CDH Curr [mA]|red|2");
}

TEST_F(AlarmProgramTest, FailingProgramIsToldAndTheNextAlarmStillRuns) {
  const std::string count = scratch_.Path("count.txt");
  AlarmProgram program(Script("fail.sh", "echo x >> '" + count + "'\nexit 3"), limits_, catalogue_);
  Alarm(program, 1);
  Alarm(program, 2);
  const std::vector<std::string> problems = program.Finish();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("ended with status 3"), std::string::npos) << problems[0];
  EXPECT_EQ(ReadFile(count), "x\nx\n");
}

// The program hangs for a minute and is killed after 2 s: an alarm that
// waited for it would take one of those. The bounds sit well below them and
// well above what starting a program takes in a sanitizer build on a busy
// machine.
TEST_F(AlarmProgramTest, HangingProgramNeverHoldsTheReceptionAndIsKilled) {
  const std::string started = scratch_.Path("started.txt");
  AlarmProgram program(Script("hang.sh", "echo x >> '" + started + "'\nexec sleep 60"), limits_,
                       catalogue_, std::chrono::seconds(2));
  const auto begin = Clock::now();
  for (std::uint64_t beacon = 1; beacon <= 6; ++beacon) {
    EXPECT_LT(Alarm(program, beacon), std::chrono::seconds(1));
  }
  // Four run at once; the other two alarms are told, not queued.
  std::vector<std::string> problems = program.TakeProblems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("is still running 4 times"), std::string::npos) << problems[0];
  problems = program.Finish();
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(30));
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_NE(problems[0].find("was still running after 2 s and was killed"), std::string::npos)
      << problems[0];
  // After the kill, new alarms run again.
  Alarm(program, 7);
  EXPECT_EQ(program.started(), 5u);
}

TEST_F(AlarmProgramTest, ProgramThatCannotRun) {
  WriteFile(scratch_.Path("plain.txt"), "not a program");
  WriteFile(scratch_.Path("no-interpreter.sh"), "echo paged\n");
  ::chmod(scratch_.Path("no-interpreter.sh").c_str(), 0755);
  WriteFile(scratch_.Path("not-executable.sh"), "#!/bin/sh\necho paged\n");
  ::chmod(scratch_.Path("not-executable.sh").c_str(), 0644);
  ASSERT_EQ(::mkdir(scratch_.Path("folder").c_str(), 0755), 0);
  const struct {
    std::string program;
    std::string refusal;  // a part of it; "" when the program is accepted
  } cases[] = {
      {scratch_.Path("missing"), "No such file or directory"},
      {scratch_.Path("plain.txt"), "not executable"},
      {scratch_.Path("not-executable.sh"), "not executable"},
      {scratch_.Path("folder"), "it is a folder"},
      {scratch_.Path("no-interpreter.sh"), "names its interpreter (\"#!/bin/sh\")"},
      {"tz4-no-such-program-anywhere", "not found on PATH"},
      {"/bin/true", ""},
      {"true", ""},
      {Script("page.sh", "exit 0"), ""},
  };
  for (const auto& c : cases) {
    const std::string problem = AlarmProgram::CheckProgram(c.program);
    if (c.refusal.empty()) {
      EXPECT_EQ(problem, "") << c.program;
    } else {
      EXPECT_NE(problem.find(c.refusal), std::string::npos) << c.program << ": " << problem;
    }
  }
  AlarmProgram program("tz4-no-such-program-anywhere", limits_, catalogue_);
  Alarm(program, 1);
  const std::vector<std::string> problems = program.Finish();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("could not be started"), std::string::npos) << problems[0];
}

TEST_F(AlarmProgramTest, WhatAProgramLeftRunningEndsWithIt) {
  const std::string pid_file = scratch_.Path("child.pid");
  AlarmProgram program(Script("leave.sh", "sleep 45 &\necho $! > '" + pid_file + "'"), limits_,
                       catalogue_);
  Alarm(program, 1);
  EXPECT_TRUE(program.Finish().empty());
  const std::string child = ReadFile(pid_file);
  ASSERT_FALSE(child.empty());
  // Gone, or a zombie waiting for whoever adopted it.
  const std::string stat_path = "/proc/" + std::to_string(std::stoi(child)) + "/stat";
  bool ended = false;
  for (int wait = 0; wait < 100 && !ended; ++wait) {
    const std::string stat = ::access(stat_path.c_str(), F_OK) == 0 ? ReadFile(stat_path) : "";
    const std::size_t paren = stat.rfind(") ");
    ended = stat.empty() || (paren != std::string::npos && stat[paren + 2] == 'Z');
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended) << "the background child " << child << " still runs";
}

}  // namespace
}  // namespace tz4
