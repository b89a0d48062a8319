#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/paths.h"

namespace kestrino {

// The first argument after the program's own path that names an existing video file (by
// extension, case-insensitively) or an existing folder, unchanged.
std::optional<std::string> initial_video(const std::vector<std::string>& process_arguments);

// The extra player options of KESTRINO_MPV_OPTIONS: exactly one JSON object, else none. Read
// without a log line: the command logs what it answers, the start-up player reads quietly.
Json runtime_mpv_options();

bool file_exists(const std::string& path);

}  // namespace kestrino
