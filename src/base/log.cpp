/*
 * Turns a filter text into level directives and an optional message pattern, installs one
 * process-wide logger holding them, and writes matching lines to standard error. `parse_filter`
 * splits the part before the first '/' on commas and sorts the directives so that longer targets
 * come later. `Filter::enabled` scans from the back, so the longest matching target prefix
 * decides. `install` swaps the logger pointer atomically and keeps every earlier logger alive.
 * `write` reads that pointer, applies the level and the pattern, formats the line and then holds
 * the logger's mutex only to output it.
 */
#include "log.h"

#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrino::log {
namespace {

// Text that is only white space becomes empty, and `parse_filter` skips it without a warning.
std::string trim(std::string_view s) {
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// Case is ignored, so "WARN" and "warn" are both Warn; any other word is no level.
std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

// A bare level word applies to every target, while any other bare word is a target enabled up to
// Trace. After '=', an empty level also means Trace. A second '=' or an unknown level refuses the
// part: "a=b=c" gives nothing.
std::optional<Directive> parse_directive(const std::string& part) {
  auto eq = part.find('=');
  if (eq == std::string::npos) {
    if (auto level = parse_level(part)) return Directive{std::nullopt, *level};
    return Directive{part, Level::Trace};
  }
  std::string target = part.substr(0, eq);
  std::string level_text = part.substr(eq + 1);
  if (level_text.find('=') != std::string::npos) return std::nullopt;
  if (level_text.empty()) return Directive{target, Level::Trace};
  auto level = parse_level(level_text);
  if (!level) return std::nullopt;
  return Directive{target, *level};
}

// The message filter's engine runs in time linear in the message and without recursion, so a
// line of any length is matched in bounded stack. Its errors are reported by us, not printed by it.
RE2::Options pattern_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

// `pattern` is compiled once from the filter's message pattern; `write_mutex` keeps lines from
// several threads whole.
struct Logger {
  Filter filter;
  bool color = false;
  std::unique_ptr<RE2> pattern;
  std::mutex write_mutex;
};

// Null until `install`; readers load it with acquire, pairing with the exchange in `install`, so a
// logger's fields are complete when it is seen.
std::atomic<Logger*> g_logger{nullptr};

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    // Padded to five characters so the columns after the level line up.
    case Level::Warn: return "WARN ";
    case Level::Info: return "INFO ";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "";
}

std::string_view level_color(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[36m";
    case Level::Off: break;
  }
  return "";
}

std::string utc_timestamp() {
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // `gmtime_r` fills the caller's struct, so concurrent writers do not share a buffer; the result
  // is whole seconds in UTC marked with Z.
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

}  // namespace

Filter parse_filter(std::string_view text) {
  Filter filter;
  std::string_view directives = text;
  auto slash = text.find('/');
  if (slash != std::string_view::npos) {
    directives = text.substr(0, slash);
    std::string pattern(text.substr(slash + 1));
    // The pattern is compiled here only to check it: an invalid one is dropped with a warning
    // while the directives still apply. Everything after the first '/' is the pattern, even
    // further slashes.
    RE2 probe(pattern, pattern_options());
    if (probe.ok()) filter.message_pattern = pattern;
    else filter.warnings.push_back(fmt::format("warning: invalid regex filter - {}", probe.error()));
  }
  std::size_t start = 0;
  // "a,,b" yields the parts "a", "" and "b", and a trailing comma yields an empty last part; empty
  // parts are skipped.
  while (start <= directives.size()) {
    auto comma = directives.find(',', start);
    auto part = trim(directives.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!part.empty()) {
      if (auto directive = parse_directive(part)) {
        filter.directives.push_back(*directive);
      } else {
        filter.warnings.push_back(fmt::format("warning: invalid logging spec '{}', ignoring it", part));
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // With no valid directive, only errors are logged, for every target.
  if (filter.directives.empty()) filter.directives.push_back({std::nullopt, Level::Error});
  // An untargeted directive counts as length 0. The sort is stable, so of two equally long targets
  // the one written later stays later and decides: with "info,warn", Warn applies.
  std::stable_sort(filter.directives.begin(), filter.directives.end(), [](const Directive& a, const Directive& b) {
    return a.target.value_or("").size() < b.target.value_or("").size();
  });
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (auto it = directives.rbegin(); it != directives.rend(); ++it) {
    // Matching is a byte prefix: with "warn,kestrino_lib::storage=trace", a trace line for
    // kestrino_lib::storage passes, while one for kestrino_lib::files stops at Warn.
    if (!it->target || target.substr(0, it->target->size()) == *it->target) {
      return level != Level::Off && level <= it->level;
    }
  }
  // Reached only when no directive is untargeted and no target prefix matches.
  return false;
}

Level Filter::max_level() const {
  Level max = Level::Off;
  // Relies on the enum order Off < Error < ... < Trace.
  for (const auto& d : directives) max = std::max(max, d.level);
  return max;
}

ColorChoice parse_color_choice(const char* value) {
  if (value == nullptr) return ColorChoice::Auto;
  std::string_view v(value);
  if (v == "always") return ColorChoice::Always;
  if (v == "never") return ColorChoice::Never;
  return ColorChoice::Auto;
}

void install(Filter filter, ColorChoice color) {
  auto logger = std::make_unique<Logger>();
  if (filter.message_pattern) logger->pattern = std::make_unique<RE2>(*filter.message_pattern, pattern_options());
  logger->filter = std::move(filter);
  // Auto colours only when standard error is a terminal.
  logger->color = color == ColorChoice::Always || (color == ColorChoice::Auto && isatty(STDERR_FILENO));
  // An earlier logger may still be read by another thread, so it is kept, not freed.
  static std::mutex retired_mutex;
  static std::vector<std::unique_ptr<Logger>> retired;
  // The previous logger is retired rather than freed, so a `write` that loaded it before the swap
  // still uses valid memory; each install keeps one logger alive for the life of the process.
  Logger* previous = g_logger.exchange(logger.release(), std::memory_order_acq_rel);
  if (previous != nullptr) {
    std::lock_guard lock(retired_mutex);
    retired.emplace_back(previous);
  }
}

void init_from_environment() {
  const char* text = std::getenv("KESTRINO_LOG");
  // An unset variable means "info"; a set but empty one parses to errors only.
  Filter filter = parse_filter(text ? std::string_view(text) : std::string_view("info"));
  // Warnings are printed directly because the logger that could carry them is not installed yet.
  for (const auto& warning : filter.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  install(std::move(filter), parse_color_choice(std::getenv("KESTRINO_LOG_STYLE")));
}

bool enabled(Level level, std::string_view target) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || !logger->filter.enabled(level, target)) return;
  // The pattern may match anywhere in the message; it is checked only after the level filter has
  // passed the line.
  if (logger->pattern && !RE2::PartialMatch(message, *logger->pattern)) return;
  std::string line;
  if (logger->color) {
    line = fmt::format("\x1b[2m[\x1b[0m{} {}{}\x1b[0m {}\x1b[2m]\x1b[0m {}\n", utc_timestamp(), level_color(level),
                       level_name(level), target, message);
  } else {
    line = fmt::format("[{} {} {}] {}\n", utc_timestamp(), level_name(level), target, message);
  }
  // Formatting is done before the lock, which covers only the write and flush of one finished
  // line.
  std::lock_guard lock(logger->write_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kestrino::log
