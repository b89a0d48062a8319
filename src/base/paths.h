#pragma once

#include <string>

namespace kestrino {

// Whether the name ends in one of the video extensions the player lists (case-insensitively).
bool has_video_extension(const std::string& name);

}  // namespace kestrino
