/*
 * Holds the SDL objects and the staging buffer of the software presenter as globals and creates
 * them on demand. ensure_sw_sdl_present tests each piece on its own, so a call after a failure
 * goes on with whatever is still null. The renderer has to come first, since the texture is
 * created on it. The texture's size is kept apart from its pointer, so code that destroys the
 * texture elsewhere must report that through host_objects_forget_texture.
 */
#include "host/host_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/window_setup.h"

sdl::Window* s_headless_gl_window = nullptr;
sdl::Renderer* sdl_renderer = nullptr;
sdl::Texture* sdl_texture = nullptr;
uint32_t* sdl_pixel_buf = nullptr;
size_t sdl_pixel_buf_capacity = 0;
bool g_gl_active = false;
bool g_vk_active = false;
bool g_video_hidpi_window = false;
int g_logical_w = 0;
bool s_netplay_sw_gpu_locked = false;
bool s_netplay_gl_present = false;
bool s_netplay_sim_native_scale = false;

namespace {
// Size of sdl_texture as last created, 0 x 0 when there is none.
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
  // The result goes to a local first, because a null stored straight into sdl_pixel_buf would lose
  // the old block. On success the block may have moved, so pointers taken earlier are stale.
  auto* grown = static_cast<uint32_t*>(std::realloc(sdl_pixel_buf, pixels * sizeof(uint32_t)));
  if (grown == nullptr) return false;
  sdl_pixel_buf = grown;
  sdl_pixel_buf_capacity = pixels;
  return true;
}

bool ensure_sdl_present_texture(int w, int h) {
  // The texture only grows: a picture smaller than it uses its top-left.
  if (sdl_texture != nullptr && s_texture_w >= w && s_texture_h >= h) return true;
  // Taking the larger value per direction keeps earlier sizes covered: a 640 x 480 texture asked
  // for 320 x 576 becomes 640 x 576.
  const int nw = std::max(s_texture_w, w);
  const int nh = std::max(s_texture_h, h);
  sdl::Texture* t = sdl::CreateTexture(sdl_renderer, sdl::PIXELFORMAT_ARGB8888, sdl::TEXTUREACCESS_STREAMING, nw, nh);
  if (t == nullptr) {
    std::fprintf(stderr, "velkarion: SDL_CreateTexture %dx%d failed: %s\n", nw, nh, sdl::GetError());
    return false;
  }
  // The filter is set only at creation, so a later change of g_video_aa does not reach an existing
  // texture here.
  sdl::SetTextureScaleMode(t, g_video_aa ? sdl::SCALEMODE_LINEAR : sdl::SCALEMODE_NEAREST);
  if (sdl_texture != nullptr) sdl::DestroyTexture(sdl_texture);
  sdl_texture = t;
  s_texture_w = nw;
  s_texture_h = nh;
  return true;
}

// Only the sizes are reset. Whoever destroyed the texture must also null sdl_texture, or the next
// ensure would destroy it a second time.
void host_objects_forget_texture(void) {
  s_texture_w = 0;
  s_texture_h = 0;
}

int ensure_sw_sdl_present(void) {
  if (sdl_window == nullptr) return -1;
  const bool netplay_flags = s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale;
  if (sdl_renderer == nullptr) {
    sdl_renderer = psx_sdl_create_renderer(sdl_window, present_effective_swap_interval() != 0);
    if (sdl_renderer == nullptr) sdl_renderer = psx_sdl_create_renderer(sdl_window, present_effective_swap_interval() != 0);
    if (sdl_renderer == nullptr) {
      std::fprintf(stderr, "velkarion: netplay SW present: SDL_CreateRenderer failed: %s\n", sdl::GetError());
      return -1;
    }
    const int h = netplay_flags ? 480 : 480 * std::max(1, g_video_scale);
    // The width follows the aspect ratio at height h: 4:3 at 480 gives 640, 16:9 gives 853. A zero
    // denominator skips the division and ends at 640.
    int w = g_video_aspect_den > 0 ? g_video_aspect_num * h / g_video_aspect_den : 0;
    if (w <= 0) w = 640;
    sdl::SetRenderLogicalPresentation(sdl_renderer, w, h, sdl::LOGICAL_PRESENTATION_LETTERBOX);
    g_logical_w = w;
  }
  const int scale = netplay_flags ? 1 : std::max(1, g_video_scale);
  if (sdl_texture == nullptr && !ensure_sdl_present_texture(640 * scale, 576 * scale)) {
    std::fprintf(stderr, "velkarion: netplay SW present: SDL_CreateTexture failed: %s\n", sdl::GetError());
    return -1;
  }
  if (sdl_pixel_buf == nullptr) {
    const int s = netplay_flags ? 1 : std::min(std::max(1, g_video_scale), 4);
    // Room for a 640 x 576 picture enlarged s times in both directions: s = 2 needs 640 * 576 * 4
    // = 1474560 pixels.
    const size_t px = size_t(640) * 576u * size_t(s) * size_t(s);
    if (!ensure_sdl_pixel_buf_capacity(px)) {
      std::fprintf(stderr, "velkarion: failed to allocate %zu present pixels\n", px);
      std::fprintf(stderr, "velkarion: netplay SW present: staging alloc failed\n");
      return -1;
    }
  }
  return 0;
}
