#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>

#include "announcements/announcements.h"
#include "lib/text.h"

namespace kestrino {
namespace {

constexpr std::string_view kDefaultBackendUrl = KESTRINO_DEFAULT_BACKEND_URL;

// Cuts Unicode White_Space from both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0;
  int32_t end = static_cast<int32_t>(text.size());
  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    if (!u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (!u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string backend_base_url() {
  std::string base(kDefaultBackendUrl);
  // An unusable value falls back to the default; only a blank one after trimming does too, so a
  // value of bare slashes still yields the empty base below.
  if (const char* value = std::getenv("KESTRINO_BACKEND_API_URL"); value != nullptr && is_valid_utf8(value)) {
    std::string_view trimmed = trim_white_space(value);
    if (!trimmed.empty()) base = trimmed;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace kestrino
