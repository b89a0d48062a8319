/*
 * Runs short tasks on a fixed set of detached worker threads, and blocking jobs on a pool that
 * grows on demand up to kMaxBlockingThreads and shrinks when its threads sit idle. Both queues and
 * the pool's counters live in one Impl behind a single mutex. spawn and submit_blocking push under
 * that mutex and wake a thread, and the loops pop under it but run the work unlocked. Every task
 * of either kind takes its name from one shared counter, and run_guarded turns whatever it throws
 * into a message, so the thread carries on.
 */
#include "task_runtime.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "log.h"
#include "panic.h"

namespace kestrino {
namespace {
// Idle blocking threads leave after this long, so a burst does not keep 512 threads alive.
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);
}  // namespace

struct TaskRuntime::Impl {
  std::mutex mutex;
  std::condition_variable worker_wake;
  std::deque<std::function<void()>> worker_queue;

  std::condition_variable blocking_wake;
  std::deque<std::function<void()>> blocking_queue;
  // blocking_threads counts live pool threads and idle_blocking_threads counts those waiting for a
  // job; submit_blocking compares the idle count with the queue length to decide whether to start
  // a thread.
  std::size_t blocking_threads = 0;
  std::size_t idle_blocking_threads = 0;
  std::atomic<std::uint64_t> next_task_id{1};

  void worker_loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        worker_wake.wait(lock, [&] { return !worker_queue.empty(); });
        task = std::move(worker_queue.front());
        worker_queue.pop_front();
      }
      // The name is taken when the task is dequeued, from the counter shared with blocking jobs,
      // so names are unique across both kinds; a failure is logged and the worker goes on to the
      // next task.
      std::string failure = TaskRuntime::run_guarded(fmt::format("task {}", next_task_id++), task);
      if (!failure.empty()) log::error(log::kLib, "{}", failure);
    }
  }

  void blocking_loop() {
    // The lock is held except while a job runs, so the idle and thread counts always change in
    // step with the queue they are compared against.
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle_blocking_threads;
      // wait_for with a predicate returns false only when the keep-alive passes with the queue
      // still empty; the thread then takes itself out of the count before leaving.
      bool woke = blocking_wake.wait_for(lock, kBlockingKeepAlive, [&] { return !blocking_queue.empty(); });
      --idle_blocking_threads;
      if (!woke) {
        --blocking_threads;
        return;
      }
      auto job = std::move(blocking_queue.front());
      blocking_queue.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }
};

TaskRuntime& TaskRuntime::shared() {
  // Never destroyed: detached threads may still use it while the process exits.
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

TaskRuntime::TaskRuntime() : impl_(new Impl()) {
  // hardware_concurrency may report 0, so at least one worker is always started.
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i) std::thread([impl = impl_] { impl->worker_loop(); }).detach();
}

void TaskRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->worker_queue.push_back(std::move(task));
  }
  impl_->worker_wake.notify_one();
}

void TaskRuntime::submit_blocking(std::function<void(const std::string& task_name)> job) {
  std::string name = fmt::format("task {}", impl_->next_task_id++);
  std::lock_guard lock(impl_->mutex);
  impl_->blocking_queue.push_back([job = std::move(job), name] { job(name); });
  // With 2 idle threads and this job making the queue 3 long, a new thread starts if the cap
  // allows; with the queue 1 long, an idle thread is woken instead.
  if (impl_->idle_blocking_threads < impl_->blocking_queue.size() &&
      impl_->blocking_threads < kMaxBlockingThreads) {
    ++impl_->blocking_threads;
    std::thread([impl = impl_] { impl->blocking_loop(); }).detach();
  } else {
    impl_->blocking_wake.notify_one();
  }
}

std::size_t TaskRuntime::blocking_threads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->blocking_threads;
}

std::string TaskRuntime::run_guarded(const std::string& task_name, const std::function<void()>& fn) {
  // Panic is caught first, so its optional message is used as is; any other std::exception gives
  // its what() text, and anything else gives only the name.
  try {
    fn();
    return {};
  } catch (const Panic& p) {
    return p.message ? fmt::format("{} panicked with message \"{}\"", task_name, *p.message)
                     : fmt::format("{} panicked", task_name);
  } catch (const std::exception& e) {
    return fmt::format("{} panicked with message \"{}\"", task_name, e.what());
  } catch (...) {
    return fmt::format("{} panicked", task_name);
  }
}

}  // namespace kestrino
