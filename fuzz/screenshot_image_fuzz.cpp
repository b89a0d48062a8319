// Any bytes stored as a screenshot either give no picture or a JPEG of a size that fits the page;
// no input may crash a decoder, overrun a buffer or take memory beyond the decoding limit.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "export/screenshot_image.h"

namespace {

// The stored file every input is written to, in a folder of its own that goes at exit.
const std::string& screenshot_path() {
  static const std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "kestrino-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    static const std::string kept = folder;
    std::atexit([] { std::filesystem::remove_all(kept); });
    return folder + "/screenshot";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = screenshot_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  auto jpeg = kestrino::prepare_screenshot_image(path);
  if (!jpeg) return 0;
  if (jpeg->width == 0 || jpeg->height == 0 || jpeg->width > 780 || jpeg->height > 969) std::abort();
  if (!jpeg->data.starts_with("\xff\xd8\xff")) std::abort();
  return 0;
}
