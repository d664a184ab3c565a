// The page as tz4-web sends it: its files by version and encoding, and the
// data written into it. That a browser draws the page from that data is
// tested in headless Chromium (web_page_test.sh).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "web/web_assets.h"
#include "web/web_page.h"

namespace tz4 {
namespace {

TEST(AcceptsGzipTest, ReadsTheCodingsAndTheirWeights) {
  const struct {
    std::string_view header;
    bool gzip;
  } cases[] = {
      {"", false},
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, GZIP;q=0.5", true},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"x-gzip", true},
      {"*", true},
      {"*;q=0", false},
      {"gzipped", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AcceptsGzip(c.header), c.gzip) << c.header;
}

const WebAsset kScript{"/app.js", "text/javascript; charset=utf-8", "plain", "packed",
                       "0123456789abcdef"};

TEST(AnswerAssetTest, SendsGzipToWhoTakesItAndKeepsOnlyTheNamedVersion) {
  AssetAnswer answer = AnswerAsset(kScript, "gzip, br", "", "0123456789abcdef");
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.gzip);
  EXPECT_EQ(answer.body, "packed");
  EXPECT_EQ(answer.etag, "\"0123456789abcdef-gzip\"");
  EXPECT_EQ(answer.cache_control, "public, max-age=31536000, immutable");

  answer = AnswerAsset(kScript, "br", "", "");
  EXPECT_FALSE(answer.gzip);
  EXPECT_EQ(answer.body, "plain");
  EXPECT_EQ(answer.etag, "\"0123456789abcdef\"");
  EXPECT_EQ(answer.cache_control, "no-cache");

  // A page from before an upgrade names an older version: today's file,
  // not to be kept under that name.
  EXPECT_EQ(AnswerAsset(kScript, "", "", "fedcba9876543210").cache_control, "no-cache");
}

TEST(AnswerAssetTest, AnswersNotModifiedOnlyForTheSameVersionAndEncoding) {
  const struct {
    std::string_view accept_encoding;
    std::string_view if_none_match;
    int status;
  } cases[] = {
      {"", "\"0123456789abcdef\"", 304},
      {"gzip", "\"0123456789abcdef-gzip\"", 304},
      {"gzip", "\"other\", \"0123456789abcdef-gzip\"", 304},
      {"gzip", "\"0123456789abcdef\"", 200},  // the plain copy, the gzip asked for
      {"", "\"0123456789abcdee\"", 200},
  };
  for (const auto& c : cases) {
    const AssetAnswer answer = AnswerAsset(kScript, c.accept_encoding, c.if_none_match, "");
    EXPECT_EQ(answer.status, c.status) << c.accept_encoding << " " << c.if_none_match;
    EXPECT_EQ(answer.body.empty(), c.status == 304);
  }
}

TEST(PageTemplateTest, VersionsTheFilesAndWritesTheDataWhereMarked) {
  const WebAsset files[] = {{"/", "text/html", "", "", "ffffffffffffffff"}, kScript};
  const PageTemplate page(
      "<script src=\"/app.js\" defer></script><a href=\"/app.json\">x</a>\n"
      "<!-- data -->\n</body>",
      files);
  const PageData blocks[] = {{"latest-data", R"({"n":1})"}, {"passes-data", "[]"}};
  EXPECT_EQ(page.Render(blocks),
            "<script src=\"/app.js?v=0123456789abcdef\" defer></script>"
            "<a href=\"/app.json\">x</a>\n"
            "<script type=\"application/json\" id=\"latest-data\">{\"n\":1}</script>\n"
            "<script type=\"application/json\" id=\"passes-data\">[]</script>\n"
            "\n</body>");
}

TEST(PageTemplateTest, NoTextInTheDataClosesItsElement) {
  const PageTemplate page("<!-- data -->", {});
  // A station name as a caller might forget to escape it: still a JSON
  // string with the same text, and no "</" in the page.
  const PageData blocks[] = {{"latest-data", R"(["</script><script>x()</script>"])"}};
  EXPECT_EQ(page.Render(blocks),
            "<script type=\"application/json\" id=\"latest-data\">"
            R"(["\u003c/script>\u003cscript>x()\u003c/script>"])"
            "</script>\n");
}

TEST(WebAssetsTest, EveryFileHasItsVersionAndAGzipCopy) {
  bool page = false;
  for (const WebAsset& asset : WebAssets()) {
    page = page || asset.path == "/";
    EXPECT_EQ(asset.version.size(), 16u) << asset.path;
    EXPECT_EQ(asset.version.find_first_not_of("0123456789abcdef"), std::string_view::npos);
    // gzip's magic number, and smaller than the file for all but tiny ones.
    ASSERT_GE(asset.gzip_body.size(), 2u) << asset.path;
    EXPECT_EQ(asset.gzip_body.substr(0, 2), "\x1f\x8b") << asset.path;
    if (asset.body.size() > 1000) {
      EXPECT_LT(asset.gzip_body.size(), asset.body.size()) << asset.path;
    }
  }
  EXPECT_TRUE(page);
}

}  // namespace
}  // namespace tz4
