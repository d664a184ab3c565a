// The program of every window test: `tz4_ui_tests FILE [Qt Test options]`
// runs the tests of tests/ui/FILE.cc (FILE without its ending), exactly as
// that file's own program would have. The list of files is made by CMake
// from the folder (window_test_files.inc).

#include <cstdio>
#include <string_view>

#define TZ4_WINDOW_TEST_FILE(file_name) int RunWindowTest_##file_name(int argc, char* argv[]);
#include "window_test_files.inc"
#undef TZ4_WINDOW_TEST_FILE

namespace {

struct WindowTestFile {
  std::string_view name;
  int (*run)(int argc, char* argv[]);
};

constexpr WindowTestFile kWindowTestFiles[] = {
#define TZ4_WINDOW_TEST_FILE(file_name) {#file_name, &RunWindowTest_##file_name},
#include "window_test_files.inc"
#undef TZ4_WINDOW_TEST_FILE
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc >= 2) {
    for (const WindowTestFile& file : kWindowTestFiles) {
      if (file.name == argv[1]) {
        // Qt Test sees the program's name and its own options only.
        argv[1] = argv[0];
        return file.run(argc - 1, argv + 1);
      }
    }
  }
  std::fprintf(stderr, "usage: %s TEST_FILE [Qt Test options]\nwhere TEST_FILE is one of:\n",
               argc > 0 ? argv[0] : "tz4_ui_tests");
  for (const WindowTestFile& file : kWindowTestFiles) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(file.name.size()), file.name.data());
  }
  return 2;
}
