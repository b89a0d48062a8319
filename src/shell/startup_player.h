#pragma once

#include <string>
#include <vector>

#include "mpv_bridge/bridge.h"

namespace kestrino::shell {

// When the command line names a video file the page will open at start, starts the window's
// player with the options the page asks for, for that file (see mpv::Bridge::start_for_page).
void start_player_for_page(mpv::Bridge& bridge, const std::string& window_label,
                           const std::vector<std::string>& arguments);

}  // namespace kestrino::shell
