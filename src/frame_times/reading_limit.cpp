#include "frame_times/reading_limit.h"

#include <fmt/format.h>

namespace kestrino {

ReadingLimit::ReadingLimit(std::stop_token stop, Clock::duration time_limit)
    : stop_(std::move(stop)), deadline_(Clock::now() + time_limit), time_limit_(time_limit) {}

std::optional<std::string> ReadingLimit::reason() {
  if (stop_.stop_requested()) return "已被更新的请求取代";
  // Asked for every sample of a file that may hold millions: the clock is read on every 64th
  // question only, which still ends the reading within moments of its deadline.
  constexpr unsigned kCallsPerClockRead = 64;
  if (!out_of_time_ && calls_++ % kCallsPerClockRead == 0) out_of_time_ = Clock::now() >= deadline_;
  if (!out_of_time_) return std::nullopt;
  auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(time_limit_).count();
  return fmt::format("读取超过 {:g} 秒，已停止", seconds);
}

int ReadingLimit::interrupted(void* opaque) { return static_cast<ReadingLimit*>(opaque)->reached() ? 1 : 0; }

}  // namespace kestrino
