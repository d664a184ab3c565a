// Writing a file that is made whole in one go: an exported chart or table, a
// saved limits file. Each is an OutputFile like any output (opened once,
// never through a link, only over a file of its own kind, locked), begun,
// written and finished in the same call, so that the order of those steps
// and what a failure does are written down once: a failure anywhere
// abandons the file, which removes a file this write created and left empty,
// and the reason stays in the file's `error()`.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "output/output_file.h"

namespace tz4 {

// Writes the content of `file`, already opened, by calling `write` between
// Begin and Finish. `write` may call WriteWhole as often as it likes (a large
// table in parts); its error stops the file.
std::error_code WriteWholeFile(OutputFile& file,
                               const std::function<std::error_code(OutputFile&)>& write);
std::error_code WriteWholeFile(OutputFile& file, std::string_view bytes);

// Opens `path` to start it anew, over nothing but a file that begins with
// `signature`, and writes it as above. The sentence that tells the user what
// went wrong, naming the file as `what` ("chart", "trend table"), or empty.
std::string ExportFile(const std::string& path, std::string_view signature, std::string_view what,
                       const std::function<std::error_code(OutputFile&)>& write);

}  // namespace tz4
