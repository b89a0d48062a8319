/*
 * Checks the log filter parser against a table of filter strings. Each row asks whether one level
 * on one target is enabled. The later tests check that invalid directives produce warnings and are
 * skipped, that the text after a slash is kept as a message pattern, and how color choice words
 * map to ColorChoice.
 */
#include <gtest/gtest.h>

#include "base/log.h"

namespace kestrino::log {
namespace {

TEST(LogFilter, DirectivesDecidePerTarget) {
  struct Case {
    std::string filter_text;
    Level level;
    std::string target;
    bool enabled;
  };
  // The rows show these rules: an empty filter enables Error but not Warn, and a bare target name
  // enables every level for that target and its child paths. A target directive overrides the
  // default only for that prefix, level words match regardless of case, and spaces around
  // directives are trimmed.
  std::vector<Case> cases = {
      {"info", Level::Info, "kestrino_lib", true},
      {"info", Level::Debug, "kestrino_lib", false},
      {"", Level::Error, "kestrino_lib", true},
      {"", Level::Warn, "kestrino_lib", false},
      {"nonsense=loud", Level::Warn, "kestrino_lib", false},
      {"debug", Level::Debug, "anything", true},
      {"warn,kestrino_lib::storage=trace", Level::Trace, "kestrino_lib::storage", true},
      {"warn,kestrino_lib::storage=trace", Level::Info, "kestrino_lib", false},
      {"warn,kestrino_lib::storage=trace", Level::Warn, "kestrino_lib::files", true},
      {"kestrino_lib", Level::Trace, "kestrino_lib::files", true},
      {"kestrino_lib", Level::Error, "other", false},
      {"kestrino_lib=", Level::Trace, "kestrino_lib", true},
      {"off", Level::Error, "kestrino_lib", false},
      {"ERROR", Level::Error, "x", true},
      {" info , kestrino_lib=off ", Level::Error, "kestrino_lib", false},
      {"info/abc", Level::Info, "kestrino_lib", true},
  };
  for (const auto& c : cases) {
    // The streamed filter text and target name show which row failed.
    EXPECT_EQ(parse_filter(c.filter_text).enabled(c.level, c.target), c.enabled) << "'" << c.filter_text << "' " << c.target;
  }
}

TEST(LogFilter, InvalidDirectivesWarnAndAreIgnored) {
  auto filter = parse_filter("info,a=b=c,x=verbose");
  // Two of the three comma-separated directives are invalid, so two warnings come back in input
  // order. The valid "info" still sets the default that max_level reports.
  ASSERT_EQ(filter.warnings.size(), 2u);
  EXPECT_EQ(filter.warnings[0], "warning: invalid logging spec 'a=b=c', ignoring it");
  EXPECT_EQ(filter.warnings[1], "warning: invalid logging spec 'x=verbose', ignoring it");
  EXPECT_TRUE(filter.enabled(Level::Info, "x"));
  EXPECT_EQ(filter.max_level(), Level::Info);
}

TEST(LogFilter, MessagePatternIsKept) {
  auto filter = parse_filter("debug/^\\[frontend\\]");
  EXPECT_EQ(filter.message_pattern, "^\\[frontend\\]");
  // An unbalanced "[" as the pattern gives exactly one warning.
  EXPECT_TRUE(parse_filter("info/[").warnings.size() == 1);
}

TEST(LogStyle, Choices) {
  EXPECT_EQ(parse_color_choice("always"), ColorChoice::Always);
  EXPECT_EQ(parse_color_choice("never"), ColorChoice::Never);
  EXPECT_EQ(parse_color_choice("auto"), ColorChoice::Auto);
  // A null pointer counts as Auto, the same as the word "auto".
  EXPECT_EQ(parse_color_choice(nullptr), ColorChoice::Auto);
}

}  // namespace
}  // namespace kestrino::log
