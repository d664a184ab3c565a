// Small file helpers the tests share.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tz4 {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Lines ending in CR LF, as the report and the table write them.
inline int CountCrLfLines(std::string_view text) {
  int lines = 0;
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string_view::npos; at += 2) {
    ++lines;
  }
  return lines;
}

// The report's shape: a two-line title, then blocks of 114 lines.
inline constexpr int kReportTitleLines = 2;
inline constexpr int kReportBlockLines = 114;

}  // namespace tz4
