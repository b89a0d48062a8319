#include <cstdlib>

#include "announcements/announcements.h"
#include "base/text.h"

namespace kestrino {
namespace {

constexpr std::string_view kDefaultBackendUrl = KESTRINO_DEFAULT_BACKEND_URL;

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
