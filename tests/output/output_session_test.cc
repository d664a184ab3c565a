#include "output/output_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSessionSignature = "OURS\r\n";

// Each refusal leaves the files as they were found (a file the session made
// is gone again) and one sentence naming what clashed.
TEST(OutputSession, RefusalsLeaveEveryFileAsItWasFound) {
  const ScratchDir dir;
  WriteFile(dir.path() / "pass.kss", "log bytes");
  const std::string log_path = dir.Path("pass.kss");
  fs::create_directory(dir.path() / "sub");
  struct Case {
    const char* name;
    // Adds outputs to a session whose input is the log; false when refused.
    bool (*run)(OutputSession&, const ScratchDir&);
    const char* sentence;
  };
  const Case cases[] = {
      {"an output that is the log",
       [](OutputSession& s, const ScratchDir& d) {
         return s.Open("report", d.Path("sub/../pass.kss"), OutputFile::Mode::kReplace,
                       kSessionSignature) != nullptr;
       },
       "would be the log itself, which is never written."},
      {"two outputs that are one file",
       [](OutputSession& s, const ScratchDir& d) {
         return s.Open("report", d.Path("new.tlm"), OutputFile::Mode::kReplace,
                       kSessionSignature) &&
                s.Open("CSV table", d.Path("./new.tlm"), OutputFile::Mode::kReplace,
                       kSessionSignature);
       },
       "Refused: the CSV table and the report are one file."},
      {"an archive that is an output",
       [](OutputSession& s, const ScratchDir& d) {
         return s.Open("report", d.Path("new.tlm"), OutputFile::Mode::kReplace,
                       kSessionSignature) &&
                s.Watch("archive", d.Path("sub/../new.tlm"));
       },
       "Refused: the archive and the report are one file."},
      {"an archive that is the log",
       [](OutputSession& s, const ScratchDir& d) { return s.Watch("archive", d.Path("pass.kss")); },
       "would be the log itself, which is never written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFile log(log_path);
    OutputSession session;
    ASSERT_TRUE(session.ReadLog(log, log_path));
    EXPECT_FALSE(c.run(session, dir));
    EXPECT_NE(session.problem().find(c.sentence), std::string::npos) << session.problem();
    EXPECT_FALSE(fs::exists(dir.path() / "new.tlm"));
    EXPECT_EQ(ReadFile(dir.path() / "pass.kss"), "log bytes");
  }
}

// Outputs come after the log: asked for first, they are refused and nothing
// is made.
TEST(OutputSession, NoOutputBeforeTheLog) {
  const ScratchDir dir;
  OutputSession session;
  EXPECT_EQ(
      session.Open("report", dir.Path("new.tlm"), OutputFile::Mode::kReplace, kSessionSignature),
      nullptr);
  EXPECT_FALSE(session.problem().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "new.tlm"));
}

// Standard error that is one of the files may not even carry the refusal;
// standard output that is one is named.
TEST(OutputSession, StandardStreamsThatAreFilesOfTheRun) {
  const ScratchDir dir;
  WriteFile(dir.path() / "pass.kss", "log bytes");
  const std::string log_path = dir.Path("pass.kss");
  const int appended = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appended, 0);
  for (const bool as_error : {true, false}) {
    LogFile log(log_path);
    OutputSession session;
    ASSERT_TRUE(session.ReadLog(log, log_path));
    EXPECT_FALSE(session.CheckStandardStreams(as_error ? -1 : appended, as_error ? appended : -1));
    EXPECT_EQ(session.problem(), as_error ? "" : "Refused: standard output is the log.");
  }
  ::close(appended);
}

}  // namespace
}  // namespace tz4
