// The feed's records are read by hand over the strict JSON tokeniser: a general JSON library
// cannot refuse a field given twice under its two spellings, nor say which record it expected where.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "announcements/announcements.h"
#include "base/json.h"
#include "base/json_cursor.h"

namespace kestrino {
namespace {

// The feed's rules: a string's raw bytes are checked once it has ended, a digit after a leading
// zero is refused, and nesting is limited only by the body's size.
constexpr JsonRules kFeedRules{.utf8 = JsonRules::Utf8::WholeString,
                               .leading_zero_ends_number = false,
                               .end_in_number_ends_value = false,
                               .depth_limit = SIZE_MAX};

Error error_at(std::string_view problem, JsonPosition at) {
  return Error{fmt::format("{} at line {} column {}", problem, at.line, at.column)};
}

// Problems leave the reader as a thrown `Error`; read_announcement_feed turns it back into its
// result.
[[noreturn]] void fail_at(std::string_view problem, JsonPosition at) { throw error_at(problem, at); }

// The wording of a syntax fault and where it is reported: faults of a string's text at the
// string or the escape that holds them, the others where reading stopped.
Error syntax_error(const JsonSyntaxError& error) {
  switch (error.problem) {
    case JsonProblem::InvalidUtf8: return error_at("invalid UTF-8 in string", error.token);
    case JsonProblem::LoneLeadingSurrogate:
    case JsonProblem::LoneTrailingSurrogate: return error_at("lone surrogate in hex escape", error.token);
    default: return error_at(json_problem_text(error.problem), error.at);
  }
}

// How a typed reader names a value it did not expect.
std::string describe(const JsonScalar& value) {
  switch (value.kind) {
    case JsonScalar::Kind::Null: return "null";
    case JsonScalar::Kind::Boolean: return fmt::format("boolean `{}`", value.text);
    case JsonScalar::Kind::Integer: return fmt::format("integer `{}`", value.text);
    case JsonScalar::Kind::Float: return fmt::format("floating point `{}`", value.text);
    case JsonScalar::Kind::String: return fmt::format("string {}", Json(value.text).dump());
  }
  return "value";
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
  explicit FeedReader(ByteSource& source) : in_([&source] { return source.read_some(); }, kFeedRules) {}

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
  JsonScalar read_expected(JsonScalar::Kind kind, std::string_view expected);

  [[noreturn]] void fail_type(int first, JsonPosition at, std::string_view expected);

  JsonCursor in_;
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
  in_.skip_white_space();
  read_record(kFeedFields, "struct AnnouncementFeed", feed);
  in_.finish();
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
  if (!in_.enter('}')) return;
  do {
    JsonPosition key_position = in_.position();
    std::string key = in_.read_key();
    in_.skip_white_space();
    std::size_t i = 0;
    while (i < N && key != fields[i].name && (fields[i].alias.empty() || key != fields[i].alias)) ++i;
    if (i == N) {
      in_.skip_value();
    } else {
      if (given[i]) fail_at(fmt::format("duplicate field `{}`", fields[i].name), key_position);
      given[i] = true;
      fields[i].read(*this, record);
    }
  } while (in_.next_or_close('}'));
}

template <class Record, std::size_t N>
void FeedReader::read_record_elements(const std::array<Field<Record>, N>& fields, std::string_view record_name,
                                      Record& record) {
  read_elements([&](std::size_t index) {
    if (index == N) fail_at(fmt::format("invalid length: more than {} elements for {}", N, record_name), in_.position());
    fields[index].read(*this, record);
  });
}

// Calls `each` with the index of every element of the array at the cursor, the cursor on the
// element's first byte.
template <class Each>
void FeedReader::read_elements(Each each) {
  if (!in_.enter(']')) return;
  std::size_t index = 0;
  do {
    each(index++);
  } while (in_.next_or_close(']'));
}

std::int64_t FeedReader::read_integer() {
  JsonPosition start = in_.position();
  JsonScalar value = read_expected(JsonScalar::Kind::Integer, "i64");
  std::int64_t number = 0;
  const char* end = value.text.data() + value.text.size();
  auto [stop, error] = std::from_chars(value.text.data(), end, number);
  if (error != std::errc() || stop != end) {
    fail_at(fmt::format("invalid value: {}, expected i64", describe(value)), start);
  }
  return number;
}

std::optional<std::int64_t> FeedReader::read_optional_integer() {
  if (in_.peek() != 'n') return read_integer();
  in_.expect_word("null");
  return std::nullopt;
}

std::string FeedReader::read_text() { return std::move(read_expected(JsonScalar::Kind::String, "a string").text); }

// The scalar at the cursor when it is of `kind`; any other value fails, naming `expected`.
JsonScalar FeedReader::read_expected(JsonScalar::Kind kind, std::string_view expected) {
  JsonPosition start = in_.position();
  int c = in_.peek();
  if (c == '{' || c == '[') fail_type(c, start, expected);
  JsonScalar value = in_.read_scalar();
  if (value.kind != kind) fail_at(fmt::format("invalid type: {}, expected {}", describe(value), expected), start);
  return value;
}

// Names the value that starts with `first` (reading it when it is a scalar) and fails.
void FeedReader::fail_type(int first, JsonPosition at, std::string_view expected) {
  if (first == JsonCursor::kEnd) in_.fail(JsonProblem::EndInValue);
  std::string found;
  if (first == '{') found = "map";
  else if (first == '[') found = "sequence";
  else found = describe(in_.read_scalar());
  fail_at(fmt::format("invalid type: {}, expected {}", found, expected), at);
}

}  // namespace

Result<AnnouncementFeed> read_announcement_feed(ByteSource& body) {
  try {
    return FeedReader(body).read_feed();
  } catch (const JsonSyntaxError& error) {
    return syntax_error(error);
  } catch (Error& error) {
    return std::move(error);
  }
}

}  // namespace kestrino
