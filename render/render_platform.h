// How the renderers reach the window system: OpenGL contexts and their
// swap, entry points by name, the window's size, the Vulkan loader and
// surfaces, and the few platform odds the renderers need (the error text of
// the last failed call, a hint, a thread's storage). The program's platform
// adapter fills the table and installs it at start-up, before a renderer
// opens a context; so do the tests, benches and tools that open a window.
// With nothing installed every call fails (no context, no entry point, no
// size, no Vulkan) and the renderer stays off. Renderers include this
// header instead of the adapter's.
#pragma once

#include <cstdint>

// Opaque handles: the platform's window and OpenGL context. Only the
// platform knows what they hold; the renderers pass them back to it.
namespace sdl {
struct Window;
struct GLContextState;
}  // namespace sdl

// The OpenGL attributes the renderers ask for before a context is made.
enum RenderGlAttr : int {
  kRenderGlDoubleBuffer,
  kRenderGlStencilSize,
  kRenderGlShareWithCurrentContext,  // a new context shares objects with the current one
};

// Calls that can fail return true on success; error_text gives the reason.
struct RenderPlatform {
  // OpenGL.
  bool (*gl_set_attribute)(RenderGlAttr attr, int value);
  sdl::GLContextState* (*gl_create_context)(sdl::Window* window);
  bool (*gl_make_current)(sdl::Window* window, sdl::GLContextState* context);
  bool (*gl_destroy_context)(sdl::GLContextState* context);
  void* (*gl_proc_address)(const char* name);
  // 0 immediate, 1 synchronised, -1 adaptive.
  bool (*gl_set_swap_interval)(int interval);
  bool (*gl_get_swap_interval)(int* interval);
  bool (*gl_swap_window)(sdl::Window* window);
  sdl::Window* (*gl_current_window)(void);
  // The window's size in points and in pixels (the drawable).
  bool (*window_size)(sdl::Window* window, int* w, int* h);
  bool (*window_size_in_pixels)(sdl::Window* window, int* w, int* h);
  // Vulkan: the library (path null: the system's), its
  // vkGetInstanceProcAddr, the instance extensions the window system needs
  // (owned by the platform) and a surface of the window; instances and
  // surfaces pass as their 64-bit handle values.
  bool (*vulkan_load_library)(const char* path);
  void* (*vulkan_instance_proc_addr)(void);
  const char* const* (*vulkan_instance_extensions)(uint32_t* count);
  bool (*vulkan_create_surface)(sdl::Window* window, uint64_t instance, uint64_t* surface);
  // The reason of the last failed call.
  const char* (*error_text)(void);
  bool (*set_hint)(const char* name, const char* value);
  // Frees the calling thread's platform storage; a thread the platform did
  // not create calls it before it ends.
  void (*thread_storage_cleanup)(void);
};

// The answers with nothing installed.
extern const RenderPlatform kRenderPlatformNone;

// Installs the platform (null puts the empty one back).
void render_platform_install(const RenderPlatform* platform);
// The platform in use, never null.
const RenderPlatform* render_platform(void);
