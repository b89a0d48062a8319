#include "frame_times/segments.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace kestrino {
namespace {

constexpr const char* kOutOfOrder = "视频帧的时间戳倒退或重复";

std::optional<std::int64_t> difference(std::int64_t later, std::int64_t earlier) {
  std::int64_t result = 0;
  if (__builtin_sub_overflow(later, earlier, &result)) return std::nullopt;
  return result;
}

// The frame length that comes most often (the shortest of equals).
std::int64_t usual_length(const std::vector<TickRun>& runs) {
  std::map<std::int64_t, std::uint64_t> counts;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::uint64_t lengths = i + 1 < runs.size() ? runs[i].count : runs[i].count - 1;
    if (lengths > 0) counts[runs[i].length] += lengths;
  }
  auto most = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return most == counts.end() ? 0 : most->first;
}

std::vector<TickRun> with_untimed_frames(std::vector<TickRun> runs, std::uint64_t untimed) {
  std::int64_t length = untimed > 0 ? usual_length(runs) : 0;
  if (length <= 0) return runs;
  TickRuns filled;
  // Every time appended lies between two that were appended before, so none fails.
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const TickRun& run = runs[r];
    std::int64_t tick = run.start;
    for (std::uint64_t i = 0; i < run.count; ++i) {
      static_cast<void>(filled.append(tick));
      if (r + 1 == runs.size() && i + 1 == run.count) break;
      std::int64_t next = tick + run.length;
      if (run.length % length == 0) {
        for (std::int64_t t = tick + length; t < next && untimed > 0; t += length, --untimed) {
          static_cast<void>(filled.append(t));
        }
      }
      tick = next;
    }
  }
  return filled.take();
}

}  // namespace

Result<void> TickRuns::append(std::int64_t tick) {
  if (runs_.empty()) {
    runs_.push_back({tick, 0, 1});
    last_ = tick;
    return {};
  }
  auto length = difference(tick, last_);
  if (!length) return Error{std::string(kTimeOutOfRange)};
  TickRun& run = runs_.back();
  if (run.count == 1) {
    run.length = *length;
    run.count = 2;
  } else if (run.length == *length) {
    ++run.count;
  } else {
    // The last frame lasts otherwise than the run's frames: it starts a run of its own length.
    --run.count;
    runs_.push_back({last_, *length, 2});
  }
  last_ = tick;
  return {};
}

void DisplayOrder::add(std::int64_t tick, bool key_frame) {
  if (fault_) return;
  auto at = held_.end();
  while (at != held_.begin() && std::prev(at)->first > tick) --at;
  held_.insert(at, {tick, key_frame});
  if (held_.size() > kReorderDepth) {
    show(held_.front());
    held_.erase(held_.begin());
  }
}

void DisplayOrder::show(Frame frame) {
  auto [tick, key_frame] = frame;
  if (!runs_.empty() && tick < runs_.last()) return fail(kOutOfOrder);
  // The same time again is one frame on screen, as for a frame that is decoded but not shown,
  // stored beside the next.
  if (runs_.empty() || tick != runs_.last()) {
    if (auto appended = runs_.append(tick); !appended) return fail(appended.error().message);
  }
  if (!key_frame_gap_ || !key_frame) return;
  if (last_key_) {
    auto gap = difference(tick, *last_key_);
    if (!gap) return fail(std::string(kTimeOutOfRange));
    longest_key_gap_ = std::max(longest_key_gap_, *gap);
  }
  last_key_ = tick;
}

void DisplayOrder::fail(std::string reason) {
  if (!fault_) fault_ = std::move(reason);
}

Result<DisplayOrder::Frames> DisplayOrder::finish() {
  for (auto frame = held_.begin(); frame != held_.end() && !fault_; ++frame) show(*frame);
  if (fault_) return Error{*fault_};
  Frames frames;
  if (last_key_) {
    auto tail = difference(runs_.last(), *last_key_);
    if (!tail) return Error{std::string(kTimeOutOfRange)};
    frames.key_frame_gap = std::max(longest_key_gap_, *tail);
  }
  frames.runs = with_untimed_frames(runs_.take(), untimed_);
  return frames;
}

std::vector<FrameSegment> segments_from_runs(const std::vector<TickRun>& runs, TimeBase base, double origin) {
  // Seconds as the player reckons them: ticks times the time base as a double.
  const double seconds_per_tick = static_cast<double>(base.num) / base.den;
  std::vector<FrameSegment> segments;
  segments.reserve(runs.size());
  for (const TickRun& run : runs) {
    segments.push_back({static_cast<double>(run.start) * seconds_per_tick - origin,
                        static_cast<double>(run.length) * seconds_per_tick, run.count});
  }
  return segments;
}

}  // namespace kestrino
