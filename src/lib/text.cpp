/*
 * Checks, repairs and lowercases UTF-8 with ICU's macros and case map. U8_NEXT gives a negative
 * code point for each ill-formed sequence. unicode_lower repairs its input first, so ICU only ever
 * sees valid text.
 */
#include "text.h"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace kestrino {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    // U8_NEXT has already moved i past the bad bytes, so each ill-formed stretch becomes one
    // U+FFFD, written as its three UTF-8 bytes.
    if (c < 0) out += "\xEF\xBF\xBD";
    else out.append(bytes.substr(start, i - start));
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string unicode_lower(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                           &ucasemap_close);
  std::string text = lossy_utf8(utf8);
  // Lowercasing can make text longer, so this is only a first guess at the size.
  std::string out(text.size() * 3 + 4, '\0');
  for (;;) {
    status = U_ZERO_ERROR;
    int32_t written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &status);
    // On overflow, written holds the length needed, so the buffer is resized to exactly that and
    // the call is repeated.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(written));
      continue;
    }
    // On any other failure the repaired text comes back unchanged, not lowercased.
    if (U_FAILURE(status)) return text;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
}

}  // namespace kestrino
