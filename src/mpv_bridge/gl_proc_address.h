#pragma once

namespace kestrino::mpv {

// Resolves a GL function for libmpv through whichever of EGL and GLX holds the current context.
// Kept apart because the GLX header brings X11's macros.
void* gl_proc_address(void* unused, const char* name);

}  // namespace kestrino::mpv
