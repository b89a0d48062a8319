#pragma once

#include <cstdint>
#include <vector>

#include "frame_times/frame_times.h"

namespace kestrino {

struct TimeBase {
  int num = 1;
  int den = 1;
};

// Presentation timestamps in ticks of `base`, in any order and possibly repeated, as equal-spaced
// runs in display order, each time in seconds less `origin`.
std::vector<FrameSegment> segments_from_ticks(std::vector<std::int64_t> ticks, TimeBase base, double origin);

}  // namespace kestrino
