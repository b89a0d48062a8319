/*
 * Tests the JSON text form of mark documents. It covers number and string formatting, the pretty
 * document and compact reply writers, and round trips through the readers. It also covers the
 * object and positional-array forms the reader accepts, and the line-and-column messages it gives
 * for refused input. A last test checks the text depth pre-scan against the same check on parsed
 * values.
 */
#include "base/json_text.h"
#include "storage/mark_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrino {
namespace {

// Writes into a fresh string so each case's exact output can be compared.
std::string number_text(double value) {
  std::string out;
  append_json_number(out, value);
  return out;
}

// Same as number_text, for strings, including the surrounding quotes.
std::string string_text(std::string_view value) {
  std::string out;
  append_json_string(out, value);
  return out;
}

// Gives "<ok>" on success so an unexpected success still prints as a readable mismatch.
std::string error_of(const Result<MarkDocument>& result) { return result ? "<ok>" : result.error().message; }

TEST(StorageMarkDocument, NumbersUseTheShortestRoundTripForm) {
  struct Case {
    double value;
    std::string text;
  };
  // Integral values gain ".0" and -0.0 keeps its sign. Magnitudes down to 0.00001 stay decimal,
  // while 9.99e-6 and smaller switch to an exponent with no '+' or padding. Decimal form holds up
  // to 9999999999999998, and 1e16 becomes "1e+16". NaN and both infinities become null, since JSON
  // has no literal for them.
  std::vector<Case> cases = {
      {12, "12.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {-3.25, "-3.25"},
      {123456.789, "123456.789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {9.99e-6, "9.99e-6"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.234e33, "1.234e+33"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
}

TEST(StorageMarkDocument, StringsEscapeOnlyWhatJsonRequires) {
  struct Case {
    std::string value;
    std::string text;
  };
  std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\x0b", R"("\u000b")"},
      {"笔记 ✓ \xF0\x9F\x8E\xAC", "\"笔记 ✓ \xF0\x9F\x8E\xAC\""},
  };
  for (const auto& c : cases) EXPECT_EQ(string_text(c.value), c.text) << c.text;
}

// One mark lacks a screenshot and one has it. 12 and 1.5e-7 exercise the ".0" and exponent number
// forms inside a document.
const MarkDocument kDocument{1, "/videos/clip.mp4",
                             {Mark{"m1", 12, "00:00:12 #300", "first\nline", std::nullopt},
                              Mark{"m2", 1.5e-7, "00:00:00 #0", "", std::string("/data/shot.png")}}};

TEST(StorageMarkDocument, PrettyDocumentByteForByte) {
  // The order is version, videoPath, marks, and per mark id, timestamp, timecode, note, with
  // screenshot only when present. The indent is two spaces, there is no trailing newline, and an
  // empty marks list is written inline as [].
  EXPECT_EQ(write_mark_document(kDocument),
            "{\n"
            "  \"version\": 1,\n"
            "  \"videoPath\": \"/videos/clip.mp4\",\n"
            "  \"marks\": [\n"
            "    {\n"
            "      \"id\": \"m1\",\n"
            "      \"timestamp\": 12.0,\n"
            "      \"timecode\": \"00:00:12 #300\",\n"
            "      \"note\": \"first\\nline\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"m2\",\n"
            "      \"timestamp\": 1.5e-7,\n"
            "      \"timecode\": \"00:00:00 #0\",\n"
            "      \"note\": \"\",\n"
            "      \"screenshot\": \"/data/shot.png\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(write_mark_document(MarkDocument{1, "v", {}}), "{\n  \"version\": 1,\n  \"videoPath\": \"v\",\n  \"marks\": []\n}");
}

TEST(StorageMarkDocument, ReplyIsCompactWithTheSameOrderAndForms) {
  // The reply has no whitespace at all but the same member order and number forms. An empty list
  // gives "[]".
  EXPECT_EQ(write_marks_reply(kDocument.marks),
            R"([{"id":"m1","timestamp":12.0,"timecode":"00:00:12 #300","note":"first\nline"},)"
            R"({"id":"m2","timestamp":1.5e-7,"timecode":"00:00:00 #0","note":"","screenshot":"/data/shot.png"}])");
  EXPECT_EQ(write_marks_reply({}), "[]");
}

TEST(StorageMarkDocument, WrittenDocumentsReadBackUnchanged) {
  // Holds a control byte, quote, backslash, non-ASCII text, an empty id, -0.0, U+2028, DEL, and a
  // present-but-empty screenshot, which must read back as an empty string, not as absent.
  MarkDocument odd{1, " \x01\"\\ 路径", {Mark{"", -0.0, "\u2028", std::string("\x7f", 1), std::string()}}};
  for (const auto& document : {kDocument, odd, MarkDocument{1, "", {}}}) {
    // Each reader accepts exactly what its writer produced, for the pretty document and for the
    // compact reply.
    EXPECT_EQ(read_mark_document(write_mark_document(document)).value(), document);
    EXPECT_EQ(read_marks_text(write_marks_reply(document.marks)).value(), document.marks);
  }
}

TEST(StorageMarkDocument, AcceptedForms) {
  struct Case {
    std::string text;
    MarkDocument expected;
  };
  Mark plain{"a", 1, "t", "n", std::nullopt};
  // Whitespace around the value and any member order are accepted. version is a u32 from 0 to
  // 4294967295, and unknown members of any depth are skipped. A document may be [version,
  // videoPath, marks], and a mark a 4- or 5-element array whose null fifth means no screenshot. -0
  // reads as 0, surrogate-pair escapes decode, and 1e-400 underflows to 0.
  std::vector<Case> cases = {
      {R"({"version":1,"videoPath":"v","marks":[]})", {1, "v", {}}},
      {R"(  {"marks":[],"videoPath":"v","version":7} )" "\r\n\t", {7, "v", {}}},
      {R"({"version":0,"videoPath":"v","marks":[]})", {0, "v", {}}},
      {R"({"version":4294967295,"videoPath":"v","marks":[]})", {4294967295u, "v", {}}},
      {R"({"extra":{"deep":[1,{"x":null},"s",true,false,-1.5e3]},"version":1,"videoPath":"v","marks":[]})",
       {1, "v", {}}},
      {R"([1,"v",[["a",1,"t","n"]]])", {1, "v", {plain}}},
      {R"([1,"v",[["a",1,"t","n",null]]])", {1, "v", {plain}}},
      {R"([1,"v",[["a",1,"t","n","s"]]])", {1, "v", {Mark{"a", 1, "t", "n", std::string("s")}}}},
      {R"({"version":1,"videoPath":"v","marks":[{"note":"n","timecode":"t","timestamp":1,"id":"a","screenshot":null}]})",
       {1, "v", {plain}}},
      {R"({"version":1,"videoPath":"v","marks":[{"id":"a","timestamp":1,"timecode":"t","note":"n","other":[]}]})",
       {1, "v", {plain}}},
      {R"({"version":-0,"videoPath":"\u00e9\ud83c\udfac\/","marks":[]})", {0, "\u00e9\U0001F3AC/", {}}},
      {R"([1,"v",[["a",1e-400,"t","n"],["b",-2.5E+2,"t","n"]]])",
       {1, "v", {Mark{"a", 0, "t", "n", std::nullopt}, Mark{"b", -250, "t", "n", std::nullopt}}}},
  };
  for (const auto& c : cases) {
    auto document = read_mark_document(c.text);
    // Stops the case before dereferencing a failed result.
    ASSERT_TRUE(document) << c.text << " → " << document.error().message;
    EXPECT_EQ(*document, c.expected) << c.text;
  }
}

TEST(StorageMarkDocument, RefusedDocumentsNameTheFaultWithLineAndColumn) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Shared prefix for mark cases. Columns still count from the start of the whole text.
  const std::string head = R"({"version":1,"videoPath":"v","marks":)";
  // Columns are 1-based at the last character consumed when the fault is found, and empty input
  // reports column 0. For example, "{}" reports column 2, where missing fields are checked. A
  // leading UTF-8 BOM is refused. In the last case, the 5-character prefix plus 128 brackets
  // reaches column 133, where the depth limit stops parsing.
  std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"abc", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"version":1,"videoPath":"v"})", "missing field `marks` at line 1 column 29"},
      {R"({"version":1,"version":1,"videoPath":"v","marks":[]})", "duplicate field `version` at line 1 column 24"},
      {"{\n  \"version\": -1,\n  \"videoPath\": \"v\",\n  \"marks\": []\n}",
       "invalid value: integer `-1`, expected u32 at line 2 column 15"},
      {R"({"version":1.5,"videoPath":"v","marks":[]})", "invalid type: floating point `1.5`, expected u32 at line 1 column 12"},
      {R"({"version":"1","videoPath":"v","marks":[]})", "invalid type: string \"1\", expected u32 at line 1 column 12"},
      {R"({"version":4294967296,"videoPath":"v","marks":[]})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":1,"videoPath":null,"marks":[]})", "invalid type: null, expected a string at line 1 column 26"},
      {head + "null}", "invalid type: null, expected a sequence at line 1 column 38"},
      {head + "[]} x", "trailing characters at line 1 column 42"},
      {head + "[]},", "trailing characters at line 1 column 41"},
      {head + "[],}", "trailing comma at line 1 column 41"},
      {head + "[\"m\"]}", "invalid type: string \"m\", expected struct Mark at line 1 column 39"},
      {head + "[[\"a\",1,\"t\"]]}", "invalid length 3, expected struct Mark with 4 or 5 elements at line 1 column 49"},
      {head + "[[\"a\",1,\"t\",\"n\",null,0]]}",
       "invalid length 6, expected struct Mark with 4 or 5 elements at line 1 column 60"},
      {head + "[{\"id\":\"a\",\"id\":\"b\",\"timestamp\":1,\"timecode\":\"t\",\"note\":\"n\"}]}",
       "duplicate field `id` at line 1 column 54"},
      {head + "[{\"id\":\"a\",\"timestamp\":1,\"timecode\":\"t\"}]}", "missing field `note` at line 1 column 77"},
      {head + "[{\"id\":\"a\",\"timestamp\":\"1\",\"timecode\":\"t\",\"note\":\"n\"}]}",
       "invalid type: string \"1\", expected f64 at line 1 column 61"},
      {head + "[[\"a\",1e400,\"t\",\"n\"]]}", "number out of range at line 1 column 48"},
      {head + "[[\"a\",01,\"t\",\"n\"]]}", "expected `,` or `]` at line 1 column 45"},
      {head + "[[\"a\",1.,\"t\",\"n\"]]}", "invalid number at line 1 column 46"},
      {head + "[[\"a\",1,\"t\",5]]}", "invalid type: integer `5`, expected a string at line 1 column 50"},
      {head + "[[\"a\",1,\"t\",\"n\",7]]}", "invalid type: integer `7`, expected a string at line 1 column 54"},
      {R"([1,"v"])", "invalid length 2, expected struct MarkDocument with 3 elements at line 1 column 7"},
      {R"([1,"v",[],4])", "invalid length 4, expected struct MarkDocument with 3 elements at line 1 column 12"},
      {"[1,\"\xFF\",[]]", "invalid unicode code point at line 1 column 5"},
      {"[1,\"\xED\xA0\x80\",[]]", "invalid unicode code point at line 1 column 5"},
      {"[1,\"a\x01\",[]]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6"},
      {R"([1,"\ud800",[]])", "lone leading surrogate in hex escape at line 1 column 11"},
      {R"([1,"\udc00",[]])", "lone trailing surrogate in hex escape at line 1 column 10"},
      {R"([1,"\x",[]])", "invalid escape at line 1 column 6"},
      {R"([1,"v)", "EOF while parsing a string at line 1 column 5"},
      {R"({"version":1,"videoPath":"v","marks":[],"x":nul})", "expected ident at line 1 column 48"},
      {R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}", "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_mark_document(c.text)), c.message) << c.text;
}

TEST(StorageMarkDocument, MarksTextErrorsCarryNoPosition) {
  // read_marks_text gives the same wording as the document reader but without the position suffix.
  EXPECT_EQ(read_marks_text(R"([{"id":"a"}])").error().message, "missing field `timestamp`");
  EXPECT_EQ(read_marks_text("{}").error().message, "invalid type: map, expected a sequence");
}

// The depth pre-scan counts arrays and objects, not brackets inside strings, and needs no valid JSON.
TEST(JsonNesting, DepthIsFoundWithoutRecursion) {
  struct Case {
    std::string text;
    int limit;
    bool deeper;
  };
  // "[]" nests one deep, so it is deeper than limit 0 but not limit 1. Brackets inside strings,
  // even after an escaped quote, do not count. Sibling containers do not add up: "[[]][[]]" is 2
  // deep though it is not valid JSON. 200000 unclosed brackets are answered without recursion.
  std::vector<Case> cases = {
      {"1", 0, false},
      {"[]", 0, true},
      {"[]", 1, false},
      {R"({"a":[{"b":[]}]})", 4, false},
      {R"({"a":[{"b":[]}]})", 3, true},
      {R"(["[[[[", "\"[[["])", 1, false},
      {"[[]][[]]", 2, false},
      {std::string(200000, '['), 128, true},
      {std::string(128, '[') + std::string(128, ']'), 128, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_text_nests_deeper_than(c.text, c.limit), c.deeper) << c.text.substr(0, 40) << " " << c.limit;
    // Exceptions are off, so invalid texts come back discarded and are skipped. The valid ones
    // must get the same answer from the check on parsed values.
    auto parsed = Json::parse(c.text, nullptr, false);
    if (!parsed.is_discarded()) {
      EXPECT_EQ(json_nests_deeper_than(parsed, c.limit), c.deeper) << c.text.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace kestrino
