// The page and its files as tz4-web sends them. See web_page.h.
#include "web/web_page.h"

#include <algorithm>
#include <cctype>

namespace tz4 {
namespace {

// Where the data blocks go. The constructor cuts the page at its first occurrence; if the marker
// is absent, the whole page becomes `head_`, `tail_` stays empty and the blocks land at the very
// end.
constexpr std::string_view kDataMarker = "<!-- data -->";

// Strips only spaces and tabs, the optional whitespace around HTTP list items and parameters.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// ASCII case-insensitive comparison; words of different lengths never match.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether a weight ("q=0", "q=0.000") refuses the coding.
bool WeightIsZero(std::string_view parameters) {
  // Only the first "q=" parameter decides. For example, "q=0.000" gives "0.000", which has only
  // '0' and '.', so it refuses; "q=0.5" and an empty "q=" do not.
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view parameter = Trimmed(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? "" : parameters.substr(semicolon + 1);
    if (parameter.size() < 2 || !SameWord(parameter.substr(0, 2), "q=")) continue;
    const std::string_view weight = parameter.substr(2);
    return !weight.empty() && weight.find_first_not_of("0.") == std::string_view::npos;
  }
  return false;
}

// Built by appending: GCC 12 at -O3 warns, wrongly, of overlapping copies
// in `"\"" + std::string(...)`.
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  return quoted;
}

// Replaces `path` where it stands quoted in `html` by its versioned address.
void VersionAddress(std::string& html, std::string_view path, std::string_view version) {
  // For example, path "/app.js" and version "abc" turn "\"/app.js\"" into "\"/app.js?v=abc\"". The
  // quotes keep "/app.js" from matching inside a longer address.
  const std::string quoted = Quoted(path);
  std::string versioned(path);
  versioned.append("?v=").append(version);
  versioned = Quoted(versioned);
  // The search resumes after the inserted text, so a replacement is never scanned again.
  for (std::size_t at = html.find(quoted); at != std::string::npos;
       at = html.find(quoted, at + versioned.size())) {
    html.replace(at, quoted.size(), versioned);
  }
}

}  // namespace

// The first item naming gzip, x-gzip or * decides. "gzip;q=0, *" refuses, while "br, gzip" takes
// it.
bool AcceptsGzip(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    const std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? "" : accept_encoding.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    const std::string_view coding = Trimmed(item.substr(0, semicolon));
    if (!SameWord(coding, "gzip") && !SameWord(coding, "x-gzip") && coding != "*") continue;
    return semicolon == std::string_view::npos || !WeightIsZero(item.substr(semicolon + 1));
  }
  return false;
}

AssetAnswer AnswerAsset(const WebAsset& asset, std::string_view accept_encoding,
                        std::string_view if_none_match, std::string_view asked_version) {
  AssetAnswer answer;
  // gzip is chosen only when the asset has compressed bytes.
  answer.gzip = !asset.gzip_body.empty() && AcceptsGzip(accept_encoding);
  answer.body = answer.gzip ? asset.gzip_body : asset.body;
  std::string tag(asset.version);
  if (answer.gzip) tag += "-gzip";
  // With version "abc", a gzip answer is tagged "\"abc-gzip\"". A compressed copy is therefore
  // never confirmed for a request answered uncompressed.
  answer.etag = Quoted(tag);
  // An address with an older version (a page from before an upgrade) gets
  // today's file, which must not be kept under the old name.
  answer.cache_control =
      asked_version == asset.version ? "public, max-age=31536000, immutable" : "no-cache";
  // A substring search, so a header listing several tags still matches. The 304 keeps its headers
  // and drops the body.
  if (if_none_match.find(answer.etag) != std::string_view::npos) {
    answer.status = 304;
    answer.body = {};
  }
  return answer;
}

PageTemplate::PageTemplate(std::string_view html, std::span<const WebAsset> assets) {
  std::string page(html);
  for (const WebAsset& asset : assets) {
    // "/" is the page itself, which is not given a versioned address.
    if (asset.path != "/") VersionAddress(page, asset.path, asset.version);
  }
  const std::size_t marker = page.find(kDataMarker);
  head_ = page.substr(0, marker);
  if (marker != std::string::npos) tail_ = page.substr(marker + kDataMarker.size());
}

std::string PageTemplate::Render(std::span<const PageData> blocks) const {
  std::size_t size = head_.size() + tail_.size();
  for (const auto& [id, json] : blocks) size += id.size() + json.size() + 64;
  std::string page;
  page.reserve(size);
  page += head_;
  for (const auto& [id, json] : blocks) {
    page += "<script type=\"application/json\" id=\"";
    page += id;
    page += "\">";
    for (const char c : json) {
      if (c == '<') {
        page += "\\u003c";
      } else {
        page += c;
      }
    }
    page += "</script>\n";
  }
  page += tail_;
  return page;
}

}  // namespace tz4
