#pragma once

#include <functional>

#include "base/host.h"

namespace kestrino::shell {

// Shows the chooser the request describes as a GtkFileChooserNative: not modal and without a
// parent window, so the page stays usable while it is open. Call it on the main thread; `done`
// runs there once, when the user has chosen (the path as the file system's bytes) or cancelled.
void show_gtk_file_chooser(const FileChooserRequest& request, std::function<void(FileChooserOutcome)> done);

}  // namespace kestrino::shell
