#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrino {

// The title both exports give their document: the video's file name, a space and "笔记". A path
// that names no file (empty, the root, or ending in "..") gives the name "视频".
std::string export_title(std::string_view video_path);

// The local date and time of `when` as "YYYY-MM-DD HH:MM:SS".
Result<std::string> export_timestamp(std::time_t when);
// The same for the present moment; each export takes it once.
Result<std::string> export_timestamp();

}  // namespace kestrino
