#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "frame_times/frame_times.h"
#include "frame_times/segments.h"

namespace kestrino {

bool operator==(const FrameSegment& a, const FrameSegment& b) {
  return a.start == b.start && a.step == b.step && a.count == b.count;
}

void PrintTo(const FrameSegment& s, std::ostream* out) { *out << "{" << s.start << ", " << s.step << ", " << s.count << "}"; }

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kFar = std::int64_t{3} << 61;

// The frames of these times in decode order, with `untimed` frames more that came without one.
Result<std::vector<TickRun>> runs_of(const std::vector<std::int64_t>& decoded, std::size_t untimed = 0) {
  DisplayOrder order;
  for (std::int64_t tick : decoded) order.add(tick);
  for (std::size_t i = 0; i < untimed; ++i) order.add_untimed();
  return order.finish();
}

std::vector<FrameSegment> segments_of(const std::vector<std::int64_t>& ticks) {
  auto result = runs_of(ticks);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return result.ok() ? segments_from_runs(*result, {1, 1}, 0) : std::vector<FrameSegment>{};
}

std::string fault_of(const std::vector<std::int64_t>& decoded) {
  auto result = runs_of(decoded);
  return result.ok() ? "<no fault>" : result.error().message;
}

// Ticks from `first`, `count` of them `step` apart.
std::vector<std::int64_t> evenly(std::int64_t first, std::int64_t step, int count) {
  std::vector<std::int64_t> ticks;
  for (int i = 0; i < count; ++i) ticks.push_back(first + i * step);
  return ticks;
}

std::vector<std::int64_t> joined(std::vector<std::int64_t> first, const std::vector<std::int64_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(FrameSegments, RunsOfEqualFrameLengthInDisplayOrder) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ticks;
    std::vector<FrameSegment> expected;
  };
  const std::vector<Case> cases = {
      {"decode order", {0, 30, 10, 20, 40}, {{0, 10, 5}}},
      {"a time twice in a row is one frame", {0, 30, 10, 20, 10, 40}, {{0, 10, 5}}},
      {"B-frames in a pyramid",
       {0, 80, 40, 20, 10, 30, 60, 50, 70, 160, 120, 100, 90, 110, 140, 130, 150},
       {{0, 10, 17}}},
      // A decoder holds back at most 16 frames.
      {"a frame 16 frames late", joined(evenly(10, 10, 16), {0}), {{0, 10, 17}}},
      // Each run's step is how long its frames last, so a rate change starts a new run at the
      // first frame of the new length.
      {"rate changes", {0, 10, 20, 30, 35, 40, 45, 65, 85}, {{0, 10, 3}, {30, 5, 3}, {45, 20, 3}}},
      {"a frame of its own length", {0, 10, 20, 27, 30, 33}, {{0, 10, 2}, {20, 7, 1}, {27, 3, 3}}},
      {"the last frame stays with the frames before it", {0, 10, 20, 25}, {{0, 10, 2}, {20, 5, 2}}},
      {"two frames", {7, 9}, {{7, 2, 2}}},
      {"one frame", {42}, {{42, 0, 1}}},
      {"no frame", {}, {}},
      {"negative times", {-20, -10, 0}, {{-20, 10, 3}}},
      {"the widest times that can be held", {-kMax, 0, kMax}, {{-1.0 * kMax, 1.0 * kMax, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(segments_of(c.ticks), c.expected) << c.name;
}

// The player shows the frames in the order the decoder gives them: times that still go back once
// put in display order would name frames it does not show.
TEST(FrameSegments, TimesThatGoBackAreAFault) {
  const std::string fault = "视频帧的时间戳倒退或重复";
  struct Case {
    const char* name;
    std::vector<std::int64_t> ticks;
  };
  const std::vector<Case> cases = {
      {"a frame 17 frames late", joined(evenly(10, 10, 17), {0})},
      {"a time again, far from its first", joined(evenly(0, 10, 40), {100})},
      {"two recordings, the later starting earlier", joined(evenly(1000, 10, 30), evenly(0, 10, 30))},
      {"one recording twice", joined(evenly(0, 10, 30), evenly(0, 10, 30))},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.ticks), fault) << c.name;
}

TEST(FrameSegments, TimesTooFarApartAreAFault) {
  const std::string fault = "帧时间超出可表示的范围";
  EXPECT_EQ(fault_of({-kFar, kFar}), fault) << "from one frame to the next";
  EXPECT_EQ(fault_of({std::numeric_limits<std::int64_t>::min(), kMax}), fault) << "the extremes";
}

struct Packet {
  std::int64_t shown;
  std::int64_t decoded;
  bool key = false;
  bool skipped = false;
};

std::optional<std::int64_t> read_back_of(SeekIndex index, const std::vector<Packet>& decoded,
                                         std::optional<std::int64_t> end) {
  SeekReadBack read_back(index);
  for (const Packet& packet : decoded) read_back.add(packet.shown, packet.decoded, packet.key, packet.skipped);
  return read_back.finish(end);
}

// Open GOPs with B-frames, in decode order I0 P3 B1 B2 I6 B4 B5 (ticks of 10, the first frame
// decoded 10 before it is shown): B4 and B5, shown before I6, are decoded after it, from I0.
const std::vector<Packet> kOpenGops = {{0, -10, true}, {30, 0}, {10, 10}, {20, 20}, {60, 30, true}, {40, 40}, {50, 50}};

TEST(SeekReadBack, ByTheIndexOfDecodingTimes) {
  struct Case {
    const char* name;
    std::vector<Packet> decoded;
    std::optional<std::int64_t> read_back;
  };
  const std::vector<Case> cases = {
      // I6 decoded at 30 is found by the index at 40 (with the first frame's delay of 10), but
      // shown at 60.
      {"open GOPs", kOpenGops, 20},
      {"closed GOPs", {{0, -10, true}, {30, 0}, {10, 10}, {20, 20}, {60, 50, true}, {40, 30}, {50, 40}}, std::nullopt},
      {"no B-frames", {{0, 0, true}, {10, 10}, {20, 20, true}}, std::nullopt},
      {"too far for ticks", {{0, 0, true}, {kMax, std::numeric_limits<std::int64_t>::min(), true}}, kMax},
      {"decoded first at the earliest tick", {{0, std::numeric_limits<std::int64_t>::min(), true}}, std::nullopt},
      // Cut at a frame after the key frame at -30: the first frame shown, decoded at -20, is 20
      // ahead of the earliest one shown, at 0; I60 is found at 50, which B50 needs the GOP before for.
      {"a cut's pre-roll skipped",
       {{-30, -60, true, true}, {-10, -50, false, true}, {-20, -40, false, true}, {20, -20}, {0, -10}, {10, 0},
        {60, 30, true}, {40, 40}, {50, 50}},
       10},
      // Fragments without an edit list: the decoding times are searched as they are.
      {"not moved below 0", {{20, 0, true}, {40, 10}, {30, 20}, {50, 30, true}}, 20},
  };
  for (const auto& c : cases) EXPECT_EQ(read_back_of(SeekIndex::KeyFrameDecoding, c.decoded, 0), c.read_back) << c.name;
}

TEST(SeekReadBack, WithoutAnIndexFromTheKeyFrameBeforeTheTarget) {
  struct Case {
    const char* name;
    std::vector<Packet> decoded;
    std::int64_t end;
    std::optional<std::int64_t> read_back;
  };
  const std::vector<Case> cases = {
      // The frames up to I6 at 60 come from I0, decoded at -10.
      {"open GOPs", kOpenGops, 70, 70},
      // From the last key frame, decoded at 20, to the end of the last frame at 60.
      {"to the end", {{0, 0, true}, {10, 10}, {20, 20, true}, {30, 30}, {40, 40}, {50, 50}}, 60, 40},
      {"one key frame", {{0, 0, true}, {10, 10}, {20, 20}}, 30, 30},
      {"no key frame", {{0, 0}, {10, 10}}, 20, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_back_of(SeekIndex::None, c.decoded, c.end), c.read_back) << c.name;
}

// Times refused for jumping back: without an index each GOP is reached only from its own key frame,
// however late its frames are shown, and the last frame's start stands for the unknown end. An index
// of decoding times gives no read-back for them.
TEST(SeekReadBack, InTimesThatJumpBackOnlyWithoutAnIndex) {
  const std::vector<Packet> joined_backwards = {{100, 90, true}, {120, 100}, {110, 110}, {130, 120},
                                                {0, -10, true},  {20, 0},    {10, 10}};
  EXPECT_EQ(read_back_of(SeekIndex::None, joined_backwards, std::nullopt), 40);
  EXPECT_EQ(read_back_of(SeekIndex::KeyFrameDecoding, joined_backwards, std::nullopt), std::nullopt);
}

TEST(SeekReadBack, NoneByTheTimesKeyFramesAreShown) {
  EXPECT_EQ(read_back_of(SeekIndex::KeyFramePresentation, kOpenGops, 70), std::nullopt);
}

TEST(FrameSegments, FramesWithoutATimeFillGapsOfWholeFrameLengths) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ticks;
    std::size_t untimed;
    std::vector<FrameSegment> expected;
  };
  const std::vector<Case> cases = {
      {"one frame missing", {0, 10, 20, 40, 50}, 1, {{0, 10, 6}}},
      {"two frames in one gap", {0, 10, 20, 50, 60}, 2, {{0, 10, 7}}},
      {"the first gaps first", {0, 10, 30, 40, 60}, 1, {{0, 10, 4}, {40, 20, 2}}},
      {"a gap that is no whole number of frames stays", {0, 10, 20, 35, 45, 55}, 1, {{0, 10, 2}, {20, 15, 1}, {35, 10, 3}}},
      {"no gap: the frame has no place", {0, 10, 20}, 1, {{0, 10, 3}}},
      {"more frames than gaps", {0, 10, 30}, 3, {{0, 10, 4}}},
      {"the usual length is the most common", {0, 30, 60, 90, 100, 110}, 2, {{0, 30, 3}, {90, 10, 3}}},
      {"in decode order", {0, 20, 10, 50, 40}, 1, {{0, 10, 6}}},
  };
  for (const auto& c : cases) {
    auto result = runs_of(c.ticks, c.untimed);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(segments_from_runs(*result, {1, 1}, 0), c.expected) << c.name;
  }
}

TEST(FrameSegments, TimesAreSecondsOfTheTimeBaseLessTheOrigin) {
  auto segments = segments_from_runs({{252000, 3003, 3}}, {1, 90000}, 2.776778);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR(segments[0].start, 0.023222, 1e-9);
  EXPECT_DOUBLE_EQ(segments[0].step, 3003.0 / 90000);
  EXPECT_EQ(segments[0].count, 3u);
}

TEST(FrameTimesReply, WritesSegmentsWithShortestNumbers) {
  EXPECT_EQ(write_frame_times_reply({}), R"({"segments":[]})");
  EXPECT_EQ(write_frame_times_reply({{{0, 0.04, 50}, {2.5, 1.0 / 3, 1}}, std::nullopt}),
            R"({"segments":[{"start":0.0,"step":0.04,"count":50},{"start":2.5,"step":0.3333333333333333,"count":1}]})");
}

TEST(FrameTimesReply, WritesTheSeekReadBackOnlyWhenNeeded) {
  EXPECT_EQ(write_frame_times_reply({{{0, 0.04, 50}}, 1.96}),
            R"({"segments":[{"start":0.0,"step":0.04,"count":50}],"seekReadBack":1.96})");
  EXPECT_EQ(write_frame_times_reply({{{0, 0.04, 50}}, std::nullopt}),
            R"({"segments":[{"start":0.0,"step":0.04,"count":50}]})");
}

}  // namespace
}  // namespace kestrino
