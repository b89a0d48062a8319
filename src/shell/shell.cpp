#include "shell/shell.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <memory>

#include "base/app.h"
#include "base/log.h"
#include "base/panic.h"
#include "mpv_bridge/bridge.h"
#include "mpv_bridge/video_area.h"
#include "shell/app_icon.h"
#include "shell/gtk_host.h"
#include "shell/idle_trim.h"
#include "shell/main_window.h"
#include "shell/page_channel.h"
#include "shell/startup_player.h"
#include "shell/web_view.h"
#include "video_surface/video_surface.h"

namespace kestrino::shell {
namespace {

// Lets WebDriver (WebKitWebDriver) drive the page; see the README.
constexpr std::string_view kAutomationFlag = "--automation";

std::string no_display_message() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return "cannot open display: DISPLAY is not set";
  return std::string("cannot open display: ") + display;
}

// The page is a few panels over the video. Painted on the CPU (and still composited by WebKit), it
// looks the same and its web process needs no GL painting context with its caches: about 70 MiB
// less under software GL. WebKit's other way to save that memory, no compositing at all, leaves
// the old pixels wherever part of the page turns transparent, so the video would stay hidden.
// WebKit reads the variable when its processes start; a value the user set is kept.
void use_cpu_painting_for_the_page() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

void quit_loop(GtkWidget*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int run_application(const ApplicationContext& context, std::vector<std::string> arguments) {
  use_cpu_painting_for_the_page();
  if (!gtk_init_check()) panic("Failed to setup app: " + no_display_message());
  // libmpv refuses any other numeric locale; GTK has just set the user's.
  std::setlocale(LC_NUMERIC, "C");

  bool automation = std::find(arguments.begin(), arguments.end(), kAutomationFlag) != arguments.end();
  GtkHost host;
  App app(host, std::move(arguments));
  app.manage(std::make_shared<VideoSurface>());
  install_default_icon(context.icon_name);

  const WindowSettings& settings = context.config.windows.front();
  mpv::VideoArea video;
  PageChannel channel(context, app, settings.label);
  // Every step, seek and frame of playback sends the page player events: trimmed once they stop.
  IdleTrim trim;
  mpv::Bridge bridge(host,
                     [&channel, &trim](const std::string& event, const Json& payload) {
                       trim.activity();
                       channel.emit(event, payload);
                     },
                     [&video, &settings](const std::string& label) { return label == settings.label ? &video : nullptr; });
  // The player starts on another thread while WebKit starts here. It loads its file as soon as it
  // can draw, once the window is shown; the web view is made before that because libmpv gives up
  // a first frame that is not drawn within 0.2 s, and making the web view holds the main thread
  // longer.
  start_player_for_page(bridge, settings.label, app.arguments());
  MainWindow window(settings, video, channel, bridge);
  WebKitWebView* view = create_web_view({context, settings, channel.content_manager(), automation});
  window.show_page(view);
  channel.connect(view, bridge, [&window] { window.page_ready_to_close(); });

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(window.window(), "destroy", G_CALLBACK(quit_loop), loop);
  load_page(view, settings);
  window.present();
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  host.stop_accepting_tasks();
  return 0;
}

}  // namespace kestrino::shell
