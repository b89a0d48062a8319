/*
 * Moves a realized X11 window to the centre of the first monitor in device pixels, and leaves
 * windows on other backends or without a monitor where they are.
 */
#include "shell/window_placement.h"

#include <gdk/x11/gdkx.h>

#include <algorithm>

namespace kestrino::shell {

void center_on_screen(GtkWindow* window, int width, int height) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(gdk_display_get_monitors(display), 0));
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  g_object_unref(monitor);
  int scale = gdk_surface_get_scale_factor(surface);
  // A 1920-wide monitor at x 0 and an 800-wide window give x = 560; a window wider than the
  // monitor is kept at its left edge by the max.
  int x = area.x + std::max(0, (area.width - width) / 2);
  int y = area.y + std::max(0, (area.height - height) / 2);
  // GDK geometry is in logical pixels and X11 in physical ones, hence the scale.
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x * scale, y * scale);
}

}  // namespace kestrino::shell
