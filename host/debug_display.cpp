// Display controls for debugging clients and mods.
#include "host/debug_display.h"

#include <algorithm>
#include <cstdio>

#include "host/frame_services.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_settings.h"
#include "host/mod_owned.h"
#include "host/sdl_adapter.h"
#include "host/window_setup.h"
#include "mods/mod_runtime.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

namespace {

// Terms run from 1 to 99 and the shape must be at least 4:3. 16:9 passes with 48 against 36; 5:4
// fails with 15 against 16.
bool aspect_terms_ok(int num, int den) {
  return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
}

}  // namespace

extern "C" {

int psx_mod_set_adaptive_display_aspect(int num, int den) {
  // 0:0 skips the check and is stored as the maximum unchanged.
  if (!(num == 0 && den == 0) && !aspect_terms_ok(num, den)) {
    std::fprintf(stderr, "velkarion: mod rejected invalid adaptive display aspect %u:%u\n", unsigned(num),
                 unsigned(den));
    return 0;
  }
  g_ws_adaptive_view = 1;
  g_ws_adaptive_max_num = num;
  g_ws_adaptive_max_den = den;
  // Before the window exists the values are just stored; afterwards they are applied at once.
  if (sdl_window != nullptr) host_frame_adaptive_aspect();
  return 1;
}

int psx_debug_display_aspect(int num, int den, int adaptive) {
  if (adaptive != 0) return psx_mod_set_adaptive_display_aspect(num, den);
  if (!aspect_terms_ok(num, den)) {
    std::fprintf(stderr, "velkarion: mod rejected invalid display aspect %u:%u\n", unsigned(num), unsigned(den));
    return 0;
  }
  g_video_aspect_num = num;
  g_video_aspect_den = den;
  // Adaptive view is switched off, or it would compete with the fixed shape.
  g_ws_adaptive_view = 0;
  std::printf("velkarion: mod selected fixed display aspect %u:%u\n", unsigned(num), unsigned(den));
  gl_renderer_set_display_aspect(num, den);
  vk_renderer_set_display_aspect(num, den);
  if (sdl_renderer != nullptr) {
    const int scale = std::max(1, g_video_scale);
    // The height is 480 lines times the scale and the width follows from the aspect: 16:9 at scale
    // 2 gives 1706 by 960, the fraction cut off.
    g_logical_w = num * scale * 480 / den;
    sdl::SetRenderLogicalPresentation(sdl_renderer, g_logical_w, scale * 480, sdl::LOGICAL_PRESENTATION_LETTERBOX);
  }
  refresh_widescreen_projection();
  return 1;
}

int psx_debug_window_size(int w, int h) {
  // Sizes outside 64 to 16384, or a missing window, return 0 and change nothing.
  if (w < 64 || w > 16384 || h < 64 || h > 16384 || sdl_window == nullptr) return 0;
  return sdl::SetWindowSize(sdl_window, w, h) ? 1 : 0;
}

int psx_ws_get_native_wide(void) { return g_ws_native_wide; }

void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi, int* window_w,
                               int* window_h, int* drawable_w, int* drawable_h) {
  // The environment setting wins if it is not 0, then the mod's request, then the player's own
  // setting.
  int target = psx_mod_internal_resolution_request();
  if (target == 0) target = g_video_internal_res;
  if (g_video_internal_res_env != 0) target = g_video_internal_res_env;
  int ww = 0, wh = 0, dw = 0, dh = 0;
  if (sdl_window != nullptr) {
    // A failed query reports zeros rather than a half-filled pair.
    if (!sdl::GetWindowSize(sdl_window, &ww, &wh)) ww = wh = 0;
    if (!sdl::GetWindowSizeInPixels(sdl_window, &dw, &dh)) dw = dh = 0;
  }
  if (preset != nullptr) *preset = target;
  if (reference_lines != nullptr) *reference_lines = g_video_ref_lines;
  if (requested_scale != nullptr) *requested_scale = g_video_requested_scale;
  // More pixels than window units means a scaled display, such as 2560 against 1280.
  if (hidpi != nullptr) *hidpi = sdl_window != nullptr && dw > ww ? 1 : 0;
  if (window_w != nullptr) *window_w = ww;
  if (window_h != nullptr) *window_h = wh;
  if (drawable_w != nullptr) *drawable_w = dw;
  if (drawable_h != nullptr) *drawable_h = dh;
}

void psx_ws_set_native_wide(int on) {
  // Any nonzero value is stored as 1, and the projection is refreshed because it depends on this
  // flag.
  g_ws_native_wide = on != 0 ? 1 : 0;
  refresh_widescreen_projection();
}

}  // extern "C"
