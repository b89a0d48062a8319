// The feed reader is strict JSON written by hand: a general JSON library cannot refuse a field
// given twice under its two spellings, nor say which record it expected where.
#include <fmt/format.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "announcements/announcements.h"
#include "base/json.h"
#include "base/text.h"

namespace kestrino {
namespace {

constexpr int kEnd = -1;
// How much of a skipped string is gathered before its complete characters are checked and dropped.
constexpr std::size_t kSkipCheckBytes = 4096;

struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

// The body one byte at a time, with the line and column of the next byte. Problems leave the
// reader as a thrown `Error`; read_announcement_feed turns it back into its result.
class Cursor {
 public:
  explicit Cursor(ByteSource& source) : source_(source) {}

  int peek() {
    if (offset_ == piece_.size() && !ended_) pull();
    return offset_ < piece_.size() ? static_cast<unsigned char>(piece_[offset_]) : kEnd;
  }

  void bump() {
    if (piece_[offset_++] == '\n') {
      ++position_.line;
      position_.column = 1;
    } else {
      ++position_.column;
    }
  }

  int take() {
    int c = peek();
    if (c != kEnd) bump();
    return c;
  }

  Position position() const { return position_; }

  [[noreturn]] void fail(std::string_view problem) const { fail_at(problem, position_); }
  [[noreturn]] static void fail_at(std::string_view problem, Position at) {
    throw Error{fmt::format("{} at line {} column {}", problem, at.line, at.column)};
  }

 private:
  void pull() {
    auto piece = source_.read_some();
    if (!piece) throw piece.error();
    piece_ = *piece;
    offset_ = 0;
    ended_ = piece_.empty();
  }

  ByteSource& source_;
  std::string_view piece_;
  std::size_t offset_ = 0;
  bool ended_ = false;
  Position position_;
};

// A JSON value other than an object or an array.
struct Scalar {
  enum class Kind { Null, Boolean, Integer, Float, String } kind;
  std::string text;  // the number as written, the decoded string, "true" or "false"
};

// How a typed reader names a value it did not expect.
std::string describe(const Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::Null: return "null";
    case Scalar::Kind::Boolean: return fmt::format("boolean `{}`", value.text);
    case Scalar::Kind::Integer: return fmt::format("integer `{}`", value.text);
    case Scalar::Kind::Float: return fmt::format("floating point `{}`", value.text);
    case Scalar::Kind::String: return fmt::format("string {}", Json(value.text).dump());
  }
  return "value";
}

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

class FeedReader;

template <class Record>
struct Field {
  std::string_view name;   // the camelCase key, also the name in messages
  std::string_view alias;  // the snake_case key, or empty
  void (*read)(FeedReader&, Record&);
};

class FeedReader {
 public:
  explicit FeedReader(ByteSource& source) : in_(source) {}

  AnnouncementFeed read_feed();

  std::vector<Announcement> read_announcement_list();
  std::int64_t read_integer();
  std::optional<std::int64_t> read_optional_integer();
  std::string read_text();

 private:
  Announcement read_announcement();

  template <class Record, std::size_t N>
  void read_record(const std::array<Field<Record>, N>& fields, std::string_view record_name, Record& record);
  template <class Record, std::size_t N>
  void read_record_members(const std::array<Field<Record>, N>& fields, Record& record);
  template <class Record, std::size_t N>
  void read_record_elements(const std::array<Field<Record>, N>& fields, std::string_view record_name, Record& record);

  template <class Each>
  void read_elements(Each each);
  bool enter(char closer);
  bool next_or_close(char closer);
  // With `keep` false the text of a value is checked but not kept, so that a member being
  // skipped takes no memory however long it is.
  std::string read_key(bool keep = true);
  void skip_value();
  Scalar read_expected(Scalar::Kind kind, std::string_view expected);
  Scalar read_scalar(bool keep = true);
  std::string read_string(bool keep = true);
  void read_escape(std::string& out);
  UChar32 read_hex_unit();
  std::string read_number_text(bool& integral, bool keep);
  void expect_word(std::string_view word);
  void skip_whitespace();

  [[noreturn]] void fail_type(int first, Position at, std::string_view expected);

  Cursor in_;
};

constexpr std::array<Field<Announcement>, 7> kAnnouncementFields{{
    {"id", "", [](FeedReader& r, Announcement& a) { a.id = r.read_integer(); }},
    {"title", "", [](FeedReader& r, Announcement& a) { a.title = r.read_text(); }},
    {"body", "", [](FeedReader& r, Announcement& a) { a.body = r.read_text(); }},
    {"level", "", [](FeedReader& r, Announcement& a) { a.level = r.read_text(); }},
    {"priority", "", [](FeedReader& r, Announcement& a) { a.priority = r.read_integer(); }},
    {"publishedAt", "published_at", [](FeedReader& r, Announcement& a) { a.published_at = r.read_optional_integer(); }},
    {"expiresAt", "expires_at", [](FeedReader& r, Announcement& a) { a.expires_at = r.read_optional_integer(); }},
}};

constexpr std::array<Field<AnnouncementFeed>, 3> kFeedFields{{
    {"announcements", "",
     [](FeedReader& r, AnnouncementFeed& f) { f.announcements = r.read_announcement_list(); }},
    {"serverTime", "server_time",
     [](FeedReader& r, AnnouncementFeed& f) { f.server_time = r.read_optional_integer(); }},
    {"minIntervalSeconds", "min_interval_seconds",
     [](FeedReader& r, AnnouncementFeed& f) { f.min_interval_seconds = r.read_optional_integer(); }},
}};

AnnouncementFeed FeedReader::read_feed() {
  AnnouncementFeed feed;
  skip_whitespace();
  read_record(kFeedFields, "struct AnnouncementFeed", feed);
  skip_whitespace();
  if (in_.peek() != kEnd) in_.fail("trailing characters");
  return feed;
}

std::vector<Announcement> FeedReader::read_announcement_list() {
  if (in_.peek() != '[') fail_type(in_.peek(), in_.position(), "a sequence");
  std::vector<Announcement> list;
  read_elements([&](std::size_t) { list.push_back(read_announcement()); });
  return list;
}

Announcement FeedReader::read_announcement() {
  Announcement announcement;
  read_record(kAnnouncementFields, "struct Announcement", announcement);
  return announcement;
}

template <class Record, std::size_t N>
void FeedReader::read_record(const std::array<Field<Record>, N>& fields, std::string_view record_name,
                             Record& record) {
  int c = in_.peek();
  if (c == '{') read_record_members(fields, record);
  else if (c == '[') read_record_elements(fields, record_name, record);
  else fail_type(c, in_.position(), record_name);
}

template <class Record, std::size_t N>
void FeedReader::read_record_members(const std::array<Field<Record>, N>& fields, Record& record) {
  std::array<bool, N> given{};
  if (!enter('}')) return;
  do {
    Position key_position = in_.position();
    std::string key = read_key();
    std::size_t i = 0;
    while (i < N && key != fields[i].name && (fields[i].alias.empty() || key != fields[i].alias)) ++i;
    if (i == N) {
      skip_value();
    } else {
      if (given[i]) Cursor::fail_at(fmt::format("duplicate field `{}`", fields[i].name), key_position);
      given[i] = true;
      fields[i].read(*this, record);
    }
  } while (next_or_close('}'));
}

template <class Record, std::size_t N>
void FeedReader::read_record_elements(const std::array<Field<Record>, N>& fields, std::string_view record_name,
                                      Record& record) {
  read_elements([&](std::size_t index) {
    if (index == N) in_.fail(fmt::format("invalid length: more than {} elements for {}", N, record_name));
    fields[index].read(*this, record);
  });
}

// Calls `each` with the index of every element of the array at the cursor, the cursor on the
// element's first byte.
template <class Each>
void FeedReader::read_elements(Each each) {
  if (!enter(']')) return;
  std::size_t index = 0;
  do {
    each(index++);
  } while (next_or_close(']'));
}

// Steps over an opening bracket or brace; false when `closer` follows at once, also consumed.
bool FeedReader::enter(char closer) {
  in_.bump();
  skip_whitespace();
  if (in_.peek() != closer) return true;
  in_.bump();
  return false;
}

// After a member or an element: true when a comma announces another, false when `closer` ends
// the container.
bool FeedReader::next_or_close(char closer) {
  bool object = closer == '}';
  skip_whitespace();
  int c = in_.peek();
  if (c == kEnd) in_.fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
  if (c != ',' && c != closer) in_.fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
  in_.bump();
  if (c == closer) return false;
  skip_whitespace();
  if (in_.peek() == closer) in_.fail("trailing comma");
  return true;
}

// A member's key and the colon after it, the cursor then on the value's first byte.
std::string FeedReader::read_key(bool keep) {
  int c = in_.peek();
  if (c == kEnd) in_.fail("EOF while parsing an object");
  if (c != '"') in_.fail("key must be a string");
  std::string key = read_string(keep);
  skip_whitespace();
  c = in_.peek();
  if (c == kEnd) in_.fail("EOF while parsing an object");
  if (c != ':') in_.fail("expected `:`");
  in_.bump();
  skip_whitespace();
  return key;
}

// Reads any well-formed value and drops it, keeping none of its text. Kept iterative so that deep nesting in a member we
// do not know cannot exhaust the stack.
void FeedReader::skip_value() {
  std::vector<char> closers;
  for (;;) {
    skip_whitespace();
    int c = in_.peek();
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

std::int64_t FeedReader::read_integer() {
  Position start = in_.position();
  Scalar value = read_expected(Scalar::Kind::Integer, "i64");
  std::int64_t number = 0;
  const char* end = value.text.data() + value.text.size();
  auto [stop, error] = std::from_chars(value.text.data(), end, number);
  if (error != std::errc() || stop != end) {
    Cursor::fail_at(fmt::format("invalid value: {}, expected i64", describe(value)), start);
  }
  return number;
}

std::optional<std::int64_t> FeedReader::read_optional_integer() {
  if (in_.peek() != 'n') return read_integer();
  expect_word("null");
  return std::nullopt;
}

std::string FeedReader::read_text() { return std::move(read_expected(Scalar::Kind::String, "a string").text); }

// The scalar at the cursor when it is of `kind`; any other value fails, naming `expected`.
Scalar FeedReader::read_expected(Scalar::Kind kind, std::string_view expected) {
  Position start = in_.position();
  int c = in_.peek();
  if (c == '{' || c == '[') fail_type(c, start, expected);
  Scalar value = read_scalar();
  if (value.kind != kind) {
    Cursor::fail_at(fmt::format("invalid type: {}, expected {}", describe(value), expected), start);
  }
  return value;
}

// Names the value that starts with `first` (reading it when it is a scalar) and fails.
void FeedReader::fail_type(int first, Position at, std::string_view expected) {
  if (first == kEnd) in_.fail("EOF while parsing a value");
  std::string found;
  if (first == '{') found = "map";
  else if (first == '[') found = "sequence";
  else found = describe(read_scalar());
  Cursor::fail_at(fmt::format("invalid type: {}, expected {}", found, expected), at);
}

Scalar FeedReader::read_scalar(bool keep) {
  int c = in_.peek();
  switch (c) {
    case kEnd: in_.fail("EOF while parsing a value");
    case 'n': expect_word("null"); return {Scalar::Kind::Null, "null"};
    case 't': expect_word("true"); return {Scalar::Kind::Boolean, "true"};
    case 'f': expect_word("false"); return {Scalar::Kind::Boolean, "false"};
    case '"': return {Scalar::Kind::String, read_string(keep)};
    default: break;
  }
  if (c != '-' && !is_digit(c)) in_.fail("expected value");
  bool integral = true;
  std::string text = read_number_text(integral, keep);
  return {integral ? Scalar::Kind::Integer : Scalar::Kind::Float, std::move(text)};
}

void FeedReader::expect_word(std::string_view word) {
  for (char expected : word) {
    int c = in_.peek();
    if (c == kEnd) in_.fail("EOF while parsing a value");
    if (c != static_cast<unsigned char>(expected)) in_.fail("expected ident");
    in_.bump();
  }
}

std::string FeedReader::read_number_text(bool& integral, bool keep) {
  std::string text;
  auto take = [&] {
    int c = in_.take();
    if (keep) text += static_cast<char>(c);
  };
  auto take_digits = [&] {
    if (!is_digit(in_.peek())) in_.fail("invalid number");
    while (is_digit(in_.peek())) take();
  };
  if (in_.peek() == '-') take();
  if (in_.peek() == '0') {
    take();
    if (is_digit(in_.peek())) in_.fail("invalid number");
  } else {
    take_digits();
  }
  if (in_.peek() == '.') {
    integral = false;
    take();
    take_digits();
  }
  if (in_.peek() == 'e' || in_.peek() == 'E') {
    integral = false;
    take();
    if (in_.peek() == '+' || in_.peek() == '-') take();
    take_digits();
  }
  return text;
}

std::string FeedReader::read_string(bool keep) {
  Position start = in_.position();
  in_.bump();
  std::string out;
  bool valid = true;
  for (;;) {
    if (!keep && out.size() >= kSkipCheckBytes) valid = check_and_drop_utf8(out) && valid;
    int c = in_.peek();
    if (c == kEnd) in_.fail("EOF while parsing a string");
    if (c < 0x20) in_.fail("control character (\\u0000-\\u001F) found while parsing a string");
    in_.bump();
    if (c == '"') break;
    if (c == '\\') read_escape(out);
    else out += static_cast<char>(c);
  }
  // Escapes only ever add valid UTF-8, so the whole text shows whether the raw bytes were.
  if (!valid || !is_valid_utf8(out)) Cursor::fail_at("invalid UTF-8 in string", start);
  if (!keep) out.clear();
  return out;
}

void FeedReader::read_escape(std::string& out) {
  int c = in_.peek();
  if (c == kEnd) in_.fail("EOF while parsing a string");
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
    default: in_.fail("invalid escape");
  }
  in_.bump();
  if (c != 'u') return;
  Position escape_start{in_.position().line, in_.position().column - 2};
  UChar32 unit = read_hex_unit();
  if (U16_IS_TRAIL(unit)) Cursor::fail_at("lone surrogate in hex escape", escape_start);
  if (!U16_IS_LEAD(unit)) {
    append_utf8(out, unit);
    return;
  }
  if (in_.peek() != '\\') Cursor::fail_at("lone surrogate in hex escape", escape_start);
  in_.bump();
  if (in_.peek() != 'u') Cursor::fail_at("lone surrogate in hex escape", escape_start);
  in_.bump();
  UChar32 low = read_hex_unit();
  if (!U16_IS_TRAIL(low)) Cursor::fail_at("lone surrogate in hex escape", escape_start);
  append_utf8(out, U16_GET_SUPPLEMENTARY(unit, low));
}

UChar32 FeedReader::read_hex_unit() {
  UChar32 unit = 0;
  for (int i = 0; i < 4; ++i) {
    int c = in_.peek();
    if (c == kEnd) in_.fail("EOF while parsing a string");
    int digit;
    if (is_digit(c)) digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else in_.fail("invalid escape");
    in_.bump();
    unit = unit * 16 + digit;
  }
  return unit;
}

void FeedReader::skip_whitespace() {
  for (int c = in_.peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = in_.peek()) in_.bump();
}

}  // namespace

Result<AnnouncementFeed> read_announcement_feed(ByteSource& body) {
  try {
    return FeedReader(body).read_feed();
  } catch (Error& error) {
    return std::move(error);
  }
}

}  // namespace kestrino
