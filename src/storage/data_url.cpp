#include "storage/data_url.h"

#include <fmt/format.h>
#include <sodium.h>

namespace kestrino {
namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Why libsodium refused the text, for the message.
std::string describe_invalid_base64(std::string_view text) {
  std::size_t data_end = text.find_last_not_of('=') + 1;
  if (text.find_first_not_of('=') == std::string_view::npos) data_end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool padding_place = i >= data_end;
    if (!(padding_place ? text[i] == '=' : in_alphabet(text[i]))) {
      return fmt::format("invalid byte {}, offset {}", static_cast<unsigned char>(text[i]), i);
    }
  }
  if (text.size() % 4 != 0) return fmt::format("invalid length {}", text.size());
  if (text.size() - data_end > 2 || data_end % 4 == 1) return "invalid padding";
  return fmt::format("invalid last symbol {}, offset {}", static_cast<unsigned char>(text[data_end - 1]),
                     data_end - 1);
}

}  // namespace

Result<std::string> decode_data_url(std::string_view data_url) {
  std::size_t comma = data_url.find(',');
  std::string_view text = comma == std::string_view::npos ? data_url : data_url.substr(comma + 1);
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  int status = sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                                 text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  if (status != 0 || end != text.data() + text.size()) return Error{describe_invalid_base64(text)};
  bytes.resize(length);
  return bytes;
}

std::string encode_base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

}  // namespace kestrino
