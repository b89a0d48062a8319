#include "shell/gtk_host.h"

#include <glib.h>

#include "base/panic.h"
#include "shell/file_chooser.h"

namespace kestrino::shell {

namespace {

struct PostedTask {
  const std::atomic<bool>* accepting;
  std::function<void()> task;
};

}  // namespace

// Queued as a source of the main loop, never run at once on the calling thread: GLib's own invoke
// runs a task on the calling thread whenever no loop holds the main context, as after the loop has
// ended, where it would touch the window's objects off the main thread while they are torn down. A
// task still queued when the loop has ended is dropped.
Result<void> GtkHost::run_on_main_thread(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return {};
  }
  if (!accepting_) return Error{"the event loop has stopped"};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<PostedTask*>(data);
        if (posted->accepting->load()) posted->task();
        return G_SOURCE_REMOVE;
      },
      new PostedTask{&accepting_, std::move(task)}, [](gpointer data) { delete static_cast<PostedTask*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return {};
}

// GTK's choosers live on the main thread; the pickers ask from the blocking pool.
void GtkHost::show_file_chooser(FileChooserRequest request, std::function<void(FileChooserOutcome)> done) {
  auto shown = run_on_main_thread([request = std::move(request), done] { show_gtk_file_chooser(request, done); });
  if (!shown) done(FileChooserOutcome{std::nullopt, shown.error().message});
}

}  // namespace kestrino::shell
