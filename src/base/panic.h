#pragma once

#include <optional>
#include <source_location>
#include <string>

namespace kestrino {

// Thrown by `panic` off the main thread so that the thread's owner (the task runtime, the
// context thread) can report it. Deliberately not a std::exception: ordinary handlers must not
// swallow it.
struct Panic {
  std::optional<std::string> message;
};

// A fatal error: writes "[kestrino panic] panicked at <file>:<line>:<column>" (then ":\n" and
// the message, when there is one) and a line break to standard error. On the main thread the
// process then ends with exit code 101; on any other thread `Panic` is thrown.
[[noreturn]] void panic(std::optional<std::string> message = std::nullopt,
                        std::source_location where = std::source_location::current());

// Installs the hook: marks the calling thread as the main thread and replaces the default
// terminate handler, so an escaping exception is reported the same way.
void install_panic_hook();

bool on_main_thread();

}  // namespace kestrino
