#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"

namespace kestrino {

// A native file chooser as the command layer asks for it; the shell shows it.
struct FileChooserRequest {
  enum class Action { SelectFolder, Save };
  struct Filter {
    std::string name;
    std::vector<std::string> patterns;  // glob patterns such as "*.pdf"
  };

  Action action = Action::SelectFolder;
  std::string title;
  std::string start_folder;
  std::string default_name;  // Save only
  std::vector<Filter> filters;
};

// What the user did: a path when one was chosen, an error when the chooser failed, neither for
// a cancel.
struct FileChooserOutcome {
  std::optional<std::string> path;
  std::optional<std::string> error;
};

// What the native core needs of the window shell. Implemented over GTK by the shell and by a
// headless host in the tests.
class Host {
 public:
  virtual ~Host() = default;

  // Runs `task` on the main thread: at once when the caller is the main thread, otherwise queued
  // to the event loop. Fails only when the loop takes no more tasks.
  virtual Result<void> run_on_main_thread(std::function<void()> task) = 0;

  // Shows a chooser without an owner window; `done` runs once, on the main thread.
  virtual void show_file_chooser(FileChooserRequest request, std::function<void(FileChooserOutcome)> done) = 0;
};

}  // namespace kestrino
