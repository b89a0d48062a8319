/*
 * Tests how a request path becomes a key in the embedded asset table and how serve_asset answers,
 * including its fallback to index.html. Response bodies are compared with the fixture files on
 * disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/assets.h"
#include "base/log.h"

// Declared at global scope, outside the namespace; it returns the table whose files the page
// fixtures hold.
kestrino::AssetTable test_page_assets();

namespace kestrino {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KESTRINO_TEST_FIXTURES) + "/page/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Assets, KeysAreBuiltFromPathComponents) {
  struct Case {
    std::string request;
    std::string key;
  };
  // Empty and "/" both map to the index page. Repeated slashes and backslashes become single
  // separators. The query, fragment and trailing slash are dropped. Percent escapes decode unless
  // malformed, and dot segments stay as written.
  std::vector<Case> cases = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/assets/index.js", "/assets/index.js"},
      {"assets//index.js", "/assets/index.js"},
      {"assets\\index.js", "/assets/index.js"},
      {"/assets/index.js?v=1#top", "/assets/index.js"},
      {"/assets/", "/assets"},
      {"/a%20b.css", "/a b.css"},
      {"/bad%zz", "/bad%zz"},
      {"/./x/../y", "/./x/../y"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key(c.request), c.key) << c.request;
}

TEST(Assets, ServesTheEmbeddedFilesWithTheirTypes) {
  auto table = test_page_assets();
  struct Case {
    std::string request;
    std::string file;
    std::string type;
  };
  // An unknown route such as /some/route is answered with index.html as text/html.
  std::vector<Case> cases = {
      {"/", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"/assets/index-T3st.js", "assets/index-T3st.js", "text/javascript"},
      {"/assets/index-T3st.css", "assets/index-T3st.css", "text/css"},
      {"/some/route", "index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto response = serve_asset(table, c.request);
    EXPECT_EQ(response.body, fixture(c.file)) << c.request;
    EXPECT_EQ(response.content_type, c.type) << c.request;
  }
}

}  // namespace
}  // namespace kestrino

#include "support/temp_dir.h"

namespace kestrino {
namespace {

TEST(Assets, MissingPathLogsTheThreeFallbacksAtDebug) {
  // Debug level is needed to see the fallback lines; info is installed again before the checks, so
  // later tests do not get debug output.
  log::install(log::parse_filter("debug"), log::ColorChoice::Never);
  testing::CaptureStderr capture;
  serve_asset(test_page_assets(), "/player/42");
  std::string text = capture.finish();
  log::install(log::parse_filter("info"), log::ColorChoice::Never);
  // The logged key has no leading slash, and the lines name three fallbacks: the .html file, the
  // folder's index.html and the root index.html.
  EXPECT_NE(text.find("Asset `player/42` not found; fallback to player/42.html\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Asset `player/42` not found; fallback to player/42/index.html\n"), std::string::npos);
  EXPECT_NE(text.find("Asset `player/42` not found; fallback to index.html\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrino
