// Stand-ins for the host frame, the debug overlay, mod render passes, the
// on-screen display's volume, the mod controller source, pad transform and
// mouse policy, the path services of start-up, the start-up state the
// settings that mods own share, and the SDL adapter's display and gamepad
// name queries, until they are built.
#include "host/debug_overlay.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/host_paths.h"
#include "host/local_mouse_policy.h"
#include "host/mod_controller_source.h"
#include "host/mod_pad_transform.h"
#include "host/render_pass.h"
#include "host/startup_state.h"
#include "render/gl/render_pass_plan.h"

extern "C" {
// No frame has been shown yet.
uint64_t s_frame_count = 0;
// No render pass runs, so no read is ever refused.
int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 1; }
// Without the render-pass router a store made during a pass is swallowed.
int render_pass_store_to(const RenderPassStoreTarget*, uint32_t, uint32_t, uint32_t) { return -1; }
// The debug overlay's inspector is off, so no draws are recorded.
int psx_dbgov_wants_draws(void) { return 0; }
void psx_dbgov_note_draw(const int*, const int*, int, const int*, int, int, int, uint32_t, int) {}
// No render pass has ever run, so there is no session state to forget.
void render_pass_reset_session(void) {}
}

// Without the on-screen display the volume stays at 100; without the mod
// controller source, pad transform and local mouse policy there is nothing
// to drop.
void host_volume_set(int) {}
void mod_controller_source_reset(void) {}
void mod_pad_transform_reset(void) {}
void psx_local_mouse_clear(void) {}

// Start-up state shared with the settings that mods own: no bezel artwork,
// no controller-mode override.
std::string g_bezel_path;
int g_mod_controller_mode_override = -1;

// The cycle-scale gate's RAM reader: reads nothing until the path services
// are built, so a RAM predicate compares against 0.
uint32_t gcs_gate_read_ram(uint32_t, uint32_t) { return 0; }

namespace VelkarionV4 {

// Path arithmetic as the host does it: a rooted path stays as it is, any
// other resolves against the base folder and then the working directory.
std::filesystem::path host_resolve(const std::filesystem::path& base,
                                   const std::filesystem::path& p) {
  const std::filesystem::path candidate = p.has_root_directory() ? p : base / p;
  if (candidate.has_root_directory()) return candidate;
  return std::filesystem::absolute(candidate);
}

std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec) {
  if (p.has_root_directory()) {
    ec.clear();
    return p;
  }
  return std::filesystem::absolute(p, ec);
}

// Kept as given: what the host does when no image of the named BIOS model
// lies beside the path.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& p) { return p; }

}  // namespace VelkarionV4

// SDL adapter calls of start-up until the adapter is built: no display is
// known before a window exists, and no gamepad button name is recognised.
#include "host/sdl_adapter.h"

namespace sdl {
int GetGamepadButtonFromString(const char*) { return -1; }
DisplayID GetPrimaryDisplay(void) { return 0; }
const DisplayMode* GetCurrentDisplayMode(DisplayID) { return nullptr; }
}  // namespace sdl
