#pragma once

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <mpv/client.h>
#include <mpv/render.h>

#include <atomic>
#include <functional>

#include "base/error.h"

namespace kestrino::mpv {

// The GL area under the page into which libmpv draws through its render API. The area takes no
// focus and no pointer input: the page above it gets both.
class VideoArea {
 public:
  VideoArea();
  ~VideoArea();
  VideoArea(const VideoArea&) = delete;
  VideoArea& operator=(const VideoArea&) = delete;

  GtkWidget* widget() const { return area_; }

  // Connects a player: its render context is created as soon as the area is realized (at once
  // when it already is), so it exists before the player loads a file. `done` runs once, on the
  // main thread.
  void attach(mpv_handle* handle, std::function<void(Result<void>)> done);
  // Frees the render context; the player no longer draws here. Safe to call when not attached.
  void detach();

 private:
  static void on_realize(GtkGLArea* area, VideoArea* self);
  static void on_unrealize(GtkGLArea* area, VideoArea* self);
  static gboolean on_render(GtkGLArea* area, GdkGLContext* context, VideoArea* self);
  static void on_mpv_update(void* data);
  static gboolean update_on_main_thread(gpointer data);

  Result<void> create_render_context();
  void free_render_context();
  void free_frame_target();
  int pixel_width() const;
  int pixel_height() const;
  bool frame_target_fits() const;
  void draw_player_frame();
  void log_first_frame();
  bool no_longer_waiting_for_render() const;

  GtkWidget* area_;
  mpv_handle* handle_ = nullptr;
  mpv_render_context* render_ = nullptr;
  std::function<void(Result<void>)> pending_attach_;
  std::atomic<bool> update_scheduled_{false};
  // libmpv's picture, drawn as soon as libmpv offers a frame rather than at GTK's next paint: libmpv
  // holds a frame step, and the pause that ends it, until the frame has been drawn, and the
  // window's paint can wait behind the page's own drawing. The paint then only copies it.
  GLuint frame_buffer_ = 0;
  GLuint frame_texture_ = 0;
  int frame_width_ = 0;
  int frame_height_ = 0;
  bool first_frame_seen_ = false;
  bool frame_update_seen_ = false;
};

}  // namespace kestrino::mpv
