/*
 * Builds the application's fixed start-up context and answers per-window permission checks.
 * build_application_context adds one default window, parses the default version text, grants a
 * fixed list of operation keys and keeps the given asset table.
 */
#include "app_config.h"

#include <algorithm>
#include <charconv>

#include "base/panic.h"

namespace kestrino {

// Both checks are exact string comparisons: the label must equal window_pattern, with no wildcard
// matching, and the operation must be one of the granted keys verbatim.
bool PagePermissions::allows(std::string_view window_label, std::string_view operation) const {
  return window_label == window_pattern && std::find(granted.begin(), granted.end(), operation) != granted.end();
}

SemanticVersion parse_version(std::string_view text) {
  SemanticVersion version;
  unsigned* parts[] = {&version.major, &version.minor, &version.patch};
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    auto [next, error] = std::from_chars(cursor, end, *parts[i]);
    bool separator_ok = i == 2 ? next == end : (next != end && *next == '.');
    if (error != std::errc() || !separator_ok) panic("invalid package version " + std::string(text));
    // Steps past the dot after major and minor; after patch the cursor is already at the end.
    cursor = next + (i == 2 ? 0 : 1);
  }
  return version;
}

ApplicationContext build_application_context(AssetTable assets) {
  ApplicationContext context;
  context.config.windows.push_back(WindowSettings{});
  // Parses the config's default version text, "1.0.0", so the package version becomes 1, 0, 0.
  context.package.version = parse_version(context.config.version);
  context.permissions.granted = {
      "shell|listen",          "shell|unlisten",     "shell|version",
      "shell|close_ready",     "libmpv|init",        "libmpv|destroy",
      "libmpv|command",        "libmpv|set_property", "libmpv|get_property",
      "libmpv|set_video_margin_ratio",
  };
  context.icon_name = "kestrino";
  context.assets = assets;
  return context;
}

}  // namespace kestrino
