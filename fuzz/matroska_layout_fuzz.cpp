// Any bytes read as a Matroska file's layout give a layout or a reason: no element size, nesting or
// seek head may make the reader read outside the file, crash or hang.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame_times/matroska_layout.h"
#include "input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kestrino::fuzzing::input_path("layout.mkv");
  kestrino::fuzzing::write_input(path, data, size);
  kestrino::ReadingLimit limit({}, std::chrono::seconds(5));
  auto layout = kestrino::read_matroska_layout(path, limit);
  if (!layout) {
    if (layout.error().message.empty()) std::abort();
    return 0;
  }
  if (layout->clock_start && (!std::isfinite(*layout->clock_start) || *layout->clock_start < 0)) std::abort();
  return 0;
}
