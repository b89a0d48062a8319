/*
 * Helpers for file names: a video-extension test, mark ids made fit for file names, extension
 * lookup and a folder test through `stat`.
 */
#include "paths.h"

#include <sys/stat.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "text.h"

namespace kestrino {

bool has_video_extension(const std::string& name) {
  static constexpr std::array<std::string_view, 5> kExtensions = {".mp4", ".mkv", ".mov", ".avi", ".webm"};
  // The whole name is lowercased so ".MKV" matches ".mkv".
  std::string lower = unicode_lower(name);
  for (auto ext : kExtensions) {
    if (lower.size() >= ext.size() && std::string_view(lower).substr(lower.size() - ext.size()) == ext) return true;
  }
  return false;
}

std::string safe_mark_id(std::string_view id) {
  std::string safe;
  const auto* data = reinterpret_cast<const std::uint8_t*>(id.data());
  auto length = static_cast<std::int32_t>(id.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // `U8_NEXT` decodes one code point and moves `i` past it; a malformed sequence yields a
    // negative value, which also becomes '_', so "é" gives a single '_'.
    U8_NEXT(data, i, length, c);
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    safe += kept ? static_cast<char>(c) : '_';
  }
  return safe;
}

std::optional<std::string_view> extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // ".bashrc" has no extension, "a.b.mp4" gives "mp4" and "name." gives an empty view.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_folder(const std::string& path) {
  struct stat info {};
  // `stat` follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace kestrino
