#include <gtest/gtest.h>

#include "frame_times/frame_times.h"
#include "frame_times/segments.h"

namespace kestrino {

bool operator==(const FrameSegment& a, const FrameSegment& b) {
  return a.start == b.start && a.step == b.step && a.count == b.count;
}

void PrintTo(const FrameSegment& s, std::ostream* out) { *out << "{" << s.start << ", " << s.step << ", " << s.count << "}"; }

namespace {

TEST(FrameSegments, RunsOfEqualFrameLengthInDisplayOrder) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ticks;
    std::vector<FrameSegment> expected;
  };
  const std::vector<Case> cases = {
      {"decode order with repeats", {0, 30, 10, 20, 10, 40}, {{0, 10, 5}}},
      // Each run's step is how long its frames last, so a rate change starts a new run at the
      // first frame of the new length.
      {"rate changes", {0, 10, 20, 30, 35, 40, 45, 65, 85}, {{0, 10, 3}, {30, 5, 3}, {45, 20, 3}}},
      {"a frame of its own length", {0, 10, 20, 27, 30, 33}, {{0, 10, 2}, {20, 7, 1}, {27, 3, 3}}},
      {"the last frame stays with the frames before it", {0, 10, 20, 25}, {{0, 10, 2}, {20, 5, 2}}},
      {"two frames", {7, 9}, {{7, 2, 2}}},
      {"one frame", {42}, {{42, 0, 1}}},
      {"no frame", {}, {}},
      {"negative times", {-20, -10, 0}, {{-20, 10, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(segments_from_ticks(c.ticks, {1, 1}, 0), c.expected) << c.name;
}

TEST(FrameDisplayTimes, FramesWithoutATimeFillGapsOfWholeFrameLengths) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ticks;
    std::size_t untimed;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"sorted, repeats dropped", {30, 0, 10, 10, 20}, 0, {0, 10, 20, 30}},
      {"one frame missing", {0, 10, 20, 40, 50}, 1, {0, 10, 20, 30, 40, 50}},
      {"two frames in one gap", {0, 10, 20, 50, 60}, 2, {0, 10, 20, 30, 40, 50, 60}},
      {"the first gaps first", {0, 10, 30, 40, 60}, 1, {0, 10, 20, 30, 40, 60}},
      {"a gap that is no whole number of frames stays", {0, 10, 20, 35, 45, 55}, 1, {0, 10, 20, 35, 45, 55}},
      {"no gap: the frame has no place", {0, 10, 20}, 1, {0, 10, 20}},
  };
  for (const auto& c : cases) EXPECT_EQ(display_times(c.ticks, c.untimed), c.expected) << c.name;
}

TEST(FrameSegments, TimesAreSecondsOfTheTimeBaseLessTheOrigin) {
  auto segments = segments_from_ticks({252000, 255003, 258006}, {1, 90000}, 2.776778);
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

TEST(FrameTimesReply, WritesTheKeyFrameGapOnlyWhenKnown) {
  EXPECT_EQ(write_frame_times_reply({{{0, 0.04, 50}}, 1.96}),
            R"({"segments":[{"start":0.0,"step":0.04,"count":50}],"keyFrameGap":1.96})");
  EXPECT_EQ(write_frame_times_reply({{{0, 0.04, 50}}, std::nullopt}),
            R"({"segments":[{"start":0.0,"step":0.04,"count":50}]})");
}

}  // namespace
}  // namespace kestrino
