/*
 * Reports fatal errors to standard error in one format. On the main thread the process then ends
 * with code 101; on other threads `Panic` is thrown. `install_panic_hook` records the main thread
 * and routes uncaught exceptions through the same report, so it must run before `on_main_thread`
 * can answer true.
 */
#include "panic.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace kestrino {
namespace {

// A default id matches no thread, so before `install_panic_hook` every `panic` throws.
std::thread::id g_main_thread;

void write_panic_line(const std::string& location, const std::optional<std::string>& message) {
  std::string line = "[kestrino panic] panicked at " + location;
  if (message) line += ":\n" + *message;
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void report_escaped_exception() {
  std::optional<std::string> message;
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const Panic& p) {
      // The line was written by `panic` before the throw, so nothing is printed twice.
      std::_Exit(101);  // already reported where it was raised
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  // An escaped exception has no source location; only a `std::exception` contributes a message.
  write_panic_line("<unknown>:0:0", message);
  // `_Exit` ends at once, running no atexit handlers or static destructors.
  std::_Exit(101);
}

}  // namespace

void panic(std::optional<std::string> message, std::source_location where) {
  write_panic_line(fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column()), message);
  if (on_main_thread()) std::_Exit(101);
  throw Panic{std::move(message)};
}

void install_panic_hook() {
  g_main_thread = std::this_thread::get_id();
  std::set_terminate(report_escaped_exception);
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

}  // namespace kestrino
