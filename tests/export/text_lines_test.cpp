/*
 * Tests two export steps: splitting UTF-8 text into lines by a per-line character limit, and
 * writing one such line into a PDF layer's content stream with a font's glyph ids. wrap_by_chars
 * breaks on "\n" and "\r\n" but keeps a lone "\r" as text, counts code points rather than bytes,
 * and turns ill-formed bytes into U+FFFD. place_text_line emits one BT…ET text object per call,
 * and the expected stream depends on the glyph ids the embedded font returns.
 */
#include "export/text_lines.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "export/embedded_font.h"
#include "export/pdf_document.h"
#include "export/pdf_font.h"

namespace kestrino {
namespace {

using Lines = std::vector<std::string>;

// Gives an empty string when count is zero or negative.
std::string repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// A trailing line break adds no empty line ("A\n" gives one line, "\n\n" gives two empty ones),
// empty text gives no lines, and limit 0 acts like 1 so each character is its own line.
TEST(WrapByChars, LineBreaksAndCountsFollowTheRules) {
  struct Case {
    std::string text;
    unsigned limit;
    Lines expected;
  };
  const std::string a44 = repeat("a", 44);
  const std::string han44 = repeat("汉", 44);
  std::vector<Case> cases = {
      {"", 44, {}},
      {"\n", 44, {""}},
      {"\r\n", 44, {""}},
      {"\n\n", 44, {"", ""}},
      {"A\n", 44, {"A"}},
      {"A\n\nB", 44, {"A", "", "B"}},
      {"A\r\nB", 44, {"A", "B"}},
      {"A\rB", 44, {"A\rB"}},
      {"A\r", 44, {"A\r"}},
      {"\r", 44, {"\r"}},
      {a44, 44, {a44}},
      {a44 + "b", 44, {a44, "b"}},
      {a44 + a44, 44, {a44, a44}},
      {a44 + a44 + "b", 44, {a44, a44, "b"}},
      {han44, 44, {han44}},
      {han44 + "字", 44, {han44, "字"}},
      {"ab\xF0\x9F\x98\x80"
       "cd",
       3,
       {"ab\xF0\x9F\x98\x80", "cd"}},         // outside the BMP counts as one
      {"e\xCC\x81x", 2, {"e\xCC\x81", "x"}},  // a combining accent counts on its own
      {"e\xCC\x81", 1, {"e", "\xCC\x81"}},
      {"  two", 44, {"  two"}},
      {"   ", 2, {"  ", " "}},
      {"abc", 0, {"a", "b", "c"}},
      {"tab\there ", 44, {"tab\there "}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_by_chars(c.text, c.limit), c.expected) << ::testing::PrintToString(c.text) << " at " << c.limit;
  }
}

// The prefix "视频：" is three code points, so with limit 70 a 67-character path fills one line
// exactly and 68 spills one character; 137 gives 140 (two lines) and 138 gives 141 (three).
TEST(WrapByChars, VideoLinePrefixCountsTowardsTheLimit) {
  for (auto [path_length, lines] :
       std::vector<std::pair<int, std::size_t>>{{0, 1}, {67, 1}, {68, 2}, {137, 2}, {138, 3}}) {
    auto wrapped = wrap_by_chars("视频：" + repeat("p", path_length), 70);
    EXPECT_EQ(wrapped.size(), lines) << path_length;
  }
}

TEST(WrapByChars, IllFormedBytesBecomeOneReplacementCharacter) {
  EXPECT_EQ(wrap_by_chars("a\xFF"
                          "b",
                          2),
            (Lines{"a\xEF\xBF\xBD", "b"}));
}

TEST(PdfPlaceTextLine, OneTextObjectPerLineAtAnAbsolutePosition) {
  PdfDocument document("t", 210, 297, "Layer 1");
  auto font = document.add_font(embedded_font_file(), kEmbeddedFontFace);
  ASSERT_TRUE(font) << font.error().message;
  PdfLayer& layer = document.layer(0);
  place_text_line(layer, "A汉", 11, 15, 282, **font);
  place_text_line(layer, "", 9, 15, -3, **font);
  auto glyphs = (*font)->glyphs_for("A汉");
  ASSERT_EQ(glyphs.size(), 2u);
  // Millimetres become points at 72/25.4: 15 → 42.5197, 282 → 799.3702, and -3 → -8.5039. The y
  // value is used as given, not flipped against the page height or clipped, and an empty line
  // still writes an empty Tj.
  std::string expected =
      fmt::format("BT\n/F0 11 Tf\n42.5197 799.3702 Td\n<{:04X}{:04X}> Tj\nET\n", glyphs[0], glyphs[1]) +
      "BT\n/F0 9 Tf\n42.5197 -8.5039 Td\n<> Tj\nET\n";
  EXPECT_EQ(layer.content(), expected);
}

TEST(PdfPlaceTextLine, CharactersWithoutGlyphAreLeftOut) {
  PdfDocument document("t", 210, 297, "Layer 1");
  auto font = document.add_font(embedded_font_file(), kEmbeddedFontFace);
  ASSERT_TRUE(font);
  auto plain = (*font)->glyphs_for("ab");
  EXPECT_EQ((*font)->glyphs_for("a\tb\r"), plain);
  EXPECT_EQ((*font)->glyphs_for("\t\r").size(), 0u);
  // All ten code points, including the space, have glyphs, while tab and "\r" are dropped.
  EXPECT_EQ((*font)->glyphs_for("视频：导出时间 笔记").size(), 10u);
}

}  // namespace
}  // namespace kestrino
