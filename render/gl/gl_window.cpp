// The default framebuffer the OpenGL renderer asks the platform for. Kept
// apart from the GL headers, whose macros share names with the platform's
// attributes.
#include "render/render_platform.h"

void gl_request_default_framebuffer(void) {
  render_platform()->gl_set_attribute(kRenderGlDoubleBuffer, 1);
  render_platform()->gl_set_attribute(kRenderGlStencilSize, 8);
}
