#include "frame_times/segments.h"

#include <algorithm>

namespace kestrino {

std::vector<FrameSegment> segments_from_ticks(std::vector<std::int64_t> ticks, TimeBase base, double origin) {
  std::sort(ticks.begin(), ticks.end());
  ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
  // Seconds as the player reckons them: ticks times the time base as a double.
  const double seconds_per_tick = static_cast<double>(base.num) / base.den;
  auto seconds = [&](std::int64_t t) { return static_cast<double>(t) * seconds_per_tick; };
  const std::size_t n = ticks.size();
  std::vector<FrameSegment> segments;
  // A frame lasts until the next one; each run holds frames of one length, so its step is that
  // length and the next run starts where it ends. The last frame, whose length is unknown, stays
  // with the frames before it (alone in a file of one frame, with step 0).
  for (std::size_t first = 0; first < n;) {
    std::int64_t length = first + 1 < n ? ticks[first + 1] - ticks[first] : 0;
    std::size_t next = first + 1;
    while (next + 1 < n && ticks[next + 1] - ticks[next] == length) ++next;
    if (next + 1 == n) next = n;
    segments.push_back({seconds(ticks[first]) - origin, seconds(length), next - first});
    first = next;
  }
  return segments;
}

}  // namespace kestrino
