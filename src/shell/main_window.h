#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "app/app_config.h"
#include "mpv_bridge/bridge.h"
#include "mpv_bridge/video_area.h"
#include "shell/page_channel.h"

namespace kestrino::shell {

// The window of the page: the player's GL area with the transparent web view above it. A close
// request gives the page a bounded chance to finish its work and ends the window's player before
// the window goes.
class MainWindow {
 public:
  MainWindow(const WindowSettings& settings, mpv::VideoArea& video, PageChannel& channel, mpv::Bridge& bridge);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  void present();
  // Puts the page's web view above the video.
  void show_page(WebKitWebView* view);
  // Shows the default window icon set after the window was shown, which GTK does not apply to a
  // window already on the screen.
  void take_default_icon();
  // The page's answer to "before-close".
  void page_ready_to_close();

 private:
  static gboolean on_close_request(GtkWindow* window, MainWindow* self);
  static gboolean on_page_answer_overdue(gpointer self);
  static void on_view_close(WebKitWebView* view, MainWindow* self);
  static void on_realize(GtkWidget* window, MainWindow* self);

  void finish_close();

  const WindowSettings& settings_;
  PageChannel& channel_;
  mpv::Bridge& bridge_;
  GtkWindow* window_;
  GtkOverlay* overlay_;
  WebKitWebView* view_ = nullptr;
  bool closing_ = false;
  guint answer_timeout_ = 0;
};

}  // namespace kestrino::shell
