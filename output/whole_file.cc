/*
 * Runs the begin, write and finish steps for a file made whole in one call: WriteWholeFile stops
 * at the first error and abandons the file, and ExportFile opens a replacing file first.
 */
#include "output/whole_file.h"

namespace tz4 {

std::error_code WriteWholeFile(OutputFile& file,
                               const std::function<std::error_code(OutputFile&)>& write) {
  std::error_code error = file.error();
  if (!error) error = file.Begin();
  if (!error) error = write(file);
  // Rechecked after write, since the file may hold a failure that write did not return.
  if (!error) error = file.error();
  if (error) {
    file.Abandon();
    return error;
  }
  return file.Finish();
}

std::error_code WriteWholeFile(OutputFile& file, std::string_view bytes) {
  return WriteWholeFile(file, [bytes](OutputFile& out) { return out.WriteWhole(bytes); });
}

std::string ExportFile(const std::string& path, std::string_view signature, std::string_view what,
                       const std::function<std::error_code(OutputFile&)>& write) {
  OutputFile file = OutputFile::Open(path, OutputFile::Mode::kReplace, signature);
  // Empty means success; otherwise the sentence comes from the file's state.
  if (!WriteWholeFile(file, write)) return {};
  return DescribeOutputProblem(what, file);
}

}  // namespace tz4
