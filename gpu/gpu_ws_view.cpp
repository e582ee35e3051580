// Native-wide view and local viewports: the per-side offset by which the
// wide surface exceeds the guest's display, the widths derived from it, which
// guest framebuffer the renderer treats as the wide target as the draw area
// moves, and the split-screen layout in which each netplay machine shows only
// its own half widened to the whole wide display.
#include "enhance/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"

using namespace ws_internal;

extern int s_native_wide_projection_correction;
extern uint64_t s_native_wide_projection_vertices;

extern "C" {
int ws_fb_base[4] = {0, 0, 0, 0};
int ws_fb_n = 0;
int ws_local_viewport_cfg = 0;
uint32_t ws_local_viewport_state_addr = 0;
uint32_t ws_local_viewport_state_values[WS_LOCAL_VIEWPORT_STATE_VALUES] = {};
int ws_local_viewport_state_value_count = 0;
uint32_t ws_view_camera_addr = 0;
uint32_t ws_view_min_addr = 0;
uint32_t ws_view_max_addr = 0;
uint32_t ws_view_active_addr = 0;
}

namespace ws_internal {
int g_local_viewport_native = 0;
}

namespace {
int s_width_count_live = 0;
}

bool ws_internal::width_sites_live() { return s_width_count_live > 0; }

namespace {

constexpr int kWidthSites = 16;

int s_slot = 0;  // 1 right half, 0 left
uint32_t s_width_sites[kWidthSites] = {};
int s_width_count = 0;
int s_bounds_override = 0;
int s_bounds_min = 0;
int s_bounds_max = 0;

// Geometry of this machine's half in guest pixels: base_x is its absolute left edge, half its
// width before widening, present the even width after it, and offset the amount added on each
// side.
struct Layout {
  int base_x;
  int half;
  int present;
  int offset;
};

// Cross-multiplied so that no fraction is lost: 16:9 passes with 48 > 36, while 4:3 itself fails
// with 12 > 12.
bool wide_aspect() { return ws_mode == 2 && 3 * g_cfg_num > 4 * g_cfg_den; }

// Leaves out untouched and returns false unless the split is configured, showing and on a 15-bit
// display that divides into two equal halves. One half is widened to what the full display would
// measure at the configured aspect. At width 320 and 16:9, wide is 15378 / 36 = 427, h is 427 -
// 160 = 267, present 426 and offset 133; slot 1 starts at display_x + 160.
bool layout(Layout* out) {
  if (!ws_local_viewport_cfg || !wide_aspect() || !split_showing()) return false;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (info.depth24 || info.disabled || info.height <= 0 || info.width < 2 || (info.width & 1) != 0) return false;
  const int64_t w = info.width, num = g_cfg_num, den = g_cfg_den;
  const int half = info.width / 2;
  const int64_t wide = (w * num * 3 + den * 2) / (den * 4);
  const int h = static_cast<int>((wide > half ? wide : half) - half);
  if (h < 2) return false;
  out->base_x = info.display_x + (s_slot == 1 ? half : 0);
  out->half = half;
  out->present = (half + h) & ~1;
  out->offset = h / 2;
  return true;
}

// The offset without a local-viewport layout, for the display width w.
int plain_offset(int w) {
  // Half of the width gained over 4:3, rounded to nearest by the added 4 * den. A width of 320 at
  // 16:9 gives (12 * 320 + 36) / 72 = 53 per side.
  const int64_t num = g_cfg_num, den = g_cfg_den;
  return static_cast<int>(((3 * num - 4 * den) * w + 4 * den) / (8 * den));
}

// Display width and visible height, 0 counting as 320 and 240.
void display_size(const GpuDisplayInfo& info, int* w, int* h) {
  *w = info.width > 0 ? info.width : 320;
  *h = info.height > 0 ? info.height : 240;
}

}  // namespace

extern "C" {

// Does not ask ws_native_wide_active, so it can return an offset while ws_nw_extra returns 0.
int ws_nw_configured_offset(void) {
  if (!wide_aspect()) return 0;
  Layout l;
  if (layout(&l)) return l.offset;
  return plain_offset(display_width());
}

int gpu_ws_configured_x_reveal(void) { return ws_nw_configured_offset(); }

int ws_nw_extra(void) { return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

// With a layout the widened half decides alone; only the plain case asks whether native wide is
// active, and then 320 at 16:9 gives 320 + 2 * 53 = 426.
int ws_nw_present_width(void) {
  Layout l;
  if (layout(&l)) return l.present;
  const int w = display_width();
  return ws_native_wide_active() ? w + 2 * ws_nw_configured_offset() : w;
}

int ws_disp_w(void) {
  Layout l;
  if (layout(&l)) return l.half;
  return display_width();
}

// Reports the half before widening, with the y and height of the full display. Null outputs are
// skipped, and a return of 0 writes none of them.
int ws_local_viewport_layout(int* x, int* width, int* y, int* height) {
  Layout l;
  if (!layout(&l)) return 0;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (x) *x = l.base_x;
  if (width) *width = l.half;
  if (y) *y = info.display_y;
  if (height) *height = info.height;
  return 1;
}

int gpu_ws_local_viewport_present(int* present_width, int* offset) {
  Layout l;
  if (!layout(&l)) return 0;
  if (present_width) *present_width = l.present;
  if (offset) *offset = l.offset;
  return 1;
}

int gpu_ws_netplay_local_viewport_base_x(void) {
  Layout l;
  return layout(&l) ? l.base_x : 0;
}

// Returns the widened width, whereas ws_local_viewport_layout returns the plain half.
int gpu_ws_netplay_local_viewport_width(void) {
  Layout l;
  return layout(&l) ? l.present : 0;
}

// The target is chosen from the current draw area, display and layout, so a change in one of them
// needs another call. If no rule below matches, the wide target is disabled.
void ws_nw_sync_target(void) {
  if (ws_mode != 2 || gpu_ws_present_native_43()) {
    gr_wide_set_view(0, 0, 0, 0);
    gr_wide_disable_target();
    return;
  }
  gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const int left = static_cast<int>(draw_area_left), right = static_cast<int>(draw_area_right);
  const int top = static_cast<int>(draw_area_top), bottom = static_cast<int>(draw_area_bottom);
  Layout l;
  if (layout(&l)) {
    // Overlap with this machine's half is tested horizontally only, with right as an inclusive
    // edge. Drawing wholly inside the other half therefore ends at the disable below.
    if (info.height > 0 && l.half > 0 && left < l.base_x + l.half && right >= l.base_x && bottom >= top) {
      gr_wide_set_target(l.base_x);
      return;
    }
  } else {
    if (!info.depth24 && !info.disabled && info.width > 0 && info.height > 0 && left < info.display_x + info.width &&
        right >= info.display_x && top < info.display_y + info.height && bottom >= info.display_y) {
      gr_wide_set_target(info.display_x);
      return;
    }
    // Drawing away from the displayed area still goes wide if its left edge equals a recorded base
    // exactly. The bound of 4 keeps the index inside ws_fb_base whatever ws_fb_n holds.
    for (int i = 0; i < ws_fb_n && i < 4; ++i) {
      if (ws_fb_base[i] == left) {
        gr_wide_set_target(left);
        return;
      }
    }
  }
  gr_wide_disable_target();
}

void gpu_ws_set_netplay_local_viewport(int on, int slot) {
  ws_local_viewport_cfg = on ? 1 : 0;
  s_slot = slot == 1 ? 1 : 0;
  ws_nw_sync_target();
}

void gpu_ws_set_local_viewport_native_wide(int on) { g_local_viewport_native = on ? 1 : 0; }

// Replaces the whole list; sites past kWidthSites are dropped, and a null list or a count of 0 or
// less empties it. The mask removes the segment bits, so 0x80010000 and 0xA0010000 are the same
// site. The refresh comes last so that width_sites_live already answers for the new list.
void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int count) {
  const int n = sites == nullptr || count <= 0 ? 0 : (count > kWidthSites ? kWidthSites : count);
  if (n > 0) interp_live_raise();
  for (int i = 0; i < n; ++i) s_width_sites[i] = sites[i] & 0x1FFFFFFFu;
  s_width_count = n;
  s_width_count_live = n;
  interp_live_refresh();
}

void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int count) {
  const int n = values == nullptr || count <= 0
                    ? 0
                    : (count > static_cast<int>(WS_LOCAL_VIEWPORT_STATE_VALUES) ? static_cast<int>(WS_LOCAL_VIEWPORT_STATE_VALUES)
                                                                                 : count);
  for (int i = 0; i < n; ++i) ws_local_viewport_state_values[i] = values[i];
  ws_local_viewport_state_addr = addr;
  ws_local_viewport_state_value_count = n;
}

int psx_ws_is_local_viewport_width_site(uint32_t pc) {
  const uint32_t a = pc & 0x1FFFFFFFu;
  for (int i = 0; i < s_width_count; ++i)
    if (s_width_sites[i] == a) return 1;
  return 0;
}

// In mode 1, enlarges a half-display width by ws_xden / ws_xnum to offset the narrowing, rounding
// up. At 3 / 4, a width of 160 on a 320 display becomes (640 + 2) / 3 = 214. A width that is not
// exactly half the display is returned unchanged.
int psx_ws_local_viewport_width(int v) {
  if (!ws_local_viewport_cfg || ws_mode != 1 || !split_showing() || v <= 0 || ws_xnum <= 0) return v;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  int w = 0, h = 0;
  display_size(info, &w, &h);
  if (2 * v != w) return v;
  const int64_t n = static_cast<int64_t>(v) * ws_xden;
  return static_cast<int>((n + ws_xnum - 1) / ws_xnum);
}

int ws_vertical_split_active(void) { return split_showing() ? 1 : 0; }

// Each call restarts the vertex counter, even when the setting stays the same.
void psx_mod_set_native_wide_projection_correction(int on) {
  s_native_wide_projection_correction = on ? 1 : 0;
  s_native_wide_projection_vertices = 0;
  pgxp_set_projection_tracking(s_native_wide_projection_correction);
  gpu_pgxp_rederive_enable();
}

int gpu_ws_native_wide_projection_correction(uint64_t* vertices) {
  if (vertices) *vertices = s_native_wide_projection_vertices;
  return s_native_wide_projection_correction;
}

// A new anchor also cancels the bounds override, so an override has to be set after this call.
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min_addr, uint32_t max_addr, uint32_t active) {
  ws_view_camera_addr = camera;
  ws_view_min_addr = min_addr;
  ws_view_max_addr = max_addr;
  ws_view_active_addr = active;
  s_bounds_override = 0;
  ws_view_forget();
  gr_wide_set_view(0, 0, 0, 0);
}

// An inverted range turns the override off, though its bounds are still stored; min_x equal to
// max_x is accepted.
void gpu_ws_set_view_bounds_override(int on, int min_x, int max_x) {
  s_bounds_override = on && max_x >= min_x ? 1 : 0;
  s_bounds_min = min_x;
  s_bounds_max = max_x;
}

// The bounds are written even when the result is 0, so they count only when it is 1.
int gpu_ws_view_bounds_override(int* min_x, int* max_x) {
  if (min_x) *min_x = s_bounds_min;
  if (max_x) *max_x = s_bounds_max;
  return s_bounds_override;
}

// An operation of the mod API that has nothing to do.
void psx_mod_set_native_wide_near_clip(void) {}

}  // extern "C"
