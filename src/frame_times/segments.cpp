#include "frame_times/segments.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>

namespace kestrino {
namespace {

constexpr const char* kOutOfOrder = "视频帧的时间戳倒退或重复";

std::optional<std::int64_t> difference(std::int64_t later, std::int64_t earlier) {
  std::int64_t result = 0;
  if (__builtin_sub_overflow(later, earlier, &result)) return std::nullopt;
  return result;
}

std::int64_t saturated_difference(std::int64_t later, std::int64_t earlier) {
  if (auto result = difference(later, earlier)) return *result;
  return later > earlier ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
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

void DisplayOrder::add(std::int64_t tick) {
  if (fault_) return;
  auto at = held_.end();
  while (at != held_.begin() && *std::prev(at) > tick) --at;
  held_.insert(at, tick);
  if (held_.size() > kReorderDepth) {
    show(held_.front());
    held_.erase(held_.begin());
  }
}

void DisplayOrder::show(std::int64_t tick) {
  if (!runs_.empty() && tick < runs_.last()) return fail(kOutOfOrder);
  // The same time again is one frame on screen, as for a frame that is decoded but not shown,
  // stored beside the next.
  if (!runs_.empty() && tick == runs_.last()) return;
  if (auto appended = runs_.append(tick); !appended) fail(appended.error().message);
}

void DisplayOrder::fail(std::string reason) {
  if (!fault_) fault_ = std::move(reason);
}

Result<std::vector<TickRun>> DisplayOrder::finish() {
  for (auto tick = held_.begin(); tick != held_.end() && !fault_; ++tick) show(*tick);
  if (fault_) return Error{*fault_};
  return with_untimed_frames(runs_.take(), untimed_);
}

void SeekReadBack::add(std::int64_t shown, std::int64_t decoded, bool key_frame, bool skipped) {
  if (!skipped) {
    if (!first_shown_decoded_) first_shown_decoded_ = decoded;
    earliest_shown_ = std::min(earliest_shown_, shown);
  }
  if (!key_frame) {
    gop_latest_shown_ = std::max(gop_latest_shown_, shown);
    return;
  }
  switch (index_) {
    case SeekIndex::KeyFramePresentation: return;
    case SeekIndex::KeyFrameDecoding:
      key_lead_ = std::max(key_lead_.value_or(std::numeric_limits<std::int64_t>::min()),
                           saturated_difference(shown, decoded));
      return;
    case SeekIndex::None:
      // The frames up to this key frame are reached only by landing before the key frame before it;
      // so are that key frame's own, which in times that jump back may be shown later still.
      if (key_decoded_) {
        farthest_ = std::max(farthest_, saturated_difference(std::max(shown, gop_latest_shown_), *key_decoded_));
      }
      key_decoded_ = decoded;
      gop_latest_shown_ = shown;
      return;
  }
}

std::int64_t SeekReadBack::first_delay() const {
  // libavformat's edit list decodes the first frame it shows (in decode order) at the edit's start,
  // less the delay that makes the earliest frame shown start there, and its seek adds that delay
  // back. The frames the edit list skips before it (a cut's pre-roll) are decoded earlier still and
  // move nothing. Decoding times it leaves at 0 or later (fragments without an edit list) it
  // seeks by as they are; a delay it may still have added there only makes the read-back longer.
  if (!first_shown_decoded_ || *first_shown_decoded_ >= 0) return 0;
  return saturated_difference(earliest_shown_, *first_shown_decoded_);
}

std::optional<std::int64_t> SeekReadBack::finish(std::optional<std::int64_t> end) const {
  std::int64_t farthest = farthest_;
  if (index_ == SeekIndex::KeyFrameDecoding) {
    // Without the end the times are not in the order the frames are shown, and the key frame found
    // by the decoding times need not give a frame shown later than the next key frame.
    if (!end || !key_lead_) return std::nullopt;
    // Found at its decoding time plus the first frame's delay, a key frame must be read from that
    // much earlier to be passed over for the frames shown before it.
    farthest = saturated_difference(*key_lead_, first_delay());
  }
  if (index_ == SeekIndex::None) {
    if (!key_decoded_) return std::nullopt;
    std::int64_t last = end ? std::max(*end, gop_latest_shown_) : gop_latest_shown_;
    farthest = std::max(farthest, saturated_difference(last, *key_decoded_));
  }
  if (farthest <= 0) return std::nullopt;
  return farthest;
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
