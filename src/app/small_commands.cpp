#include "small_commands.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "base/json_text.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"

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

std::optional<std::string> initial_video(const std::vector<std::string>& process_arguments) {
  for (std::size_t i = 1; i < process_arguments.size(); ++i) {
    const std::string& argument = process_arguments[i];
    // The page takes paths as text: a name that is not UTF-8 could only reach it altered, and an
    // altered path opens nothing (or something else).
    if (!is_valid_utf8(argument)) {
      log::warn(log::kLib, "start-up argument skipped: the name is not valid UTF-8: {}", lossy_utf8(argument));
      continue;
    }
    Kind kind = kind_of(argument);
    if ((kind == Kind::File && has_video_extension(argument)) || kind == Kind::Folder) return argument;
  }
  return std::nullopt;
}

Json runtime_mpv_options() {
  Json options = Json::object();
  const char* raw = std::getenv("KESTRINO_MPV_OPTIONS");
  // A byte-order mark is not white space, so such a text is not a single JSON object.
  if (raw != nullptr && is_valid_utf8(raw) && std::string_view(raw).substr(0, 3) != "\xEF\xBB\xBF" &&
      !json_text_nests_deeper_than(raw, kJsonDepthLimit)) {
    Json parsed = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) options = std::move(parsed);
  }
  return options;
}

bool file_exists(const std::string& path) { return kind_of(path) == Kind::File; }

}  // namespace kestrino
