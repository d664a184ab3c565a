// A file written whole in one go (an export, a saved limits file): written
// in parts and kept, or refused and left as it was, or abandoned with no
// empty file left behind.
#include "output/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExportSignature = "col,";

TEST(ExportFile, WritesInPartsOverAFileOfItsKindOnly) {
  const ScratchDir dir;
  const fs::path table = dir.path() / "table.csv";
  const auto two_parts = [](OutputFile& file) {
    if (std::error_code error = file.WriteWhole("col,a\r\n")) return error;
    return file.WriteWhole("1,2\r\n");
  };
  EXPECT_EQ(ExportFile(table.string(), kExportSignature, "table", two_parts), "");
  EXPECT_EQ(ExportFile(table.string(), kExportSignature, "table", two_parts), "");  // over its own
  EXPECT_EQ(ReadFile(table), "col,a\r\n1,2\r\n");

  // Someone's notes are never replaced, and the sentence names the file.
  const fs::path notes = dir.path() / "notes.txt";
  WriteFile(notes, "my notes\n");
  const std::string refused = ExportFile(notes.string(), kExportSignature, "table", two_parts);
  EXPECT_NE(refused.find("The table \""), std::string::npos) << refused;
  EXPECT_NE(refused.find("could not be written"), std::string::npos) << refused;
  EXPECT_EQ(ReadFile(notes), "my notes\n");
}

// A write that fails before anything reached the file leaves no empty file
// of ours behind; a write that was told of a failure never reports success.
TEST(ExportFile, AFailedWriteLeavesNoFileAndIsTold) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "chart.png";
  const std::string problem =
      ExportFile(path.string(), kExportSignature, "chart", [](OutputFile& file) {
        file.RefuseAsSameFile();
        return file.error();
      });
  EXPECT_FALSE(problem.empty());
  EXPECT_FALSE(fs::exists(path));

  OutputFile file = OutputFile::Open(path.string(), OutputFile::Mode::kReplace, kExportSignature);
  EXPECT_FALSE(WriteWholeFile(file, "col,b\r\n"));
  EXPECT_EQ(ReadFile(path), "col,b\r\n");
}

}  // namespace
}  // namespace tz4
