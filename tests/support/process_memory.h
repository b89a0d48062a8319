#pragma once

#include <cstdint>

namespace kestrino::testing {

// A field of /proc/self/status in KiB, such as "VmRSS:" (resident now) or "VmHWM:" (resident at
// the peak); throws when the field is missing.
std::uint64_t status_kib(const char* field);

// Lowers the peak of resident memory to what is resident now, so that VmHWM tells the peak of
// what runs after.
void reset_memory_peak();

}  // namespace kestrino::testing
