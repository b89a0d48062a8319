/*
 * Shows a GTK native file chooser that either saves a file or picks a folder, and reports the
 * result once through a callback. show_gtk_file_chooser sets the filters, the start folder and the
 * default name. It then hands the callback, on the heap, to the response handler, which reads the
 * chosen path, releases the dialog and runs the callback.
 */
#include "shell/file_chooser.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace kestrino::shell {
namespace {

struct PendingChooser {
  std::function<void(FileChooserOutcome)> done;
};

// A chosen location without a local path (a network place, say) answers nothing, as a cancel.
std::optional<std::string> chosen_path(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return std::nullopt;
  char* path = g_file_get_path(file);
  g_object_unref(file);
  if (path == nullptr) return std::nullopt;
  std::string text(path);
  g_free(path);
  return text;
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // Takes back ownership of the heap object passed at connect time, so it is deleted after done
  // returns.
  std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
  FileChooserOutcome outcome;
  // Any response other than accept, including a dismissed dialog, leaves path empty, as a cancel.
  if (response == GTK_RESPONSE_ACCEPT) outcome.path = chosen_path(GTK_FILE_CHOOSER(dialog));
  // The path is read before this unref, which drops the reference taken when the dialog was
  // created.
  g_object_unref(dialog);
  pending->done(std::move(outcome));
}

void add_filter(GtkFileChooser* chooser, const FileChooserRequest::Filter& filter) {
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
  for (const std::string& pattern : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, gtk_filter);
  // The chooser keeps its own reference to the filter, so this one is released.
  g_object_unref(gtk_filter);
}

// A start folder that cannot be shown leaves the chooser where GTK opens it.
void set_start_folder(GtkFileChooser* chooser, const std::string& folder) {
  if (folder.empty()) return;
  GFile* file = g_file_new_for_path(folder.c_str());
  gtk_file_chooser_set_current_folder(chooser, file, nullptr);
  g_object_unref(file);
}

}  // namespace

void show_gtk_file_chooser(const FileChooserRequest& request, std::function<void(FileChooserOutcome)> done) {
  bool save = request.action == FileChooserRequest::Action::Save;
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title.c_str(), nullptr,
                                  save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
                                  nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), FALSE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  for (const auto& filter : request.filters) add_filter(chooser, filter);
  set_start_folder(chooser, request.start_folder);
  if (save) gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
  g_signal_connect(native, "response", G_CALLBACK(on_response), new PendingChooser{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace kestrino::shell
