// The data-URL decoder accepts only canonical base64: whatever it decodes encodes back to exactly
// the text after the first comma.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/data_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  auto bytes = kestrino::decode_data_url(url);
  if (!bytes) return 0;
  std::size_t comma = url.find(',');
  std::string_view payload = comma == std::string_view::npos ? url : url.substr(comma + 1);
  if (kestrino::encode_base64(*bytes) != payload) std::abort();
  return 0;
}
