#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/host.h"
#include "base/json.h"

namespace kestrino {

struct PickerResult {
  bool available = false;
  std::optional<std::string> path;
  std::optional<std::string> error;
};

// Both open the shell's file chooser and call `done` once with the user's answer.
void pick_folder(Host& host, std::function<void(PickerResult)> done);
void pick_save_path(Host& host, const std::string& default_name, const std::string& kind,
                    std::function<void(PickerResult)> done);
PickerResult pick_video_file();

Json to_json(const PickerResult& result);

}  // namespace kestrino
