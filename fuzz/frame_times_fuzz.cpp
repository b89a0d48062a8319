// Any bytes stored as a video either give frame times the page can use or a clear error: no input
// may crash a demuxer or the reader around it, overrun a buffer or hang the reading.
extern "C" {
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame_times/frame_times.h"
#include "input_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libavformat's warnings about each broken input would take most of the run's time.
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kestrino::fuzzing::input_path("video.mp4");
  kestrino::fuzzing::write_input(path, data, size);
  auto times = kestrino::read_frame_times(path);
  if (!times) {
    if (!times.error().message.starts_with("读取帧时间失败 " + path + ": ")) std::abort();
    return 0;
  }
  if (times->segments.empty()) std::abort();
  for (const auto& segment : times->segments) {
    if (segment.count == 0 || !std::isfinite(segment.start) || !std::isfinite(segment.step) || segment.step < 0) {
      std::abort();
    }
  }
  if (kestrino::write_frame_times_reply(*times).empty()) std::abort();
  return 0;
}
