#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "frame_times/frame_times.h"

namespace kestrino {

// The reason given when a time, or the time from one to another, cannot be held in ticks.
inline constexpr std::string_view kTimeOutOfRange = "帧时间超出可表示的范围";

struct TimeBase {
  int num = 1;
  int den = 1;
};

// Frames at equal spacing, in ticks of the stream's time base: frame i is at start + i × length.
struct TickRun {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::uint64_t count = 0;
};

// Rising presentation times as runs of frames of one length. A frame lasts until the next one,
// so each run's frames last its length and the next run starts where it ends. The last frame,
// whose length is unknown, stays with the frames before it (alone in a file of one frame, with
// length 0).
class TickRuns {
 public:
  // Each time later than the one before. Fails when the time since the last frame cannot be held
  // in ticks.
  Result<void> append(std::int64_t tick);
  std::vector<TickRun> take() { return std::move(runs_); }
  std::int64_t last() const { return last_; }
  bool empty() const { return runs_.empty(); }

 private:
  std::vector<TickRun> runs_;
  std::int64_t last_ = 0;
};

// The video's frames in display order, from their presentation times given in decode order. A
// decoder holds back at most 16 frames to put them in display order (the most H.264 and HEVC
// allow), so only that many are kept here before they join the runs; a time that still comes
// after a later one is not the order the player shows the frames in. The same time twice in a
// row is one frame.
class DisplayOrder {
 public:
  static constexpr std::size_t kReorderDepth = 16;

  // Once a time has failed, the others are not looked at.
  void add(std::int64_t tick);
  // A frame that came without a time.
  void add_untimed() { ++untimed_; }
  std::uint64_t untimed() const { return untimed_; }
  // Why the times cannot give the frames the player shows; none while they can.
  const std::optional<std::string>& fault() const { return fault_; }

  // All frames, those that came without a time put where the player shows them: in the first
  // gaps that are a whole number of the usual frame lengths (more than one), one frame length
  // apart. Fails with the reason of the fault.
  Result<std::vector<TickRun>> finish();

 private:
  void show(std::int64_t tick);
  void fail(std::string reason);

  // In display order; a new frame mostly belongs at the end.
  std::vector<std::int64_t> held_;
  TickRuns runs_;
  std::uint64_t untimed_ = 0;
  std::optional<std::string> fault_;
};

// How libmpv 0.35 finds where to start reading for an exact seek, with libavformat 5.1.
enum class SeekIndex {
  // Matroska and WebM: libmpv's own demuxer picks the last key frame shown at or before the target.
  // Every frame shown before a key frame is reached from an earlier one.
  KeyFramePresentation,
  // MP4 and MOV: the last key frame whose decoding time, plus the first frame's delay from decoding
  // to showing where the edit list moved the decoding times back by it, is at or before the target.
  // A key frame decoded further ahead of its showing (the key frame of an open GOP, followed in
  // decode order by frames shown before it) is found for targets before it that it cannot give.
  KeyFrameDecoding,
  // MPEG-TS and MPEG-PS have no index: the demuxer lands at a packet decoded at or before the
  // target, and the decoding starts at the first key frame from there.
  None,
};

// How far in ticks before an exact seek's target the player must start reading so that it starts
// decoding at a key frame that gives the target, whichever frame it is: in an open GOP the frames
// shown just before a key frame are decoded after it, from the GOP before. Fed with the video's
// packets in decode order. A time too far for ticks counts as the farthest they hold.
class SeekReadBack {
 public:
  explicit SeekReadBack(SeekIndex index) : index_(index) {}

  // `skipped`: the edit list leaves the frame out (a cut's pre-roll): it is decoded, not shown.
  void add(std::int64_t shown, std::int64_t decoded, bool key_frame, bool skipped);
  // `end`: when the last frame shown ends; without it (times that are not in the order the frames
  // are shown), the latest time shown of the last key frame's GOP stands for it in a file without an
  // index, and a file searched by decoding times has none. None when no read-back is needed, or when
  // no packet is marked as a key frame in a file without an index.
  std::optional<std::int64_t> finish(std::optional<std::int64_t> end) const;

 private:
  // How far the seek moves its target back to search the decoding times.
  std::int64_t first_delay() const;

  SeekIndex index_;
  // The first frame shown: its decoding time, and the earliest time any frame is shown.
  std::optional<std::int64_t> first_shown_decoded_;
  std::int64_t earliest_shown_ = std::numeric_limits<std::int64_t>::max();
  // The most by which a key frame is decoded ahead of its showing.
  std::optional<std::int64_t> key_lead_;
  // The last key frame's decoding time, and the latest time shown from it on in decode order.
  std::optional<std::int64_t> key_decoded_;
  std::int64_t gop_latest_shown_ = std::numeric_limits<std::int64_t>::min();
  std::int64_t farthest_ = 0;
};

// The runs in seconds less `origin`.
std::vector<FrameSegment> segments_from_runs(const std::vector<TickRun>& runs, TimeBase base, double origin);

}  // namespace kestrino
