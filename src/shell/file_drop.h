#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "base/json.h"

namespace kestrino::shell {

// Forwards files dragged over `widget` as the page's "drag-drop" payloads: {type: "enter", paths,
// position}, {type: "over", position}, {type: "drop", paths, position}, {type: "leave"}. Paths are
// absolute; positions are physical pixels of the widget. The controller runs in the capture phase,
// before the web view could take the drop.
void forward_file_drops(GtkWidget* widget, std::function<void(const Json& payload)> emit);

}  // namespace kestrino::shell
