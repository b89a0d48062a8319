/*
 * Tests the video_surface_rect command's argument checking and post_surface_task, which hands work
 * to the host's main thread. It covers refusal by a stopped loop, timeout when nobody pumps, and
 * success when the test pumps.
 */
#include <gtest/gtest.h>

#include <future>

#include "support/test_host.h"
#include "video_surface/video_surface.h"

namespace kestrino {
namespace {

using testing::TestApp;

Json rect(Json x, Json y, Json width, Json height, Json visible) {
  return {{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"visible", visible}};
}

TEST(VideoSurfaceRect, AnswersNullAtOnceOrTheFirstArgumentError) {
  TestApp t;
  struct Case {
    Json args;
    std::string expected;  // "null" or the error text
  };
  Json extra = rect(0, 0, 10, 10, true);
  extra["other"] = "ignored";
  // Off-screen, zero-sized and extra-key rectangles are accepted with null; each error case breaks
  // one field, and its text names that field.
  std::vector<Case> cases = {
      {rect(-20, 0, 1, 1, false), "null"},
      {rect(0, 0, 0, 0, true), "null"},
      {extra, "null"},
      {rect(1.5, 0, 1, 1, true),
       "invalid args `x` for command `video_surface_rect`: invalid type: floating point `1.5`, expected i32"},
      {rect(0, 0, -1, 1, true),
       "invalid args `width` for command `video_surface_rect`: invalid value: integer `-1`, expected u32"},
      {rect(0, 0, 1, 1, "true"),
       "invalid args `visible` for command `video_surface_rect`: invalid type: string \"true\", expected a boolean"},
      {{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}},
       "invalid args `visible` for command `video_surface_rect`: command video_surface_rect missing required key "
       "visible"},
  };
  for (const auto& c : cases) {
    // A zero timeout means the answer must already be set when the handler returns.
    auto outcome = t.call("video_surface_rect", c.args, std::chrono::milliseconds(0));
    ASSERT_TRUE(outcome.answer.has_value()) << c.args;
    EXPECT_EQ(outcome.answer->payload, c.expected) << c.args;
  }
}

TEST(VideoSurfaceRect, PostFailureAndTimeoutHaveTheirTexts) {
  TestApp t;
  // With the host refusing tasks, the host's error text appears inside post_surface_task's
  // message.
  t.host.accepting_tasks = false;
  auto refused = post_surface_task(t.app, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "提交 X11 主线程任务失败：the event loop has stopped");

  t.host.accepting_tasks = true;
  // From another thread the task waits for the main loop, which this test never pumps.
  auto waited = std::async(std::launch::async, [&] { return post_surface_task(t.app, {}); }).get();
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message, "X11 主线程任务超时");
}

TEST(VideoSurfaceRect, AnsweredFromAnotherThreadOnceTheLoopRunsTheTask) {
  TestApp t;
  auto pending = std::async(std::launch::async, [&] { return post_surface_task(t.app, {}); });
  // Pumping runs the queued task on this thread; the future becomes ready once the other thread
  // receives the result.
  t.host.pump_until([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                    std::chrono::seconds(2));
  EXPECT_TRUE(pending.get().ok());
}

}  // namespace
}  // namespace kestrino
