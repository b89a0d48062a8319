#pragma once

#include <cstdint>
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

  // With `key_frame_gap`, the longest time from a key frame to the next is measured as well.
  explicit DisplayOrder(bool key_frame_gap = false) : key_frame_gap_(key_frame_gap) {}

  // Once a time has failed, the others are not looked at.
  void add(std::int64_t tick, bool key_frame);
  // A frame that came without a time.
  void add_untimed() { ++untimed_; }
  std::uint64_t untimed() const { return untimed_; }
  // Why the times cannot give the frames the player shows; none while they can.
  const std::optional<std::string>& fault() const { return fault_; }

  struct Frames {
    std::vector<TickRun> runs;
    // In ticks: the longest time from a key frame to the next, or from the last key frame to the
    // last frame; none when there is no key frame (or it was not asked for).
    std::optional<std::int64_t> key_frame_gap;
  };
  // All frames, those that came without a time put where the player shows them: in the first
  // gaps that are a whole number of the usual frame lengths (more than one), one frame length
  // apart. Fails with the reason of the fault.
  Result<Frames> finish();

 private:
  using Frame = std::pair<std::int64_t, bool>;  // time, key frame
  void show(Frame frame);
  void fail(std::string reason);

  bool key_frame_gap_;
  // In display order; a new frame mostly belongs at the end.
  std::vector<Frame> held_;
  TickRuns runs_;
  std::optional<std::int64_t> last_key_;
  std::int64_t longest_key_gap_ = 0;
  std::uint64_t untimed_ = 0;
  std::optional<std::string> fault_;
};

// The runs in seconds less `origin`.
std::vector<FrameSegment> segments_from_runs(const std::vector<TickRun>& runs, TimeBase base, double origin);

}  // namespace kestrino
