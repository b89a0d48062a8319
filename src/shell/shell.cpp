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
#include "shell/main_window.h"
#include "shell/page_channel.h"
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

void quit_loop(GtkWidget*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int run_application(const ApplicationContext& context, std::vector<std::string> arguments) {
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
  mpv::Bridge bridge(host, [&channel](const std::string& event, const Json& payload) { channel.emit(event, payload); },
                     [&video, &settings](const std::string& label) { return label == settings.label ? &video : nullptr; });
  WebKitWebView* view = create_web_view({context, settings, channel.content_manager(), automation});
  MainWindow window(settings, video, view, channel, bridge);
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
