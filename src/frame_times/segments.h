#pragma once

#include <cstdint>
#include <vector>

#include "frame_times/frame_times.h"

namespace kestrino {

struct TimeBase {
  int num = 1;
  int den = 1;
};

// Presentation timestamps sorted, without repeats, with `untimed` frames that came without a time
// put where libmpv shows them: in the first gaps that are a whole number of the usual frame
// lengths (more than one), one frame length apart.
std::vector<std::int64_t> display_times(std::vector<std::int64_t> ticks, std::size_t untimed);

// Presentation timestamps in ticks of `base`, in any order and possibly repeated, as equal-spaced
// runs in display order, each time in seconds less `origin`.
std::vector<FrameSegment> segments_from_ticks(std::vector<std::int64_t> ticks, TimeBase base, double origin);

}  // namespace kestrino
