#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kestrino {

// Frames at equal spacing: frame i of the run is shown from start + i × step seconds.
struct FrameSegment {
  double start = 0;
  double step = 0;
  std::uint64_t count = 0;
};

struct VideoFrameTimes {
  std::vector<FrameSegment> segments;
  // How far in seconds before an exact seek's target the player must start reading for the seek to
  // land on the frame asked for, whichever it is: none when where it starts by itself always serves
  // (closed GOPs in an indexed container). Needed in a file without an index (MPEG-TS, MPEG-PS),
  // and in MP4 and MOV for open GOPs and for B-frames in fragments without an edit list.
  std::optional<double> seek_read_back;
};

// Far longer than reading any file takes that is not stuck.
constexpr std::chrono::milliseconds kFrameTimesTimeLimit = std::chrono::minutes(2);

// The presentation times of a video file's frames in display order, on the player's clock: the
// value libmpv's "time-pos" shows while that frame is on screen. They come from the container's
// timestamps and its edit list, without decoding a picture; frames the edit list skips are left
// out. Only the file itself is read: a file whose demuxer would open anything else (a playlist, a
// list of files, a manifest) is refused, and so is a Matroska file whose chapters set what is
// played in which order (an ordered edition, which may take parts of other files). Of several
// video tracks, the one timed is the one libmpv picks by itself. Errors read "读取帧时间失败 {path}: {reason}"; times that
// are not in the order the player shows the frames, or that ticks cannot hold, are such errors, and
// a stop requested through `stop`, or a reading that takes longer than `time_limit`, ends early with
// one, even in the middle of opening the file.
Result<VideoFrameTimes> read_frame_times(const std::string& path, std::stop_token stop = {},
                                         std::chrono::milliseconds time_limit = kFrameTimesTimeLimit);

// The times, or the error that refuses them; and, when the times are refused, the read-back all
// the same where it is known: only once every video packet of the file was read, as a read-back
// from part of the file could be too short for the rest. A reading stopped (by a newer request or
// its time limit), or a file other than MPEG-TS or MPEG-PS, has none.
struct FrameTimesAnswer {
  FrameTimesAnswer(Result<VideoFrameTimes> times_read, std::optional<double> read_back = std::nullopt)  // NOLINT
      : times(std::move(times_read)), refused_seek_read_back(read_back) {}

  Result<VideoFrameTimes> times;
  std::optional<double> refused_seek_read_back;
};

FrameTimesAnswer read_frame_times_answer(const std::string& path, std::stop_token stop = {},
                                         std::chrono::milliseconds time_limit = kFrameTimesTimeLimit);

// The command's reply: {"segments": [{"start": s, "step": s, "count": n}, ...]}, with
// "seekReadBack": s when one is needed.
std::string write_frame_times_reply(const VideoFrameTimes& times);
// The reply for refused times whose read-back is known: {"error": message, "seekReadBack": s}.
std::string write_refused_frame_times_reply(const std::string& error, double seek_read_back);

}  // namespace kestrino
