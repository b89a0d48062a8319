#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrino {

class PdfFont;
class PdfLayer;

// Cuts text into output lines by a count of characters (Unicode scalar values): every LF (or CR LF)
// ends a source line, and a source line is cut each time `max_chars` characters have gathered
// (0 acts as 1). An empty source line gives an empty output line; a final line break adds nothing.
// White space is kept as it is.
std::vector<std::string> wrap_by_chars(std::string_view text, unsigned max_chars);

// Appends one self-contained text object to `target`: BT, the font at `font_size_pt` (Tf), the
// absolute position in millimetres from the bottom-left corner (Td), the glyphs of `text` (Tj), ET.
// Characters the font has no glyph for are left out.
void place_text_line(PdfLayer& target, std::string_view text, float font_size_pt, float x_mm, float y_mm,
                     PdfFont& font);

}  // namespace kestrino
