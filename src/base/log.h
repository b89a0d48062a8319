#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Log lines go to standard error as "[<time> <LEVEL> <target>] <message>". Which lines are
// written is decided by a filter in the usual directive syntax: "info", "kestrino_lib=debug",
// "warn,kestrino_lib::storage=trace/regex".
namespace kestrino::log {

enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view kLib = "kestrino_lib";
inline constexpr std::string_view kStorage = "kestrino_lib::storage";
inline constexpr std::string_view kFiles = "kestrino_lib::files";
inline constexpr std::string_view kShell = "kestrino_lib::shell";
inline constexpr std::string_view kMpv = "kestrino_lib::mpv";
inline constexpr std::string_view kExport = "kestrino_lib::export";
inline constexpr std::string_view kAnnouncements = "kestrino_lib::announcements";

struct Directive {
  std::optional<std::string> target;  // a prefix of the target; none matches every target
  Level level;
};

struct Filter {
  std::vector<Directive> directives;  // ordered by target length, shortest first
  std::optional<std::string> message_pattern;
  std::vector<std::string> warnings;  // what was ignored while parsing, in order

  bool enabled(Level level, std::string_view target) const;
  Level max_level() const;
};

// Parses a filter text. A text without one valid directive logs errors only.
Filter parse_filter(std::string_view text);

enum class ColorChoice { Always, Never, Auto };
ColorChoice parse_color_choice(const char* value);

// Installs the process-wide logger from KESTRINO_LOG (default "info") and KESTRINO_LOG_STYLE.
// Writes the parser's warnings to standard error.
void init_from_environment();
// Installs a logger explicitly (tests and the environment reader above).
void install(Filter filter, ColorChoice color);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  emit(Level::Error, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  emit(Level::Warn, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  emit(Level::Info, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  emit(Level::Debug, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  emit(Level::Trace, target, f, std::forward<Args>(a)...);
}

}  // namespace kestrino::log
