// The program's present services: each slot is the host module, menu or
// state service that answers it; the three that combine several live here.
#include "host/present_services.h"

#include "gpu/gpu.h"
#include "host/debug_overlay.h"
#include "host/game_menu.h"
#include "host/host_api.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/present_shot.h"
#include "host/touch_pad.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"

namespace {

// The overlay's picture and size are fetched only because the call needs somewhere to put them;
// just its return value counts, and it is not called when the OSD already needs a present.
int host_overlay_needs_present(void) {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  return (host_osd_needs_present() != 0 || psx_dbgov_needs_present(&px, &w, &h) != 0) ? 1 : 0;
}

// A non-zero interval of either sign counts as paced.
int host_vsync_paced(void) { return present_effective_swap_interval() != 0 ? 1 : 0; }

void host_display_origin(int* x, int* y) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  *x = static_cast<int>(info.display_x);
  *y = static_cast<int>(info.display_y);
}

}  // namespace

// Entries are matched to the members of PresentServices by position, so a slot added or moved
// there must be added or moved here too; swapping two of the same signature would still compile.
const PresentServices kHostPresentServices = {
    host_osd_image,
    host_osd_volume_image,
    psx_rewind_overlay_image,
    psx_rewind_slide,
    psx_game_menu_overlay_image,
    psx_savestate_menu_overlay_image,
    psx_game_menu_hint_image,
    psx_dbgov_overlay_image,
    psx_dbgov_render_tick,
    psx_dbgov_mark_rect,
    psx_dbgov_highlight,
    touch_pad_triangles,
    host_osd_present_done,
    present_shot_take,
    present_shot_done,
    host_overlay_needs_present,
    host_vsync_paced,
    host_display_origin,
    psx_dbgov_set_present_geometry,
};
