// The baseline of the shell benchmarks (bench/shell_bench.py): a bare GTK 4 window whose GL area
// shows libmpv through the render API with the program's own drawing code, but without the web
// view, the page or the bridge. Player events are drained on the main loop as the bridge does.
//   shell_baseline hold <video>            prints "ready" once the video shows, paused, and runs on
//   shell_baseline steps <count> <video>   prints the median milliseconds of a frame-step and of a
//                                          frame-back-step, each until the new position is reported,
//                                          of an exact seek 10 s away until its frame is reported, and
//                                          of such a seek followed by a frame-step sent as it lands
// With KESTRINO_LOG=kestrino_lib::mpv=debug the first drawn frame is logged as by the program.
#include <gtk/gtk.h>
#include <mpv/client.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "mpv_bridge/video_area.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Baseline {
  GMainLoop* loop = nullptr;
  mpv_handle* player = nullptr;
  kestrino::mpv::VideoArea* area = nullptr;
  bool stepping = false;
  int steps = 0;
  std::vector<double> forward;
  std::vector<double> backward;
  std::vector<double> seeks;
  std::vector<double> seeks_then_steps;
  double fps = 25;
  double seek_target = 0;
  // What of a seek has been seen: its restart and its new position.
  bool restarted = false;
  bool repositioned = false;
  Clock::time_point step_started;
  bool started = false;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void command(mpv_handle* player, const char* name) {
  const char* words[] = {name, nullptr};
  mpv_command_async(player, 0, words);
}

// Sends the next step, or prints the result once every step has been made.
void next_step(Baseline& b) {
  if (static_cast<int>(b.forward.size()) < b.steps) {
    b.step_started = Clock::now();
    return command(b.player, "frame-step");
  }
  if (static_cast<int>(b.backward.size()) < b.steps) {
    b.step_started = Clock::now();
    return command(b.player, "frame-back-step");
  }
  if (static_cast<int>(b.seeks_then_steps.size()) < b.steps) {
    // Between two frame starts 10 s apart, as the page's J and L keys go.
    double seconds = b.seek_target < 8 ? 13 : 3;
    b.seek_target = std::round(seconds * b.fps) / b.fps;
    std::string target = std::to_string(b.seek_target);
    const char* words[] = {"seek", target.c_str(), "absolute+exact", nullptr};
    b.restarted = b.repositioned = false;
    b.step_started = Clock::now();
    mpv_command_async(b.player, 0, words);
    return;
  }
  std::printf("{\"frame-step\": %.3f, \"frame-back-step\": %.3f, \"seek\": %.3f, \"seek-then-step\": %.3f}\n",
              median(b.forward), median(b.backward), median(b.seeks), median(b.seeks_then_steps));
  std::fflush(stdout);
  g_main_loop_quit(b.loop);
}

// A seek has landed once libmpv has both restarted and reported the new position. Seeks alternate:
// a plain one, timed to its landing, then one with a frame-step sent the moment it has landed (a
// step sent earlier is lost by libmpv).
void after_landing(Baseline& b) {
  if (!b.restarted || !b.repositioned) return;
  b.restarted = b.repositioned = false;
  if (b.seeks.size() > b.seeks_then_steps.size()) return command(b.player, "frame-step");
  b.seeks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - b.step_started).count());
  next_step(b);
}

void on_event(Baseline& b, const mpv_event& event) {
  if (event.event_id == MPV_EVENT_PLAYBACK_RESTART && !b.started) {
    b.started = true;
    if (b.steps == 0) {
      std::puts("ready");
      std::fflush(stdout);
      return;
    }
    b.stepping = true;
    double fps = 0;
    if (mpv_get_property(b.player, "container-fps", MPV_FORMAT_DOUBLE, &fps) >= 0 && fps > 0) b.fps = fps;
    return next_step(b);
  }
  bool seeking = b.stepping && static_cast<int>(b.backward.size()) == b.steps;
  if (event.event_id == MPV_EVENT_PLAYBACK_RESTART && seeking) {
    b.restarted = true;
    return after_landing(b);
  }
  if (event.event_id == MPV_EVENT_PROPERTY_CHANGE && b.stepping &&
      std::strcmp(static_cast<mpv_event_property*>(event.data)->name, "time-pos") == 0) {
    auto* property = static_cast<mpv_event_property*>(event.data);
    double position = property->format == MPV_FORMAT_DOUBLE ? *static_cast<double*>(property->data) : -1;
    double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - b.step_started).count();
    if (!seeking) {
      (static_cast<int>(b.forward.size()) < b.steps ? b.forward : b.backward).push_back(elapsed);
    } else if (std::abs(position - b.seek_target) <= 0.5 / b.fps) {
      b.repositioned = true;
      return after_landing(b);
    } else {
      if (b.seeks.size() == b.seeks_then_steps.size() || position < b.seek_target + 0.5 / b.fps) return;
      b.seeks_then_steps.push_back(elapsed);
    }
    next_step(b);
  }
}

gboolean drain(gpointer data) {
  auto& b = *static_cast<Baseline*>(data);
  for (mpv_event* event = mpv_wait_event(b.player, 0); event->event_id != MPV_EVENT_NONE;
       event = mpv_wait_event(b.player, 0)) {
    on_event(b, *event);
  }
  return G_SOURCE_REMOVE;
}

void wake(void* data) { g_idle_add_full(G_PRIORITY_DEFAULT, drain, data, nullptr); }

}  // namespace

int main(int argc, char** argv) {
  bool steps_mode = argc == 4 && std::strcmp(argv[1], "steps") == 0;
  if (!(argc == 3 && std::strcmp(argv[1], "hold") == 0) && !steps_mode) {
    std::fprintf(stderr, "usage: shell_baseline hold <video> | steps <count> <video>\n");
    return 2;
  }
  kestrino::log::init_from_environment();
  gtk_init();
  std::setlocale(LC_NUMERIC, "C");

  Baseline b;
  b.loop = g_main_loop_new(nullptr, FALSE);
  b.steps = steps_mode ? std::atoi(argv[2]) : 0;
  const char* video = argv[argc - 1];
  kestrino::mpv::VideoArea area;
  b.area = &area;
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_window_set_child(GTK_WINDOW(window), area.widget());
  gtk_window_present(GTK_WINDOW(window));

  // The options the page gives the program's player.
  b.player = mpv_create();
  for (auto [name, value] : {std::pair{"vo", "libmpv"}, {"video-timing-offset", "0"}, {"hwdec", "auto-safe"},
                             {"keep-open", "yes"}, {"osd-level", "0"}, {"input-default-bindings", "no"},
                             {"input-vo-keyboard", "no"}, {"hr-seek-framedrop", "no"}, {"pause", "yes"}}) {
    mpv_set_option_string(b.player, name, value);
  }
  mpv_initialize(b.player);
  mpv_observe_property(b.player, 0, "time-pos", MPV_FORMAT_DOUBLE);
  mpv_set_wakeup_callback(b.player, wake, &b);
  area.attach(b.player, [&b, video](kestrino::Result<void> attached) {
    if (!attached) {
      std::fprintf(stderr, "%s\n", attached.error().message.c_str());
      std::exit(1);
    }
    const char* words[] = {"loadfile", video, "replace", nullptr};
    mpv_command_async(b.player, 0, words);
  });
  g_main_loop_run(b.loop);
  mpv_set_wakeup_callback(b.player, nullptr, nullptr);
  area.detach();
  mpv_terminate_destroy(b.player);
  return 0;
}
