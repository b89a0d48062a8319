#pragma once

#include <string_view>

namespace kestrino {

// The TrueType collection of WenQuanYi Micro Hei, compiled into the executable.
std::string_view embedded_font_file();
// The face of the collection that the PDF export sets its text in ("WenQuanYi Micro Hei", Regular).
inline constexpr unsigned kEmbeddedFontFace = 0;

}  // namespace kestrino
