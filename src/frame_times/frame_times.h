#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace kestrino {

// Frames at equal spacing: frame i of the run is shown from start + i × step seconds.
struct FrameSegment {
  double start = 0;
  double step = 0;
  std::uint64_t count = 0;
};

// The presentation times of a video file's frames in display order, on the player's clock: the
// value libmpv's "time-pos" shows while that frame is on screen. They come from the container's
// timestamps and its edit list, without decoding a picture; frames the edit list skips are left
// out. Errors read "读取帧时间失败 {path}: {reason}"; a stop requested through `stop` ends the
// reading early with such an error.
Result<std::vector<FrameSegment>> read_frame_times(const std::string& path, std::stop_token stop = {});

// The command's reply: {"segments": [{"start": s, "step": s, "count": n}, ...]}.
std::string write_frame_times_reply(const std::vector<FrameSegment>& segments);

}  // namespace kestrino
