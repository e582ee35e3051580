// The per-frame netplay glue of the host frame: the admission barrier of a
// lockstep session, the session exit, the split-screen local viewport,
// holding the last picture while the simulation stalls or replays, and the
// present-gap timing. Outside a match every one of them answers at once.
// (The frame tests replace this whole file with fakes.)
#include "host/netplay_glue.h"

#include <cstdio>
#include <cstring>

#include "diag/starvation_ring.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "host/frame_diag.h"
#include "host/host_events.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_osd.h"
#include "host/netplay_host.h"
#include "host/pad_sampling.h"
#include "mods/mod_netplay_plans.h"
#include "host/present_step.h"
#include "host/sdl/sdl_adapter.h"
#include "host/shutdown.h"
#include "host/startup_state.h"
#include "render/gl/gl_present.h"
#include "core/scheduler.h"
#include "state/netplay.h"

int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_projection = 0;

namespace {

// SDL milliseconds, 0 reserved for "never".
uint32_t now_ms(void) {
  // Cut to 32 bits, the clock wraps after about 49.7 days, so callers compare times by
  // subtraction, which survives the wrap. A reading of 0 becomes 1, because the timers here use 0
  // as "not started".
  const uint32_t t = uint32_t(sdl::GetTicks());
  return t != 0 ? t : 1;
}

// All three conditions must hold. The check on the last frame means that a picture drawn across
// the full screen is not cut in half during a split-screen session.
bool split_viewport_live(void) {
  return g_netplay_local_viewport == 1 && psx_netplay_active() && gpu_last_frame_vertical_split_screen();
}

// Performance-counter value at the last admission. The span from it to the next barrier call is
// counted as guest time; 0 means no frame has been admitted yet, so the first call adds no span.
uint64_t s_np_last_admit_end = 0;
const char* s_exit_reason_text = nullptr;

void waiting_line(uint32_t waited_ms, bool linking) {
  char stall[96] = "";
  uint32_t a = 0, b = 0;
  psx_netplay_admit_wait_info(stall, sizeof stall, &a, &b);
  std::printf("velkarion: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", psx_netplay_sim_tick(), stall,
              psx_netplay_remote_lead(), static_cast<unsigned long long>(waited_ms), linking ? ", linking" : "");
  if (linking) {
    char diag[256] = "";
    psx_netplay_link_diag(diag, sizeof diag);
    std::printf("velkarion: netplay link not up: %s\n", diag);
  }
  std::fflush(stdout);
}

// The stall details are read and printed before netplay_soft_exit, because that call shuts the
// session down and does not return.
[[noreturn]] void stall_exit(const char* what, const char* reason) {
  char stall[96] = "";
  uint32_t a = 0, b = 0;
  psx_netplay_admit_wait_info(stall, sizeof stall, &a, &b);
  std::printf("velkarion: netplay %s sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby\n", what,
              psx_netplay_sim_tick(), stall, psx_netplay_remote_lead());
  netplay_soft_exit(reason);
}

}  // namespace

// Returns 1 once the frame is admitted, and 0 without netplay or when a return to the lobby is
// requested. Each pass pumps the network, checks the reasons to end the session, stages the local
// pad and then asks for admission. Fatal conditions leave through netplay_soft_exit and never
// reach the caller.
int netplay_barrier_admit(int) {
  if (!psx_netplay_active()) return 0;
  sdl::PumpEvents();
  const uint64_t freq = sdl::GetPerformanceFrequency();
  const uint64_t start = sdl::GetPerformanceCounter();
  if (netplay_timing_on()) {
    if (s_np_last_admit_end != 0) s_np_guest_ticks += start - s_np_last_admit_end;
    s_np_timing_frames += 1;
  }
  const uint32_t wait_start = now_ms();
  uint32_t last_line = wait_start;
  uint32_t link_down_since = 0;
  bool desync_noted = false;
  bool first = true;
  for (;;) {
    // The guest waits here for the peers: a quit signal is taken as the
    // host frame takes it.
    host_poll_soft_exit();
    // Sampled before the pump, so the timeout choice below uses the link state from the start of
    // this pass. A link that comes up inside the pump counts as running from the next pass.
    const bool running = psx_netplay_is_running() != 0;
    psx_netplay_pump();
    // Only the first pass of a call touches the liveness, so waiting in this loop does not keep
    // refreshing it.
    if (first) psx_netplay_touch_peer_liveness();
    first = false;
    if (psx_netplay_peer_disconnected()) netplay_soft_exit("netplay_peer_disconnect");
    // The value is the time at which the mismatch began, with 0 for none. It must last 3 seconds
    // before the session ends: begun at 10000, it still waits at 12999 and exits at 13000.
    if (psx_netplay_rb_boot_dig0_mismatch_since_ms() > 0) {
      const uint32_t held = now_ms() - uint32_t(psx_netplay_rb_boot_dig0_mismatch_since_ms());
      if (held >= 3000) {
        std::printf("velkarion: netplay boot digest mismatch held %u ms \xE2\x80\x94 returning to lobby\n", held);
        netplay_soft_exit("netplay_boot_mismatch");
      }
    }
    if (psx_netplay_consume_load_apply_failed()) netplay_soft_exit("netplay_load_failed");
    const uint32_t waited = now_ms() - wait_start;
    // Three waits have separate limits. A state load may take 90 seconds from the start of the
    // call, a link that is not running 90 seconds from when that was first seen, and a running
    // link only the configured stall limit.
    if (psx_netplay_in_load_barrier()) {
      if (waited >= 90000) stall_exit("state barrier timeout", "netplay_load_stall");
    } else if (!running) {
      if (link_down_since == 0) link_down_since = now_ms();
      if (now_ms() - link_down_since >= 90000) stall_exit("link stall timeout", "netplay_link_stall");
    } else {
      link_down_since = 0;
      if (waited > uint32_t(netplay_admit_stall_limit_ms())) stall_exit("admit stall timeout", "netplay_admit_stall");
    }
    // At most one waiting line every 2 seconds, so a normal short wait prints nothing.
    if (now_ms() - last_line >= 2000) {
      last_line = now_ms();
      waiting_line(waited, !running);
    }
    psx_lobby_pump();
    // A desynced session is never admitted: the pass ends here, before pad sampling and the
    // admission poll. The loop still pumps and checks the limits above, so a desync that does not
    // clear ends in a stall exit. The line with both input words is printed once per call.
    if (psx_netplay_input_desync()) {
      if (!desync_noted) {
        desync_noted = true;
        uint32_t local = 0, remote = 0;
        psx_netplay_input_words(&local, &remote);
        std::printf("velkarion: netplay INPUT desync tick=%u local=%08x remote=%08x \xE2\x80\x94 stalled\n",
                    psx_netplay_sim_tick(), local, remote);
      }
      sdl::Delay(16);
      continue;
    }
    // This machine's pad for the frame: player 1 as the pad path resolves it,
    // through a mod's pad transform only when a mod supplies netplay input.
    if (psx_netplay_needs_local_sample() || psx_netplay_rb_tip_holding()) {
      // Starts as an untouched pad: buttons are active low, so 0xFFFF means none pressed, and 0x80
      // centres each stick axis.
      PsxNetPad pad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
      sample_local_pad(&pad, VelkarionV4::mod_runtime_netplay_input_active());
      psx_netplay_normalize_pad(&pad);
      // Staged before the admission poll, so the same pass can already admit the frame with this
      // input.
      psx_netplay_stage_local(&pad);
    }
    if (psx_netplay_poll_admit()) {
      const uint64_t end = sdl::GetPerformanceCounter();
      if (netplay_timing_on()) s_np_admit_ticks += end - start;
      // Stored even with timing off, so when timing is switched on during a session the first span
      // starts at the latest admission.
      s_np_last_admit_end = end;
      (void)freq;
      return 1;
    }
    psx_netplay_rb_flush_resume();
    // Window events are read only after admission has failed, so Escape and the close button work
    // while the guest is blocked. A headless host skips this.
    if (!g_headless) {
      sdl::Event e;
      while (sdl::PollEvent(&e)) {
        if (e.type == sdl::EVENT_QUIT) netplay_soft_exit("sdl_window_close");
        if (e.type == sdl::EVENT_KEY_DOWN && e.key.key == sdl::KEY_ESCAPE) netplay_soft_exit("netplay_barrier_escape");
      }
      sdl::UpdateGamepads();
    }
    // The frame is not admitted here; the caller gets the same 0 as without netplay.
    if (psx_return_to_lobby_requested()) return 0;
    if (psx_netplay_rb_tip_holding() || psx_netplay_rb_fmv_media_active()) netplay_hold_last_present_tick();
    psx_netplay_wait_recv();
    starvation_watchdog_heartbeat();
  }
}

// The exit text is chosen first, then vsync is restored and the session shut down, and the process
// quits last. A null reason becomes "netplay_exit".
void netplay_soft_exit(const char* reason) {
  const char* code = reason != nullptr ? reason : "netplay_exit";
  // A peer that leaves while the boot digests differ is reported as the mismatch, the more useful
  // cause. This has to be asked before the session is shut down.
  if (std::strcmp(code, "netplay_peer_disconnect") == 0 && psx_netplay_rb_boot_dig0_mismatch_since_ms() > 0) {
    code = "netplay_boot_mismatch";
  }
  s_exit_reason_text = netplay_exit_reason_text(code);
  netplay_host_present_restore();
  psx_netplay_shutdown();
  if (s_exit_reason_text != nullptr && s_exit_reason_text[0] != '\0') {
    std::printf("velkarion: %s\n", s_exit_reason_text);
    std::fflush(stdout);
  }
  host_quit_process(code);
}

// Can be called on every pass of a wait loop: it draws at most once per hold interval. A frame
// period of 16.7 ms gives 17, so a call 10 ms after the last redraw returns without drawing.
void netplay_hold_last_present_tick(void) {
  static uint32_t s_hold_last_ms = 0;
  const int interval = netplay_hold_interval_ms(g_frame_period_ms);
  // Done ahead of the interval test, so interpolation is suspended even by a call that draws
  // nothing.
  if (g_gl_active) gl_renderer_set_interpolation_suspended(1);
  const uint32_t now = now_ms();
  if (s_hold_last_ms != 0 && int32_t(now - s_hold_last_ms) < interval) return;
  if (g_gl_active) {
    gl_renderer_present_hold_last();
  } else if (g_vk_active) {
    // Nothing is shown again under Vulkan, so neither the gap nor the hold time is recorded.
    return;
  } else {
    // The software path reuses the texture of the last present with its saved rectangles, so it
    // needs those to be valid.
    if (sdl_renderer == nullptr || sdl_texture == nullptr || !s_sw_hold_valid) return;
    sdl::SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    sdl::RenderClear(sdl_renderer);
    const sdl::FRect src{float(s_sw_hold_src.x), float(s_sw_hold_src.y), float(s_sw_hold_src.w),
                         float(s_sw_hold_src.h)};
    const sdl::FRect dst{float(s_sw_hold_dst.x), float(s_sw_hold_dst.y), float(s_sw_hold_dst.w),
                         float(s_sw_hold_dst.h)};
    sdl::RenderTexture(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    sdl::RenderPresent(sdl_renderer);
  }
  netplay_record_present_gap();
  s_hold_last_ms = now;
}

// Lets through one live picture per 150 ms of a long catch-up and none for the last 24 frames. The
// first long catch-up passes at once because the stored time is 0. The log line appears once per
// simulation tick: 100 frames left at tick 500 prints target=600.
bool netplay_replay_catchup_should_live_present(uint32_t remaining) {
  static uint32_t s_catchup_present_ms = 0;
  static uint32_t s_log_sim = 0;
  if (remaining <= 24) return false;
  const uint32_t now = now_ms();
  if (s_catchup_present_ms != 0 && now - s_catchup_present_ms < 150) return false;
  s_catchup_present_ms = now;
  const uint32_t sim = psx_netplay_sim_tick();
  if (sim != s_log_sim) {
    s_log_sim = sim;
    std::printf("velkarion: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", remaining, sim,
                sim + remaining);
    std::fflush(stdout);
  }
  return true;
}

// On false the outputs are left untouched. Each output pointer may be null when the caller does
// not need that value.
bool netplay_game_local_view(const GpuDisplayInfo* info, int* x, int* y, int* w, int* h) {
  if (info == nullptr || info->disabled || info->depth24 || info->width == 0 || info->height == 0) return false;
  if (!psx_netplay_local_view()) return false;
  // The view is this machine's half of the split layout, relative to the
  // displayed picture; without a layout there is no view to show.
  int lx = 0, lw = 0, ly = 0, lh = 0;
  if (ws_local_viewport_layout(&lx, &lw, &ly, &lh) == 0 || lw <= 0 || lh <= 0) return false;
  if (x != nullptr) *x = lx - info->display_x;
  if (y != nullptr) *y = ly - info->display_y;
  if (w != nullptr) *w = lw;
  if (h != nullptr) *h = lh;
  return true;
}

// A local port other than 0 or 1 has no half of its own and gives -1, as does a session without a
// live split.
int netplay_local_viewport_slot(void) {
  if (!split_viewport_live()) return -1;
  const int port = psx_netplay_local_port();
  return port == 0 || port == 1 ? port : -1;
}

// Works in place and changes *width only on success. A width of 1 is refused because its half
// would be 0; a width of 5 becomes 2.
bool crop_present_to_netplay_local_viewport(uint32_t* pixels, int* width, int rows) {
  if (pixels == nullptr || width == nullptr || rows <= 0 || *width <= 1) return false;
  const int slot = netplay_local_viewport_slot();
  if (slot < 0) return false;
  netplay_crop_rows(pixels, *width, rows, slot);
  *width /= 2;
  return true;
}

void netplay_note_present(void) { netplay_record_present_gap(); }
