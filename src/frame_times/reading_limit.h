#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace kestrino {

// When one reading of a file must end: once its request is stopped (a newer one took its place)
// or once it has taken longer than its time limit. Every read of the file's bytes and every wait
// inside libavformat asks it, so neither a slow file nor a slow step of the demuxer outlasts it.
// One reading's thread asks it; it is not shared between threads.
class ReadingLimit {
 public:
  using Clock = std::chrono::steady_clock;

  ReadingLimit(std::stop_token stop, Clock::duration time_limit);

  // Why the reading must end, or none while it may go on. Once it has a reason it keeps it.
  std::optional<std::string> reason();
  bool reached() { return reason().has_value(); }

  // For libavformat's interrupt callback: `opaque` is a ReadingLimit.
  static int interrupted(void* opaque);

 private:
  std::stop_token stop_;
  Clock::time_point deadline_;
  Clock::duration time_limit_;
  unsigned calls_ = 0;
  bool out_of_time_ = false;
};

}  // namespace kestrino
