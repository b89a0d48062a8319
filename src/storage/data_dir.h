#pragma once

#include <filesystem>

#include "base/error.h"

namespace kestrino {

// The folder that holds "marks" and "screenshots": $APPDATA/Kestrino, else
// $USERPROFILE/AppData/Roaming/Kestrino, else $XDG_DATA_HOME/Kestrino (absolute values only),
// else $HOME/.local/share/Kestrino. Nothing is created or tested.
Result<std::filesystem::path> locate_data_dir();

// The user's home folder: USERPROFILE, else HOME, else the password entry, else "/".
std::filesystem::path home_dir();

}  // namespace kestrino
