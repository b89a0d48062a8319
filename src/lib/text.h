#pragma once

#include <string>
#include <string_view>

namespace kestrino {

// Bytes as text: every sequence that is not valid UTF-8 becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The full Unicode lower-case mapping (context-sensitive: a final capital sigma becomes 'ς').
std::string unicode_lower(std::string_view utf8);

}  // namespace kestrino
