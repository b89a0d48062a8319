#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace kestrino {

// How deep arrays and objects may nest in any JSON this program reads: every walk over a JSON
// value (writing it, copying it, reading it into records) recurses once per level, so deeper
// input is refused before any such walk.
inline constexpr int kJsonDepthLimit = 128;

// Whether arrays and objects nest more than `limit` levels deep, found without recursion. The
// text need not be valid JSON: brackets inside strings do not count.
bool json_text_nests_deeper_than(std::string_view text, int limit);
bool json_nests_deeper_than(const Json& value, int limit);

// JSON forms shared by the hand-written writers: the shortest round-trip number (12.0, 1e-6,
// 1e+16; null when not finite) and the string with only the escapes JSON requires.
void append_json_number(std::string& out, double value);
void append_json_string(std::string& out, std::string_view text);

}  // namespace kestrino
