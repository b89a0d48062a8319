#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_call.h"
#include "base/error.h"
#include "storage/mark.h"
#include "storage/mark_document.h"  // write_marks_reply: the reply of load_marks

namespace kestrino {

// Reads the list of marks under `key` of a page call (argument errors as the other readers).
Result<std::vector<Mark>> read_marks_arg(const CommandCall& call, std::string_view command, std::string_view key);

Result<std::vector<Mark>> load_marks(const std::string& video_path);
Result<void> save_marks(const std::string& video_path, const std::vector<Mark>& marks);

// The 64 lower-case hex digits of SHA-256 over a 0xFF byte and the bytes of the canonical path (the
// path as given when it cannot be resolved). Names the notes document and the screenshot folder of
// a video. Paths that differ only in letter case name two files here, so the path is not
// lower-cased; the leading byte, which no text holds, keeps every key apart from every
// case-folded key.
std::string video_key(const std::string& video_path);
// The key under which earlier versions stored notes and screenshots: SHA-256 over the lower-cased
// canonical path. Videos whose paths differ only in letter case share it.
std::string case_folded_video_key(const std::string& video_path);
// The data directory's "marks/<video key>.json".
Result<std::filesystem::path> marks_file_path(const std::string& video_path);
// Milliseconds since 1970 (0 before it).
std::uint64_t unix_millis_now();

}  // namespace kestrino
