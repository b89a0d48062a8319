#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"

namespace kestrino {

struct MigrationReport {
  std::uint64_t marks = 0;
  std::uint64_t screenshots = 0;
  std::vector<std::string> errors;
};

Result<MigrationReport> migrate_local_data();
Json to_json(const MigrationReport& report);

}  // namespace kestrino
