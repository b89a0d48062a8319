/*
 * Tests the readers that pull one keyed argument out of a CommandCall, the exact error messages
 * they give, and Reply's single answer. Each case parses a JSON argument text and runs a reader
 * for command cmd and key k. It then compares either the value, rendered back as JSON, or the
 * error message.
 */
#include <gtest/gtest.h>

#include "base/command_call.h"

namespace kestrino {
namespace {

CommandCall call_with(std::variant<Json, RawPayload> arguments) {
  // The reply callback discards its answer, since only the arguments matter to the readers.
  return CommandCall{"cmd", std::move(arguments), nullptr, Reply([](bool, std::string) {})};
}

template <class T>
std::string error_of(const Result<T>& r) {
  // Turns success into the text "<ok>", so success and failure compare as one string.
  return r ? std::string("<ok>") : r.error().message;
}

struct ReaderCase {
  std::string args;
  std::string expected;  // the value as JSON text, or the error message
};

// Runs one reader over the case's arguments and renders the outcome as text.
template <class Reader>
std::string outcome(Reader reader, const std::string& args_json) {
  auto call = call_with(Json::parse(args_json));
  auto r = reader(call, "cmd", "k");
  if (!r) return r.error().message;
  // The optional-string reader yields an optional inside the result, shown as "none" when empty;
  // every other reader's value is dumped as JSON.
  if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, std::optional<std::string>>) {
    return r->has_value() ? Json(**r).dump() : "none";
  } else {
    return Json(*r).dump();
  }
}

// Every reader error starts with the same prefix naming the key and the command; a missing key
// appends this reason.
const std::string kMissing = "invalid args `k` for command `cmd`: command cmd missing required key k";

TEST(ArgumentReaders, StringReader) {
  // Arguments that are not an object, such as an array or null, count as a missing key; a null
  // value for the key is a type error instead.
  std::vector<ReaderCase> cases = {
      {R"({"k":"a\"b"})", R"("a\"b")"},
      {R"({"k":""})", R"("")"},
      {R"({})", kMissing},
      {R"([])", kMissing},
      {R"(null)", kMissing},
      {R"({"k":null})", "invalid args `k` for command `cmd`: invalid type: null, expected a string"},
      {R"({"k":5})", "invalid args `k` for command `cmd`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_string_arg, c.args), c.expected) << c.args;
}

TEST(ArgumentReaders, OptionalStringReader) {
  // The optional reader answers none for a null value, an absent key or non-object arguments, but
  // still rejects a value of the wrong type.
  std::vector<ReaderCase> cases = {
      {R"({"k":"x"})", R"("x")"},
      {R"({"k":null})", "none"},
      {R"({})", "none"},
      {R"(7)", "none"},
      {R"({"k":1})", "invalid args `k` for command `cmd`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_optional_string_arg, c.args), c.expected) << c.args;
}

TEST(ArgumentReaders, IntegerReaders) {
  // The bounds of i32 are accepted and one past them refused. A number written as a float is
  // refused even when whole, and 1e2 is reported as 100.0.
  std::vector<ReaderCase> i32_cases = {
      {R"({"k":-2147483648})", "-2147483648"},
      {R"({"k":2147483647})", "2147483647"},
      {R"({"k":2147483648})", "invalid args `k` for command `cmd`: invalid value: integer `2147483648`, expected i32"},
      {R"({"k":1.5})", "invalid args `k` for command `cmd`: invalid type: floating point `1.5`, expected i32"},
      {R"({"k":1.0})", "invalid args `k` for command `cmd`: invalid type: floating point `1.0`, expected i32"},
      {R"({"k":1e2})", "invalid args `k` for command `cmd`: invalid type: floating point `100.0`, expected i32"},
      {R"({"k":"1"})", "invalid args `k` for command `cmd`: invalid type: string \"1\", expected i32"},
      {R"({})", kMissing},
  };
  for (const auto& c : i32_cases) EXPECT_EQ(outcome(read_i32_arg, c.args), c.expected) << c.args;

  std::vector<ReaderCase> u32_cases = {
      {R"({"k":0})", "0"},
      {R"({"k":4294967295})", "4294967295"},
      {R"({"k":4294967296})", "invalid args `k` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {R"({"k":-1})", "invalid args `k` for command `cmd`: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : u32_cases) EXPECT_EQ(outcome(read_u32_arg, c.args), c.expected) << c.args;
}

TEST(ArgumentReaders, BoolReader) {
  std::vector<ReaderCase> cases = {
      {R"({"k":true})", "true"},
      {R"({"k":false})", "false"},
      {R"({"k":"true"})", "invalid args `k` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {R"({"k":0})", "invalid args `k` for command `cmd`: invalid type: integer `0`, expected a boolean"},
      {R"({})", kMissing},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_bool_arg, c.args), c.expected) << c.args;
}

TEST(ArgumentReaders, BytesPayloadFailsEveryReaderIncludingOptional) {
  const std::string expected =
      "invalid args `k` for command `cmd`: command cmd expected a value for key k but the IPC call used a bytes "
      "payload";
  // Raw bytes carry no keys, so even the optional reader fails instead of answering none.
  auto call = call_with(RawPayload{1, 2, 3});
  EXPECT_EQ(error_of(read_string_arg(call, "cmd", "k")), expected);
  EXPECT_EQ(error_of(read_optional_string_arg(call, "cmd", "k")), expected);
  EXPECT_EQ(error_of(read_i32_arg(call, "cmd", "k")), expected);
  EXPECT_EQ(error_of(read_u32_arg(call, "cmd", "k")), expected);
  EXPECT_EQ(error_of(read_bool_arg(call, "cmd", "k")), expected);
}

TEST(Reply, AnswersOnlyOnce) {
  int answers = 0;
  std::string last;
  Reply reply([&](bool, std::string payload) {
    ++answers;
    last = payload;
  });
  // The first answer is kept and serialized compactly; the later reject is dropped.
  reply.resolve(Json{{"a", 1}});
  reply.reject("late");
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last, R"({"a":1})");
}

}  // namespace
}  // namespace kestrino
