// The page's files, built into the program so that it serves everything the
// page needs itself: a browser behind a firewall loads nothing from outside
// the machine, and no file on disk can be swapped for another under it.
#pragma once

#include <span>
#include <string_view>

namespace tz4 {

struct WebAsset {
  std::string_view path;          // "/", "/app.js"
  std::string_view content_type;  // "text/javascript; charset=utf-8"
  std::string_view body;
  std::string_view gzip_body;  // the same bytes compressed with gzip at build time
  std::string_view version;    // 16 hex digits of the body's SHA-256
};

std::span<const WebAsset> WebAssets();

}  // namespace tz4
