#pragma once

#include <glib.h>

#include <functional>

namespace kestrino::shell {

// Gives the memory the heap holds freed back to the system once the program has been quiet for a
// moment. Starting a video and seeking free many large blocks (decoded frames, GL and pixel
// buffers) that glibc keeps for reuse: tens of MiB at rest. Trimming only when nothing has happened
// for a while keeps the cost of mapping pages again away from playback and back-to-back steps.
// Lives on the main loop's thread.
class IdleTrim {
 public:
  static constexpr gint64 kQuietMicroseconds = G_USEC_PER_SEC;

  explicit IdleTrim(gint64 quiet_microseconds = kQuietMicroseconds, std::function<void()> trim = {});
  ~IdleTrim();
  IdleTrim(const IdleTrim&) = delete;
  IdleTrim& operator=(const IdleTrim&) = delete;

  // Something happened: the trim waits until the program has been quiet again.
  void activity();

 private:
  gint64 quiet_microseconds_;
  std::function<void()> trim_;
  GSource* source_;
};

}  // namespace kestrino::shell
