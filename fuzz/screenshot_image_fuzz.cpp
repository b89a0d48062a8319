// Any bytes stored as a screenshot either give no picture or a JPEG of a size that fits the page;
// no input may crash a decoder, overrun a buffer or take memory beyond the decoding limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "export/screenshot_image.h"
#include "input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kestrino::fuzzing::input_path("screenshot");
  kestrino::fuzzing::write_input(path, data, size);
  auto jpeg = kestrino::prepare_screenshot_image(path);
  if (!jpeg) return 0;
  if (jpeg->width == 0 || jpeg->height == 0 || jpeg->width > 780 || jpeg->height > 969) std::abort();
  if (!jpeg->data.starts_with("\xff\xd8\xff")) std::abort();
  return 0;
}
