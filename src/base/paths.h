#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrino {

// Whether the name ends in one of the video extensions the player lists (case-insensitively).
bool has_video_extension(const std::string& name);

// A mark's id as part of a file name: every character other than an ASCII letter, digit or '-'
// becomes one '_'.
std::string safe_mark_id(std::string_view id);

// The text after the name's last '.', unless that '.' is the name's first character.
std::optional<std::string_view> extension_of(std::string_view name);

// Whether the path leads to a folder, following links; a path the system cannot describe is none.
bool is_folder(const std::string& path);

}  // namespace kestrino
