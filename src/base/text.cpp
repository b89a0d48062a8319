/*
 * Helpers for UTF-8 text built on ICU: each walks the bytes with U8_NEXT or U8_PREV, which report
 * an ill-formed sequence as a negative code point, and decides from that and from u_isUWhiteSpace.
 * unicode_lower first repairs its input with lossy_utf8, so ICU's case mapping only ever sees
 * well-formed text. os_error_text formats errno values for messages.
 */
#include "text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cstring>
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
    // U8_NEXT moves i past one character, or past the ill-formed part it stopped at, so each bad
    // run becomes a single U+FFFD while good characters keep their original bytes. Example:
    // "a\xFFb" gives "a", U+FFFD, "b".
    U8_NEXT(data, i, length, c);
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
  // Lower-casing can lengthen text, so the buffer starts at three times the input; on overflow ICU
  // returns the length it needs, and the buffer is resized to that before the call is repeated.
  std::string out(text.size() * 3 + 4, '\0');
  for (;;) {
    status = U_ZERO_ERROR;
    int32_t written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(written));
      continue;
    }
    // Any other failure hands back the repaired but unlowered text instead of an error.
    if (U_FAILURE(status)) return text;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
}

std::string_view trim_white_space(std::string_view text) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(data, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    // U8_PREV moves previous back one character and never below start, so the backward scan cannot
    // cross what the forward scan kept.
    U8_PREV(data, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool is_blank(std::string_view text) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::string os_error_text(int error_number) {
  // strerrordesc_np is a glibc call that returns the untranslated description, or null for an
  // unknown number, which then gives e.g. "Unknown error 9999 (os error 9999)".
  const char* description = strerrordesc_np(error_number);
  if (description == nullptr) return fmt::format("Unknown error {} (os error {})", error_number, error_number);
  return fmt::format("{} (os error {})", description, error_number);
}

}  // namespace kestrino
