#pragma once

#include <nlohmann/json.hpp>

namespace kestrino {
using Json = nlohmann::json;
}
