// The page as tz4-web sends it, and its files as a browser should keep them.
//
// The page's first view needs no request for data: the server writes the
// channel table, the latest beacon and the passes of the last days into the
// page itself, as JSON data blocks the page's script reads. Its scripts and
// styles are named by a version of their content (`/app.js?v=...`), so a
// browser keeps them for good and asks again only when the program is
// another; each is sent compressed when the browser takes gzip, from bytes
// compressed once at build time.
//
// No HTTP here: the server (web_server.cc) turns these answers into
// responses.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "web/web_assets.h"

namespace tz4 {

// Whether an Accept-Encoding header takes gzip: listed (or `*`), with no
// weight of zero.
bool AcceptsGzip(std::string_view accept_encoding);

// The answer to a request for one of the page's files.
struct AssetAnswer {
  int status = 200;  // 304: the browser's copy is this one, sent without a body
  std::string_view body;
  bool gzip = false;  // `body` is compressed: Content-Encoding: gzip
  std::string etag;   // quoted, one per version and encoding
  std::string_view cache_control;
};

// `accept_encoding` and `if_none_match` are the request's headers (empty
// when absent), `asked_version` its `v` parameter. A request naming the
// file's version may be kept for a year unasked; any other is asked again
// each time and answered 304 while the browser's copy is current.
AssetAnswer AnswerAsset(const WebAsset& asset, std::string_view accept_encoding,
                        std::string_view if_none_match, std::string_view asked_version);

// One JSON data block of the page: the id the script finds it by, and the
// JSON text.
using PageData = std::pair<std::string_view, std::string_view>;

class PageTemplate {
 public:
  // `html` holds "<!-- data -->" where the data blocks go; every quoted
  // address of a file in `assets` (`"/app.js"`) is given its version.
  PageTemplate(std::string_view html, std::span<const WebAsset> assets);

  // The page with `blocks` as <script type="application/json"> elements,
  // which a browser never runs. Every '<' of a block is written as the JSON
  // escape \u003c (a '<' can stand only inside a JSON string), so that no
  // text from the archive can close the element, whatever the caller
  // escaped.
  std::string Render(std::span<const PageData> blocks) const;

 private:
  std::string head_;
  std::string tail_;
};

}  // namespace tz4
