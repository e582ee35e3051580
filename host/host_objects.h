// The host objects start-up creates and the shut-down releases: the
// presenters' SDL objects, the staging pixels of the software presenter, and
// which renderer brought up its context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/sdl/sdl_adapter.h"

// The hidden 640 x 480 window that carries the OpenGL context of the
// hidden-context mode.
extern sdl::Window* s_headless_gl_window;
// Renderer and streaming texture of the software presenter.
extern sdl::Renderer* sdl_renderer;
extern sdl::Texture* sdl_texture;
// Staging pixels of the software presenter (32-bit pixels) and their
// capacity in pixels.
extern uint32_t* sdl_pixel_buf;
extern size_t sdl_pixel_buf_capacity;
// The OpenGL or Vulkan renderer initialised its context.
extern bool g_gl_active;
extern bool g_vk_active;
// The window was created with high pixel density.
extern bool g_video_hidpi_window;
// Logical width of the SDL renderer's presentation.
extern int g_logical_w;

// Creates the software presenter's SDL renderer on the window, with vsync
// when asked; falls back to SDL's default renderer. Null when both fail.
sdl::Renderer* psx_sdl_create_renderer(sdl::Window* window, bool vsync);
// Grows the staging pixels to at least pixels (never shrinks them); false
// when the allocation fails (the old buffer stays).
bool ensure_sdl_pixel_buf_capacity(size_t pixels);
// Makes sdl_texture a streaming ARGB texture of at least w x h: it only
// grows (to the larger of old and requested size per direction), scaled as
// g_video_aa says; false (the old texture kept) when SDL cannot create it.
bool ensure_sdl_present_texture(int w, int h);
// The texture was destroyed elsewhere: the next ensure creates a new one.
void host_objects_forget_texture(void);
// Netplay presentation: the software GPU is locked in, OpenGL presents the
// CPU-side VRAM, the simulation runs at native scale. Never set in this
// configuration (netplay never starts).
extern bool s_netplay_sw_gpu_locked;
extern bool s_netplay_gl_present;
extern bool s_netplay_sim_native_scale;
// Creates whatever of the software presenter's renderer, texture and
// pixel buffer is missing; 0, or -1 when one cannot be made.
int ensure_sw_sdl_present(void);
