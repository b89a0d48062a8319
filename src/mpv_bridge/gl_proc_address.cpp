#include "mpv_bridge/gl_proc_address.h"

#include <epoxy/egl.h>
#include <epoxy/glx.h>

namespace kestrino::mpv {

// GTK draws with EGL or GLX depending on the system; libmpv must use the same one.
void* gl_proc_address(void*, const char* name) {
  if (epoxy_has_egl() && eglGetCurrentContext() != EGL_NO_CONTEXT) {
    return reinterpret_cast<void*>(eglGetProcAddress(name));
  }
  return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

}  // namespace kestrino::mpv
