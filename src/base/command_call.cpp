/*
 * Carries a page call's answer back exactly once, and reads typed arguments out of the call's
 * JSON, turning each fault into an argument error. Copies of a Reply share one State, whose atomic
 * flag lets only the first resolve or reject reach the sink. Every reader goes through find_arg,
 * which refuses a raw byte payload and an over-deep value; the reader then checks the JSON type.
 * The path readers add a NUL check on top of the string readers, and the integer readers add a
 * range check. Error texts follow one pattern, so the page sees the same wording for every
 * command.
 */
#include "command_call.h"

#include <fmt/format.h>

#include <atomic>
#include <limits>

#include "json_cursor.h"
#include "json_text.h"
#include "log.h"

namespace kestrino {

// Held through a shared_ptr, so every copy of a Reply answers through the same sink and the same
// flag.
struct Reply::State {
  Sink sink;
  std::atomic<bool> answered{false};
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::resolve(const Json& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const Json::exception& e) {
    // A text that is not UTF-8 (a file name from the system) has no JSON form.
    log::error(log::kLib, "a reply could not be written as JSON: {}", e.what());
    // The flag is still unset here, so this reject is the answer the page gets instead.
    return reject(fmt::format("回复无法写成 JSON：{}", e.what()));
  }
  resolve_json_text(std::move(text));
}

void Reply::resolve_json_text(std::string json_text) {
  // exchange returns the previous value: only the first caller, on any thread, sees false and
  // calls the sink; later answers are dropped.
  if (!state_->answered.exchange(true)) state_->sink(true, std::move(json_text));
}

void Reply::reject(std::string message) {
  if (!state_->answered.exchange(true)) state_->sink(false, std::move(message));
}

void Reply::answer(const Result<void>& result) {
  // A success without a value resolves as JSON null.
  if (result) resolve(nullptr);
  else reject(result.error().message);
}

namespace {

// Describes an unexpected JSON value the way a typed JSON reader does: "invalid type: string
// \"x\", expected a boolean".
std::string unexpected(const Json& value) {
  // Strings and floats use their JSON text, so a string x reads as string "x" with its quotes and
  // escapes kept.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return fmt::format("string {}", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}

template <class Int>
Result<Int> read_integer_arg(const CommandCall& call, std::string_view command, std::string_view key,
                             std::string_view type_name) {
  auto found = find_arg(call, command, key);
  if (!found) return found.error();
  const Json* value = *found;
  if (value == nullptr) return missing_key_error(command, key);
  if (!value->is_number_integer()) return argument_error(command, key, invalid_type(*value, type_name));
  // Unsigned JSON values can only break the upper bound, while signed ones can break either bound.
  // Example for u32: -1 is a signed value below 0, so it fails with invalid value: integer `-1`,
  // expected u32.
  bool in_range = value->is_number_unsigned()
                      ? value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())
                      : value->get<std::int64_t>() >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
                            value->get<std::int64_t>() <= static_cast<std::int64_t>(std::numeric_limits<Int>::max());
  if (!in_range) {
    return argument_error(command, key, fmt::format("invalid value: {}, expected {}", unexpected(*value), type_name));
  }
  // After the check above, the cast keeps the value unchanged.
  return value->is_number_unsigned() ? static_cast<Int>(value->get<std::uint64_t>())
                                     : static_cast<Int>(value->get<std::int64_t>());
}

}  // namespace

Error argument_error(std::string_view command, std::string_view key, std::string_view inner) {
  return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner)};
}

Error missing_key_error(std::string_view command, std::string_view key) {
  // Example: key path of command open gives invalid args `path` for command `open`: command open
  // missing required key path.
  return argument_error(command, key, fmt::format("command {} missing required key {}", command, key));
}

Result<const Json*> find_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  // A bytes payload holds no keys, so every key read from it fails, even an optional one.
  if (std::holds_alternative<RawPayload>(call.arguments)) {
    return argument_error(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
  }
  const Json& args = std::get<Json>(call.arguments);
  // Arguments that are not an object count as having no keys: required readers then report a
  // missing key, and optional ones give no value.
  if (!args.is_object()) return static_cast<const Json*>(nullptr);
  auto it = args.find(key);
  if (it == args.end()) return static_cast<const Json*>(nullptr);
  // Reading a value into records, writing it out or copying it recurses once per level: whatever
  // reader asks for it, a value nested past the limit is refused here, before any such walk.
  if (json_nests_deeper_than(*it, kJsonDepthLimit)) {
    return argument_error(command, key, json_problem_text(JsonProblem::TooDeep));
  }
  return &*it;
}

Result<std::string> read_string_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  auto found = find_arg(call, command, key);
  if (!found) return found.error();
  if (*found == nullptr) return missing_key_error(command, key);
  if (!(*found)->is_string()) return argument_error(command, key, invalid_type(**found, "a string"));
  return (*found)->get<std::string>();
}

Result<std::optional<std::string>> read_optional_string_arg(const CommandCall& call, std::string_view command,
                                                            std::string_view key) {
  auto found = find_arg(call, command, key);
  if (!found) return found.error();
  // An absent key and an explicit null both mean no value.
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>{};
  if (!(*found)->is_string()) return argument_error(command, key, invalid_type(**found, "a string"));
  return std::optional<std::string>((*found)->get<std::string>());
}

namespace {

constexpr std::string_view kNulInPath = "path contains a NUL byte";

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

Result<std::string> read_path_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  auto text = read_string_arg(call, command, key);
  // Only a string that was read is checked; a read error passes through unchanged.
  if (text && has_nul(*text)) return argument_error(command, key, kNulInPath);
  return text;
}

Result<std::optional<std::string>> read_optional_path_arg(const CommandCall& call, std::string_view command,
                                                          std::string_view key) {
  auto text = read_optional_string_arg(call, command, key);
  if (text && *text && has_nul(**text)) return argument_error(command, key, kNulInPath);
  return text;
}

Result<std::int32_t> read_i32_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  return read_integer_arg<std::int32_t>(call, command, key, "i32");
}

Result<std::uint32_t> read_u32_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  return read_integer_arg<std::uint32_t>(call, command, key, "u32");
}

// Only a JSON boolean is accepted; 0, 1 or "true" give an invalid type error.
Result<bool> read_bool_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  auto found = find_arg(call, command, key);
  if (!found) return found.error();
  if (*found == nullptr) return missing_key_error(command, key);
  if (!(*found)->is_boolean()) return argument_error(command, key, invalid_type(**found, "a boolean"));
  return (*found)->get<bool>();
}

}  // namespace kestrino
