#pragma once

#include <optional>
#include <string>

namespace kestrino {

// One note pinned to a moment of a video.
struct Mark {
  std::string id;
  double timestamp = 0;  // seconds
  std::string timecode;
  std::string note;
  std::optional<std::string> screenshot;  // absolute path of the stored image

  bool operator==(const Mark&) const = default;
};

}  // namespace kestrino
