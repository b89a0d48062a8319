/*
 * Checks export_title, which builds a title from the last meaningful component of a video path.
 * Also checks export_timestamp, which formats a time as local "YYYY-MM-DD HH:MM:SS" in the zone
 * that TZ names.
 */
#include "export/export_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "support/temp_dir.h"

namespace kestrino {
namespace {

TEST(MarkdownPdfTitle, LastComponentOfTheVideoPath) {
  struct Case {
    std::string path;
    std::string title;
  };
  // Trailing slashes and "." are skipped. An empty path, a root path, or one ending in ".." falls
  // back to a default title word. An invalid UTF-8 byte becomes U+FFFD.
  std::vector<Case> cases = {
      {"/videos/clip.mp4", "clip.mp4 笔记"},
      {"/videos/take 3.mov", "take 3.mov 笔记"},
      {"clip.mp4", "clip.mp4 笔记"},
      {"/videos/clip.mp4/", "clip.mp4 笔记"},
      {"/videos/clip.mp4/.", "clip.mp4 笔记"},
      {"/videos/./clip.mp4//", "clip.mp4 笔记"},
      {"/videos/视频.mkv", "视频.mkv 笔记"},
      {"", "视频 笔记"},
      {"/", "视频 笔记"},
      {"//", "视频 笔记"},
      {".", "视频 笔记"},
      {"..", "视频 笔记"},
      {"/videos/..", "视频 笔记"},
      {"/videos/../", "视频 笔记"},
      {"/videos/\xFFname", "\xEF\xBF\xBDname 笔记"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_title(c.path), c.title) << c.path;
}

TEST(MarkdownPdfTimestamp, LocalTimeInTheSystemZoneWithDaylightSaving) {
  struct Case {
    const char* zone;
    std::time_t when;
    const char* expected;
  };
  // The instant 1741338302 reads 09:05 in UTC, eight hours later in Shanghai and five hours
  // earlier in New York. The July case shows New York's four-hour offset under daylight saving.
  std::vector<Case> cases = {
      {"UTC", 1741338302, "2025-03-07 09:05:02"},
      {"Asia/Shanghai", 1741338302, "2025-03-07 17:05:02"},
      {"America/New_York", 1741338302, "2025-03-07 04:05:02"},  // standard time
      {"America/New_York", 1751886000, "2025-07-07 07:00:00"},  // daylight-saving time
      {"UTC", 0, "1970-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv zone("TZ", std::string(c.zone));
    // tzset makes the C library reread TZ after ScopedEnv has set it.
    tzset();
    auto text = export_timestamp(c.when);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.expected) << c.zone;
  }
  // Rereads TZ after the loop's ScopedEnv objects are gone, so the library's zone follows the
  // environment again.
  tzset();
}

TEST(MarkdownPdfTimestamp, NowHasTheFixedForm) {
  auto text = export_timestamp();
  ASSERT_TRUE(text);
  // Only the shape is checked, since the current time varies.
  EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << *text;
}

}  // namespace
}  // namespace kestrino
