#include "shell/shell.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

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

// Runs a task once, on the main loop after the window's first paint (at once for a window that is
// not shown) and after whatever else is ready to run then, such as a frame the player has ready; a
// task not run yet when this goes is dropped.
class AfterFirstPaint {
 public:
  AfterFirstPaint(GtkWidget* window, std::function<void()> task) : task_(std::move(task)) {
    GdkFrameClock* clock = gtk_widget_get_mapped(window) ? gtk_widget_get_frame_clock(window) : nullptr;
    if (clock == nullptr) {
      schedule(nullptr, this);
      return;
    }
    clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
    painted_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(schedule), this);
  }
  ~AfterFirstPaint() {
    if (source_ != 0) g_source_remove(source_);
    if (clock_ == nullptr) return;
    if (painted_ != 0) g_signal_handler_disconnect(clock_, painted_);
    g_object_unref(clock_);
  }
  AfterFirstPaint(const AfterFirstPaint&) = delete;
  AfterFirstPaint& operator=(const AfterFirstPaint&) = delete;

 private:
  // Out of the paint itself: the task may change what the window shows.
  static void schedule(GdkFrameClock*, AfterFirstPaint* self) {
    if (self->painted_ != 0) g_signal_handler_disconnect(self->clock_, std::exchange(self->painted_, 0));
    if (self->source_ == 0) self->source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run, self, nullptr);
  }
  static gboolean run(gpointer data) {
    auto* self = static_cast<AfterFirstPaint*>(data);
    self->source_ = 0;
    self->task_();
    return G_SOURCE_REMOVE;
  }

  std::function<void()> task_;
  GdkFrameClock* clock_ = nullptr;
  gulong painted_ = 0;
  guint source_ = 0;
};

}  // namespace

int run_application(const ApplicationContext& context, std::vector<std::string> arguments) {
  use_cpu_painting_for_the_page();
  if (!gtk_init_check()) panic("Failed to setup app: " + no_display_message());
  // libmpv refuses any other numeric locale; GTK has just set the user's.
  std::setlocale(LC_NUMERIC, "C");

  bool automation = std::find(arguments.begin(), arguments.end(), kAutomationFlag) != arguments.end();
  // Work on other threads (a page call's task, a player being started) may still answer through
  // the host and the application handle after the event loop has ended, up to the end of the
  // process: both are never destroyed. Everything else of the run goes with this function, and
  // the host then runs no task any more.
  auto& host = *new GtkHost();
  auto& app = *new App(host, std::move(arguments));
  app.manage(std::make_shared<VideoSurface>());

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
  // can draw, once the window is shown; the web view is made and its page loaded before that, so
  // that WebKit's processes start while the window is being shown rather than while the player
  // decodes its first frame. The window's icon waits for the first paint: it loads the icon
  // theme, which the window itself does not need to be shown.
  start_player_for_page(bridge, settings, app.arguments());
  MainWindow window(settings, video, channel, bridge);
  WebKitWebView* view = create_web_view({context, settings, channel.content_manager(), automation});
  window.show_page(view);
  channel.connect(view, bridge, [&window] { window.page_ready_to_close(); });

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(window.window(), "destroy", G_CALLBACK(quit_loop), loop);
  load_page(view, settings);
  window.present();
  {
    AfterFirstPaint icon(GTK_WIDGET(window.window()), [&context, &window] {
      install_default_icon(context.icon_name);
      window.take_default_icon();
    });
    g_main_loop_run(loop);
  }
  g_main_loop_unref(loop);
  host.stop_accepting_tasks();
  return 0;
}

}  // namespace kestrino::shell
