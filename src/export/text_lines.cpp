/*
 * Splits text into output lines and draws a line of text on a PDF layer. source_lines breaks the
 * text at each line feed. cut_line then cuts each of those lines into pieces of `max_chars` code
 * points, writing the replacement character for each malformed UTF-8 sequence. place_text_line
 * turns millimetres into points and shows the font's glyphs for the text.
 */
#include "export/text_lines.h"

#include <unicode/utf8.h>

#include "export/pdf_document.h"
#include "export/pdf_font.h"

namespace kestrino {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Splits at LF, dropping a CR just before it; a last line is kept only when it is not empty.
std::vector<std::string_view> source_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(feed + 1);
  }
  return lines;
}

void cut_line(std::string_view line, unsigned max_chars, std::vector<std::string>& out) {
  if (line.empty()) {
    out.emplace_back();
    return;
  }
  // U8_NEXT moves `i` past a malformed sequence and sets `c` negative, so that sequence counts as
  // one character.
  const auto* data = reinterpret_cast<const uint8_t*>(line.data());
  int32_t length = static_cast<int32_t>(line.size());
  std::string buffer;
  unsigned count = 0;
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0)
      buffer += kReplacementCharacter;
    else
      buffer.append(line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    // With `max_chars` 0, `++count` is already 1 >= 0, so each character ends a piece. For
    // example, "abcde" with 2 gives "ab", "cd", "e".
    if (++count >= max_chars) {
      out.push_back(std::move(buffer));
      buffer.clear();
      count = 0;
    }
  }
  // A line whose length is an exact multiple of `max_chars` leaves the buffer empty, so it adds no
  // empty piece.
  if (!buffer.empty()) out.push_back(std::move(buffer));
}

}  // namespace

std::vector<std::string> wrap_by_chars(std::string_view text, unsigned max_chars) {
  std::vector<std::string> out;
  for (std::string_view line : source_lines(text)) cut_line(line, max_chars, out);
  return out;
}

void place_text_line(PdfLayer& target, std::string_view text, float font_size_pt, float x_mm, float y_mm,
                     PdfFont& font) {
  // Positions are scaled by kPointsPerMm before they are passed to show_glyphs.
  target.show_glyphs(font, font_size_pt, x_mm * kPointsPerMm, y_mm * kPointsPerMm, font.glyphs_for(text));
}

}  // namespace kestrino
