/*
 * Writes doubles and strings in JSON form and measures how deeply arrays and objects nest, either
 * in raw text or in a parsed `Json` value. Numbers start from the shortest round-trip scientific
 * form that `std::to_chars` gives. Their digits are then laid out plainly or with an exponent,
 * chosen by the exponent. Strings are copied in runs of bytes that need no escape, with an escape
 * written for each byte that does. Both nesting checks keep their own count or stack instead of
 * recursing, so input of any depth is measured in bounded stack.
 */
#include "base/json_text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kestrino {
namespace {

// Only controls below 0x20, the quote and the backslash are marked; bytes from 0x80 up pass
// through, so UTF-8 text is copied unchanged.
constexpr auto kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = table['\\'] = true;
  return table;
}();


}  // namespace

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  // With no precision, `to_chars` gives the fewest digits that read back to the same double, e.g.
  // 12.0 as "1.2e+01", with one digit before any point.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  std::size_t e = scientific.find('e');
  std::string digits(scientific.substr(0, e));
  // "1.2" becomes "12"; a one-digit form such as "1e-06" has no point to drop.
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  // `from_chars` for an int refuses a leading '+', so "+01" must be cut to "01" first.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // Outside 1e-5 up to below 1e16 the exponent form stays: 1e16 gives "1e+16", 1e-06 gives "1e-6",
  // 1.5e20 gives "1.5e+20".
  if (exponent >= 16 || exponent < -5) {
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    fmt::format_to(std::back_inserter(out), "e{}{}", exponent < 0 ? '-' : '+', std::abs(exponent));
  } else if (exponent < 0) {
    // 0.00012 arrives as digits "12" with exponent -4: "0." then three zeros then "12".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // 12.0 is digits "12" with exponent 1, so two integer digits and "12.0"; 123.45 gives
    // "123.45"; 1e15 gives "1", fifteen zeros and ".0".
    auto integer_digits = static_cast<std::size_t>(exponent + 1);
    if (digits.size() <= integer_digits) {
      out += digits;
      out.append(integer_digits - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, integer_digits);
      out += '.';
      out.append(digits, integer_digits);
    }
  }
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end) {
    const char* run = at;
    while (at < end && !kNeedsEscape[static_cast<unsigned char>(*at)]) ++at;
    out.append(run, static_cast<std::size_t>(at - run));
    if (at == end) break;
    auto c = static_cast<unsigned char>(*at++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out += '"';
}

bool json_text_nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // A backslash makes the next byte inert, so an escaped quote does not end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Returns at the first opener past the limit: with limit 1, "[[" is reported at the second
      // '['.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

bool json_nests_deeper_than(const Json& value, int limit) {
  // Each entry is a value and the number of containers around it; scalars add no level.
  std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [json, depth] = pending.back();
    pending.pop_back();
    if (!json->is_structured()) continue;
    // With limit 1, [[1]] fails at the inner array, which is at depth 1 and would make two levels.
    if (depth + 1 > limit) return true;
    for (const auto& child : *json) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace kestrino
