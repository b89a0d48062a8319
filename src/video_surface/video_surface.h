#pragma once

#include <cstdint>

#include "base/app.h"
#include "base/command_call.h"
#include "base/error.h"

namespace kestrino {

// The application state behind the video-surface commands. The picture is drawn by the player
// under the transparent page, so there is no separate surface and nothing to hold.
struct VideoSurface {};

// Where the page's stage lies, in physical pixels of the window.
struct SurfaceRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool visible = false;
};

void video_surface_id(CommandCall& call);
void video_surface_rect(CommandCall& call);

// Posts the (no-op) surface update to the main thread and waits at most 2 s for its answer.
Result<void> post_surface_task(App& app, SurfaceRect rect);

}  // namespace kestrino
