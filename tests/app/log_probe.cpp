// A small program over the real logger, fatal-error hook and command table, so tests can read
// what a process writes to standard error and its exit code.
#include <cstring>
#include <string>

#include "app/commands.h"
#include "base/log.h"
#include "base/panic.h"
#include "support/test_host.h"

int main(int argc, char** argv) {
  using namespace kestrino;
  log::init_from_environment();
  install_panic_hook();
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lines") {
    log::error(log::kLib, "an error line");
    log::warn(log::kStorage, "a warn line");
    log::info(log::kFiles, "an info line");
    log::debug(log::kLib, "a debug line");
    log::trace(log::kLib, "a trace line");
  } else if (mode == "long") {
    // One line of the given number of bytes, "x" after "x", ending in " end".
    const std::size_t length = argc > 2 ? std::stoul(argv[2]) : 0;
    log::info(log::kLib, "{} end", std::string(length, 'x'));
    log::info(log::kLib, "a short line");
  } else if (mode == "frontend") {
    testing::TestApp t;
    t.call("frontend_log", {{"message", argc > 2 ? argv[2] : ""}});
  } else if (mode == "panic") {
    panic("the message");
  } else if (mode == "panic-silent") {
    panic();
  } else if (mode == "throw") {
    throw std::runtime_error("escaped");
  }
  return 0;
}
