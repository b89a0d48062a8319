#include "export/screenshot_queue.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestrino {
namespace {

// How many pictures each thread may have ready or in work ahead of the one handed out last.
constexpr std::size_t kWindowPerThread = 2;

// One picture's outcome: its JPEG or none, or what was thrown while preparing it.
struct Prepared {
  std::optional<ScreenshotJpeg> jpeg;
  std::exception_ptr failure;
};

}  // namespace

struct ScreenshotQueue::Shared {
  std::mutex mutex;
  std::condition_variable work_wake;   // a worker may claim a further path, or must stop
  std::condition_variable ready_wake;  // a picture is ready
  std::vector<std::optional<Prepared>> done;
  std::size_t next_claim = 0;
  std::size_t handed_out = 0;
  std::size_t window = 0;
  bool stopping = false;
  std::vector<std::thread> workers;

  // The index of the next path to prepare, waiting while the window is full; none once every path
  // is claimed or the queue is going away.
  std::optional<std::size_t> claim() {
    std::unique_lock lock(mutex);
    work_wake.wait(lock, [&] { return stopping || next_claim >= done.size() || next_claim < handed_out + window; });
    if (stopping || next_claim >= done.size()) return std::nullopt;
    return next_claim++;
  }

  void work(const std::vector<std::string>& paths) {
    ScreenshotScratch scratch;
    while (auto index = claim()) {
      Prepared prepared;
      try {
        prepared.jpeg = prepare_screenshot_image(paths[*index], scratch);
      } catch (...) {
        prepared.failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        done[*index] = std::move(prepared);
      }
      ready_wake.notify_all();
    }
  }
};

std::size_t ScreenshotQueue::all_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

ScreenshotQueue::ScreenshotQueue(std::vector<std::string> paths, std::size_t threads) : paths_(std::move(paths)) {
  if (threads == 0) threads = all_cores();
  threads = std::min(threads, paths_.size());
  if (threads <= 1) return;
  shared_ = std::make_unique<Shared>();
  shared_->done.resize(paths_.size());
  shared_->window = threads * kWindowPerThread;
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      shared_->workers.emplace_back([shared = shared_.get(), &paths = paths_] { shared->work(paths); });
    }
  } catch (const std::system_error&) {
    // No thread to be had: the calling thread prepares every picture itself, as with one thread.
    stop_workers();
    shared_.reset();
  }
}

ScreenshotQueue::~ScreenshotQueue() {
  if (shared_) stop_workers();
}

void ScreenshotQueue::stop_workers() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->work_wake.notify_all();
  for (auto& worker : shared_->workers) worker.join();
}

std::optional<ScreenshotJpeg> ScreenshotQueue::next() {
  const std::size_t index = handed_out_++;
  if (!shared_) return prepare_screenshot_image(paths_.at(index), scratch_);
  Prepared prepared;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->ready_wake.wait(lock, [&] { return shared_->done.at(index).has_value(); });
    prepared = std::move(*shared_->done[index]);
    shared_->done[index].reset();
    shared_->handed_out = handed_out_;
  }
  shared_->work_wake.notify_all();
  if (prepared.failure) std::rethrow_exception(prepared.failure);
  return std::move(prepared.jpeg);
}

}  // namespace kestrino
