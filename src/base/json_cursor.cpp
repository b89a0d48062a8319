#include "base/json_cursor.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"

namespace kestrino {
namespace {

// How much of a string being skipped is gathered before its complete characters are checked and
// dropped, so that a skipped string takes no memory however long it is.
constexpr std::size_t kSkipCheckBytes = 4096;

// Bytes a string can hold as they are: not a quote, a backslash or a control character, and,
// when each sequence is checked on its own, not part of a multi-byte sequence either.
constexpr std::array<bool, 256> plain_in_string(bool multi_byte_too) {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < (multi_byte_too ? 0x100 : 0x80); ++c) table[c] = true;
  table['"'] = table['\\'] = false;
  return table;
}
constexpr auto kPlainAscii = plain_in_string(false);
constexpr auto kPlainAnyByte = plain_in_string(true);

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Checks the complete characters at the front of `text` and drops them, keeping only the bytes
// from its last lead byte on, whose character may still be arriving. Text splits into valid parts
// exactly where a byte that is not a continuation byte begins, so checking piece by piece gives
// the answer a check of the whole text would. False when the dropped part was not UTF-8.
bool check_and_drop_utf8(std::string& text) {
  if (text.empty()) return true;
  // The last byte that is not a continuation byte; more than three continuation bytes in a row
  // are never UTF-8.
  std::size_t lead = text.size();
  do {
    if (lead == 0 || text.size() - lead == U8_MAX_LENGTH) {
      text.clear();
      return false;
    }
    --lead;
  } while (is_continuation_byte(text[lead]));
  bool valid = is_valid_utf8(std::string_view(text).substr(0, lead));
  text.erase(0, lead);
  return valid;
}

void append_utf8(std::string& out, UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  out.append(bytes, static_cast<std::size_t>(length));
}

}  // namespace

std::string_view json_problem_text(JsonProblem problem) {
  switch (problem) {
    case JsonProblem::EndInValue: return "EOF while parsing a value";
    case JsonProblem::EndInString: return "EOF while parsing a string";
    case JsonProblem::EndInObject: return "EOF while parsing an object";
    case JsonProblem::EndInList: return "EOF while parsing a list";
    case JsonProblem::ExpectedValue: return "expected value";
    case JsonProblem::ExpectedIdent: return "expected ident";
    case JsonProblem::InvalidNumber: return "invalid number";
    case JsonProblem::InvalidEscape: return "invalid escape";
    case JsonProblem::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonProblem::KeyNotString: return "key must be a string";
    case JsonProblem::ExpectedColon: return "expected `:`";
    case JsonProblem::ExpectedCommaOrBrace: return "expected `,` or `}`";
    case JsonProblem::ExpectedCommaOrBracket: return "expected `,` or `]`";
    case JsonProblem::TrailingComma: return "trailing comma";
    case JsonProblem::TrailingCharacters: return "trailing characters";
    case JsonProblem::TooDeep: return "recursion limit exceeded";
    case JsonProblem::InvalidUtf8: return "invalid UTF-8 in string";
    case JsonProblem::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case JsonProblem::LoneTrailingSurrogate: return "lone trailing surrogate in hex escape";
  }
  return "invalid JSON";
}

JsonCursor::JsonCursor(std::string_view whole_text, const JsonRules& rules)
    : rules_(rules), piece_(whole_text), ended_(true) {}

JsonCursor::JsonCursor(Pull pull, const JsonRules& rules) : rules_(rules), pull_(std::move(pull)) {}

void JsonCursor::pull_piece() {
  auto piece = pull_();
  if (!piece) throw piece.error();
  piece_ = *piece;
  offset_ = 0;
  ended_ = piece_.empty();
}

JsonPosition JsonCursor::position() const {
  JsonPosition at{line_, column_};
  if (offset_ < piece_.size()) {
    at.next = piece_[offset_] == '\n' ? JsonPosition::Next::LineBreak : JsonPosition::Next::Byte;
  } else if (ended_) {
    at.next = JsonPosition::Next::End;
  }
  return at;
}

void JsonCursor::fail(JsonProblem problem) const { fail_at(problem, position(), position()); }

void JsonCursor::fail_at(JsonProblem problem, JsonPosition at, JsonPosition token) const {
  throw JsonSyntaxError{problem, at, token};
}

void JsonCursor::skip_white_space() {
  for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) bump();
}

bool JsonCursor::enter(char closer) {
  if (++depth_ > rules_.depth_limit) fail(JsonProblem::TooDeep);
  bump();
  skip_white_space();
  if (peek() != closer) return true;
  bump();
  --depth_;
  return false;
}

bool JsonCursor::next_or_close(char closer) {
  bool object = closer == '}';
  skip_white_space();
  int c = peek();
  if (c == kEnd) fail(object ? JsonProblem::EndInObject : JsonProblem::EndInList);
  if (c != ',' && c != closer) fail(object ? JsonProblem::ExpectedCommaOrBrace : JsonProblem::ExpectedCommaOrBracket);
  bump();
  if (c == closer) {
    --depth_;
    return false;
  }
  skip_white_space();
  if (peek() == closer) fail(JsonProblem::TrailingComma);
  return true;
}

std::string JsonCursor::read_key(bool keep) {
  int c = peek();
  if (c == kEnd) fail(JsonProblem::EndInObject);
  if (c != '"') fail(JsonProblem::KeyNotString);
  std::string key = read_string(keep);
  skip_white_space();
  c = peek();
  if (c == kEnd) fail(JsonProblem::EndInObject);
  if (c != ':') fail(JsonProblem::ExpectedColon);
  bump();
  return key;
}

void JsonCursor::skip_value() {
  // Kept iterative so that deep nesting in a member nobody knows cannot exhaust the stack.
  std::vector<char> closers;
  for (;;) {
    skip_white_space();
    int c = peek();
    if (c == '{' || c == '[') {
      char closer = c == '{' ? '}' : ']';
      if (enter(closer)) {
        closers.push_back(closer);
        if (closer == '}') read_key(false);
        continue;
      }
    } else {
      read_scalar(false);
    }
    // A value is complete: close the containers it completes, up to one that goes on.
    while (!closers.empty() && !next_or_close(closers.back())) closers.pop_back();
    if (closers.empty()) return;
    if (closers.back() == '}') read_key(false);
  }
}

void JsonCursor::finish() {
  skip_white_space();
  if (peek() != kEnd) fail(JsonProblem::TrailingCharacters);
}

JsonScalar JsonCursor::read_scalar(bool keep) {
  int c = peek();
  switch (c) {
    case kEnd: fail(JsonProblem::EndInValue);
    case 'n': expect_word("null"); return {JsonScalar::Kind::Null, "null"};
    case 't': expect_word("true"); return {JsonScalar::Kind::Boolean, "true"};
    case 'f': expect_word("false"); return {JsonScalar::Kind::Boolean, "false"};
    case '"': return {JsonScalar::Kind::String, read_string(keep)};
    default: break;
  }
  if (c != '-' && !is_digit(c)) fail(JsonProblem::ExpectedValue);
  JsonNumber number = read_number(keep);
  return {number.integral ? JsonScalar::Kind::Integer : JsonScalar::Kind::Float, std::move(number.text)};
}

void JsonCursor::expect_word(std::string_view word) {
  for (char expected : word) {
    int c = peek();
    if (c == kEnd) fail(JsonProblem::EndInValue);
    if (c != static_cast<unsigned char>(expected)) fail(JsonProblem::ExpectedIdent);
    bump();
  }
}

JsonNumber JsonCursor::read_number(bool keep) {
  JsonNumber number{{}, true};
  auto take = [&] {
    if (keep) number.text += static_cast<char>(peek());
    bump();
  };
  auto take_digits = [&] {
    int c = peek();
    if (c == kEnd && rules_.end_in_number_ends_value) fail(JsonProblem::EndInValue);
    if (!is_digit(c)) fail(JsonProblem::InvalidNumber);
    while (is_digit(peek())) take();
  };
  if (peek() == '-') take();
  if (peek() == '0') {
    take();
    if (!rules_.leading_zero_ends_number && is_digit(peek())) fail(JsonProblem::InvalidNumber);
  } else {
    take_digits();
  }
  if (peek() == '.') {
    number.integral = false;
    take();
    take_digits();
  }
  if (peek() == 'e' || peek() == 'E') {
    number.integral = false;
    take();
    if (peek() == '+' || peek() == '-') take();
    take_digits();
  }
  return number;
}

std::string JsonCursor::read_string(bool keep) {
  JsonPosition start = position();
  bump();
  bool whole = rules_.utf8 == JsonRules::Utf8::WholeString;
  // The whole-string check needs the bytes even of a string that is not kept.
  bool gather = keep || whole;
  std::string out;
  bool valid = true;
  const auto& plain = whole ? kPlainAnyByte : kPlainAscii;
  std::size_t run_limit = whole && !keep ? kSkipCheckBytes : SIZE_MAX;
  for (;;) {
    take_plain_run(out, plain, gather, run_limit);
    if (whole && !keep && out.size() >= kSkipCheckBytes) valid = check_and_drop_utf8(out) && valid;
    int c = peek();
    if (c == kEnd) fail(JsonProblem::EndInString);
    if (plain[static_cast<unsigned char>(c)]) continue;  // the run stopped at its limit
    if (c == '"') {
      bump();
      break;
    }
    if (c == '\\') {
      JsonPosition escape_start = position();
      bump();
      read_escape(out, escape_start);
    } else if (c < 0x20) {
      fail(JsonProblem::ControlCharacter);
    } else {
      read_utf8_sequence(out, gather);
    }
  }
  // Escapes only ever add valid UTF-8, so the whole text shows whether the raw bytes were.
  if (whole && (!valid || !is_valid_utf8(out))) fail_at(JsonProblem::InvalidUtf8, position(), start);
  if (!keep) out.clear();
  return out;
}

// Appends the bytes up to the next one that needs a closer look, within the piece at hand.
void JsonCursor::take_plain_run(std::string& out, const std::array<bool, 256>& plain, bool keep,
                                std::size_t max_bytes) {
  if (peek() == kEnd) return;
  std::size_t begin = offset_;
  std::size_t limit = offset_ + std::min(piece_.size() - offset_, max_bytes);
  while (offset_ < limit && plain[static_cast<unsigned char>(piece_[offset_])]) ++offset_;
  if (keep) out.append(piece_.substr(begin, offset_ - begin));
  column_ += offset_ - begin;  // plain bytes hold no line break
}

// After the backslash.
void JsonCursor::read_escape(std::string& out, JsonPosition escape_start) {
  int c = peek();
  if (c == kEnd) fail(JsonProblem::EndInString);
  switch (c) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': break;
    default: fail(JsonProblem::InvalidEscape);
  }
  bump();
  if (c != 'u') return;
  UChar32 unit = static_cast<UChar32>(read_hex_unit());
  if (U16_IS_TRAIL(unit)) {
    JsonPosition last_digit{line_, column_ - 1, JsonPosition::Next::Byte};
    fail_at(JsonProblem::LoneTrailingSurrogate, last_digit, escape_start);
  }
  if (!U16_IS_LEAD(unit)) {
    append_utf8(out, unit);
    return;
  }
  JsonPosition low_start = position();
  if (peek() != '\\') fail_at(JsonProblem::LoneLeadingSurrogate, low_start, escape_start);
  bump();
  if (peek() != 'u') fail_at(JsonProblem::LoneLeadingSurrogate, low_start, escape_start);
  bump();
  UChar32 low = static_cast<UChar32>(read_hex_unit());
  if (!U16_IS_TRAIL(low)) fail_at(JsonProblem::LoneLeadingSurrogate, position(), escape_start);
  append_utf8(out, U16_GET_SUPPLEMENTARY(unit, low));
}

std::uint32_t JsonCursor::read_hex_unit() {
  std::uint32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    int c = peek();
    if (c == kEnd) fail(JsonProblem::EndInString);
    int digit;
    if (is_digit(c)) digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else fail(JsonProblem::InvalidEscape);
    bump();
    unit = unit * 16 + static_cast<std::uint32_t>(digit);
  }
  return unit;
}

// At a byte of 0x80 or above when each sequence is checked on its own: the whole sequence,
// refused at its first byte when it is not UTF-8 (overlong forms and surrogates included).
void JsonCursor::read_utf8_sequence(std::string& out, bool keep) {
  JsonPosition start = position();
  auto lead = static_cast<unsigned char>(peek());
  if (lead < 0xC2 || lead > 0xF4) fail_at(JsonProblem::InvalidUtf8, start, start);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char bytes[4] = {static_cast<char>(lead)};
  bump();
  for (std::size_t i = 1; i < length; ++i) {
    int c = peek();
    if (c == kEnd || !is_continuation_byte(static_cast<char>(c))) fail_at(JsonProblem::InvalidUtf8, start, start);
    bytes[i] = static_cast<char>(c);
    bump();
  }
  auto second = static_cast<unsigned char>(bytes[1]);
  bool overlong_or_surrogate = (lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
                               (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F);
  if (overlong_or_surrogate) fail_at(JsonProblem::InvalidUtf8, start, start);
  if (keep) out.append(bytes, length);
}

}  // namespace kestrino
