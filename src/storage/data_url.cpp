#include "storage/data_url.h"

#include <fmt/format.h>
#include <sodium.h>

namespace kestrino {
namespace {

// The 6-bit value of a symbol of the standard alphabet, or -1. (libsodium's own decoder takes
// bytes from 0x80 up for symbols, so the text is decoded here.)
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict RFC 4648 base64: the standard alphabet, '=' padding to a multiple of four characters,
// no white space, and the unused low bits of the last symbol zero.
Result<std::string> decode_base64(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view symbols = text.substr(0, text.size() - padding);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    auto c = static_cast<unsigned char>(symbols[i]);
    if (symbol_value(c) < 0) return Error{fmt::format("invalid byte {}, offset {}", c, i)};
  }
  if (text.size() % 4 != 0) return Error{fmt::format("invalid length {}", text.size())};

  std::string bytes;
  bytes.reserve(symbols.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char symbol : symbols) {
    bits = (bits << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(symbol)));
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  if ((bits & ((1u << bit_count) - 1)) != 0) {
    std::size_t last = symbols.size() - 1;
    return Error{fmt::format("invalid last symbol {}, offset {}", static_cast<unsigned char>(symbols[last]), last)};
  }
  return bytes;
}

}  // namespace

Result<std::string> decode_data_url(std::string_view data_url) {
  std::size_t comma = data_url.find(',');
  return decode_base64(comma == std::string_view::npos ? data_url : data_url.substr(comma + 1));
}

std::string encode_base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

}  // namespace kestrino
