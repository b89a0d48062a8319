#pragma once

#include <nlohmann/json.hpp>

namespace kestrino {
// Objects keep the order their members were written in, so replies read in the documented order.
using Json = nlohmann::ordered_json;
}
