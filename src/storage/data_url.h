#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrino {

// The bytes of a data URL: the text after its first ',' (the whole text without one), decoded as
// strict base64 (standard alphabet, '=' padding to a multiple of four, no white space, no stray
// bits). The error describes what is wrong with the base64.
Result<std::string> decode_data_url(std::string_view data_url);

// Standard base64 with padding, no line breaks.
std::string encode_base64(std::string_view bytes);

}  // namespace kestrino
