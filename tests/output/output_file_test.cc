#include "output/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSignature = "OURS\r\n";

OutputFile OpenOurs(const fs::path& path) {
  return OutputFile::Open(path.string(), OutputFile::Mode::kReplace, kSignature);
}

// The path changes under a file being written: the file written is out of
// the user's reach, and Finish says so.
TEST(OutputFile, PathThatNoLongerNamesTheFileIsTold) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "out";
  const std::function<void()> changes[] = {
      [&] { fs::remove(path); },
      [&] {
        fs::remove(path);
        fs::create_symlink(dir.path() / "elsewhere", path);
      },
      [&] {
        fs::rename(path, dir.path() / "moved");
        WriteFile(path, "a new file");
      },
  };
  for (const auto& change : changes) {
    fs::remove(path);
    OutputFile file = OpenOurs(path);
    ASSERT_FALSE(file.Begin());
    ASSERT_FALSE(file.WriteWhole("OURS\r\nfirst\r\n"));
    change();
    // Later records still go into the one file opened, never to the path.
    EXPECT_FALSE(file.WriteWhole("second\r\n"));
    EXPECT_EQ(file.Finish(), OutputError::kReplaced);
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  }
  EXPECT_EQ(ReadFile(dir.path() / "moved"), "OURS\r\nfirst\r\nsecond\r\n");
}

// A second writer of the same file is refused at once, and the first goes on
// untouched; once the first has finished, the file can be written again.
TEST(OutputFile, SecondWriterIsRefusedWhileTheFirstHoldsTheFile) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "out";
  OutputFile first = OpenOurs(path);
  ASSERT_FALSE(first.Begin());
  ASSERT_FALSE(first.WriteWhole("OURS\r\nblock\r\n"));

  OutputFile second = OpenOurs(path);
  EXPECT_EQ(second.error(), OutputError::kInUse);
  second.Abandon();
  EXPECT_TRUE(fs::exists(path));  // not removed by the refused writer

  ASSERT_FALSE(first.WriteWhole("block\r\n"));
  ASSERT_FALSE(first.Finish());
  EXPECT_EQ(ReadFile(path), "OURS\r\nblock\r\nblock\r\n");
  OutputFile third = OpenOurs(path);
  EXPECT_FALSE(third.error());
}

// Nothing is truncated until Begin, and a file created for a decode that
// does not go ahead is removed again.
TEST(OutputFile, AbandonedBeforeBeginChangesNothing) {
  const ScratchDir dir;
  const fs::path earlier = dir.path() / "earlier";
  WriteFile(earlier, "OURS\r\nan earlier run\r\n");
  OutputFile kept = OpenOurs(earlier);
  ASSERT_FALSE(kept.error());
  kept.Abandon();
  EXPECT_EQ(ReadFile(earlier), "OURS\r\nan earlier run\r\n");

  OutputFile created = OpenOurs(dir.path() / "new");
  ASSERT_FALSE(created.error());
  EXPECT_TRUE(fs::exists(dir.path() / "new"));
  created.Abandon();
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
}

// Starting with the output's first record leaves the file holding that
// record alone, in the same file, whatever an earlier output of ours held.
TEST(OutputFile, BeginWithTheFirstRecordLeavesOnlyIt) {
  const ScratchDir dir;
  const std::string_view title = "OURS\r\n\r\n";
  const struct {
    const char* name;
    std::optional<std::string> before;
  } cases[] = {
      {"no file", std::nullopt},
      {"an empty file", ""},
      {"an earlier output", "OURS\r\n\r\nblock one\r\nblock two\r\n"},
      {"the title alone", "OURS\r\n\r\n"},
      {"cut inside the title", "OURS\r\n"},
      {"another first record", "OURS\r\nanother title\r\nblock\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / "out";
    fs::remove(path);
    if (c.before) WriteFile(path, *c.before);
    OutputFile file = OpenOurs(path);
    ASSERT_FALSE(file.Begin(title));
    EXPECT_EQ(ReadFile(path), title);
    ASSERT_FALSE(file.WriteWhole("block\r\n"));
    ASSERT_FALSE(file.Finish());
    EXPECT_EQ(ReadFile(path), std::string(title) + "block\r\n");
  }
}

TEST(OutputFile, AppendKeepsWhatTheFileHolds) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "log";
  WriteFile(path, "frames of an earlier pass");
  OutputFile file = OutputFile::Open(path.string(), OutputFile::Mode::kAppend, {});
  ASSERT_FALSE(file.Begin());
  ASSERT_FALSE(file.WriteWhole(", and of this one"));
  ASSERT_FALSE(file.Finish());
  EXPECT_EQ(ReadFile(path), "frames of an earlier pass, and of this one");
}

}  // namespace
}  // namespace tz4
