#include "frame_times/segments.h"

#include <algorithm>
#include <map>

namespace kestrino {
namespace {

// The frame length that comes most often (the shortest of equals).
std::int64_t usual_length(const std::vector<std::int64_t>& ticks) {
  std::map<std::int64_t, std::size_t> counts;
  for (std::size_t i = 1; i < ticks.size(); ++i) ++counts[ticks[i] - ticks[i - 1]];
  auto most = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return most == counts.end() ? 0 : most->first;
}

}  // namespace

std::vector<std::int64_t> display_times(std::vector<std::int64_t> ticks, std::size_t untimed) {
  std::sort(ticks.begin(), ticks.end());
  ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
  std::int64_t length = untimed > 0 ? usual_length(ticks) : 0;
  if (length <= 0) return ticks;
  std::vector<std::int64_t> filled;
  filled.reserve(ticks.size() + untimed);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    if (i > 0) {
      std::int64_t gap = ticks[i] - ticks[i - 1];
      if (gap % length == 0) {
        for (std::int64_t t = ticks[i - 1] + length; t < ticks[i] && untimed > 0; t += length, --untimed) {
          filled.push_back(t);
        }
      }
    }
    filled.push_back(ticks[i]);
  }
  return filled;
}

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
