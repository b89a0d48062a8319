#include "shell/shell.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <utility>

#include "lib/app.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "mpv_bridge/bridge.h"
#include "mpv_bridge/video_area.h"
#include "shell/app_icon.h"
#include "shell/gtk_host.h"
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

// What the page needs once the window is up.
struct PageStart {
  WebViewSetup setup;
  MainWindow& window;
  PageChannel& channel;
  mpv::Bridge& bridge;
  GdkFrameClock* clock = nullptr;
  gulong painted = 0;
  guint source = 0;
  WebKitWebView* view = nullptr;
  gulong loaded = 0;

  ~PageStart() {
    if (source != 0) g_source_remove(source);
    if (loaded != 0) g_signal_handler_disconnect(view, loaded);
    if (clock == nullptr) return;
    if (painted != 0) g_signal_handler_disconnect(clock, painted);
    g_object_unref(clock);
  }
};

// A player started for the page loads its file once the page has loaded: until then WebKit's
// start keeps the main thread busy, and libmpv gives up a first frame that is not drawn soon.
void on_page_load_changed(WebKitWebView* view, WebKitLoadEvent event, PageStart* start) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handler_disconnect(view, std::exchange(start->loaded, 0));
  start->bridge.begin_launch_load(start->setup.window.label);
}

gboolean start_page(gpointer data) {
  auto* start = static_cast<PageStart*>(data);
  start->source = 0;
  log::debug(log::kShell, "creating the web view");
  WebKitWebView* view = create_web_view(start->setup);
  start->window.show_page(view);
  start->channel.connect(view, start->bridge, [window = &start->window] { window->page_ready_to_close(); });
  start->view = view;
  start->loaded = g_signal_connect(view, "load-changed", G_CALLBACK(on_page_load_changed), start);
  load_page(view, start->setup.window);
  return G_SOURCE_REMOVE;
}

void start_page_now(GdkFrameClock*, PageStart* start) {
  if (start->painted != 0) g_signal_handler_disconnect(start->clock, std::exchange(start->painted, 0));
  start->source = g_idle_add_full(G_PRIORITY_DEFAULT, start_page, start, nullptr);
}

// WebKit's start holds the main thread for a while: it comes once the window has painted, so that
// it delays neither the window nor the player's render context (made when the window is realized).
// A window that is not shown starts the page at once.
void start_page_after_first_paint(GtkWindow* window, PageStart& start) {
  GdkFrameClock* clock = gtk_widget_get_mapped(GTK_WIDGET(window)) ? gtk_widget_get_frame_clock(GTK_WIDGET(window))
                                                                  : nullptr;
  if (clock == nullptr) return start_page_now(nullptr, &start);
  start.clock = GDK_FRAME_CLOCK(g_object_ref(clock));
  start.painted = g_signal_connect(clock, "after-paint", G_CALLBACK(start_page_now), &start);
}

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
  mpv::Bridge bridge(host, [&channel](const std::string& event, const Json& payload) { channel.emit(event, payload); },
                     [&video, &settings](const std::string& label) { return label == settings.label ? &video : nullptr; });
  start_player_for_page(bridge, settings.label, app.arguments());
  MainWindow window(settings, video, channel, bridge);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(window.window(), "destroy", G_CALLBACK(quit_loop), loop);
  window.present();
  {
    PageStart page{{context, settings, channel.content_manager(), automation}, window, channel, bridge};
    start_page_after_first_paint(window.window(), page);
    g_main_loop_run(loop);
  }
  g_main_loop_unref(loop);
  host.stop_accepting_tasks();
  return 0;
}

}  // namespace kestrino::shell
