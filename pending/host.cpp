// Stand-ins for the host frame, the debug overlay, mod render passes, the
// on-screen display's volume, the mod controller source, pad transform and
// mouse policy, until they are built.
#include "host/debug_overlay.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/local_mouse_policy.h"
#include "host/mod_controller_source.h"
#include "host/mod_pad_transform.h"
#include "host/render_pass.h"
#include "render/gl/render_pass_plan.h"

extern "C" {
// No frame has been shown yet.
uint64_t s_frame_count = 0;
// Nothing is presented, so no present is slow.
uint32_t g_present_slow_count = 0;
int g_present_vsync_disabled = 0;
// No stack depth is sampled: there is no profile to report.
int stack_profile_json(char* buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return 0;
}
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
