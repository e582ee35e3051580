// The host's side of save states (see savestate_frontend.h), and the
// per-frame hooks mods register.
#include "host/savestate_frontend.h"

#include <cstdio>
#include <vector>

#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "dynres/dynres_host.h"
#include "gpu/gpu.h"
#include "host/audio_output.h"
#include "host/frame_diag.h"
#include "host/frame_services.h"
#include "host/host_api_services.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/host_objects.h"
#include "host/host_osd.h"
#include "host/local_mouse_policy.h"
#include "host/post_load_probe.h"
#include "host/present_staging.h"
#include "host/present_step.h"
#include "mods/mod_runtime.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "renderpass/projection_tracking.h"
#include "state/netplay.h"
#include "state/psx_savestate_menu.h"
#include "state/state_frontend.h"
#include "support/frame_count.h"

namespace {

// Built on first use, so a hook registered while the program loads finds the list ready whichever
// module's initialisers run first.
std::vector<PsxModFrameHook>& hook_list(void) {
  static std::vector<PsxModFrameHook> hooks;
  return hooks;
}

// The renderers take the restored VRAM again and forget their last picture.
void restage_renderers(void) {
  if (g_gl_active) {
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
  }
  if (g_vk_active) vk_renderer_restage_vram_after_savestate();
}

bool display_is_24bit(void) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return info.depth24 != 0;
}

}  // namespace

// Hooks keep their registration order; a null is ignored, and one registered twice is listed
// twice.
void mod_register_frame_hook(PsxModFrameHook hook) {
  if (hook != nullptr) hook_list().push_back(hook);
}

// The pointer leads into the live list, so a later registration can move the storage and leave it
// dangling: fetch it again after registering. With no hooks the result is null and the count 0.
const PsxModFrameHook* mod_frame_hooks(int* count) {
  std::vector<PsxModFrameHook>& hooks = hook_list();
  if (count != nullptr) *count = int(hooks.size());
  return hooks.empty() ? nullptr : hooks.data();
}

// Slots count from 0 here and from 1 on screen: op 0, slot 2, ok 1 shows "Saved slot 3". Only a
// successful save tells the menu that its slots changed, and only a successful load resets the
// mouse and arms the input guard.
void psx_frontend_on_savestate_notify(int op, int slot, int ok) {
  const bool load = op != 0;
  char text[64];
  if (ok && !load) {
    psx_savestate_menu_note_slots_changed();
    std::snprintf(text, sizeof text, "Saved slot %d", slot + 1);
  } else if (ok) {
    // Buttons held to pick the slot must not reach the restored game.
    g_host_api_services.psx_local_mouse_reset();
    g_host_api_services.savestate_input_guard_arm();
    std::snprintf(text, sizeof text, "Loaded slot %d", slot + 1);
  } else {
    std::snprintf(text, sizeof text, "%s failed slot %d", load ? "Load" : "Save", slot + 1);
  }
  g_host_api_services.host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_refused(int, int, const char* text) {
  g_host_api_services.host_osd_push(text != nullptr ? text : "", 3000);
}

void psx_frontend_on_savestate_loaded(void) {
  psx_projection_reset_session();
  g_host_api_services.psx_local_mouse_reset();
  mod_runtime_on_savestate_loaded();
  g_dynres.pending_load_hold_s = 2.0;
  // Together these two let a picture through even if the restored display is off and a blank one
  // was already shown.
  s_disabled_frame_presented = false;
  s_force_present_after_load = true;
  smooth_60_reset();
  s_frame_pacer = 0;
  s_fps_last_time = 0;
  // Counting restarts at the present frame, so frames from before the load stay out of the next
  // frame-rate figure.
  s_fps_last_frame = frame_count();
  g_audio_cycle_resync = true;
  gpu_depth24_on_savestate_loaded();
  // The depth is read from the GPU after the restore, so it describes the loaded state and not the
  // one it replaced.
  depth24_after_restore(true, display_is_24bit() ? 1 : 0);
  restage_renderers();
  post_load_probe_arm();
}

// Lighter than the slot-load reset: pacing, smoothing, mouse, projection and the mod runtime are
// left alone, and a present is forced only when a movie seems to be playing.
void psx_frontend_on_rb_snap_loaded(void) {
  const bool d24 = display_is_24bit();
  const bool mdec = mdec_recently_active(8) != 0;
  const bool movie = d24 || mdec || cdrom_fmv_stream_pending() != 0 || cdrom_xa_stream_active() != 0;
  g_audio_cycle_resync = true;
  gpu_depth24_on_savestate_loaded();
  // The two arguments can differ: with only an XA stream active, movie is true but the second
  // argument is 0, since neither 24-bit display nor recent MDEC work was seen.
  depth24_after_restore(movie, (d24 || mdec) ? 1 : 0);
  if (movie) {
    s_disabled_frame_presented = false;
    s_force_present_after_load = true;
  }
  restage_renderers();
  psx_netplay_on_rb_snap_loaded();
}

void savestate_frontend_register(void) {
  // The record is filled by position, so this order must follow the fields of StateFrontend;
  // refused comes before notify.
  const StateFrontend frontend = {
      psx_frontend_on_savestate_refused, psx_frontend_on_savestate_notify, psx_frontend_on_savestate_loaded,
      psx_frontend_on_rb_snap_loaded,    host_osd_push,                    host_keymap_label,
  };
  state_frontend_set(&frontend);
}

namespace {
// The state layer reports to the host from the program's load, before any
// start-up step or a tool that drives save states without start-up reaches
// them.
const bool s_registered_at_load = (savestate_frontend_register(), true);
}  // namespace
