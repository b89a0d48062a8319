/*
 * Exercises the shared TaskRuntime. A blocking body's value or failure reaches its continuation as
 * a Result, and panics and thrown exceptions become error messages plus a stderr report. The
 * blocking pool stops growing at kMaxBlockingThreads, and spawn runs plain tasks. run_blocking
 * turns the callback form into a synchronous call by fulfilling a promise from the continuation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "base/panic.h"
#include "base/task_runtime.h"
#include "support/temp_dir.h"

namespace kestrino {
namespace {

// `done` is captured by reference, so this frame must outlive the continuation; future.get() waits
// until set_value has run before returning.
template <class T>
Result<T> run_blocking(std::function<T()> body) {
  std::promise<Result<T>> done;
  auto future = done.get_future();
  TaskRuntime::shared().spawn_blocking<T>(std::move(body), [&done](Result<T> r) { done.set_value(std::move(r)); });
  return future.get();
}

TEST(TaskRuntime, BlockingBodyValueReachesItsContinuation) {
  auto r = run_blocking<int>([] { return 41 + 1; });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 42);
}

TEST(TaskRuntime, AbnormalEndsAreDescribed) {
  // Capture starts before all three runs so that the panic hook's stderr lines are recorded.
  testing::CaptureStderr capture;
  auto panicked = run_blocking<int>([]() -> int { panic("disk on fire"); });
  auto silent = run_blocking<int>([]() -> int { panic(); });
  auto thrown = run_blocking<int>([]() -> int { throw std::runtime_error("bad"); });
  std::string stderr_text = capture.finish();
  ASSERT_FALSE(panicked.ok());
  // A panic with a message ends in "panicked with message" plus the quoted text, and a bare
  // panic() ends in just " panicked". A thrown std::runtime_error is reported in the same form,
  // carrying its message.
  EXPECT_TRUE(panicked.error().message.ends_with(" panicked with message \"disk on fire\"")) << panicked.error().message;
  EXPECT_TRUE(panicked.error().message.starts_with("task "));
  ASSERT_FALSE(silent.ok());
  EXPECT_TRUE(silent.error().message.ends_with(" panicked")) << silent.error().message;
  ASSERT_FALSE(thrown.ok());
  EXPECT_TRUE(thrown.error().message.ends_with("panicked with message \"bad\""));
  // The hook line is written where the fatal error happened, on the pool's thread.
  EXPECT_NE(stderr_text.find("[kestrino panic] panicked at "), std::string::npos);
  EXPECT_NE(stderr_text.find(":\ndisk on fire\n"), std::string::npos);
}

TEST(TaskRuntime, BlockingPoolGrowsToAtMost512Threads) {
  // 530 jobs is more than the cap the test name gives, so some jobs must wait for a thread instead
  // of each getting its own.
  constexpr int kJobs = 530;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int finished = 0;
  bool release = false;
  for (int i = 0; i < kJobs; ++i) {
    TaskRuntime::shared().spawn_blocking<bool>(
        [&] {
          std::unique_lock lock(mutex);
          ++running;
          changed.notify_all();
          // Each body holds its thread until release, so the number of running bodies equals the
          // number of busy pool threads.
          changed.wait(lock, [&] { return release; });
          return true;
        },
        [&](Result<bool>) {
          std::lock_guard lock(mutex);
          ++finished;
          changed.notify_all();
        });
  }
  {
    std::unique_lock lock(mutex);
    // Waits until exactly the cap is running; the remaining jobs stay queued because every thread
    // is held.
    changed.wait(lock, [&] { return running == static_cast<int>(TaskRuntime::kMaxBlockingThreads); });
    EXPECT_EQ(TaskRuntime::shared().blocking_threads(), TaskRuntime::kMaxBlockingThreads);
    release = true;
    changed.notify_all();
    // After release, the queued jobs run on freed threads, so running finally reaches kJobs.
    changed.wait(lock, [&] { return finished == kJobs; });
  }
  EXPECT_EQ(running, kJobs);
}

TEST(TaskRuntime, WorkersRunShortTasks) {
  std::promise<int> done;
  TaskRuntime::shared().spawn([&] { done.set_value(7); });
  EXPECT_EQ(done.get_future().get(), 7);
}

}  // namespace
}  // namespace kestrino
