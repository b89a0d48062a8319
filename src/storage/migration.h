#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kestrino {

struct MigrationReport {
  std::uint64_t marks = 0;        // notes documents encrypted by this run
  std::uint64_t screenshots = 0;  // screenshot files encrypted by this run
  std::vector<std::string> errors;
};

// Encrypts every plaintext notes document and screenshot of the data directory in place and
// deletes temporary files of the screenshot tree once they are an hour old.
Result<MigrationReport> migrate_local_data();
// The reply as JSON text, members in the order marks, screenshots, errors.
std::string write_migration_report(const MigrationReport& report);

}  // namespace kestrino
