#pragma once

#include <string>
#include <vector>

#include "app/app_config.h"
#include "mpv_bridge/bridge.h"

namespace kestrino::shell {

// When the command line names a video file the page will open at start, starts the window's
// player with the options the page asks for, for that file (see mpv::Bridge::start_for_page), in
// the window's part that the page's stage will take at the window's first size.
void start_player_for_page(mpv::Bridge& bridge, const WindowSettings& window,
                           const std::vector<std::string>& arguments);

}  // namespace kestrino::shell
