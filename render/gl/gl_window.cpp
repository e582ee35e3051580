// The default framebuffer the OpenGL renderer asks SDL for. Kept apart from
// the GL headers, whose macros share names with the adapter's attributes.
#include "host/sdl_adapter.h"

void gl_request_default_framebuffer(void) {
  sdl::GL_SetAttribute(sdl::GL_DOUBLEBUFFER, 1);
  sdl::GL_SetAttribute(sdl::GL_STENCIL_SIZE, 8);
}
