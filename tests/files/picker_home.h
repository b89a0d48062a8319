#pragma once

#include "support/temp_dir.h"

namespace kestrino::testing {

// A home folder of its own for a picker test, with no XDG configuration.
struct PickerHome {
  TempDir home;
  ScopedEnv profile{"USERPROFILE", std::nullopt};
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
};

}  // namespace kestrino::testing
