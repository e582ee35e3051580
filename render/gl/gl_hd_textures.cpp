// The OpenGL renderer's side of HD texture replacement handed to the
// texture-pack front end (see gl_hd_textures.h).
#include "render/gl/gl_hd_textures.h"

#include "enhance/hd_textures.h"

extern "C" void gl_hd_textures_register(void) {
  static const HdTexturesGlSide side = {gl_renderer_render_thread_sync, gl_renderer_clear_hd_texture_cache,
                                        gl_renderer_hd_texture_cached, gl_renderer_set_hd_texture_mode};
  gpu_hd_textures_set_gl_side(&side);
}

namespace {
// The side is in place from the program's load, before any start-up step or
// a tool that drives the runtime without start-up configures a pack.
const bool s_registered_at_load = (gl_hd_textures_register(), true);
}  // namespace
