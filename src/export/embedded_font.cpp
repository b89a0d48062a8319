#include "export/embedded_font.h"

// The font file is pulled in by the assembler, so the 5 MB of data never passes through the
// compiler as source text. KESTRINO_FONT_FILE is the file's path as a string literal.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    "kestrino_embedded_font_begin:\n"
    ".incbin \"" KESTRINO_FONT_FILE
    "\"\n"
    "kestrino_embedded_font_end:\n"
    ".previous\n");

extern "C" const char kestrino_embedded_font_begin[];
extern "C" const char kestrino_embedded_font_end[];

namespace kestrino {

std::string_view embedded_font_file() {
  return {kestrino_embedded_font_begin,
          static_cast<std::size_t>(kestrino_embedded_font_end - kestrino_embedded_font_begin)};
}

}  // namespace kestrino
