/*
 * Reads memory figures from the process's own status file and lowers its recorded peak of resident
 * memory.
 */
#include "support/process_memory.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kestrino::testing {

std::uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches only at the start of a line; strtoull stops at the " kB" unit, so "VmRSS:   1234 kB"
    // gives 1234.
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  throw std::runtime_error(std::string("no ") + field + " in /proc/self/status");
}

void reset_memory_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace kestrino::testing
