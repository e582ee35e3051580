#include "host/host_objects.h"

#include <cstdlib>

sdl::Window* s_headless_gl_window = nullptr;
sdl::Renderer* sdl_renderer = nullptr;
sdl::Texture* sdl_texture = nullptr;
uint32_t* sdl_pixel_buf = nullptr;
size_t sdl_pixel_buf_capacity = 0;
bool g_gl_active = false;
bool g_vk_active = false;
bool g_video_hidpi_window = false;
int g_logical_w = 0;

namespace {
int s_texture_w = 0;
int s_texture_h = 0;
}  // namespace

sdl::Renderer* psx_sdl_create_renderer(sdl::Window* window, bool vsync) {
  sdl::Renderer* r = sdl::CreateRenderer(window, nullptr);
  if (r != nullptr && vsync) sdl::SetRenderVSync(r, 1);
  return r;
}

bool ensure_sdl_pixel_buf_capacity(size_t pixels) {
  if (pixels <= sdl_pixel_buf_capacity) return true;
  auto* grown = static_cast<uint32_t*>(std::realloc(sdl_pixel_buf, pixels * sizeof(uint32_t)));
  if (grown == nullptr) return false;
  sdl_pixel_buf = grown;
  sdl_pixel_buf_capacity = pixels;
  return true;
}

bool ensure_sdl_present_texture(int w, int h) {
  if (sdl_texture != nullptr && s_texture_w == w && s_texture_h == h) return true;
  if (sdl_texture != nullptr) {
    sdl::DestroyTexture(sdl_texture);
    sdl_texture = nullptr;
  }
  sdl_texture = sdl::CreateTexture(sdl_renderer, sdl::PIXELFORMAT_ARGB8888, sdl::TEXTUREACCESS_STREAMING, w, h);
  if (sdl_texture == nullptr) return false;
  s_texture_w = w;
  s_texture_h = h;
  return true;
}
