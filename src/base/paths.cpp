#include "paths.h"

#include <array>
#include <string_view>

#include "text.h"

namespace kestrino {

bool has_video_extension(const std::string& name) {
  static constexpr std::array<std::string_view, 5> kExtensions = {".mp4", ".mkv", ".mov", ".avi", ".webm"};
  std::string lower = unicode_lower(name);
  for (auto ext : kExtensions) {
    if (lower.size() >= ext.size() && std::string_view(lower).substr(lower.size() - ext.size()) == ext) return true;
  }
  return false;
}

}  // namespace kestrino
