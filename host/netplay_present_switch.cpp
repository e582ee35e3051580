/*
 * Switches the running host to the software rasteriser as the authority for VRAM and picks who
 * shows the picture. The contents of the old renderer are copied to the CPU before anything is
 * changed or shut down. OpenGL stays on as presenter in dual mode; otherwise an SDL presenter is
 * set up. A lock flag marks a finished switch, so later calls only repeat the scale settings.
 */
#include "host/netplay_present_switch.h"

#include <algorithm>
#include <cstdio>

#include "diag/latency_ring.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "host/host_objects.h"
#include "host/host_settings.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

namespace {

// Keeps the configured scale in 1..32: 0 becomes 1 and 64 becomes 32.
int gl_present_scale(void) { return std::clamp(g_video_scale, 1, 32); }

// OpenGL keeps presenting: dual mode with the software rasteriser as the
// authority and OpenGL at the presentation scale.
void select_gl_dual(int scale) {
  gr_set_backend(1);
  gl_renderer_set_cpu_auth_dual(true);
  gr_set_scale(scale);
}

}  // namespace

bool netplay_gl_dual_quality(void) {
  return s_netplay_gl_present && g_gl_active && !g_gl_fbo_present && gl_renderer_cpu_auth_dual() != 0;
}

void psx_frontend_netplay_force_sw_gpu(void) {
  sw_set_faithful_authority(1);

  // The lock alone is not enough: the presenter chosen earlier must still be there. If none of the
  // three cases fits, control falls through and the full switch runs again.
  if (s_netplay_sw_gpu_locked) {
    // Already switched: only re-assert the scales the switch chose.
    if (g_gl_active && s_netplay_gl_present && !g_gl_fbo_present && gl_renderer_cpu_auth_dual() != 0) {
      select_gl_dual(gl_present_scale());
      s_netplay_sim_native_scale = true;
      return;
    }
    if (g_gl_active && g_gl_fbo_present) {
      gr_set_scale(1);
      s_netplay_sim_native_scale = true;
      return;
    }
    if (!g_gl_active && !g_vk_active && sdl_renderer != nullptr && sdl_texture != nullptr &&
        sdl_pixel_buf != nullptr) {
      gr_set_scale(1);
      s_netplay_sim_native_scale = true;
      return;
    }
  }

  // The CPU copy becomes the authority: bring it up to date first.
  if (gr_backend() == 1 && gl_renderer_cpu_auth_dual() == 0) gl_renderer_sync_cpu();
  if (g_vk_active) {
    // The copy has to come before the shutdown, which ends the renderer that holds the picture.
    vk_renderer_sync_cpu();
    vk_renderer_shutdown();
    g_vk_active = false;
    s_netplay_gl_present = false;
  }

  if (g_gl_active) {
    const int scale = gl_present_scale();
    select_gl_dual(scale);
    g_gl_fbo_present = false;
    s_netplay_gl_present = true;
    s_netplay_sim_native_scale = true;
    // OpenGL's own VRAM has to be filled again from the CPU copy, and its present state dropped,
    // before it shows the session.
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    s_netplay_sw_gpu_locked = true;
    latency_ring_set_backend("opengl");
    std::fprintf(stderr, "velkarion: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                 scale);
    std::fflush(stderr);
    return;
  }

  g_gl_fbo_present = true;
  gl_renderer_set_cpu_auth_dual(false);
  gr_set_backend(0);
  gr_set_scale(1);
  s_netplay_sim_native_scale = true;
  s_netplay_gl_present = false;
  // 0 means the presenter exists. Only then is the session locked; after a failure the flag stays
  // clear, so the next call goes through the whole switch again.
  if (ensure_sw_sdl_present() == 0) {
    s_netplay_sw_gpu_locked = true;
    latency_ring_set_backend("software");
    std::fprintf(stderr, "velkarion: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
  } else {
    s_netplay_sw_gpu_locked = false;
    std::fprintf(stderr,
                 "velkarion: netplay SW GPU forced but present path failed (expect black/empty window \xE2\x80\x94 "
                 "will retry)\n");
  }
  std::fflush(stderr);
}
