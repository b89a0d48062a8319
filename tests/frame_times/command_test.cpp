#include <gtest/gtest.h>

#include <mutex>

#include "app/commands.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "video_fixtures.h"

namespace kestrino {
namespace {

using testing::TestApp;
using testing::VideoFixtures;

testing::Answer answer_of(const testing::CallOutcome& outcome) {
  EXPECT_TRUE(outcome.handled);
  EXPECT_TRUE(outcome.answer.has_value());
  return outcome.answer.value_or(testing::Answer{false, "<no answer>"});
}

TEST(FrameTimesCommand, AnswersTheSegmentsOrTheReadingsError) {
  testing::TempDir dir;
  VideoFixtures videos(dir.path());
  TestApp t;
  auto answer = answer_of(t.call("video_frame_times", {{"path", videos.empty_edit().string()}}));
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, R"({"segments":[{"start":2.0,"step":0.04,"count":50}]})");

  auto missing = (dir / "gone.mp4").string();
  answer = answer_of(t.call("video_frame_times", {{"path", missing}}));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "读取帧时间失败 " + missing + ": No such file or directory (os error 2)");
}

// Times refused with the read-back known: the reading's error beside the read-back, so that the
// page counts by the rate and still seeks exactly.
TEST(FrameTimesCommand, AnswersTheReadBackBesideRefusedTimes) {
  testing::TempDir dir;
  auto video = VideoFixtures(dir.path()).joined_backwards().string();
  TestApp t;
  auto answer = answer_of(t.call("video_frame_times", {{"path", video}}));
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, R"({"error":"读取帧时间失败 )" + video + R"(: 视频帧的时间戳倒退或重复","seekReadBack":1.04})");
}

TEST(FrameTimesCommand, ArgumentErrors) {
  TestApp t;
  struct Case {
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json::object(),
       "invalid args `path` for command `video_frame_times`: command video_frame_times missing required key path"},
      {{{"path", 1}}, "invalid args `path` for command `video_frame_times`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = answer_of(t.call("video_frame_times", c.args));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
  }
}

// Opening file after file: a request still reading when the next one comes ends early with an
// error; the newest is answered in full.
TEST(FrameTimesCommand, ANewerRequestStopsTheOneStillReading) {
  testing::TempDir dir;
  VideoFixtures videos(dir.path());
  // Long enough to take a good part of a second to read: 50 MB of MPEG-TS.
  auto long_video = dir / "long.ts";
  testing::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=640x360:rate=25:duration=10", "-c:v", "mpeg2video", "-b:v", "40M", "-f",
                        "mpegts", long_video.string()});
  auto short_video = videos.empty_edit();
  TestApp t;

  std::mutex mutex;
  std::optional<testing::Answer> first;
  Reply reply([&](bool ok, std::string payload) {
    std::lock_guard lock(mutex);
    first = testing::Answer{ok, std::move(payload)};
  });
  ASSERT_TRUE(invoke_handler(CommandCall{"video_frame_times", Json{{"path", long_video.string()}}, &t.app, reply}));
  auto second = answer_of(t.call("video_frame_times", {{"path", short_video.string()}}));
  EXPECT_TRUE(second.ok) << second.payload;
  ASSERT_TRUE(t.host.pump_until(
      [&] {
        std::lock_guard lock(mutex);
        return first.has_value();
      },
      std::chrono::seconds(30)));
  EXPECT_FALSE(first->ok);
  EXPECT_EQ(first->payload, "读取帧时间失败 " + long_video.string() + ": 已被更新的请求取代");
}

}  // namespace
}  // namespace kestrino
