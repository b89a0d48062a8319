#pragma once

#include <atomic>

#include "base/host.h"

namespace kestrino::shell {

// The native core's view of the GTK shell: the main loop takes tasks from any thread, and file
// choosers are GTK's native ones. Work on other threads may answer after the loop has ended, so
// the one host of a run is never destroyed.
class GtkHost : public Host {
 public:
  Result<void> run_on_main_thread(std::function<void()> task) override;
  void show_file_chooser(FileChooserRequest request, std::function<void(FileChooserOutcome)> done) override;

  // The main loop has ended: later tasks from other threads are refused, and queued ones dropped.
  void stop_accepting_tasks() { accepting_ = false; }

 private:
  std::atomic<bool> accepting_{true};
};

}  // namespace kestrino::shell
