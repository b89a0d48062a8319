#include "shell/gtk_host.h"

#include <glib.h>

#include "base/panic.h"
#include "shell/file_chooser.h"

namespace kestrino::shell {

Result<void> GtkHost::run_on_main_thread(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return {};
  }
  if (!accepting_) return Error{"the event loop has stopped"};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return {};
}

// GTK's choosers live on the main thread; the pickers ask from the blocking pool.
void GtkHost::show_file_chooser(FileChooserRequest request, std::function<void(FileChooserOutcome)> done) {
  auto shown = run_on_main_thread([request = std::move(request), done] { show_gtk_file_chooser(request, done); });
  if (!shown) done(FileChooserOutcome{std::nullopt, shown.error().message});
}

}  // namespace kestrino::shell
