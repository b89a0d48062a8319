#include "storage/mark_document.h"

#include "base/json_text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>

namespace kestrino {
namespace {

// ---- Writing ----

// The member names with what goes before them, for the pretty and the compact form.
struct MarkLayout {
  std::string_view id, timestamp, timecode, note, screenshot;
};
constexpr MarkLayout kPrettyMark{"{\n      \"id\": ", ",\n      \"timestamp\": ", ",\n      \"timecode\": ",
                                 ",\n      \"note\": ", ",\n      \"screenshot\": "};
constexpr MarkLayout kCompactMark{"{\"id\":", ",\"timestamp\":", ",\"timecode\":", ",\"note\":", ",\"screenshot\":"};

// Opens the mark's object and writes its members; the caller closes it.
void append_mark(std::string& out, const Mark& mark, const MarkLayout& layout) {
  out += layout.id;
  append_json_string(out, mark.id);
  out += layout.timestamp;
  append_json_number(out, mark.timestamp);
  out += layout.timecode;
  append_json_string(out, mark.timecode);
  out += layout.note;
  append_json_string(out, mark.note);
  if (mark.screenshot) {
    out += layout.screenshot;
    append_json_string(out, *mark.screenshot);
  }
}

// Room for the marks' text and the layout around it, so the output grows once.
std::size_t estimated_size(const std::vector<Mark>& marks) {
  std::size_t size = 128;
  for (const auto& mark : marks) {
    size += 160 + mark.id.size() + mark.timecode.size() + mark.note.size() + (mark.screenshot ? mark.screenshot->size() : 0);
  }
  return size;
}


// ---- Reading ----

// Bytes a string can hold as they are: not a quote, backslash, control character or part of a
// multi-byte sequence (those are checked one by one).
constexpr auto kPlainInString = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = true;
  table['"'] = table['\\'] = false;
  return table;
}();

struct ReadFailure {
  std::string message;
  std::size_t position;  // bytes consumed up to and including the offending one
};

// A strict reader of exactly the JSON that the document and the marks argument allow, reporting
// errors the way a typed JSON reader does.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  MarkDocument document() {
    MarkDocument document;
    switch (start_value()) {
      case '{': read_document_object(document); break;
      case '[': read_document_array(document); break;
      default: fail_invalid_type("struct MarkDocument");
    }
    finish();
    return document;
  }

  std::vector<Mark> marks_list() {
    auto marks = read_marks();
    finish();
    return marks;
  }

 private:
  [[noreturn]] void fail(std::string message) {
    throw ReadFailure{std::move(message), std::min(pos_ + 1, text_.size())};
  }

  [[noreturn]] void fail_invalid_type(std::string_view expected) {
    std::size_t at = pos_;
    std::string found = describe_value();
    pos_ = at;
    fail(fmt::format("invalid type: {}, expected {}", found, expected));
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_white_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // Skips white space and answers the first character of the value that must follow.
  char start_value() {
    skip_white_space();
    if (at_end()) fail("EOF while parsing a value");
    return peek();
  }

  void finish() {
    skip_white_space();
    if (!at_end()) fail("trailing characters");
  }

  void enter() {
    if (++depth_ > kJsonDepthLimit) fail("recursion limit exceeded");
  }

  // Calls `each(key)` with the reader at each member's value; the reader is at '{'.
  template <class Each>
  void for_each_member(Each each) {
    enter();
    ++pos_;
    skip_white_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      --depth_;
      return;
    }
    for (;;) {
      skip_white_space();
      if (at_end()) fail("EOF while parsing an object");
      if (peek() != '"') fail("key must be a string");
      std::string key = read_string_token();
      skip_white_space();
      if (at_end()) fail("EOF while parsing an object");
      if (peek() != ':') fail("expected `:`");
      ++pos_;
      each(key);
      skip_white_space();
      if (at_end()) fail("EOF while parsing an object");
      if (peek() == '}') break;
      if (peek() != ',') fail("expected `,` or `}`");
      ++pos_;
      skip_white_space();
      if (!at_end() && peek() == '}') fail("trailing comma");
    }
    ++pos_;
    --depth_;
  }

  // Calls `each(index)` with the reader at each element; the reader is at '['. Answers the count.
  template <class Each>
  std::size_t for_each_element(Each each) {
    enter();
    ++pos_;
    skip_white_space();
    std::size_t count = 0;
    if (!at_end() && peek() == ']') {
      ++pos_;
      --depth_;
      return count;
    }
    for (;;) {
      each(count++);
      skip_white_space();
      if (at_end()) fail("EOF while parsing a list");
      if (peek() == ']') break;
      if (peek() != ',') fail("expected `,` or `]`");
      ++pos_;
      skip_white_space();
      if (!at_end() && peek() == ']') fail("trailing comma");
    }
    ++pos_;
    --depth_;
    return count;
  }

  // ---- Typed values ----

  void read_document_object(MarkDocument& document) {
    bool has_version = false, has_path = false, has_marks = false;
    for_each_member([&](const std::string& key) {
      if (key == "version") take_once(has_version, key, [&] { document.version = read_u32(); });
      else if (key == "videoPath") take_once(has_path, key, [&] { document.video_path = read_string(); });
      else if (key == "marks") take_once(has_marks, key, [&] { document.marks = read_marks(); });
      else skip_value();
    });
    --pos_;  // missing fields are reported at the closing brace
    require(has_version, "version");
    require(has_path, "videoPath");
    require(has_marks, "marks");
    ++pos_;
  }

  void read_document_array(MarkDocument& document) {
    std::size_t count = for_each_element([&](std::size_t index) {
      switch (index) {
        case 0: document.version = read_u32(); break;
        case 1: document.video_path = read_string(); break;
        case 2: document.marks = read_marks(); break;
        default: skip_value();
      }
    });
    if (count != 3) fail_length(count, "struct MarkDocument with 3 elements");
  }

  std::vector<Mark> read_marks() {
    if (start_value() != '[') fail_invalid_type("a sequence");
    std::vector<Mark> marks;
    for_each_element([&](std::size_t) { marks.push_back(read_mark()); });
    return marks;
  }

  Mark read_mark() {
    Mark mark;
    switch (start_value()) {
      case '{': read_mark_object(mark); break;
      case '[': read_mark_array(mark); break;
      default: fail_invalid_type("struct Mark");
    }
    return mark;
  }

  void read_mark_object(Mark& mark) {
    bool has_id = false, has_timestamp = false, has_timecode = false, has_note = false, has_screenshot = false;
    for_each_member([&](const std::string& key) {
      if (key == "id") take_once(has_id, key, [&] { mark.id = read_string(); });
      else if (key == "timestamp") take_once(has_timestamp, key, [&] { mark.timestamp = read_f64(); });
      else if (key == "timecode") take_once(has_timecode, key, [&] { mark.timecode = read_string(); });
      else if (key == "note") take_once(has_note, key, [&] { mark.note = read_string(); });
      else if (key == "screenshot") take_once(has_screenshot, key, [&] { mark.screenshot = read_optional_string(); });
      else skip_value();
    });
    --pos_;
    require(has_id, "id");
    require(has_timestamp, "timestamp");
    require(has_timecode, "timecode");
    require(has_note, "note");
    ++pos_;
  }

  void read_mark_array(Mark& mark) {
    std::size_t count = for_each_element([&](std::size_t index) {
      switch (index) {
        case 0: mark.id = read_string(); break;
        case 1: mark.timestamp = read_f64(); break;
        case 2: mark.timecode = read_string(); break;
        case 3: mark.note = read_string(); break;
        case 4: mark.screenshot = read_optional_string(); break;
        default: skip_value();
      }
    });
    if (count < 4 || count > 5) fail_length(count, "struct Mark with 4 or 5 elements");
  }

  template <class Read>
  void take_once(bool& seen, const std::string& key, Read read) {
    if (seen) fail(fmt::format("duplicate field `{}`", key));
    seen = true;
    read();
  }

  void require(bool present, std::string_view field) {
    if (!present) fail(fmt::format("missing field `{}`", field));
  }

  [[noreturn]] void fail_length(std::size_t count, std::string_view expected) {
    --pos_;  // at the closing bracket
    fail(fmt::format("invalid length {}, expected {}", count, expected));
  }

  std::string read_string() {
    if (start_value() != '"') fail_invalid_type("a string");
    return read_string_token();
  }

  std::optional<std::string> read_optional_string() {
    if (start_value() == 'n') {
      read_literal("null");
      return std::nullopt;
    }
    return read_string();
  }

  double read_f64() {
    char first = start_value();
    if (first != '-' && (first < '0' || first > '9')) fail_invalid_type("f64");
    return number_value(read_number_token().text);
  }

  std::uint32_t read_u32() {
    char first = start_value();
    if (first != '-' && (first < '0' || first > '9')) fail_invalid_type("u32");
    std::size_t at = pos_;
    auto token = read_number_token();
    if (!token.integer) {
      pos_ = at;
      fail_invalid_type("u32");
    }
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
    if (error != std::errc() || end != token.text.data() + token.text.size()) {
      bool negative_zero = token.text.find_first_not_of("-0") == std::string_view::npos;
      if (!negative_zero) {
        --pos_;  // at the number's last digit
        fail(fmt::format("invalid value: integer `{}`, expected u32", token.text));
      }
    }
    return value;
  }

  // ---- Tokens ----

  void read_literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) fail("EOF while parsing a value");
      if (peek() != expected) fail("expected ident");
      ++pos_;
    }
  }

  struct NumberToken {
    std::string_view text;
    bool integer;
  };

  NumberToken read_number_token() {
    std::size_t start = pos_;
    bool integer = true;
    if (peek() == '-') ++pos_;
    if (at_end()) fail("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      skip_digits();
    } else {
      fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      integer = false;
      ++pos_;
      if (at_end()) fail("EOF while parsing a value");
      if (!is_digit()) fail("invalid number");
      skip_digits();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) fail("EOF while parsing a value");
      if (!is_digit()) fail("invalid number");
      skip_digits();
    }
    return {text_.substr(start, pos_ - start), integer};
  }

  bool is_digit() const { return peek() >= '0' && peek() <= '9'; }
  void skip_digits() {
    while (!at_end() && is_digit()) ++pos_;
  }

  // The nearest double; a magnitude beyond its range is an error, one below it reads as zero.
  double number_value(std::string_view token) {
    double value = 0;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error == std::errc::result_out_of_range) {
      --pos_;
      if (decimal_magnitude(token) > 0) fail("number out of range");
      ++pos_;
      return token.front() == '-' ? -0.0 : 0.0;
    }
    return value;
  }

  // The power of ten of the number's leading non-zero digit, plus one; saturates.
  static long long decimal_magnitude(std::string_view token) {
    std::size_t exponent_at = token.find_first_of("eE");
    std::string_view mantissa = token.substr(0, exponent_at);
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
      std::string_view digits = token.substr(exponent_at + 1);
      bool negative = !digits.empty() && digits.front() == '-';
      if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
      for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), LLONG_MAX / 20);
      if (negative) exponent = -exponent;
    }
    if (!mantissa.empty() && mantissa.front() == '-') mantissa.remove_prefix(1);
    std::size_t point = mantissa.find('.');
    std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
    long long place = static_cast<long long>(integer_digits);
    for (char c : mantissa) {
      if (c == '.') continue;
      if (c != '0') return place + exponent;
      --place;
    }
    return LLONG_MIN;
  }

  // The reader is at the opening quote; answers the decoded text.
  std::string read_string_token() {
    ++pos_;
    std::string out;
    for (;;) {
      std::size_t run = pos_;
      while (!at_end() && kPlainInString[static_cast<unsigned char>(peek())]) ++pos_;
      out.append(text_.substr(run, pos_ - run));
      if (at_end()) fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        read_escape(out);
      } else if (c < 0x20) {
        fail("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        read_utf8_sequence(out);
      }
    }
  }

  void read_utf8_sequence(std::string& out) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
    unsigned char lead = byte(0);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4) fail("invalid unicode code point");
    if (pos_ + length > text_.size()) fail("invalid unicode code point");
    for (std::size_t i = 1; i < length; ++i) {
      if ((byte(i) & 0xC0) != 0x80) fail("invalid unicode code point");
    }
    unsigned char second = byte(1);
    bool overlong_or_surrogate = (lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
                                 (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F);
    if (overlong_or_surrogate) fail("invalid unicode code point");
    out.append(text_.substr(pos_, length));
    pos_ += length;
  }

  void read_escape(std::string& out) {
    ++pos_;
    if (at_end()) fail("EOF while parsing a string");
    char c = peek();
    ++pos_;
    switch (c) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': break;
      default: --pos_; fail("invalid escape");
    }
    std::uint32_t code = read_hex4();
    if (code >= 0xDC00 && code <= 0xDFFF) {
      --pos_;
      fail("lone trailing surrogate in hex escape");
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") fail("lone leading surrogate in hex escape");
      pos_ += 2;
      std::uint32_t low = read_hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
  }

  std::uint32_t read_hex4() {
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (at_end()) fail("EOF while parsing a string");
      char c = peek();
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) fail("invalid escape");
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return code;
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Reads any value, checking it fully, and keeps nothing of it.
  void skip_value() {
    switch (start_value()) {
      case '{': for_each_member([&](const std::string&) { skip_value(); }); break;
      case '[': for_each_element([&](std::size_t) { skip_value(); }); break;
      case '"': read_string_token(); break;
      case 'n': read_literal("null"); break;
      case 't': read_literal("true"); break;
      case 'f': read_literal("false"); break;
      default:
        if (peek() == '-' || is_digit()) read_number_token();
        else fail("expected value");
    }
  }

  // Reads the value at the reader and describes it as a type error names it.
  std::string describe_value() {
    switch (start_value()) {
      case '{': return "map";
      case '[': return "sequence";
      case '"': {
        std::string text;
        append_json_string(text, read_string_token());
        return "string " + text;
      }
      case 'n': read_literal("null"); return "null";
      case 't': read_literal("true"); return "boolean `true`";
      case 'f': read_literal("false"); return "boolean `false`";
      default: break;
    }
    if (peek() != '-' && !is_digit()) fail("expected value");
    auto token = read_number_token();
    if (token.integer) return fmt::format("integer `{}`", token.text);
    std::string number;
    append_json_number(number, number_value(token.text));
    return fmt::format("floating point `{}`", number);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

std::string with_position(std::string_view text, const ReadFailure& failure) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < failure.position; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", failure.message, line, failure.position - line_start);
}

}  // namespace

std::size_t estimated_document_size(const MarkDocument& document) {
  return estimated_size(document.marks) + document.video_path.size();
}

void append_mark_document(std::string& out, const MarkDocument& document) {
  out += "{\n  \"version\": ";
  fmt::format_to(std::back_inserter(out), "{}", document.version);
  out += ",\n  \"videoPath\": ";
  append_json_string(out, document.video_path);
  out += ",\n  \"marks\": ";
  if (document.marks.empty()) {
    out += "[]\n}";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < document.marks.size(); ++i) {
    if (i > 0) out += ',';
    out += "\n    ";
    append_mark(out, document.marks[i], kPrettyMark);
    out += "\n    }";
  }
  out += "\n  ]\n}";
}

std::string write_mark_document(const MarkDocument& document) {
  std::string out;
  out.reserve(estimated_document_size(document));
  append_mark_document(out, document);
  return out;
}

std::string write_marks_reply(const std::vector<Mark>& marks) {
  std::string out;
  out.reserve(estimated_size(marks));
  out += '[';
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (i > 0) out += ',';
    append_mark(out, marks[i], kCompactMark);
    out += '}';
  }
  out += ']';
  return out;
}

Result<MarkDocument> read_mark_document(std::string_view text) {
  try {
    return Reader(text).document();
  } catch (const ReadFailure& failure) {
    return Error{with_position(text, failure)};
  }
}

Result<std::vector<Mark>> read_marks_text(std::string_view text) {
  try {
    return Reader(text).marks_list();
  } catch (const ReadFailure& failure) {
    return Error{failure.message};
  }
}

}  // namespace kestrino
