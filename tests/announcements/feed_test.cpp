/*
 * Tests the announcement feed reader and writer. read_announcement_feed pulls JSON from a
 * ByteSource, and write_announcement_feed prints the canonical object form. Every text is read
 * three times through PieceSource (whole, byte by byte and in 7-byte pieces), and the three
 * outcomes must match, so parsing never depends on where the body is cut. The cases cover the
 * object and array forms, both key spellings, defaults, exact error messages with line and column,
 * skipping of unknown members however deep or long, a failing source, and the writer's escaping.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "announcements/announcements.h"

namespace kestrino {
namespace {

// Hands out a text in pieces of a fixed size, then an optional failure instead of the end.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::string_view text, std::size_t piece, std::optional<Error> failure = std::nullopt)
      : text_(text), piece_(piece), failure_(std::move(failure)) {}
  Result<std::string_view> read_some() override {
    // With a failure set, running out of text returns that error in place of the empty view that
    // otherwise marks the end.
    if (text_.empty() && failure_) return *failure_;
    // substr clamps to what is left, so the last piece may be shorter: 10 bytes in pieces of 7
    // give 7, then 3, then an empty view.
    std::string_view next = text_.substr(0, piece_);
    text_.remove_prefix(next.size());
    return next;
  }

 private:
  std::string_view text_;
  std::size_t piece_;
  std::optional<Error> failure_;
};

// The canonical text of the feed read, or the error message. The reading must not depend on how
// the body is cut into pieces, so each text is read whole, byte by byte and in odd pieces.
std::string read_then_write(std::string_view text) {
  std::vector<std::string> outcomes;
  // The max with 1 keeps the piece size nonzero for the empty input; for the text {} the three
  // sizes are 2, 1 and 7.
  for (std::size_t piece : {std::max<std::size_t>(text.size(), 1), std::size_t{1}, std::size_t{7}}) {
    PieceSource source(text, piece);
    auto feed = read_announcement_feed(source);
    // A failed read becomes text with an error prefix, so successes and failures compare as plain
    // strings.
    outcomes.push_back(feed ? write_announcement_feed(*feed) : "error: " + feed.error().message);
  }
  EXPECT_EQ(outcomes[1], outcomes[0]) << text;
  EXPECT_EQ(outcomes[2], outcomes[0]) << text;
  return outcomes[0];
}

// The canonical text of a feed with nothing in it: the writer emits every key and uses null for
// absent numbers.
constexpr const char* kEmptyFeed = R"({"announcements":[],"serverTime":null,"minIntervalSeconds":null})";

// Builds the expected canonical feed text, with null by default for the server time and interval,
// in the writer's key order.
std::string feed_of(const std::string& announcements, const std::string& server_time = "null",
                    const std::string& interval = "null") {
  return R"({"announcements":[)" + announcements + R"(],"serverTime":)" + server_time +
         R"(,"minIntervalSeconds":)" + interval + "}";
}

// Builds one announcement in the writer's field order. The defaults are what the reader fills in
// for absent members: empty texts, priority 0 and null times.
std::string announcement(const std::string& id, const std::string& title = "", const std::string& published = "null",
                         const std::string& expires = "null", const std::string& priority = "0") {
  return R"({"id":)" + id + R"(,"title":")" + title + R"(","body":"","level":"","priority":)" + priority +
         R"(,"publishedAt":)" + published + R"(,"expiresAt":)" + expires + "}";
}

struct Case {
  std::string input;
  std::string expected;
};

// Each input is read and written back. The expected texts show the defaults, the snake_case keys
// mapped to camelCase, and the array form read by position. An announcement reads as id, title,
// body, level, priority, publishedAt, expiresAt, and the feed as announcements, serverTime,
// minIntervalSeconds; for example, [[[1,"a","b","c",4,null,9]],null,5] gives priority 4 and
// interval 5.
TEST(AnnouncementFeed, BothFormsBothKeyStylesAndDefaultsRead) {
  // Whitespace around the value is allowed, an empty object reads as announcement id 0, the two
  // forms may mix in one list, unknown members of any shape are skipped, ids span all of int64,
  // and -0 is written as 0.
  const std::vector<Case> cases = {
      {"{}", kEmptyFeed},
      {"[]", kEmptyFeed},
      {" \t\r\n{} \r\n\t", kEmptyFeed},
      {R"({"announcements":[{}]})", feed_of(announcement("0"))},
      {R"({"announcements":[{"id":3,"title":"Hi","body":"B","level":"warn","priority":-2,"publishedAt":10,)"
       R"("expiresAt":20}],"serverTime":30,"minIntervalSeconds":600})",
       feed_of(R"({"id":3,"title":"Hi","body":"B","level":"warn","priority":-2,"publishedAt":10,"expiresAt":20})",
               "30", "600")},
      {R"({"server_time":1,"min_interval_seconds":2,"announcements":[{"published_at":5,"expires_at":6,"id":1}]})",
       feed_of(announcement("1", "", "5", "6"), "1", "2")},
      {R"([[[7,"T"]],100])", feed_of(announcement("7", "T"), "100")},
      {R"([[[1,"a","b","c",4,null,9]],null,5])",
       feed_of(R"({"id":1,"title":"a","body":"b","level":"c","priority":4,"publishedAt":null,"expiresAt":9})", "null",
               "5")},
      {R"([[{"id":1},[2]]])", feed_of(announcement("1") + "," + announcement("2"))},
      {R"({"announcements":[{"publishedAt":null,"expiresAt":null}],"serverTime":null})", feed_of(announcement("0"))},
      // Keys differing in letter case are unknown members and are skipped.
      {R"({"announcements":[{"PublishedAt":5,"ID":3,"Title":"x"}],"ServerTime":1})", feed_of(announcement("0"))},
      {R"({"x":{"a":[1,{"b":null}],"c":"d"},"announcements":[{"extra":[[[]]],"id":2,"e":{}}],"y":-1.5e3,"x":true})",
       feed_of(announcement("2"))},
      {R"({"announcements":[{"id":9223372036854775807},{"id":-9223372036854775808},{"id":-0}]})",
       feed_of(announcement("9223372036854775807") + "," + announcement("-9223372036854775808") + "," +
               announcement("0"))},
      // The server's order stands whatever the priorities and times say.
      {R"({"announcements":[{"id":1,"priority":1,"expiresAt":1},{"id":2,"priority":9,"expiresAt":-5}]})",
       feed_of(announcement("1", "", "null", "1", "1") + "," + announcement("2", "", "null", "-5", "9"))},
      {R"({"announcements":[{"title":"a\"b\\c\/d\b\f\n\r\t\u00e9\u4e2D\ud83d\ude00\u0000"}]})",
       feed_of(announcement("0", R"(a\"b\\c/d\b\f\n\r\té中😀\u0000)"))},
  };
  for (const auto& c : cases) EXPECT_EQ(read_then_write(c.input), c.expected) << c.input;
}

TEST(AnnouncementFeed, ProblemsAreRefusedWithTheirPlace) {
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {"null", "invalid type: null, expected struct AnnouncementFeed at line 1 column 1"},
      {" 12", "invalid type: integer `12`, expected struct AnnouncementFeed at line 1 column 2"},
      {R"("x")", R"(invalid type: string "x", expected struct AnnouncementFeed at line 1 column 1)"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"[[],null,null,1]", "invalid length: more than 3 elements for struct AnnouncementFeed at line 1 column 15"},
      {R"([[[1,"","","",0,null,null,9]]])",
       "invalid length: more than 7 elements for struct Announcement at line 1 column 27"},
      {R"({"announcements":null})", "invalid type: null, expected a sequence at line 1 column 18"},
      {R"({"announcements":{}})", "invalid type: map, expected a sequence at line 1 column 18"},
      {R"({"announcements":[null]})", "invalid type: null, expected struct Announcement at line 1 column 19"},
      {R"({"announcements":["a"]})", R"(invalid type: string "a", expected struct Announcement at line 1 column 19)"},
      {R"({"announcements":[{"title":null}]})", "invalid type: null, expected a string at line 1 column 28"},
      {R"({"announcements":[{"level":5}]})", "invalid type: integer `5`, expected a string at line 1 column 28"},
      {R"([[["id"]]])", R"(invalid type: string "id", expected i64 at line 1 column 4)"},
      // Duplicates through either spelling, in either order, even after a null.
      {R"({"announcements":[{"expiresAt":1,"expires_at":2}]})", "duplicate field `expiresAt` at line 1 column 34"},
      {R"({"announcements":[{"expires_at":1,"expiresAt":2}]})", "duplicate field `expiresAt` at line 1 column 35"},
      {R"({"announcements":[{"publishedAt":null,"published_at":1}]})",
       "duplicate field `publishedAt` at line 1 column 39"},
      {R"({"announcements":[{"id":1,"id":1}]})", "duplicate field `id` at line 1 column 27"},
      {R"({"announcements":[],"announcements":[]})", "duplicate field `announcements` at line 1 column 21"},
      {R"({"serverTime":1,"server_time":2})", "duplicate field `serverTime` at line 1 column 17"},
      {R"({"min_interval_seconds":null,"minIntervalSeconds":null})",
       "duplicate field `minIntervalSeconds` at line 1 column 30"},
      // Integers: no fraction, no exponent, within 64 bits, nothing else.
      {R"({"announcements":[{"id":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
      {R"({"announcements":[{"id":-9223372036854775809}]})",
       "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 25"},
      {R"({"announcements":[{"id":1.0}]})", "invalid type: floating point `1.0`, expected i64 at line 1 column 25"},
      {R"({"announcements":[{"priority":1e3}]})",
       "invalid type: floating point `1e3`, expected i64 at line 1 column 31"},
      {R"({"announcements":[{"id":"1"}]})", R"(invalid type: string "1", expected i64 at line 1 column 25)"},
      {R"({"announcements":[{"id":true}]})", "invalid type: boolean `true`, expected i64 at line 1 column 25"},
      {R"({"announcements":[{"id":null}]})", "invalid type: null, expected i64 at line 1 column 25"},
      {R"({"announcements":[{"id":[]}]})", "invalid type: sequence, expected i64 at line 1 column 25"},
      {R"({"announcements":[{"publishedAt":{}}]})", "invalid type: map, expected i64 at line 1 column 34"},
      {R"({"serverTime":"5"})", R"(invalid type: string "5", expected i64 at line 1 column 15)"},
      {R"({"minIntervalSeconds":false})", "invalid type: boolean `false`, expected i64 at line 1 column 23"},
      {"{\n  \"announcements\": [\n    {\"id\": \"7\"}\n  ]\n}",
       R"(invalid type: string "7", expected i64 at line 3 column 12)"},
      // Malformed JSON, inside unknown members too.
      {R"({"a":})", "expected value at line 1 column 6"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"([[],])", "trailing comma at line 1 column 5"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"x":[1,2}})", "expected `,` or `]` at line 1 column 10"},
      {R"({"x":{"y":[{"z":1,}]}})", "trailing comma at line 1 column 19"},
      {R"({"announcements":[{})", "EOF while parsing a list at line 1 column 21"},
      {R"({"announcements":[)", "EOF while parsing a value at line 1 column 19"},
      {R"({"x":{"y":1)", "EOF while parsing an object at line 1 column 12"},
      {R"({"a":tru})", "expected ident at line 1 column 9"},
      {R"({"a":nul)", "EOF while parsing a value at line 1 column 9"},
      {R"({"a":01})", "invalid number at line 1 column 7"},
      {R"({"a":-})", "invalid number at line 1 column 7"},
      {R"({"a":1.})", "invalid number at line 1 column 8"},
      {R"({"a":1e+})", "invalid number at line 1 column 9"},
      {R"({"a":+1})", "expected value at line 1 column 6"},
      {R"({"a":"\x"})", "invalid escape at line 1 column 8"},
      {R"({"a":"\u12G4"})", "invalid escape at line 1 column 11"},
      {"{\"a\":\"line\nbreak\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {R"({"a":"open)", "EOF while parsing a string at line 1 column 11"},
      // Text that cannot become valid UTF-8 is refused wherever it stands.
      {"{\"announcements\":[{\"title\":\"ok\xff\"}]}", "invalid UTF-8 in string at line 1 column 28"},
      {"{\"announcements\":[{\"body\":\"\xc0\xaf\"}]}", "invalid UTF-8 in string at line 1 column 27"},
      {"{\"announcements\":[{\"level\":\"\xed\xa0\x80\"}]}", "invalid UTF-8 in string at line 1 column 28"},
      {"{\"announcements\":[{\"title\":\"\xe4\xb8\"}]}", "invalid UTF-8 in string at line 1 column 28"},
      {"{\"\xff\":1}", "invalid UTF-8 in string at line 1 column 2"},
      {"{\"x\":[\"\xf5\x80\x80\x80\"]}", "invalid UTF-8 in string at line 1 column 7"},
      {R"({"announcements":[{"title":"\ud800"}]})", "lone surrogate in hex escape at line 1 column 29"},
      {R"({"announcements":[{"title":"a\udc00b"}]})", "lone surrogate in hex escape at line 1 column 30"},
      {R"({"announcements":[{"title":"\ud800\u0041"}]})", "lone surrogate in hex escape at line 1 column 29"},
      {R"({"announcements":[{"title":"\ud800\ud800"}]})", "lone surrogate in hex escape at line 1 column 29"},
      {R"({"x":"\udfff"})", "lone surrogate in hex escape at line 1 column 7"},
  };
  // Each case must fail the same way under all three piece sizes, with the prefix that
  // read_then_write adds.
  for (const auto& c : cases) EXPECT_EQ(read_then_write(c.input), "error: " + c.expected) << c.input;
}

// The reader must skip 200000 levels of nested arrays in an unknown member and still read the
// serverTime after them.
TEST(AnnouncementFeed, DeepNestingInAnUnknownMemberIsSkipped) {
  constexpr std::size_t kDepth = 200000;
  std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string text = R"({"deep":)" + nested + R"(,"serverTime":4})";
  // 4096-byte pieces spread the nesting over many reads.
  PieceSource source(text, 4096);
  auto feed = read_announcement_feed(source);
  ASSERT_TRUE(feed.ok()) << feed.error().message;
  EXPECT_EQ(feed->server_time, 4);
}

TEST(AnnouncementFeed, LongTextsInUnknownMembersAreCheckedAsKnownOnesAre) {
  // Skipped text is checked in pieces and dropped; the pieces must not change what is refused,
  // wherever a character or a fault falls against a piece's end (every 4096 bytes).
  const std::string a4093(4093, 'a');
  struct TextCase {
    std::string name;
    std::string text;  // between the quotation marks
    bool valid;
  };
  // The prefix lengths put the interesting bytes at the 4096 boundary of the text. For the
  // two-byte case, 4093 + 2 letters put the lead byte 0xC3 at offset 4095 and its continuation at
  // 4096; for the surrogate, 8190 letters put its three bytes across 8192.
  const std::vector<TextCase> texts = {
      {"plain", std::string(10000, 'a'), true},
      {"two-byte character across the end", a4093 + "aa\xC3\xA9" + std::string(5000, 'b'), true},
      {"four-byte character across the end", a4093 + "\xF0\x9F\x98\x80" + std::string(5000, 'b'), true},
      {"escapes", [] { std::string t; for (int i = 0; i < 3000; ++i) t += "\\u00e9\\ud83d\\ude00"; return t; }(), true},
      {"fault early", "aa\xFF" + std::string(9000, 'a'), false},
      {"lone continuation after the end", a4093 + "aaa\x80" + "bbb", false},
      {"lead byte then an escape", a4093 + "aa\xC3\\u0041" + std::string(100, 'b'), false},
      {"five continuation bytes", a4093 + "\xF0\x9F\x98\x80\x80\x80" + "bbb", false},
      {"surrogate", std::string(8190, 'a') + "\xED\xA0\x80" + "bb", false},
      {"character cut at the close", std::string(5000, 'a') + "\xE4\xB8", false},
  };
  for (const auto& t : texts) {
    // The text as the member's value, as a key inside it, and as an element inside it.
    for (std::string form : {"\"{}\"", "{\"{}\":1}", "[0,\"{}\"]"}) {
      // direct marks the form where the text is the member's value itself; only then can it be
      // compared with a kept level member, since level must be a string.
      const bool direct = form == "\"{}\"";
      // The single {} placeholder is replaced by the text, so [0,"{}"] becomes [0,"aaa..."].
      std::string value = form.replace(form.find("{}"), 2, t.text);
      // "lever" is unknown and skipped; "level" is read and kept, at the same place.
      std::string skipped = read_then_write(R"({"announcements":[{"lever":)" + value + "}]}");
      if (direct) {
        std::string kept = read_then_write(R"({"announcements":[{"level":)" + value + "}]}");
        EXPECT_EQ(!kept.starts_with("error: "), t.valid) << t.name << ": " << kept.substr(0, 200);
        if (!t.valid) {
          // For a faulty text, skipping and keeping must report the same message at the same
          // column.
          EXPECT_EQ(skipped, kept) << t.name;
        }
      }
      if (t.valid) {
        // A valid skipped text leaves the announcement with all defaults.
        EXPECT_EQ(skipped, feed_of(announcement("0"))) << t.name << " in " << form;
      } else {
        // Only the message is fixed here, because the column depends on the form.
        EXPECT_TRUE(skipped.starts_with("error: invalid UTF-8 in string at line 1 column ")) << t.name << " in " << form;
      }
    }
  }
  // A fault in a text that never closes is reported as the missing end, as for a kept text.
  std::string open_text = R"({"lever":")" + std::string(5000, 'a') + "\xFF" + std::string(5000, 'a');
  // The quote is column 10 and the 10001 text bytes fill columns 11 to 10011, so the end of input
  // at column 10012 is reported rather than the 0xFF inside.
  EXPECT_EQ(read_then_write(open_text), "error: EOF while parsing a string at line 1 column 10012");
  // A 10000-digit number in an unknown member is skipped too, though it would not fit int64 if
  // read; feed_of with an empty list gives no announcements.
  EXPECT_EQ(read_then_write(R"({"lever":)" + std::string(10000, '1') + R"(,"serverTime":2})"), feed_of("", "2"));
}

TEST(AnnouncementFeed, FailureOfTheBodyEndsReadingWithThatFailure) {
  // The body is cut after a complete element, so the source's failure, not a parse error, is what
  // reading returns.
  PieceSource source(R"({"announcements":[{"id":1},)", 5, Error{"connection reset by peer"});
  auto feed = read_announcement_feed(source);
  ASSERT_FALSE(feed.ok());
  EXPECT_EQ(feed.error().message, "connection reset by peer");
}

TEST(AnnouncementFeed, WriterIsCanonical) {
  // A default feed has no announcements and null for both optional numbers.
  EXPECT_EQ(write_announcement_feed(AnnouncementFeed{}), kEmptyFeed);

  AnnouncementFeed feed;
  feed.announcements.push_back(Announcement{-7, "Line\nnext 中文 é", "q\"b\\s/\x01\x1f\x7f\b\f\r\t", "", 3, 0, {}});
  // Both int64 extremes are written in full, and an empty optional is written as null.
  feed.announcements.push_back(Announcement{std::numeric_limits<std::int64_t>::min(), "", "", "info",
                                            std::numeric_limits<std::int64_t>::max(), {}, -1});
  feed.server_time = 1700000000;
  EXPECT_EQ(write_announcement_feed(feed),
            R"({"announcements":[{"id":-7,"title":"Line\nnext 中文 é","body":"q\"b\\s/\u0001\u001f)"
            "\x7f"
            R"(\b\f\r\t","level":"","priority":3,"publishedAt":0,"expiresAt":null},)"
            R"({"id":-9223372036854775808,"title":"","body":"","level":"info","priority":9223372036854775807,)"
            R"("publishedAt":null,"expiresAt":-1}],"serverTime":1700000000,"minIntervalSeconds":null})");
}

}  // namespace
}  // namespace kestrino
