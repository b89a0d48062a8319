#include "mpv_bridge/video_area.h"

#include <mpv/render_gl.h>

#include "base/log.h"
#include "mpv_bridge/gl_proc_address.h"
#include "mpv_bridge/mpv_values.h"

namespace kestrino::mpv {
namespace {

constexpr const char* kSelfKey = "kestrino-video-area";

}  // namespace

VideoArea::VideoArea() : area_(gtk_gl_area_new()) {
  g_object_ref_sink(area_);
  gtk_gl_area_set_has_depth_buffer(GTK_GL_AREA(area_), FALSE);
  gtk_gl_area_set_has_stencil_buffer(GTK_GL_AREA(area_), FALSE);
  gtk_widget_set_focusable(area_, FALSE);
  gtk_widget_set_can_target(area_, FALSE);
  gtk_widget_set_hexpand(area_, TRUE);
  gtk_widget_set_vexpand(area_, TRUE);
  g_object_set_data(G_OBJECT(area_), kSelfKey, this);
  g_signal_connect(area_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(area_, "unrealize", G_CALLBACK(on_unrealize), this);
  g_signal_connect(area_, "render", G_CALLBACK(on_render), this);
}

VideoArea::~VideoArea() {
  // Once the render context is gone libmpv calls no more updates; idles already queued then find
  // no area behind the widget.
  free_render_context();
  g_signal_handlers_disconnect_by_data(area_, this);
  g_object_set_data(G_OBJECT(area_), kSelfKey, nullptr);
  g_object_unref(area_);
}

void VideoArea::attach(mpv_handle* handle, std::function<void(Result<void>)> done) {
  detach();
  handle_ = handle;
  first_frame_seen_ = false;
  frame_update_seen_ = false;
  if (!gtk_widget_get_realized(area_)) {
    pending_attach_ = std::move(done);
    return;
  }
  done(create_render_context());
}

void VideoArea::detach() {
  free_render_context();
  handle_ = nullptr;
  if (auto pending = std::exchange(pending_attach_, nullptr)) pending(Error{"the player was detached before it was shown"});
  gtk_gl_area_queue_render(GTK_GL_AREA(area_));
}

Result<void> VideoArea::create_render_context() {
  gtk_gl_area_make_current(GTK_GL_AREA(area_));
  if (GError* error = gtk_gl_area_get_error(GTK_GL_AREA(area_))) {
    return Error{std::string("OpenGL is not available: ") + error->message};
  }
  mpv_opengl_init_params gl_init{gl_proc_address, nullptr};
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
      {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl_init},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  int status = mpv_render_context_create(&render_, handle_, params);
  if (status < 0) {
    render_ = nullptr;
    return Error{"failed to create the mpv render context: " + error_text(status)};
  }
  mpv_render_context_set_update_callback(render_, on_mpv_update, area_);
  return {};
}

void VideoArea::free_render_context() {
  if (render_ == nullptr) return;
  mpv_render_context_set_update_callback(render_, nullptr, nullptr);
  bool realized = gtk_widget_get_realized(area_);
  if (realized) gtk_gl_area_make_current(GTK_GL_AREA(area_));
  mpv_render_context_free(render_);
  render_ = nullptr;
  // Without a current context the objects went with the context itself.
  if (realized) free_frame_target();
  frame_buffer_ = frame_texture_ = 0;
  frame_width_ = frame_height_ = 0;
}

void VideoArea::free_frame_target() {
  if (frame_buffer_ != 0) glDeleteFramebuffers(1, &frame_buffer_);
  if (frame_texture_ != 0) glDeleteTextures(1, &frame_texture_);
}

int VideoArea::pixel_width() const { return gtk_widget_get_width(area_) * gtk_widget_get_scale_factor(area_); }

int VideoArea::pixel_height() const { return gtk_widget_get_height(area_) * gtk_widget_get_scale_factor(area_); }

bool VideoArea::frame_target_fits() const {
  return frame_buffer_ != 0 && frame_width_ == pixel_width() && frame_height_ == pixel_height();
}

// Draws libmpv's current frame into the area's own framebuffer, made to the area's size; the GL
// area's context must be current.
void VideoArea::draw_player_frame() {
  int width = pixel_width();
  int height = pixel_height();
  if (render_ == nullptr || width <= 0 || height <= 0) return;
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  if (!frame_target_fits()) {
    free_frame_target();
    glGenTextures(1, &frame_texture_);
    glBindTexture(GL_TEXTURE_2D, frame_texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &frame_buffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, frame_buffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame_texture_, 0);
    frame_width_ = width;
    frame_height_ = height;
  }
  mpv_opengl_fbo fbo{static_cast<int>(frame_buffer_), width, height, 0};
  int flip_y = 1;
  int block_for_target_time = 0;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
      {MPV_RENDER_PARAM_FLIP_Y, &flip_y},
      {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block_for_target_time},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  log_first_frame();
  mpv_render_context_render(render_, params);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
}

void VideoArea::on_realize(GtkGLArea*, VideoArea* self) {
  if (auto pending = std::exchange(self->pending_attach_, nullptr)) pending(self->create_render_context());
}

void VideoArea::on_unrealize(GtkGLArea*, VideoArea* self) { self->free_render_context(); }

// Called by libmpv on one of its threads whenever a new frame may be ready.
void VideoArea::on_mpv_update(void* data) {
  auto* area = static_cast<GtkWidget*>(data);
  auto* self = static_cast<VideoArea*>(g_object_get_data(G_OBJECT(area), kSelfKey));
  if (self == nullptr || self->update_scheduled_.exchange(true)) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, update_on_main_thread, g_object_ref(area), g_object_unref);
}

gboolean VideoArea::update_on_main_thread(gpointer data) {
  auto* self = static_cast<VideoArea*>(g_object_get_data(G_OBJECT(data), kSelfKey));
  if (self == nullptr) return G_SOURCE_REMOVE;
  self->update_scheduled_ = false;
  if (self->render_ == nullptr) return G_SOURCE_REMOVE;
  // Drawn even when libmpv reports no new frame: when the main thread has not drawn a frame within
  // 0.2 s (a busy machine), libmpv counts it as shown and makes it its current frame, so the update
  // that announced it no longer reports it. Without this draw that frame, the last one of a seek
  // or a step, never reaches the screen.
  if (mpv_render_context_update(self->render_) & MPV_RENDER_UPDATE_FRAME) self->frame_update_seen_ = true;
  if (gtk_widget_get_realized(self->area_)) {
    gtk_gl_area_make_current(GTK_GL_AREA(self->area_));
    if (gtk_gl_area_get_error(GTK_GL_AREA(self->area_)) == nullptr) self->draw_player_frame();
  }
  gtk_gl_area_queue_render(GTK_GL_AREA(self->area_));
  return G_SOURCE_REMOVE;
}

gboolean VideoArea::on_render(GtkGLArea*, GdkGLContext*, VideoArea* self) {
  // A resize needs the frame drawn again at the new size.
  if (self->render_ != nullptr && !self->frame_target_fits()) self->draw_player_frame();
  if (self->render_ == nullptr || self->frame_buffer_ == 0) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    return TRUE;
  }
  GLint framebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, self->frame_buffer_);
  glBlitFramebuffer(0, 0, self->frame_width_, self->frame_height_, 0, 0, self->frame_width_, self->frame_height_,
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
  return TRUE;
}

// The first video frame of a player is worth a line: it marks the end of start-up.
void VideoArea::log_first_frame() {
  if (first_frame_seen_) return;
  mpv_render_frame_info info{};
  mpv_render_param query{MPV_RENDER_PARAM_NEXT_FRAME_INFO, &info};
  if (mpv_render_context_get_info(render_, query) < 0) return;
  bool new_frame = (info.flags & MPV_RENDER_FRAME_INFO_PRESENT) && !(info.flags & MPV_RENDER_FRAME_INFO_REDRAW);
  if (!new_frame && !(frame_update_seen_ && no_longer_waiting_for_render())) return;
  first_frame_seen_ = true;
  log::debug(log::kMpv, "rendering the first video frame");
}

// libmpv shows a frame without us when the main thread has not drawn it within 0.2 s (a busy
// machine): the render after its update then draws it again, with no frame waiting. Asked only
// until the first frame has been seen.
bool VideoArea::no_longer_waiting_for_render() const {
  int configured = 0;
  return mpv_get_property(handle_, "vo-configured", MPV_FORMAT_FLAG, &configured) >= 0 && configured != 0;
}

}  // namespace kestrino::mpv
