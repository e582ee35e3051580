/*
 * Holds the host's side of a netplay session: vsync handling, split-viewport aspect, session
 * teardown, stall and hold limits, and present timing. Uncapping presentation sets a shared flag
 * and pushes the swap interval to whichever presenters exist; restoring does the reverse and is
 * part of both the soft exit and the teardown. The teardown must run in its written order, since
 * presenter objects depend on one another. The limit, crop and timing helpers serve the per-frame
 * barrier and the held picture.
 */
#include "host/netplay_host.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/scheduler.h"
#include "devices/memcard.h"
#include "diag/latency_ring.h"
#include "gpu/gpu_ws.h"
#include "host/audio_output.h"
#include "host/frame_diag.h"
#include "host/host_api.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_settings.h"
#include "host/input_types.h"
#include "host/netplay_glue.h"
#include "host/player_devices.h"
#include "host/sdl/sdl_adapter.h"
#include "host/window_setup.h"
#include "mods/mod_netplay_plans.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "state/netplay.h"
#include "state/psx_rewind.h"

int g_netplay_local_viewport_aspect = 0;

namespace {

// Cached answer of the driver test: -1 not asked yet, otherwise 0 or 1.
int s_vsync_unreliable = -1;
uint32_t s_present_last_ms = 0;

// Only the first character decides: unset, empty and any value starting with 0 are off, so "01" is
// off while "no" is on.
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

void apply_swap_interval(void) {
  const int s = present_effective_swap_interval();
  if (g_gl_active) gl_renderer_set_swap_interval(s);
  if (g_vk_active) vk_renderer_set_present_mode(s);
  if (sdl_renderer != nullptr) sdl::SetRenderVSync(sdl_renderer, s != 0 ? 1 : 0);
  latency_ring_set_present_mode(s);
}

}  // namespace

void apply_netplay_local_viewport_aspect(bool netplay) {
  if (!netplay || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
    gpu_ws_set_netplay_local_viewport(0, 0);
    return;
  }
  gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
  switch (g_netplay_local_viewport_aspect) {
    case 1:
      psx_mod_set_fixed_display_aspect(16, 9);
      break;
    case 2:
      psx_mod_set_fixed_display_aspect(21, 9);
      break;
    case 3:
      psx_mod_set_fixed_display_aspect(16, 9);
      psx_mod_set_adaptive_display_aspect(21, 9);
      break;
    case 4:
      // Cross-multiplying compares the ratios without division. 21:9 gives 189 on both sides and
      // matches; 64:27 gives 576 against 567 and falls to 16:9.
      if (g_video_aspect_num * 9 == g_video_aspect_den * 21) {
        psx_mod_set_fixed_display_aspect(21, 9);
      } else {
        psx_mod_set_fixed_display_aspect(16, 9);
      }
      break;
    default:
      break;
  }
}

// The override is looked at first, so it wins even inside WSL. A version file that cannot be
// opened counts as a reliable driver.
int host_driver_vsync_check(const char* version_path) {
  if (env_on("PSX_TRUST_DRIVER_VSYNC")) return 0;
  if (std::getenv("WSL_INTEROP") != nullptr || std::getenv("WSL_DISTRO_NAME") != nullptr) return 1;
  std::FILE* f = std::fopen(version_path, "r");
  if (f == nullptr) return 0;
  char text[512];
  // One byte is kept free for the terminator that strstr needs.
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  for (const char* word : {"Microsoft", "microsoft", "WSL", "wsl"}) {
    if (std::strstr(text, word) != nullptr) return 1;
  }
  return 0;
}

int host_driver_vsync_unreliable(void) {
  if (s_vsync_unreliable < 0) s_vsync_unreliable = host_driver_vsync_check("/proc/version");
  return s_vsync_unreliable;
}

void host_driver_vsync_forget(void) { s_vsync_unreliable = -1; }

void netplay_host_present_uncap(void) {
  g_netplay_vsync_forced_off = true;
  apply_swap_interval();
}

// Does nothing unless the uncap is in force, so exit paths may call it without knowing whether
// this host was uncapped.
void netplay_host_present_restore(void) {
  if (!g_netplay_vsync_forced_off) return;
  g_netplay_vsync_forced_off = false;
  apply_swap_interval();
}

// Vsync is restored while the renderers still exist. Each released pointer is set to null and the
// active flags are cleared, so later code sees no presenter and a second call does not destroy
// anything twice.
void teardown_game_session_keep_lobby(void) {
  netplay_host_present_restore();
  psx_netplay_shutdown();
  psx_rewind_shutdown();
  memcard_flush_all();
  psx_sdl_audio_shutdown();
  player_close_gamepad(&g_players[0]);
  if (g_vk_active) vk_renderer_shutdown();
  if (g_gl_active) gl_renderer_shutdown();
  g_gl_active = false;
  g_vk_active = false;
  // The texture goes before its renderer, and the renderer before its window, because SDL frees
  // dependents with their owner.
  if (sdl_texture != nullptr) sdl::DestroyTexture(sdl_texture);
  sdl_texture = nullptr;
  host_objects_forget_texture();
  if (sdl_renderer != nullptr) sdl::DestroyRenderer(sdl_renderer);
  sdl_renderer = nullptr;
  if (sdl_window != nullptr) sdl::DestroyWindow(sdl_window);
  sdl_window = nullptr;
  if (s_headless_gl_window != nullptr) sdl::DestroyWindow(s_headless_gl_window);
  s_headless_gl_window = nullptr;
  std::free(sdl_pixel_buf);
  sdl_pixel_buf = nullptr;
  sdl_pixel_buf_capacity = 0;
  s_netplay_sw_gpu_locked = false;
  s_netplay_gl_present = false;
  s_netplay_sim_native_scale = false;
  gl_renderer_set_cpu_auth_dual(false);
  psx_lobby_clear_launch_pending();
  psx_clear_return_to_lobby();
  // The session is over: the player's offline mod selections come back.
  VelkarionV4::mod_runtime_end_netplay();
}

int netplay_admit_stall_parse(const char* text) {
  constexpr int kDefault = 20000;
  if (text == nullptr || text[0] == '\0') return kDefault;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an older error would make a good value
  // look bad.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // The whole text must be a number in range: "5000" gives 5000, while "5000ms" and "1500" give
  // the default.
  if (end == text || *end != '\0' || errno != 0 || v < 2000 || v > 600000) return kDefault;
  return int(v);
}

int netplay_admit_stall_limit_ms(void) {
  static int ms = 0;
  // 0 can mark "not read yet" because the parser never returns it.
  if (ms == 0) ms = netplay_admit_stall_parse(std::getenv("PSX_NET_ADMIT_STALL_MS"));
  return ms;
}

// 16.67 gives 17 and 40 gives 33. NaN or infinity counts as 0 and ends up at 8.
int netplay_hold_interval_ms(double frame_period_ms) {
  long ms = std::isfinite(frame_period_ms) ? std::lround(frame_period_ms) : 0;
  if (ms < 8) ms = 8;
  if (ms > 33) ms = 33;
  return int(ms);
}

// Rows are packed in place from the top. A row's target never lies past its source, so no unread
// row is overwritten. With width 5 the half is 2: port 0 keeps pixels 0 and 1, port 1 keeps 3 and
// 4, and the middle one is dropped.
void netplay_crop_rows(uint32_t* pixels, int width, int rows, int port) {
  const int half = width / 2;
  const int x0 = port == 1 ? width - half : 0;
  for (int r = 0; r < rows; ++r) {
    std::memmove(pixels + size_t(r) * size_t(half), pixels + size_t(r) * size_t(width) + size_t(x0),
                 size_t(half) * sizeof(uint32_t));
  }
}

void netplay_record_present_gap(void) {
  if (!psx_netplay_active() || !netplay_timing_on()) return;
  uint32_t now = uint32_t(sdl::GetTicks());
  if (now == 0) now = 1;
  // After 128 stored gaps further ones are dropped, but the present time below still advances.
  if (s_present_last_ms != 0 && int32_t(now - s_present_last_ms) >= 0 && s_present_gaps_ms.size() < 128) {
    s_present_gaps_ms.push_back(now - s_present_last_ms);
  }
  s_present_last_ms = now;
}
