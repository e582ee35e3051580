/*
 * Turns the chosen display aspect into settings for the geometry engine and the GPU, holding both
 * at 4:3 until the game has started. A refresh sets the field of view, picks one of three modes,
 * and passes on the aspect only when the mode or the aspect differs from what was last applied.
 * Selecting an aspect or resetting sets the remembered mode to -1, which no computed mode equals,
 * so the next refresh that gets past the hold applies everything again.
 */
#include "host/ws_projection.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "gpu/gpu.h"
#include "host/frame_services.h"
#include "host/host_api_services.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_settings.h"
#include "host/mod_owned.h"
#include "host/netplay_glue.h"
#include "host/sdl/sdl_adapter.h"

int g_ws_projection_num = 0;
int g_ws_projection_den = 0;

namespace {

// Cross-multiplied in 64 bits, so unreduced forms match too: 16:12 gives 48 == 48.
bool is_4_3(int num, int den) { return int64_t(num) * 3 == int64_t(den) * 4; }

// The field of view follows the scale; 1:1 when no scale is set.
void apply_fov_scale(void) {
  const HostApiServices& s = g_host_api_services;
  // The ratio goes out in thousandths: 1.25 is passed as 1000 and 1250. A tiny scale that rounds
  // to 0 is raised to 1.
  if (g_fov_scale > 0.0 && g_fov_scale != 1.0) {
    int n = int(g_fov_scale * 1000.0 + 0.5);
    if (n < 2) n = 1;
    s.gte_set_fov_scale(1000, n);
  } else {
    s.gte_set_fov_scale(1, 1);
  }
}

// Whether the native wide surface presents the wider picture.
bool wide_surface_wanted(void) {
  const HostApiServices& s = g_host_api_services;
  if (g_netplay_local_viewport == 1 && g_netplay_local_viewport_projection == 0 && s.psx_netplay_active()) {
    return s.gpu_last_frame_vertical_split_screen() != 0;
  }
  if (g_netplay_local_viewport == 1 && g_netplay_local_viewport_projection != 0) return false;
  return g_ws_native_wide != 0;
}

// Each half of a vertical split screen is twice as wide as the whole
// picture's aspect says; num:den becomes (2 num):den reduced.
void split_screen_aspect(int* num, int* den) {
  const HostApiServices& s = g_host_api_services;
  if (g_netplay_local_viewport != 1 || !s.psx_netplay_active() || !s.gpu_last_frame_vertical_split_screen()) return;
  if (int64_t(*num) * 3 <= int64_t(*den) * 4) return;
  GpuDisplayInfo info{};
  s.gpu_get_display_info(&info);
  if (info.disabled || info.depth24 || info.width < 2 || info.height == 0) return;
  const int wide = 2 * *num;
  // 16:9 becomes 32:9, while 16:10 becomes 32:10 and reduces to 16:5.
  const int g = std::gcd(wide, *den);
  if (g <= 0 || g > *den || wide / g < 1) return;
  *num = wide / g;
  *den = *den / g;
}

}  // namespace

void refresh_widescreen_projection(void) {
  const HostApiServices& s = g_host_api_services;
  // Boot hold: until the game proper starts the picture stays 4:3.
  if (g_ws_engaged == 0 && !s.fntrace_is_game_started()) {
    // Once set, this flag stops each later refresh after the field of view, until something clears
    // it.
    g_ws_engaged = 1;
    g_ws_projection_mode = -1;
    s.gte_set_display_aspect(4, 3);
    s.gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
  }
  apply_fov_scale();
  if (g_ws_engaged) return;

  int num = g_video_aspect_num, den = g_video_aspect_den;
  int mode;
  if (is_4_3(num, den) || wide_surface_wanted()) {
    mode = is_4_3(num, den) ? 0 : 2;
  } else if (s.gpu_ws_local_view_only()) {
    mode = 0;
  } else {
    mode = 1;
    split_screen_aspect(&num, &den);
  }
  if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
  g_ws_projection_mode = mode;
  g_ws_projection_num = num;
  g_ws_projection_den = den;
  // Only mode 1 gives the geometry engine the wide aspect. In mode 2 it stays at 4:3 while the GPU
  // still receives num:den.
  if (mode == 1) {
    s.gte_set_display_aspect(num, den);
  } else {
    s.gte_set_display_aspect(4, 3);
  }
  s.gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt ? 1 : 0, mode);
}

int host_apply_display_aspect(int num, int den) {
  const HostApiServices& s = g_host_api_services;
  // The range tests come first, so the products stay small. 4:3 itself passes, since 12 < 12 is
  // false.
  if (num < 1 || num > 99 || den < 1 || den > 99 || num * 3 < den * 4) {
    std::fprintf(stderr, "velkarion: mod rejected invalid display aspect %u:%u\n", unsigned(num), unsigned(den));
    return 0;
  }
  g_video_aspect_num = num;
  g_video_aspect_den = den;
  g_ws_adaptive_view = 0;
  std::printf("velkarion: mod selected fixed display aspect %u:%u\n", unsigned(num), unsigned(den));
  s.gl_renderer_set_display_aspect(num, den);
  s.vk_renderer_set_display_aspect(num, den);
  if (sdl_renderer != nullptr) {
    const int scale = std::max(1, g_video_scale);
    // Integer division rounds down: 16:9 at scale 2 gives 16 * 960 / 9 = 1706.
    g_logical_w = num * (scale * 480) / den;
    sdl::SetRenderLogicalPresentation(sdl_renderer, g_logical_w, scale * 480, sdl::LOGICAL_PRESENTATION_LETTERBOX);
  }
  g_ws_projection_mode = -1;
  refresh_widescreen_projection();
  return 1;
}

void ws_projection_reset(void) {
  g_ws_engaged = 0;
  g_ws_projection_mode = -1;
  g_ws_projection_num = 0;
  g_ws_projection_den = 0;
}
