/*
 * Serves the two video-surface commands. video_surface_id answers whether the VideoSurface state
 * is registered. video_surface_rect reads a rectangle and passes it to post_surface_task, which
 * posts a task to the host's main thread and blocks the command's thread on an AnswerChannel for
 * up to two seconds. The task and the caller both hold the channel through a shared_ptr, so a task
 * that runs after the wait has timed out still writes into live memory.
 */
#include "video_surface/video_surface.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrino {
namespace {

constexpr std::string_view kSurfaceRect = "video_surface_rect";

// Carries at most one answer from the main-thread task to the waiting command.
struct AnswerChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result<void>> answer;

  void send(Result<void> value) {
    std::lock_guard lock(mutex);
    // Only the first answer is kept. notify runs under the lock, so a waiter that checks the
    // predicate cannot miss it.
    if (!answer) answer.emplace(std::move(value));
    ready.notify_all();
  }
};

}  // namespace

void video_surface_id(CommandCall& call) {
  if (call.app->state<VideoSurface>() == nullptr) {
    call.reply.reject(missing_key_error("video_surface_id", "surface").message);
    return;
  }
  call.reply.resolve(nullptr);
}

// Arguments are read in the order x, y, width, height, visible, and the first one that fails
// rejects the call.
void video_surface_rect(CommandCall& call) {
  auto x = read_i32_arg(call, kSurfaceRect, "x");
  if (!x) return call.reply.reject(x.error().message);
  auto y = read_i32_arg(call, kSurfaceRect, "y");
  if (!y) return call.reply.reject(y.error().message);
  auto width = read_u32_arg(call, kSurfaceRect, "width");
  if (!width) return call.reply.reject(width.error().message);
  auto height = read_u32_arg(call, kSurfaceRect, "height");
  if (!height) return call.reply.reject(height.error().message);
  auto visible = read_bool_arg(call, kSurfaceRect, "visible");
  if (!visible) return call.reply.reject(visible.error().message);
  call.reply.answer(post_surface_task(*call.app, SurfaceRect{*x, *y, *width, *height, *visible}));
}

Result<void> post_surface_task(App& app, SurfaceRect rect) {
  auto channel = std::make_shared<AnswerChannel>();
  // The rectangle is accepted and not applied: the player draws into the whole window and the
  // page places the picture with the video margins.
  auto posted = app.host().run_on_main_thread([channel, rect, &app] {
    (void)rect;
    (void)app.state<VideoSurface>();
    channel->send(Result<void>());
  });
  if (!posted) return Error{"提交 X11 主线程任务失败：" + posted.error().message};
  std::unique_lock lock(channel->mutex);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The predicate covers spurious wakeups and a send that happened before the wait began.
  if (!channel->ready.wait_until(lock, deadline, [&] { return channel->answer.has_value(); })) {
    return Error{"X11 主线程任务超时"};
  }
  return *channel->answer;
}

}  // namespace kestrino
