#pragma once

#include <gtk/gtk.h>

namespace kestrino::shell {

// GTK 4 cannot place windows. On X11 the realized, not yet mapped window is moved to the centre
// of the first monitor (a window manager may still place it otherwise); elsewhere nothing happens.
// Kept apart because the X11 headers bring X11's macros.
void center_on_screen(GtkWindow* window, int width, int height);

}  // namespace kestrino::shell
