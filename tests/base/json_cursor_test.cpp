/*
 * Tests JsonCursor, which walks JSON from a whole string or from a source that hands out pieces.
 * It reports each syntax fault with where reading stopped and where the faulting token began.
 * Every fault case runs on the whole text and again in small pieces, and both must agree. Two rule
 * sets differ in how they check UTF-8 and end numbers, and only kEachSequence sets a depth limit.
 */
#include "base/json_cursor.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrino {
namespace {

// Under these rules "01" reads as 0 followed by trailing characters, "1." ends the value early
// instead of being an invalid number, and at most three brackets may nest.
constexpr JsonRules kEachSequence{.utf8 = JsonRules::Utf8::EachSequence,
                                  .leading_zero_ends_number = true,
                                  .end_in_number_ends_value = true,
                                  .depth_limit = 3};
constexpr JsonRules kWholeString{.utf8 = JsonRules::Utf8::WholeString};

std::string describe(const JsonSyntaxError& error) {
  // The two positions differ when the whole-string rule finds a fault only at a string's end. For
  // the array holding "ab" plus a failing byte, kWholeString reports the token at the opening
  // quote, column 2, and the stop at column 7; kEachSequence reports column 5, where the byte
  // stands.
  return fmt::format("{} at {}:{}, token at {}:{}", json_problem_text(error.problem), error.at.line,
                     error.at.column, error.token.line, error.token.column);
}

// Checks one whole value and the end after it; answers "ok" or the fault.
std::string check(JsonCursor& cursor) {
  try {
    cursor.skip_value();
    cursor.finish();
    return "ok";
  } catch (const JsonSyntaxError& error) {
    return describe(error);
  }
}

// The same check with the text handed out `piece` bytes at a time.
std::string check_in_pieces(std::string_view text, std::size_t piece, const JsonRules& rules) {
  JsonCursor cursor(
      [&text, piece]() -> Result<std::string_view> {
        std::string_view next = text.substr(0, piece);
        text.remove_prefix(next.size());
        return next;
      },
      rules);
  return check(cursor);
}

struct Case {
  std::string_view text;
  const JsonRules& rules;
  std::string_view outcome;
};

TEST(JsonCursor, NamesEachFaultWithItsLineAndColumnHoweverTheTextArrives) {
  const Case cases[] = {
      {R"({"a": [1, -2.5e+3, true, null, "x\u00e9\ud83d\ude00"]})", kWholeString, "ok"},
      {"{\"a\":\n  [1,\n   tru]}", kWholeString, "expected ident at 3:7, token at 3:7"},
      {"[1,\n]", kWholeString, "trailing comma at 2:1, token at 2:1"},
      {"[1 2]", kWholeString, "expected `,` or `]` at 1:4, token at 1:4"},
      {"{\"a\" 1}", kWholeString, "expected `:` at 1:6, token at 1:6"},
      {"{1:2}", kWholeString, "key must be a string at 1:2, token at 1:2"},
      {"{\"a\":1", kWholeString, "EOF while parsing an object at 1:7, token at 1:7"},
      {"[1] x", kWholeString, "trailing characters at 1:5, token at 1:5"},
      {"\"a\nb\"", kWholeString, "control character (\\u0000-\\u001F) found while parsing a string at 1:3, token at 1:3"},
      {R"("\q")", kWholeString, "invalid escape at 1:3, token at 1:3"},
      // The rules on numbers.
      {"01", kWholeString, "invalid number at 1:2, token at 1:2"},
      {"01", kEachSequence, "trailing characters at 1:2, token at 1:2"},
      {"1.", kWholeString, "invalid number at 1:3, token at 1:3"},
      {"1.", kEachSequence, "EOF while parsing a value at 1:3, token at 1:3"},
      {"1e+x", kEachSequence, "invalid number at 1:4, token at 1:4"},
      // The rules on text: the whole string at its start, or each sequence where it stands.
      {"[\"ab\xC3\"]", kWholeString, "invalid UTF-8 in string at 1:7, token at 1:2"},
      {"[\"ab\xC3\"]", kEachSequence, "invalid UTF-8 in string at 1:5, token at 1:5"},
      {"\"\xED\xA0\x80\"", kEachSequence, "invalid UTF-8 in string at 1:2, token at 1:2"},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", kEachSequence, "ok"},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", kWholeString, "ok"},
      // Surrogate escapes: where reading stopped, and the escape that began the pair.
      {R"(" \udc00")", kWholeString, "lone trailing surrogate in hex escape at 1:8, token at 1:3"},
      {R"(" \ud800x")", kWholeString, "lone leading surrogate in hex escape at 1:9, token at 1:3"},
      {R"(" \ud800\n")", kWholeString, "lone leading surrogate in hex escape at 1:9, token at 1:3"},
      {R"(" \ud800\u0041")", kWholeString, "lone leading surrogate in hex escape at 1:15, token at 1:3"},
      // Nesting beyond the limit is refused at the bracket that opens one too many.
      {"[[[]]]", kEachSequence, "ok"},
      {"[[[[]]]]", kEachSequence, "recursion limit exceeded at 1:4, token at 1:4"},
      {"{\"a\":{\"b\":[{}]}}", kEachSequence, "recursion limit exceeded at 1:12, token at 1:12"},
  };
  // Pieces of 1, 2, 3 and 7 bytes split escapes, multi-byte sequences and numbers across source
  // calls, so reported positions must not depend on where a piece ends.
  for (const auto& c : cases) {
    JsonCursor whole(c.text, c.rules);
    EXPECT_EQ(check(whole), c.outcome) << c.text;
    for (std::size_t piece : {1, 2, 3, 7}) {
      EXPECT_EQ(check_in_pieces(c.text, piece, c.rules), c.outcome) << c.text << " in pieces of " << piece;
    }
  }
}

TEST(JsonCursor, ReadsValuesAsWrittenAndStringsDecoded) {
  JsonCursor cursor(R"(["a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", -0.5e-3, 12, null])", kWholeString);
  // enter opens the array; next_or_close answers true when a comma leads to another element and
  // false at the closing bracket.
  ASSERT_TRUE(cursor.enter(']'));
  EXPECT_EQ(cursor.read_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  ASSERT_TRUE(cursor.next_or_close(']'));
  // Skips the space after the comma before the scalar is read.
  cursor.skip_white_space();
  JsonScalar fraction = cursor.read_scalar();
  EXPECT_EQ(fraction.kind, JsonScalar::Kind::Float);
  // Scalars keep their source text, so this number is not normalized.
  EXPECT_EQ(fraction.text, "-0.5e-3");
  ASSERT_TRUE(cursor.next_or_close(']'));
  cursor.skip_white_space();
  JsonScalar integer = cursor.read_scalar();
  EXPECT_EQ(integer.kind, JsonScalar::Kind::Integer);
  EXPECT_EQ(integer.text, "12");
  ASSERT_TRUE(cursor.next_or_close(']'));
  cursor.skip_white_space();
  EXPECT_EQ(cursor.read_scalar().kind, JsonScalar::Kind::Null);
  EXPECT_FALSE(cursor.next_or_close(']'));
  cursor.finish();
}

TEST(JsonCursor, KnowsWhatStandsAtAPosition) {
  JsonCursor cursor("1\n", kEachSequence);
  EXPECT_EQ(cursor.position().next, JsonPosition::Next::Byte);
  cursor.bump();
  EXPECT_EQ(cursor.position().next, JsonPosition::Next::LineBreak);
  cursor.bump();
  JsonPosition end = cursor.position();
  EXPECT_EQ(end.next, JsonPosition::Next::End);
  EXPECT_EQ(end.line, 2u);
  EXPECT_EQ(end.column, 1u);
}

TEST(JsonCursor, AFailingSourceEndsTheReadingWithItsError) {
  // The source's Error reaches the caller unchanged from the first read that needs text.
  JsonCursor cursor([]() -> Result<std::string_view> { return Error{"connection reset"}; }, kWholeString);
  try {
    cursor.peek();
    FAIL() << "the source's failure was not passed on";
  } catch (const Error& error) {
    EXPECT_EQ(error.message, "connection reset");
  }
}

}  // namespace
}  // namespace kestrino
