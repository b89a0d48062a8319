#pragma once

#include <string>
#include <string_view>

namespace kestrino {

// JSON forms shared by the hand-written writers: the shortest round-trip number (12.0, 1e-6,
// 1e+16; null when not finite) and the string with only the escapes JSON requires.
void append_json_number(std::string& out, double value);
void append_json_string(std::string& out, std::string_view text);

}  // namespace kestrino
