// The installed render platform and the one that answers when nothing is
// installed: every call fails and nothing is made.
#include "render/render_platform.h"

namespace {

// Gives the renderers one process-wide table of window-system calls, reached through a pointer
// that starts on a set of stubs. The stubs answer with false, null or zero, so callers can call
// through the table without testing for an installed platform. render_platform_install moves the
// pointer and render_platform hands it out.
bool no_attribute(RenderGlAttr, int) { return false; }
sdl::GLContextState* no_context(sdl::Window*) { return nullptr; }
bool no_make_current(sdl::Window*, sdl::GLContextState*) { return false; }
bool no_destroy(sdl::GLContextState*) { return false; }
void* no_proc(const char*) { return nullptr; }
bool no_set_interval(int) { return false; }
bool no_get_interval(int*) { return false; }
bool no_swap(sdl::Window*) { return false; }
sdl::Window* no_window(void) { return nullptr; }
// The outputs are written as well, so a caller that ignores the result reads 0 by 0 instead of
// stale values.
bool no_size(sdl::Window*, int* w, int* h) {
  *w = *h = 0;
  return false;
}
bool no_library(const char*) { return false; }
void* no_loader(void) { return nullptr; }
const char* const* no_extensions(uint32_t* count) {
  *count = 0;
  return nullptr;
}
bool no_surface(sdl::Window*, uint64_t, uint64_t*) { return false; }
const char* no_error(void) { return "no platform installed"; }
bool no_hint(const char*, const char*) { return false; }
void no_cleanup(void) {}

// Points at the table itself, not at a copy, so an installed table must outlive its use.
const RenderPlatform* s_platform = &kRenderPlatformNone;

}  // namespace

// The entries go by position and must follow the field order of RenderPlatform. Both size queries
// share one stub.
const RenderPlatform kRenderPlatformNone = {
    no_attribute,     // gl_set_attribute
    no_context,       // gl_create_context
    no_make_current,  // gl_make_current
    no_destroy,       // gl_destroy_context
    no_proc,          // gl_proc_address
    no_set_interval,  // gl_set_swap_interval
    no_get_interval,  // gl_get_swap_interval
    no_swap,          // gl_swap_window
    no_window,        // gl_current_window
    no_size,          // window_size
    no_size,          // window_size_in_pixels
    no_library,       // vulkan_load_library
    no_loader,        // vulkan_instance_proc_addr
    no_extensions,    // vulkan_instance_extensions
    no_surface,       // vulkan_create_surface
    no_error,         // error_text
    no_hint,          // set_hint
    no_cleanup,       // thread_storage_cleanup
};

void render_platform_install(const RenderPlatform* platform) {
  s_platform = platform != nullptr ? platform : &kRenderPlatformNone;
}

const RenderPlatform* render_platform(void) { return s_platform; }
