#include "storage/mark_document.h"

#include "base/json_cursor.h"
#include "base/json_text.h"

#include <fmt/format.h>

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

struct ReadFailure {
  std::string message;
  JsonPosition at;
};

// The document's rules: each multi-byte sequence checked as it comes, "01" read as 0 then 1, and
// nesting kept shallow.
constexpr JsonRules kMarkRules{.utf8 = JsonRules::Utf8::EachSequence,
                               .leading_zero_ends_number = true,
                               .end_in_number_ends_value = true,
                               .depth_limit = kJsonDepthLimit};

// The wording of a syntax fault, and the place it is reported at.
ReadFailure describe_syntax_error(const JsonSyntaxError& error) {
  switch (error.problem) {
    case JsonProblem::InvalidUtf8: return {"invalid unicode code point", error.at};
    default: return {std::string(json_problem_text(error.problem)), error.at};
  }
}

// A strict reader of exactly the JSON that the document and the marks argument allow, reporting
// errors the way a typed JSON reader does.
class Reader {
 public:
  explicit Reader(std::string_view text) : in_(text, kMarkRules) {}

  MarkDocument document() {
    MarkDocument document;
    switch (start_value()) {
      case '{': read_document_object(document); break;
      case '[': read_document_array(document); break;
      default: fail_invalid_type("struct MarkDocument");
    }
    in_.finish();
    return document;
  }

  std::vector<Mark> marks_list() {
    auto marks = read_marks();
    in_.finish();
    return marks;
  }

 private:
  [[noreturn]] static void fail_at(std::string message, JsonPosition at) { throw ReadFailure{std::move(message), at}; }

  // The byte just read, which was not a line break.
  JsonPosition last_byte() const {
    JsonPosition at = in_.position();
    return {at.line, at.column - 1, JsonPosition::Next::Byte};
  }

  [[noreturn]] void fail_invalid_type(std::string_view expected) {
    JsonPosition at = in_.position();
    fail_at(fmt::format("invalid type: {}, expected {}", describe_value(), expected), at);
  }

  // Skips white space and answers the first byte of the value that must follow.
  int start_value() {
    in_.skip_white_space();
    if (in_.peek() == JsonCursor::kEnd) in_.fail(JsonProblem::EndInValue);
    return in_.peek();
  }

  // Calls `each(key)` with the reader just past each member's colon; the reader is at '{'.
  // Answers where the closing brace stands.
  template <class Each>
  JsonPosition for_each_member(Each each) {
    if (in_.enter('}')) {
      do {
        std::string key = in_.read_key();
        each(key);
      } while (in_.next_or_close('}'));
    }
    return last_byte();
  }

  // Calls `each(index)` with the reader before each element; the reader is at '['. Answers the
  // count and where the closing bracket stands.
  template <class Each>
  std::pair<std::size_t, JsonPosition> for_each_element(Each each) {
    std::size_t count = 0;
    if (in_.enter(']')) {
      do {
        each(count++);
      } while (in_.next_or_close(']'));
    }
    return {count, last_byte()};
  }

  // ---- Typed values ----

  void read_document_object(MarkDocument& document) {
    bool has_version = false, has_path = false, has_marks = false;
    JsonPosition closer = for_each_member([&](const std::string& key) {
      if (key == "version") take_once(has_version, key, [&] { document.version = read_u32(); });
      else if (key == "videoPath") take_once(has_path, key, [&] { document.video_path = read_string(); });
      else if (key == "marks") take_once(has_marks, key, [&] { document.marks = read_marks(); });
      else in_.skip_value();
    });
    // Missing fields are reported at the closing brace.
    require(has_version, "version", closer);
    require(has_path, "videoPath", closer);
    require(has_marks, "marks", closer);
  }

  void read_document_array(MarkDocument& document) {
    auto [count, closer] = for_each_element([&](std::size_t index) {
      switch (index) {
        case 0: document.version = read_u32(); break;
        case 1: document.video_path = read_string(); break;
        case 2: document.marks = read_marks(); break;
        default: in_.skip_value();
      }
    });
    if (count != 3) fail_length(count, "struct MarkDocument with 3 elements", closer);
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
    JsonPosition closer = for_each_member([&](const std::string& key) {
      if (key == "id") take_once(has_id, key, [&] { mark.id = read_string(); });
      else if (key == "timestamp") take_once(has_timestamp, key, [&] { mark.timestamp = read_f64(); });
      else if (key == "timecode") take_once(has_timecode, key, [&] { mark.timecode = read_string(); });
      else if (key == "note") take_once(has_note, key, [&] { mark.note = read_string(); });
      else if (key == "screenshot") take_once(has_screenshot, key, [&] { mark.screenshot = read_optional_string(); });
      else in_.skip_value();
    });
    require(has_id, "id", closer);
    require(has_timestamp, "timestamp", closer);
    require(has_timecode, "timecode", closer);
    require(has_note, "note", closer);
  }

  void read_mark_array(Mark& mark) {
    auto [count, closer] = for_each_element([&](std::size_t index) {
      switch (index) {
        case 0: mark.id = read_string(); break;
        case 1: mark.timestamp = read_f64(); break;
        case 2: mark.timecode = read_string(); break;
        case 3: mark.note = read_string(); break;
        case 4: mark.screenshot = read_optional_string(); break;
        default: in_.skip_value();
      }
    });
    if (count < 4 || count > 5) fail_length(count, "struct Mark with 4 or 5 elements", closer);
  }

  // A second member of the same name is reported just past its colon.
  template <class Read>
  void take_once(bool& seen, const std::string& key, Read read) {
    if (seen) fail_at(fmt::format("duplicate field `{}`", key), in_.position());
    seen = true;
    read();
  }

  static void require(bool present, std::string_view field, JsonPosition closer) {
    if (!present) fail_at(fmt::format("missing field `{}`", field), closer);
  }

  [[noreturn]] static void fail_length(std::size_t count, std::string_view expected, JsonPosition closer) {
    fail_at(fmt::format("invalid length {}, expected {}", count, expected), closer);
  }

  std::string read_string() {
    if (start_value() != '"') fail_invalid_type("a string");
    return in_.read_string();
  }

  std::optional<std::string> read_optional_string() {
    if (start_value() == 'n') {
      in_.expect_word("null");
      return std::nullopt;
    }
    return read_string();
  }

  static bool starts_number(int first) { return first == '-' || (first >= '0' && first <= '9'); }

  double read_f64() {
    if (!starts_number(start_value())) fail_invalid_type("f64");
    return number_value(in_.read_number().text);
  }

  std::uint32_t read_u32() {
    if (!starts_number(start_value())) fail_invalid_type("u32");
    JsonPosition at = in_.position();
    auto token = in_.read_number();
    if (!token.integral) fail_at(fmt::format("invalid type: {}, expected u32", describe_float(token.text)), at);
    std::uint32_t value = 0;
    const char* text_end = token.text.data() + token.text.size();
    auto [end, error] = std::from_chars(token.text.data(), text_end, value);
    if (error != std::errc() || end != text_end) {
      bool negative_zero = token.text.find_first_not_of("-0") == std::string::npos;
      if (!negative_zero) fail_at(fmt::format("invalid value: integer `{}`, expected u32", token.text), last_byte());
    }
    return value;
  }

  // The nearest double, the reader just past its last digit; a magnitude beyond the double's
  // range is an error, one below it reads as zero.
  double number_value(std::string_view token) {
    double value = 0;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error == std::errc::result_out_of_range) {
      if (decimal_magnitude(token) > 0) fail_at("number out of range", last_byte());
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

  std::string describe_float(std::string_view token) {
    std::string number;
    append_json_number(number, number_value(token));
    return fmt::format("floating point `{}`", number);
  }

  // Reads the value at the reader and describes it as a type error names it.
  std::string describe_value() {
    int first = start_value();
    if (first == '{') return "map";
    if (first == '[') return "sequence";
    JsonScalar value = in_.read_scalar();
    switch (value.kind) {
      case JsonScalar::Kind::Null: return "null";
      case JsonScalar::Kind::Boolean: return fmt::format("boolean `{}`", value.text);
      case JsonScalar::Kind::Integer: return fmt::format("integer `{}`", value.text);
      case JsonScalar::Kind::Float: return describe_float(value.text);
      case JsonScalar::Kind::String: {
        std::string text;
        append_json_string(text, value.text);
        return "string " + text;
      }
    }
    return "value";
  }

  JsonCursor in_;
};

// The line and column a typed JSON reader names: those just past the offending byte, the column
// counting the bytes of its line so far.
std::string with_position(const ReadFailure& failure) {
  JsonPosition at = failure.at;
  switch (at.next) {
    case JsonPosition::Next::LineBreak: return fmt::format("{} at line {} column 0", failure.message, at.line + 1);
    case JsonPosition::Next::End: return fmt::format("{} at line {} column {}", failure.message, at.line, at.column - 1);
    default: return fmt::format("{} at line {} column {}", failure.message, at.line, at.column);
  }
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
  } catch (const JsonSyntaxError& error) {
    return Error{with_position(describe_syntax_error(error))};
  } catch (const ReadFailure& failure) {
    return Error{with_position(failure)};
  }
}

Result<std::vector<Mark>> read_marks_text(std::string_view text) {
  try {
    return Reader(text).marks_list();
  } catch (const JsonSyntaxError& error) {
    return Error{describe_syntax_error(error).message};
  } catch (const ReadFailure& failure) {
    return Error{failure.message};
  }
}

}  // namespace kestrino
