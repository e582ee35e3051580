// The Vulkan renderer's public entry points: context, presentation settings,
// the present entries of the host frame, the CPU readback and the timing
// records. Everything runs on the main thread.
#pragma once

#include <cstdint>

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
// Waits for the device and destroys everything; a second call does nothing.
void vk_renderer_shutdown(void);
// Makes the CPU copy of VRAM current when the context is ready.
void vk_renderer_sync_cpu(void);

// One present entry per host frame. present_vram shows the VRAM area
// (x, y, w, h) letterboxed to the display aspect (4:3 with force_43);
// present_wide the wide surface of base (0 when there is none: the caller
// falls back to present_vram); present_cpu a frame of 0xAARRGGBB pixels;
// present_blank a black frame with the overlays. present_vram and
// present_wide return 0 only when the renderer is not running.
int vk_renderer_present_vram(int x, int y, int w, int h, int filter, int force_43);
int vk_renderer_present_wide(int base, int y, int h, int filter);
void vk_renderer_present_cpu(const uint32_t* pixels, unsigned w, unsigned h, int filter, int force_43);
void vk_renderer_present_blank(void);
// Makes the CPU copy of VRAM current (reads the GPU copy back when it changed).
void vk_renderer_sync_cpu(void);
// Re-uploads the whole CPU copy of VRAM (after a state load).
void vk_renderer_restage_vram_after_savestate(void);
// The newest timing records (at most max of the last 256) as a JSON array;
// returns the length written.
int vk_perf_json(char* buf, int size, unsigned max);

}  // extern "C"
