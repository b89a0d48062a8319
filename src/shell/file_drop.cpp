#include "shell/file_drop.h"

#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"

namespace kestrino::shell {
namespace {

struct DropState {
  GtkWidget* widget;
  std::function<void(const Json&)> emit;
  double x = 0;
  double y = 0;
  bool has_position = false;
  bool enter_sent = false;
  bool dropped = false;
};

Json position(const DropState& state) {
  int scale = gtk_widget_get_scale_factor(state.widget);
  return {{"x", state.x * scale}, {"y", state.y * scale}};
}

// Local files only: a file without a path (a remote location) cannot be opened by the player. The
// page takes paths as text, and a name that is not UTF-8 could reach it only altered (naming no
// file or another one), so such a file is left out and named in the log.
Json paths_of(const GValue* value) {
  Json paths = Json::array();
  if (value == nullptr || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
  auto* files = static_cast<GdkFileList*>(g_value_get_boxed(value));
  GSList* list = files != nullptr ? gdk_file_list_get_files(files) : nullptr;
  for (GSList* item = list; item != nullptr; item = item->next) {
    char* path = g_file_get_path(G_FILE(item->data));
    if (path != nullptr && is_valid_utf8(path)) {
      paths.push_back(path);
    } else if (path != nullptr) {
      log::warn(log::kShell, "a dropped file was left out: its name is not valid UTF-8: {}", lossy_utf8(path));
    }
    g_free(path);
  }
  g_slist_free(list);
  return paths;
}

// "enter" carries the paths and the pointer's position. The paths arrive a moment after the drag
// enters, and the position comes with the first motion (an X11 drag enters without one), so it
// goes out once both are known.
void send_enter_when_ready(GtkDropTarget* target, DropState* state) {
  if (state->enter_sent || !state->has_position) return;
  const GValue* value = gtk_drop_target_get_value(target);
  if (value == nullptr) return;
  state->enter_sent = true;
  state->emit({{"type", "enter"}, {"paths", paths_of(value)}, {"position", position(*state)}});
}

GdkDragAction on_enter(GtkDropTarget*, double, double, DropState* state) {
  state->has_position = false;
  state->enter_sent = false;
  state->dropped = false;
  return GDK_ACTION_COPY;
}

void on_value_loaded(GtkDropTarget* target, GParamSpec*, DropState* state) { send_enter_when_ready(target, state); }

GdkDragAction on_motion(GtkDropTarget* target, double x, double y, DropState* state) {
  state->x = x;
  state->y = y;
  state->has_position = true;
  if (!state->enter_sent) {
    send_enter_when_ready(target, state);
    return GDK_ACTION_COPY;
  }
  state->emit({{"type", "over"}, {"position", position(*state)}});
  return GDK_ACTION_COPY;
}

gboolean on_drop(GtkDropTarget*, const GValue* value, double x, double y, DropState* state) {
  state->x = x;
  state->y = y;
  state->dropped = true;
  state->emit({{"type", "drop"}, {"paths", paths_of(value)}, {"position", position(*state)}});
  return TRUE;
}

// Only a drag the page was told about ends with a leave; after a drop the page already knows.
void on_leave(GtkDropTarget*, DropState* state) {
  bool tell_page = state->enter_sent && !state->dropped;
  state->enter_sent = false;
  state->dropped = false;
  if (tell_page) state->emit({{"type", "leave"}});
}

}  // namespace

void forward_file_drops(GtkWidget* widget, std::function<void(const Json& payload)> emit) {
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  gtk_drop_target_set_preload(target, TRUE);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  auto* state = new DropState{widget, std::move(emit)};
  g_object_set_data_full(G_OBJECT(target), "kestrino-drop-state", state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(target, "enter", G_CALLBACK(on_enter), state);
  g_signal_connect(target, "notify::value", G_CALLBACK(on_value_loaded), state);
  g_signal_connect(target, "motion", G_CALLBACK(on_motion), state);
  g_signal_connect(target, "drop", G_CALLBACK(on_drop), state);
  g_signal_connect(target, "leave", G_CALLBACK(on_leave), state);
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(target));
}

}  // namespace kestrino::shell
