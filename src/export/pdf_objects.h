#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kestrino {

// The indirect objects of a PDF file being written, numbered from 1 in the order they are reserved.
class PdfObjects {
 public:
  // A number for an object whose body is set later.
  int reserve();
  void set(int number, std::string body);
  int add(std::string body);
  // A Flate-compressed stream; `entries` are the dictionary entries besides /Length and /Filter.
  Result<int> add_stream(std::string_view entries, std::string_view data);

  // The whole file: header, objects, cross-reference table and trailer.
  std::string file(int catalog, int info) const;

 private:
  std::vector<std::string> bodies_;
};

// zlib's deflate of `data` at the default level.
Result<std::string> deflate(std::string_view data);

// A number as PDF content writes it: at most four decimals, no trailing zeros.
std::string pdf_number(float value);

// A literal string holding `bytes` exactly: the bytes a literal string cannot carry raw
// (backslash, parentheses, CR and LF) are escaped.
std::string pdf_literal_string(std::string_view bytes);

// UTF-16BE code units of UTF-8 text (ill-formed input as U+FFFD), high byte first.
std::string utf16be(std::string_view utf8);

// A PDF text string in UTF-16BE with its byte-order mark, from UTF-8 (ill-formed input as U+FFFD).
std::string utf16be_text(std::string_view utf8);

// Upper-case hexadecimal digits of `bytes`, two a byte.
std::string hex_bytes(std::string_view bytes);

}  // namespace kestrino
