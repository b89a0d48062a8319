/*
 * Tests the announcements_fetch command end to end: TestApp dispatches it, and
 * KESTRINO_BACKEND_API_URL points it at a local HttpTestServer. The cases check the canonical
 * answer, rejections passed on unchanged from the request, and that a held request blocks neither
 * the main thread nor a later fetch. start_fetch records the answer in a PendingCall, so the test
 * can poll it while pumping the host.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "app/commands.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "test_server.h"

namespace kestrino {
namespace {

using testing::Exchange;
using testing::HttpTestServer;
using testing::http_response;
using testing::ScopedEnv;
using testing::TestApp;

using namespace std::chrono_literals;

constexpr const char* kEmptyFeed = R"({"announcements":[],"serverTime":null,"minIntervalSeconds":null})";

// A call of announcements_fetch that the test does not wait for.
struct PendingCall {
  // Guards answer, which the reply callback writes wherever the handler answers and the test reads
  // from its own thread.
  std::mutex mutex;
  std::optional<testing::Answer> answer;

  bool answered() {
    std::lock_guard lock(mutex);
    return answer.has_value();
  }
};

std::shared_ptr<PendingCall> start_fetch(TestApp& t) {
  auto pending = std::make_shared<PendingCall>();
  Reply reply([pending](bool ok, std::string payload) {
    std::lock_guard lock(pending->mutex);
    pending->answer = testing::Answer{ok, std::move(payload)};
  });
  // invoke_handler only says whether the command was handled; the answer arrives later through
  // reply.
  EXPECT_TRUE(invoke_handler(CommandCall{"announcements_fetch", Json::object(), &t.app, reply}));
  return pending;
}

TEST(AnnouncementsCommand, AnswersTheFeedInCanonicalFormWhateverTheArguments) {
  HttpTestServer server([](Exchange& exchange) {
    exchange.send(http_response(200, R"([[{"title":"t\n中","id":-3,"x":[1]}],17])"));
  });
  ScopedEnv env("KESTRINO_BACKEND_API_URL", server.base_url());
  TestApp t;
  // The arguments given here do not change the outcome. The array-form body, with a negative id
  // and a non-ASCII title, is written back as the object form with the defaults filled in.
  auto outcome = t.call("announcements_fetch", Json{{"videoPath", "/x"}, {"force", true}});
  ASSERT_TRUE(outcome.handled);
  ASSERT_TRUE(outcome.answer.has_value());
  ASSERT_TRUE(outcome.answer->ok) << outcome.answer->payload;
  EXPECT_EQ(outcome.answer->payload,
            R"({"announcements":[{"id":-3,"title":"t\n中","body":"","level":"","priority":0,"publishedAt":null,)"
            R"("expiresAt":null}],"serverTime":17,"minIntervalSeconds":null})");
}

TEST(AnnouncementsCommand, RequestErrorsAreTheRejectionUnchanged) {
  HttpTestServer server([](Exchange& exchange) { exchange.send(http_response(503, "down")); });
  TestApp t;
  {
    ScopedEnv env("KESTRINO_BACKEND_API_URL", server.base_url());
    auto outcome = t.call("announcements_fetch");
    ASSERT_TRUE(outcome.answer.has_value());
    EXPECT_FALSE(outcome.answer->ok);
    EXPECT_EQ(outcome.answer->payload, "获取公告失败（HTTP 503）：down");
  }
  // Nothing is expected to listen on port 1 of the loopback address, so this call fails at the
  // connection.
  ScopedEnv env("KESTRINO_BACKEND_API_URL", "http://127.0.0.1:1");
  auto outcome = t.call("announcements_fetch");
  ASSERT_TRUE(outcome.answer.has_value());
  EXPECT_FALSE(outcome.answer->ok);
  EXPECT_TRUE(outcome.answer->payload.starts_with("无法连接公告服务器：")) << outcome.answer->payload;
}

TEST(AnnouncementsCommand, AHangingRequestHoldsNeitherTheMainThreadNorOtherCalls) {
  std::atomic<bool> release{false};
  std::atomic<int> arrived{0};
  HttpTestServer server([&](Exchange& exchange) {
    // Only the first request is held until release is set; every later one answers an empty object
    // at once.
    if (arrived++ == 0) {
      exchange.hold_until([&] { return release.load(); });
      exchange.send(http_response(200, R"({"serverTime":1})"));
    } else {
      exchange.send(http_response(200, "{}"));
    }
  });
  ScopedEnv env("KESTRINO_BACKEND_API_URL", server.base_url());
  TestApp t;
  auto first = start_fetch(t);
  ASSERT_TRUE(t.host.pump_until([&] { return arrived.load() == 1; }, 5s));

  // A synchronous command must be answered within 2 s while the first fetch is still held.
  auto synchronous = t.call("home_directory", Json::object(), 2s);
  ASSERT_TRUE(synchronous.answer.has_value());
  EXPECT_TRUE(synchronous.answer->ok);

  // The later call is answered first, because its request ends first.
  auto second = t.call("announcements_fetch", Json::object(), 5s);
  ASSERT_TRUE(second.answer.has_value());
  EXPECT_EQ(second.answer->payload, kEmptyFeed);
  EXPECT_FALSE(first->answered());

  release = true;
  // Once released, the held request finishes and the first call is answered with server time 1
  // from its body.
  ASSERT_TRUE(t.host.pump_until([&] { return first->answered(); }, 5s));
  EXPECT_TRUE(first->answer->ok);
  EXPECT_EQ(first->answer->payload, R"({"announcements":[],"serverTime":1,"minIntervalSeconds":null})");
}

}  // namespace
}  // namespace kestrino
