#pragma once

#include <string>

namespace kestrino::shell {

// Makes the application's icons (compiled in as a resource) part of the icon theme and sets
// `icon_name` as every window's default icon. A failure is a warning; windows then have none.
void install_default_icon(const std::string& icon_name);

}  // namespace kestrino::shell
