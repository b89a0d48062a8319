#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"
#include "json.h"

namespace kestrino {

class App;

// Answers one page call exactly once, from any thread. The shell's sink carries the answer to
// the page; later answers are ignored.
class Reply {
 public:
  // Receives either the JSON text of a success value or an error message.
  using Sink = std::function<void(bool ok, std::string payload)>;

  explicit Reply(Sink sink);

  void resolve(const Json& value);
  void resolve_json_text(std::string json_text);
  void reject(std::string message);
  template <class T, class ToJson>
  void answer(const Result<T>& result, ToJson to_json) {
    if (result) resolve(to_json(*result));
    else reject(result.error().message);
  }
  void answer(const Result<void>& result);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using RawPayload = std::vector<std::uint8_t>;

// One call of a program command from the page.
struct CommandCall {
  std::string name;
  std::variant<Json, RawPayload> arguments;
  App* app = nullptr;
  Reply reply;
};

// Looks a key up in the call's arguments. Absent keys give nullptr; a raw byte payload gives the
// full argument error.
Result<const Json*> find_arg(const CommandCall& call, std::string_view command, std::string_view key);
// The argument error text for key `key` of `command` with the given inner text.
Error argument_error(std::string_view command, std::string_view key, std::string_view inner);
Error missing_key_error(std::string_view command, std::string_view key);

Result<std::string> read_string_arg(const CommandCall& call, std::string_view command, std::string_view key);
Result<std::optional<std::string>> read_optional_string_arg(const CommandCall& call, std::string_view command,
                                                            std::string_view key);
// Text arguments that name files. The system ends a path at its first NUL byte, so a path holding
// one would name another file than the one checked: it is refused as an argument error.
Result<std::string> read_path_arg(const CommandCall& call, std::string_view command, std::string_view key);
Result<std::optional<std::string>> read_optional_path_arg(const CommandCall& call, std::string_view command,
                                                          std::string_view key);
Result<std::int32_t> read_i32_arg(const CommandCall& call, std::string_view command, std::string_view key);
Result<std::uint32_t> read_u32_arg(const CommandCall& call, std::string_view command, std::string_view key);
Result<bool> read_bool_arg(const CommandCall& call, std::string_view command, std::string_view key);

}  // namespace kestrino
