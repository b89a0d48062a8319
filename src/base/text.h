#pragma once

#include <string>
#include <string_view>

namespace kestrino {

// Bytes as text: every sequence that is not valid UTF-8 becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// `text` without Unicode White_Space at either end (ill-formed UTF-8 ends the trimming).
std::string_view trim_white_space(std::string_view text);
// Empty, or nothing but Unicode White_Space.
bool is_blank(std::string_view text);

// A failed system call for messages: the system's description, then " (os error N)".
std::string os_error_text(int error_number);

// The full Unicode lower-case mapping (context-sensitive: a final capital sigma becomes 'ς').
std::string unicode_lower(std::string_view utf8);

}  // namespace kestrino
