/*
 * Builds the main window as an overlay holding the video area, with the web page added on top
 * later and file drops optionally forwarded to the page. Closing is a handshake: a close request
 * is held back while the page is sent "before-close". The window then closes when the page answers
 * through page_ready_to_close or when one second passes, whichever comes first. finish_close
 * destroys the label's mpv instance, if there is one, before destroying the window.
 */
#include "shell/main_window.h"

#include "base/log.h"
#include "shell/file_drop.h"
#include "shell/window_placement.h"

namespace kestrino::shell {
namespace {

// How long the page may take to finish pending work (a marks save in its delay) before closing.
constexpr guint kPageCloseAnswerMs = 1000;

}  // namespace

MainWindow::MainWindow(const WindowSettings& settings, mpv::VideoArea& video, PageChannel& channel,
                       mpv::Bridge& bridge)
    : settings_(settings), channel_(channel), bridge_(bridge), window_(GTK_WINDOW(gtk_window_new())),
      overlay_(GTK_OVERLAY(gtk_overlay_new())) {
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, settings.width, settings.height);
  gtk_window_set_resizable(window_, settings.resizable);
  gtk_window_set_decorated(window_, settings.decorations);

  gtk_widget_set_size_request(GTK_WIDGET(overlay_), settings.min_width, settings.min_height);
  gtk_overlay_set_child(overlay_, video.widget());
  gtk_window_set_child(window_, GTK_WIDGET(overlay_));
  if (settings.drag_drop) {
    forward_file_drops(GTK_WIDGET(overlay_), [this](const Json& payload) { channel_.emit("drag-drop", payload); });
  }

  g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);
  if (settings.centered) g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
}

MainWindow::~MainWindow() {
  if (answer_timeout_ != 0) g_source_remove(answer_timeout_);
  if (view_ == nullptr) return;
  // Disconnected before the reference is dropped, so the view's close signal cannot reach this
  // object after it is gone.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

void MainWindow::show_page(WebKitWebView* view) {
  // Sinks the view's floating reference, so the window holds one reference until the destructor
  // releases it.
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(view));
  gtk_overlay_add_overlay(overlay_, GTK_WIDGET(view_));
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
}

void MainWindow::present() {
  if (settings_.visible) gtk_window_present(window_);
}

void MainWindow::take_default_icon() {
  if (const char* name = gtk_window_get_default_icon_name()) gtk_window_set_icon_name(window_, name);
}

void MainWindow::on_realize(GtkWidget*, MainWindow* self) {
  center_on_screen(self->window_, self->settings_.width, self->settings_.height);
}

gboolean MainWindow::on_close_request(GtkWindow*, MainWindow* self) {
  // Returning TRUE keeps GTK from closing the window; a further request while one is pending
  // starts no second timeout.
  if (self->closing_) return TRUE;
  self->closing_ = true;
  self->channel_.emit("before-close", nullptr);
  self->answer_timeout_ = g_timeout_add(kPageCloseAnswerMs, on_page_answer_overdue, self);
  return TRUE;
}

gboolean MainWindow::on_page_answer_overdue(gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->answer_timeout_ = 0;
  log::warn(log::kShell, "the page did not answer before-close within {} ms", kPageCloseAnswerMs);
  self->finish_close();
  return G_SOURCE_REMOVE;
}

void MainWindow::page_ready_to_close() {
  // Ignored when no close is in progress or once the timeout has fired, so finish_close runs at
  // most once.
  if (!closing_ || answer_timeout_ == 0) return;
  // Zeroed as it is removed, so the destructor does not remove the same source a second time.
  g_source_remove(std::exchange(answer_timeout_, 0));
  finish_close();
}

// The player goes first, so that it never draws into a window that is being torn down.
void MainWindow::finish_close() {
  const std::string& label = settings_.label;
  if (!bridge_.has_instance(label)) {
    gtk_window_destroy(window_);
    return;
  }
  log::info(log::kMpv, "Close requested for '{}', destroying mpv instance first...", label);
  // The label is copied into the callback, and the window is destroyed whether or not the player
  // was.
  bridge_.destroy(label, [this, label](Result<void> destroyed) {
    if (!destroyed) log::error(log::kMpv, "Failed to destroy mpv for '{}': {}. Still closing.", label, destroyed.error().message);
    gtk_window_destroy(window_);
  });
}

// WebDriver ends a session by closing the view; the window then closes the ordinary way.
void MainWindow::on_view_close(WebKitWebView*, MainWindow* self) {
  log::debug(log::kShell, "the web view asked to close its window");
  gtk_window_close(self->window_);
}

}  // namespace kestrino::shell
