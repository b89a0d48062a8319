/*
 * Collects a PDF's indirect objects as text bodies and assembles the file, plus helpers for
 * numbers, strings and compressed streams. Object numbers are vector positions plus one, so
 * reserve followed later by set lets an object be referred to before its body exists. file writes
 * the objects in number order, records each one's byte offset and builds the cross-reference table
 * from those offsets.
 */
#include "export/pdf_objects.h"

#include <fmt/format.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <zlib.h>

namespace kestrino {

int PdfObjects::reserve() {
  bodies_.emplace_back();
  // The body just appended is at index size − 1, so its number equals the size.
  return static_cast<int>(bodies_.size());
}

// `number` must come from reserve or add; it is stored at index number − 1.
void PdfObjects::set(int number, std::string body) { bodies_[static_cast<std::size_t>(number - 1)] = std::move(body); }

int PdfObjects::add(std::string body) {
  int number = reserve();
  set(number, std::move(body));
  return number;
}

Result<int> PdfObjects::add_stream(std::string_view entries, std::string_view data) {
  auto packed = deflate(data);
  if (!packed) return packed.error();
  std::string body = fmt::format("<< {} /Filter /FlateDecode /Length {} >>\nstream\n", entries, packed->size());
  body += *packed;
  body += "\nendstream";
  return add(std::move(body));
}

std::string PdfObjects::file(int catalog, int info) const {
  // The second line is a comment of bytes above 127, marking the file as binary.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  offsets.reserve(bodies_.size());
  for (std::size_t i = 0; i < bodies_.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n", i + 1);
    out += bodies_[i];
    out += "\nendobj\n";
  }
  std::size_t xref = out.size();
  // Entry 0 is the required free head of the list; each object follows with its offset as ten
  // zero-padded digits, and /Size counts entry 0 too.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", bodies_.size() + 1);
  for (std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root {} 0 R /Info {} 0 R >>\nstartxref\n{}\n%%EOF\n", bodies_.size() + 1,
                     catalog, info, xref);
  return out;
}

Result<std::string> deflate(std::string_view data) {
  // The buffer starts at zlib's worst-case size and is cut to the compressed length afterwards.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  int status = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                         static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
  if (status != Z_OK) return Error{fmt::format("zlib compression failed ({})", status)};
  out.resize(size);
  return out;
}

std::string pdf_number(float value) {
  std::string text = fmt::format("{:.4f}", value);
  // Trailing zeros and then a bare point are dropped: 12.5 gives "12.5000" then "12.5", 3 gives
  // "3"; a tiny negative value rounds to "-0", written as "0".
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  return text;
}

std::string pdf_literal_string(std::string_view bytes) {
  std::string out = "(";
  for (char c : bytes) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out + ")";
}

std::string utf16be(std::string_view utf8) {
  std::string out;
  const auto* data = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) c = 0xFFFD;
    UChar units[2];
    int32_t count = 0;
    // Code points above U+FFFF become two surrogate units, four bytes in all; the rest take one
    // unit, two bytes.
    U16_APPEND_UNSAFE(units, count, c);
    for (int32_t k = 0; k < count; ++k) {
      out += static_cast<char>(units[k] >> 8);
      out += static_cast<char>(units[k] & 0xFF);
    }
  }
  return out;
}

std::string utf16be_text(std::string_view utf8) { return "\xFE\xFF" + utf16be(utf8); }

std::string hex_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out;
}

}  // namespace kestrino
