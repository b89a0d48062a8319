#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "error.h"

namespace kestrino {

// The multi-threaded task runtime: one worker thread per processor for short tasks and a pool of
// up to 512 threads for blocking work. Created on first use, it lives until the process ends.
class TaskRuntime {
 public:
  static TaskRuntime& shared();
  static constexpr std::size_t kMaxBlockingThreads = 512;

  // Runs a short task on a worker thread.
  void spawn(std::function<void()> task);

  // Runs `body` on the blocking pool, then `done` on the same thread with its value, or with the
  // runtime's description of an abnormal end ("task 7 panicked with message \"…\"").
  template <class T>
  void spawn_blocking(std::function<T()> body, std::function<void(Result<T>)> done) {
    submit_blocking([body = std::move(body), done = std::move(done)](const std::string& task_name) {
      std::optional<T> value;
      std::string failure = run_guarded(task_name, [&] { value.emplace(body()); });
      if (value) done(Result<T>(std::move(*value)));
      else done(Result<T>(Error{failure}));
    });
  }

  std::size_t blocking_threads() const;

 private:
  TaskRuntime();
  // Calls `fn`; an escaping panic or exception becomes the failure description (empty on success).
  static std::string run_guarded(const std::string& task_name, const std::function<void()>& fn);
  void submit_blocking(std::function<void(const std::string& task_name)> job);

  struct Impl;
  Impl* impl_;
};

}  // namespace kestrino
