#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/screenshot_image.h"

namespace kestrino {

// Prepares the screenshots of an export on several threads and hands them out in their given
// order, so that what the export writes does not depend on how many threads prepared them. Only a
// bounded window of pictures runs ahead of the one handed out last: memory stays that of a few
// decoded pictures, however many marks there are.
class ScreenshotQueue {
 public:
  // `threads` of 0 takes one per processor; 1 prepares each picture on the calling thread when it
  // is asked for, with no thread of its own.
  ScreenshotQueue(std::vector<std::string> paths, std::size_t threads);
  ~ScreenshotQueue();
  ScreenshotQueue(const ScreenshotQueue&) = delete;
  ScreenshotQueue& operator=(const ScreenshotQueue&) = delete;

  // The picture of the next path, waiting until it is ready; none when it cannot be had. An
  // exception thrown while preparing it is thrown here, on the calling thread.
  std::optional<ScreenshotJpeg> next();

  // What `threads` of 0 means here: the processors the system reports, at least one.
  static std::size_t all_cores();

 private:
  struct Shared;
  void stop_workers();

  std::vector<std::string> paths_;
  std::size_t handed_out_ = 0;
  ScreenshotScratch scratch_;  // the calling thread's, when it prepares the pictures itself
  std::unique_ptr<Shared> shared_;
};

}  // namespace kestrino
