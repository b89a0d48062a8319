#pragma once

// A strict JSON tokeniser for readers that build their own records from a text and word their
// own errors: a cursor over bytes, given whole or piece by piece, that knows the line and column
// of the next byte. It reads strings, numbers, literals and the punctuation of containers; the
// reader decides what each value means. Faults leave it as a thrown `JsonSyntaxError`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrino {

struct JsonPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 1;  // counted in bytes from 1
  // What stands at the position; the end is only known once the last piece has been asked for.
  enum class Next { Byte, LineBreak, End, Unknown } next = Next::Unknown;
};

enum class JsonProblem {
  EndInValue,
  EndInString,
  EndInObject,
  EndInList,
  ExpectedValue,
  ExpectedIdent,
  InvalidNumber,
  InvalidEscape,
  ControlCharacter,
  KeyNotString,
  ExpectedColon,
  ExpectedCommaOrBrace,
  ExpectedCommaOrBracket,
  TrailingComma,
  TrailingCharacters,
  TooDeep,
  InvalidUtf8,           // the raw bytes of a string
  LoneLeadingSurrogate,  // a high surrogate escape not followed by a low one
  LoneTrailingSurrogate,
};

struct JsonSyntaxError {
  JsonProblem problem;
  JsonPosition at;     // where reading stopped: the offending byte, or the end
  JsonPosition token;  // where the string (for UTF-8) or the escape (for surrogates) began
};

// The usual wording of each problem; readers may word some of them their own way.
std::string_view json_problem_text(JsonProblem problem);

// The rules on which strict readers differ.
struct JsonRules {
  enum class Utf8 {
    EachSequence,  // each multi-byte sequence is checked as it is read, the fault named at it
    WholeString,   // a string's raw bytes are checked once it has ended, the fault named at its start
  } utf8 = Utf8::EachSequence;
  // "01" is the number 0 followed by a 1, rather than an invalid number.
  bool leading_zero_ends_number = false;
  // Text that ends where a number needs a digit is "EOF while parsing a value", rather than an
  // invalid number.
  bool end_in_number_ends_value = false;
  // How many containers may be open at once.
  std::size_t depth_limit = SIZE_MAX;
};

struct JsonNumber {
  std::string text;  // as written (empty when not kept)
  bool integral;     // no fraction and no exponent
};

// A JSON value other than an object or an array.
struct JsonScalar {
  enum class Kind { Null, Boolean, Integer, Float, String } kind;
  std::string text;  // the number as written, the decoded string, "null", "true" or "false"
};

class JsonCursor {
 public:
  static constexpr int kEnd = -1;
  // Hands out the next piece of the text, which stays valid until the next call; empty at the end.
  using Pull = std::function<Result<std::string_view>()>;

  JsonCursor(std::string_view whole_text, const JsonRules& rules);
  // A failure of `pull` leaves the cursor as its thrown `Error`.
  JsonCursor(Pull pull, const JsonRules& rules);

  // The next byte, or kEnd.
  int peek() {
    if (offset_ == piece_.size() && !ended_) pull_piece();
    return offset_ < piece_.size() ? static_cast<unsigned char>(piece_[offset_]) : kEnd;
  }
  // Steps over the byte that peek() answered.
  void bump() {
    if (piece_[offset_++] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
  }
  JsonPosition position() const;

  void skip_white_space();
  // At '{' or '[': steps in; false when `closer` follows at once (it is consumed too).
  bool enter(char closer);
  // After a member or element: true when a comma announces another, false when `closer` ends it.
  bool next_or_close(char closer);
  // At a member's key: the key and the colon after it, the cursor then just past the colon.
  std::string read_key(bool keep = true);
  // At the opening quote. With `keep` false the text is checked but not kept.
  std::string read_string(bool keep = true);
  // At '-' or a digit.
  JsonNumber read_number(bool keep = true);
  void expect_word(std::string_view word);
  // At the first byte of a value that is not a container.
  JsonScalar read_scalar(bool keep = true);
  // Reads any value after optional white space, checking it fully and keeping none of it.
  void skip_value();
  // White space, then the end of the text.
  void finish();

  [[noreturn]] void fail(JsonProblem problem) const;

 private:
  void pull_piece();
  void take_plain_run(std::string& out, const std::array<bool, 256>& plain, bool keep, std::size_t max_bytes);
  void read_escape(std::string& out, JsonPosition escape_start);
  std::uint32_t read_hex_unit();
  void read_utf8_sequence(std::string& out, bool keep);
  [[noreturn]] void fail_at(JsonProblem problem, JsonPosition at, JsonPosition token) const;

  JsonRules rules_;
  Pull pull_;
  std::string_view piece_;
  std::size_t offset_ = 0;
  bool ended_ = false;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 1;
  std::size_t depth_ = 0;
};

}  // namespace kestrino
