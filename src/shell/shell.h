#pragma once

#include <string>
#include <vector>

#include "app/app_config.h"

namespace kestrino::shell {

// Builds the GTK application around the context (the window "main", its web view, the player
// bridge, the command handler) and runs the event loop until the window has closed. Returns the
// process's exit code: 0 after a normal close. A window or web view that cannot be created is a
// fatal error "Failed to setup app: …".
int run_application(const ApplicationContext& context, std::vector<std::string> arguments);

}  // namespace kestrino::shell
