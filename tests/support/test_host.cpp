/*
 * Implements a windowless host whose test thread acts as the main thread. Tasks posted from other
 * threads wait in a locked queue until pump_until runs them. call_command sends one command
 * through the handler table, then pumps until the reply arrives or the timeout passes.
 */
#include "support/test_host.h"

#include <memory>

#include "app/commands.h"
#include "base/panic.h"
#include "video_surface/video_surface.h"

namespace kestrino::testing {

TestHost::TestHost() { install_panic_hook(); }

Result<void> TestHost::run_on_main_thread(std::function<void()> task) {
  if (!accepting_tasks) return Error{"the event loop has stopped"};
  // A task posted from the main thread runs inline instead of queueing.
  if (on_main_thread()) {
    task();
    return {};
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  posted_.notify_all();
  return {};
}

void TestHost::show_file_chooser(FileChooserRequest request, std::function<void(FileChooserOutcome)> done) {
  FileChooserOutcome outcome = chooser_outcome;
  if (!next_chooser_outcomes.empty()) {
    outcome = std::move(next_chooser_outcomes.front());
    next_chooser_outcomes.pop_front();
  }
  (void)run_on_main_thread([this, request = std::move(request), outcome, done = std::move(done)] {
    chooser_requests.push_back(request);
    done(outcome);
  });
}

bool TestHost::pump_until(const std::function<bool()>& until, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (until()) return true;
      if (queue_.empty()) {
        // Waits at most 5 ms at a time, so until is rechecked even when nothing is posted but
        // another thread changed its state.
        posted_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
      }
      if (!queue_.empty()) {
        task = std::move(queue_.front());
        queue_.pop_front();
      } else if (std::chrono::steady_clock::now() >= deadline) {
        return until();
      }
    }
    // Tasks run outside the lock, so they can post further tasks without deadlocking.
    if (task) task();
  }
}

CallOutcome call_command(App& app, TestHost& host, const std::string& name, std::variant<Json, RawPayload> arguments,
                         std::chrono::milliseconds timeout) {
  // The answer and its mutex are shared with the reply callback, which may run on another thread
  // or after this call returns.
  auto answer = std::make_shared<std::optional<Answer>>();
  auto answer_mutex = std::make_shared<std::mutex>();
  Reply reply([answer, answer_mutex](bool ok, std::string payload) {
    std::lock_guard lock(*answer_mutex);
    *answer = Answer{ok, std::move(payload)};
  });
  CallOutcome outcome;
  outcome.handled = invoke_handler(CommandCall{name, std::move(arguments), &app, reply});
  if (outcome.handled) {
    host.pump_until(
        [&] {
          std::lock_guard lock(*answer_mutex);
          return answer->has_value();
        },
        timeout);
  }
  std::lock_guard lock(*answer_mutex);
  // After a timeout the answer may still be empty; a later reply writes only the shared copy.
  outcome.answer = *answer;
  return outcome;
}

TestApp::TestApp(std::vector<std::string> arguments) : app(host, std::move(arguments)) {
  app.manage(std::make_shared<VideoSurface>());
}

}  // namespace kestrino::testing
