// The Vulkan renderer's presentation settings, as start-up and the host
// hand them over.
#pragma once

namespace sdl {
struct Window;
}

extern "C" {

// Invalid values give 4:3.
void vk_renderer_set_display_aspect(int num, int den);

// Creates the renderer on the window; on failure prints
// "velkarion: vulkan: <reason>" and returns false.
bool vk_renderer_init_context(sdl::Window* window);
void vk_renderer_set_present_mode(int interval);
void vk_renderer_shutdown(void);
// Makes the CPU copy of VRAM current when the context is ready.
void vk_renderer_sync_cpu(void);

}  // extern "C"
