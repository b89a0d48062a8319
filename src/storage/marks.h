#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/command_call.h"
#include "lib/error.h"
#include "lib/json.h"
#include "storage/mark.h"

namespace kestrino {

// Reads the list of marks under `key` of a page call (argument errors as the other readers).
Result<std::vector<Mark>> read_marks_arg(const CommandCall& call, std::string_view command, std::string_view key);

Result<std::vector<Mark>> load_marks(const std::string& video_path);
Result<void> save_marks(const std::string& video_path, const std::vector<Mark>& marks);

// The reply form of a list of marks.
Json marks_to_json(const std::vector<Mark>& marks);

}  // namespace kestrino
