/*
 * Sorts paths by asking the system with stat, picks the launch video from the process arguments,
 * and reads extra libmpv options from an environment variable. initial_video returns the first
 * argument after the program's own path that is an existing folder or an existing file with one of
 * five video extensions. runtime_mpv_options gives an empty object unless the variable holds valid
 * UTF-8 with no leading byte-order mark that parses as a JSON object.
 */
#include "small_commands.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "text.h"

namespace kestrino {
namespace {

enum class Kind { Missing, File, Folder };

// Links are followed; a path the system cannot describe counts as missing.
Kind kind_of(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return Kind::Missing;
  return S_ISDIR(info.st_mode) ? Kind::Folder : Kind::File;
}

}  // namespace

// The extension is compared against the end of the lowercased name, so "CLIP.MKV" matches ".mkv".
bool has_video_extension(const std::string& name) {
  static constexpr std::array<std::string_view, 5> kExtensions = {".mp4", ".mkv", ".mov", ".avi", ".webm"};
  std::string lower = unicode_lower(name);
  for (auto ext : kExtensions) {
    if (lower.size() >= ext.size() && std::string_view(lower).substr(lower.size() - ext.size()) == ext) return true;
  }
  return false;
}

std::optional<std::string> initial_video(const std::vector<std::string>& process_arguments) {
  // Index 0 is skipped as the program's own path.
  for (std::size_t i = 1; i < process_arguments.size(); ++i) {
    const std::string& argument = process_arguments[i];
    Kind kind = kind_of(argument);
    if ((kind == Kind::File && has_video_extension(argument)) || kind == Kind::Folder) return argument;
  }
  return std::nullopt;
}

Json runtime_mpv_options() {
  Json options = Json::object();
  const char* raw = std::getenv("KESTRINO_MPV_OPTIONS");
  // A byte-order mark is not white space, so such a text is not a single JSON object.
  if (raw != nullptr && is_valid_utf8(raw) && std::string_view(raw).substr(0, 3) != "\xEF\xBB\xBF") {
    // With exceptions off, text that is not JSON parses to a discarded value, which is not an
    // object, so the options stay empty.
    Json parsed = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) options = std::move(parsed);
  }
  return options;
}

bool file_exists(const std::string& path) { return kind_of(path) == Kind::File; }

bool path_is_dir(const std::string& path) { return kind_of(path) == Kind::Folder; }

}  // namespace kestrino
