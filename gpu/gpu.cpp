// The GPU's registers and everything of it but drawing: VRAM and the register
// state (gpu/gpu_internal.h), the widescreen table and the mod hooks in use,
// reset, the GP1 port, GPUSTAT, VBlank and the deferred present, the 24-bit
// display, the display colours and the description of the displayed picture.
// The GP0 port and its drawing commands are in gpu_draw.cpp.
#include "gpu/gpu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "core/psx_env.h"
#include "core/psx_video_timing.h"
#include "core/run_mode.h"
#include "diag/event_ring.h"
#include "diag/gpu_timeline.h"
#include "enhance/widescreen.h"
#include "gpu/gpu_sw_queue.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_mod_hooks.h"
#include "gpu/gpu_ws.h"
#include "devices/sio.h"
#include "gpu/color_lut.h"

extern "C" {
// The default table behind s_ws. A slot left out of this list would be null, so a new field of
// GpuWsOps needs its row here.
const GpuWsOps gpu_ws_ops_real = {
    .present_native_43 = gpu_ws_present_native_43,
    .bg2d_host_packet = ws_bg2d_host_packet,
    .tagged_world_primitive = ws_tagged_world_primitive,
    .prim_is_tagged = psx_ws_prim_is_tagged,
    .prim_in_backdrop = psx_ws_prim_in_backdrop,
    .local_viewport_layout = ws_local_viewport_layout,
    .split_trace_note_draw_area = split_trace_note_draw_area,
    .nw_sync_target = ws_nw_sync_target,
    .nw_configured_offset = ws_nw_configured_offset,
    .draw_area_wide_x_margin = draw_area_wide_x_margin,
    .native_wide_projective_draw = native_wide_projective_draw,
    .disp_w = ws_disp_w,
    .view_current = ws_view_current,
    .view_packet = ws_view_packet,
    .explicit_hud_anchor = ws_explicit_hud_anchor,
    .tagged_anchor = ws_tagged_anchor,
    .screen_tag = ws_screen_tag,
    .auto_ui_item = ws_auto_ui_item,
    .hud_anchor_lookup_result = ws_hud_anchor_lookup_result,
    .prim_sx_extent = prim_sx_extent,
    .bdx_rect = ws_bdx_rect,
    .bdx_evaluate = ws_bdx_evaluate,
    .axis_aligned_quad = ws_axis_aligned_quad,
    .auto_ui_transform_part = ws_auto_ui_transform_part,
    .auto_ui_transform_quad = ws_auto_ui_transform_quad,
    .auto_ui_transform_rect = ws_auto_ui_transform_rect,
    .screen_transform_quad = ws_screen_transform_quad,
    .nw_backdrop_stretch_quad = ws_nw_backdrop_stretch_quad,
    .nw_hud_shift_vertices = ws_nw_hud_shift_vertices,
    .nw_radial_mask_transform = ws_nw_radial_mask_transform,
    .expand_fullscreen_rect = ws_expand_fullscreen_rect,
    .sprt_fixed_transform = ws_sprt_fixed_transform,
    .nw_hud_shift = ws_nw_hud_shift,
};
}

namespace gpu_internal __attribute__((visibility("hidden"))) {
const GpuWsOps* s_ws = &gpu_ws_ops_real;
// The mod runtime's hooks; null slots draw as without mods.
GpuModHooks s_mod_hooks = {};
}  // namespace gpu_internal

using namespace gpu_internal;

// The hooks are copied, so the caller's record may go away after the call.
void gpu_set_mod_hooks(const GpuModHooks* hooks) { s_mod_hooks = hooks != nullptr ? *hooks : GpuModHooks{}; }

// Only the pointer is kept here, unlike the mod hooks: a table passed in must stay alive until
// another one, or null for the default, replaces it.
void gpu_ws_set_ops(const GpuWsOps* ops) { s_ws = ops != nullptr ? ops : &gpu_ws_ops_real; }

GpuSplitTrace split_trace_this = {0, 0, 0, 0};
// VBlanks since the left and right halves were last noted; 0 is the frame just ended, and 255
// means not seen, or too long ago to count.
uint8_t split_recent_left_age = 255;
uint8_t split_recent_right_age = 255;
uint64_t g_pollhack_vblank_count = 0;

// Decoding state the widescreen layer reads (gpu/gpu_decode_state.h); the
// snapshot keeps its own order.
int32_t texpage_x = 0;
int32_t texpage_y = 0;
int32_t semi_transparency = 0;
int32_t texpage_colors = 0;
uint32_t draw_area_left = 0, draw_area_top = 0, draw_area_right = 0, draw_area_bottom = 0;
int32_t draw_offset_x = 0, draw_offset_y = 0;
uint32_t display_area_x = 0, display_area_y = 0;
uint32_t gp0_cmd_buf[16];
int32_t gp0_words_needed = 0;
uint32_t gp0_cmd_source_addr = 0xFFFFFFFFu;

namespace gpu_internal __attribute__((visibility("hidden"))) {

alignas(64) uint16_t vram[kVramW * kVramH];

// ---- register state (snapshot order) ----
int32_t dither_enabled = 0;
int32_t draw_to_display = 0;
int32_t texture_disable = 0;
// GP0(E1h) bits 12 and 13: textured rectangles read their texels right to
// left / bottom to top. Outside the snapshot record, whose size is fixed.
int32_t texrect_flip_x = 0, texrect_flip_y = 0;
int32_t vram_y_bit_enabled = 0;
uint32_t texture_window_value = 0;
int32_t set_mask_bit = 0;
int32_t check_mask_bit = 0;
int32_t interlace_field = 0;
int32_t reverse_flag = 0;
int32_t hres1 = 0, hres2 = 0, vres = 0;
int32_t video_mode = 0;
int32_t display_depth = 0;
int32_t vertical_interlace = 0;
int32_t display_disabled = 1;
int32_t irq1_flag = 0;
int32_t dma_direction = 0;
int32_t lcf = 0;
uint32_t h_display_x1 = 512, h_display_x2 = 3072;
uint32_t v_display_y1 = 16, v_display_y2 = 256;
uint32_t gpuread_latch = 0;
int32_t gp0_state = GP0_IDLE;
int32_t gp0_words_collected = 0;
uint32_t gp0_next_source_addr = 0xFFFFFFFFu;
uint16_t polyline_color = 0;
int32_t polyline_prev_x = 0, polyline_prev_y = 0;
uint16_t polyline_prev_c = 0;
uint32_t polyline_color24 = 0, polyline_prev_c24 = 0;
int32_t polyline_semi_trans = 0;
int32_t polyline_has_prev = 0;
uint16_t vram_write_x = 0, vram_write_y = 0, vram_write_w = 0, vram_write_h = 0;
uint16_t vram_write_col = 0, vram_write_row = 0;
uint32_t vram_write_remaining = 0;
int32_t vram_read_active = 0;
uint16_t vram_read_x = 0, vram_read_y = 0, vram_read_w = 0, vram_read_h = 0;
uint16_t vram_read_col = 0, vram_read_row = 0;
// End column, exclusive, of the uploaded 24-bit picture data; 0 means that none is known, and
// gpu_depth24_rgb_limit then allows no pixel.
uint32_t s_d24_upload_x1 = 0;
// How many more calls of gpu_depth24_present_hold_tick answer 1.
int32_t s_d24_present_hold = 0;
uint32_t s_d24_prev_disp_h = 0;

// ---- outside the snapshot ----
int32_t s_power_on_video_mode = 0;
uint32_t gpustat_poll_count = 0;
PsxEnvSwitch s_pollhack_vblank = {"PSX_POLLHACK_VBLANK", PSX_ENV_ONE};
// The minimum starts at the top of the range and the maximum near the bottom, so that the first
// offset noted can replace both. The count tells whether the pair means anything.
int32_t g_doff_min_this = 0x7FFFFFFF;
int32_t g_doff_max_this = static_cast<int32_t>(0x80000001u);
int32_t g_doff_cnt_this = 0;
uint16_t s_split_recent_w = 0, s_split_recent_h = 0;

}  // namespace gpu_internal

// ---- display bases ----

namespace {

// Keeps up to four distinct display X positions, oldest first. A known position returns early and
// keeps its place; a fifth pushes out the oldest, so {0, 320, 640, 512} followed by 256 becomes
// {320, 640, 512, 256}. The clamp keeps the indexing inside the array whatever the shared count
// holds.
void record_display_base(int x) {
  const int n = std::clamp(ws_fb_n, 0, 4);
  for (int i = 0; i < n; ++i)
    if (ws_fb_base[i] == x) return;
  if (n < 4) {
    ws_fb_base[n] = x;
    ws_fb_n = n + 1;
    return;
  }
  for (int i = 0; i < 3; ++i) ws_fb_base[i] = ws_fb_base[i + 1];
  ws_fb_base[3] = x;
  ws_fb_n = 4;
}

}  // namespace

// ---- VBlank ----

// Drawing-offset range of the last frame that set one (read by the debug
// server).
int32_t g_doff_min_last = 0, g_doff_max_last = 0, g_doff_cnt_last = 0;
namespace {

void (*vblank_callback)(void) = nullptr;
// Set when a netplay VBlank, or gpu_vblank_arm_deferred_present, asks for a present that
// gpu_vblank_flush_present will make later.
uint8_t s_present_pending = 0;
// Nonzero while the flush is calling the callback, so a flush reached from inside the callback
// returns at once.
uint8_t s_flushing_present = 0;

uint32_t s_screen_kind_cfg = 0;
ColorLut* s_screen_lut = nullptr;
// 0 marks the table as stale; the next 15-bit pixel read in gpu_display_pixel_rgb then rebuilds
// it.
int s_screen_lut_init = 0;

// -1 is undecided. The first gpu_bgfill_vblank settles it to 0 or 1, and later changes of the
// backend or the pillarbox mode are not looked at again.
int s_bgfill_mode = -1;
uint32_t s_bgfill_pixels[320 * 256];

// PSX_SCREEN wins over the configured kind; a name that is not recognised leaves the configured
// kind in force. A null table stands for raw, and also for a failed allocation.
void rebuild_screen_lut() {
  color_lut_destroy(s_screen_lut);
  s_screen_lut = nullptr;
  int kind = static_cast<int>(s_screen_kind_cfg);
  const char* env = std::getenv("PSX_SCREEN");
  int from_env = 0;
  if (env != nullptr && screen_kind_from_name(env, &from_env)) kind = from_env;
  if (kind != 0) {
    const ColorLutParams p = {kind, -1.0, 0};
    s_screen_lut = color_lut_create(&p);
    // The pixel readers have their own path for raw colours, so a passthrough table is not kept.
    if (s_screen_lut != nullptr && color_lut_is_passthrough(s_screen_lut)) {
      color_lut_destroy(s_screen_lut);
      s_screen_lut = nullptr;
    }
  }
  // Set even when the allocation failed, so that it is not tried again for every pixel.
  s_screen_lut_init = 1;
}

}  // namespace

void gpu_set_vblank_callback(void (*cb)(void)) { vblank_callback = cb; }

void gpu_vblank_tick(void) {
  // The line flag flips before the field is taken from it, so the field is always the opposite of
  // the new flag: when lcf goes from 0 to 1, the field becomes 0. Outside interlaced mode the
  // field is left alone.
  lcf ^= 1;
  gpu_timeline_note(1, static_cast<uint32_t>(lcf), 0);
  if (vertical_interlace) interlace_field = (lcf ^ 1) & 1;
  // A frame that set no drawing offset leaves the previous range readable instead of publishing
  // the start values.
  if (g_doff_cnt_this != 0) {
    g_doff_min_last = g_doff_min_this;
    g_doff_max_last = g_doff_max_this;
    g_doff_cnt_last = g_doff_cnt_this;
  }
  g_doff_min_this = 0x7FFFFFFF;
  g_doff_max_this = static_cast<int32_t>(0x80000001u);
  g_doff_cnt_this = 0;
  // Ages gathered at another display size say nothing about the new one, so both are forgotten. A
  // trace of size 0 by 0 recorded nothing and does not count as a change.
  if ((split_trace_this.disp_w != 0 || split_trace_this.disp_h != 0) &&
      (split_trace_this.disp_w != s_split_recent_w || split_trace_this.disp_h != s_split_recent_h)) {
    split_recent_left_age = split_recent_right_age = 255;
    s_split_recent_w = split_trace_this.disp_w;
    s_split_recent_h = split_trace_this.disp_h;
  }
  // The age stops at 255; wrapping to 0 would look like a half drawn this very frame.
  if (split_trace_this.left)
    split_recent_left_age = 0;
  else if (split_recent_left_age != 255)
    ++split_recent_left_age;
  if (split_trace_this.right)
    split_recent_right_age = 0;
  else if (split_recent_right_age != 255)
    ++split_recent_right_age;
  split_trace_this = GpuSplitTrace{0, 0, 0, 0};
  gpustat_poll_count = 0;
  // Mods run before the VBlank interrupt is raised, and the interrupt is raised whether or not a
  // present callback is registered.
  if (s_mod_hooks.on_vblank != nullptr) s_mod_hooks.on_vblank();
  psx_irq_raise(0, 0);
  if (vblank_callback == nullptr) return;
  // In netplay the present is only noted here and made by gpu_vblank_flush_present. Several
  // VBlanks before that flush merge into a single present.
  if (!psx_run_mode_netplay_active()) {
    vblank_callback();
  } else if (!s_present_pending) {
    s_present_pending = 1;
  }
}

void gpu_vblank_flush_present(void) {
  // Every refusal in this function leaves the pending mark set, so a later call tries again.
  if (s_flushing_present || !s_present_pending || psx_get_in_exception()) return;
  const bool netplay = psx_run_mode_netplay_active() != 0;
  if (netplay && sio_hold_present_for_card()) return;
  if (netplay) {
    // The resume address is preferred, then the last interrupt check. The sticky block address is
    // consulted only when both are 0, and the present waits while the chosen address is one of the
    // two listed.
    uint32_t pc = psx_compiled_irq_resume_pc();
    if (pc == 0) pc = psx_last_irq_check_pc();
    auto unsafe = [](uint32_t p) { return p == 0x8006CD54u || p == 0x800768C8u; };
    if (unsafe(pc)) return;
    if (pc == 0 && unsafe(psx_run_mode_netplay_sticky_block_pc())) return;
  }
  s_flushing_present = 1;
  // The mark is cleared before the callback, not after it, so a present armed during the callback
  // survives and is made by the next turn of this loop.
  while (s_present_pending == 1) {
    s_present_pending = 0;
    if (vblank_callback) vblank_callback();
  }
  s_flushing_present = 0;
}

// Works outside netplay too; arming twice still gives one present.
void gpu_vblank_arm_deferred_present(void) {
  if (!s_present_pending) s_present_pending = 1;
}
uint8_t gpu_vblank_present_pending(void) { return s_present_pending; }
void gpu_vblank_clear_deferred_present(void) {
  s_present_pending = 0;
  s_flushing_present = 0;
}
// Drops only the guard and keeps a pending present. A guard left set would make every later flush
// return without presenting.
void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }

void gpu_get_draw_offset_range(int32_t* min_last, int32_t* max_last, int32_t* count_last) {
  if (min_last) *min_last = g_doff_min_last;
  if (max_last) *max_last = g_doff_max_last;
  if (count_last) *count_last = g_doff_cnt_last;
}

// ---- 24-bit display ----

int gpu_display_is_depth24(void) { return display_depth & 1; }

// Tells how many of n pixels starting at VRAM column x lie inside the uploaded data. Outside
// 24-bit mode there is no limit and n comes back unchanged.
uint32_t gpu_depth24_rgb_limit(uint32_t x, uint32_t n) {
  if (n == 0 || !(display_depth & 1)) return n;
  if (s_d24_upload_x1 == 0) return 0;
  const uint32_t xx = x & 1023;
  if (xx >= s_d24_upload_x1) return 0;
  // A column holds 2 bytes and a pixel takes 3: with an upload ending at column 480 and x = 0, 960
  // bytes give 320 pixels. A single column left over holds no whole pixel.
  const uint32_t c = 2 * (s_d24_upload_x1 - xx);
  if (c <= 3) return 0;
  return std::min(c / 3, n);
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t row, uint32_t* out, uint32_t count) {
  if (info == nullptr || out == nullptr) return;
  // Drawing still in the queue has to reach VRAM before the row is read.
  sw_queue_drain();
  const uint8_t* line =
      reinterpret_cast<const uint8_t*>(vram + ((row + static_cast<uint32_t>(info->display_y)) & 511) * kVramW);
  const uint32_t b = (2u * static_cast<uint32_t>(info->display_x)) & 0x7FE;
  uint32_t k = 0;
  // b is an even byte offset into the 2048-byte row. At 2046 not even one pixel fits, and 2045 - b
  // would wrap around, so that case skips the copy. Otherwise n counts the whole pixels before the
  // row's end: b = 0 allows 682, b = 2044 allows 1.
  if (b != 2046) {
    const uint32_t n = std::min((2045 - b) / 3 + 1, count);
    for (; k < n; ++k) {
      const uint8_t* p = line + b + 3 * k;
      out[k] = 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
  }
  // Pixels past the end of the VRAM row become opaque black rather than wrapping to column 0.
  for (; k < count; ++k) out[k] = 0xFF000000u;
}

void gpu_depth24_upload_span_reset(void) { s_d24_upload_x1 = 0; }

int gpu_depth24_present_hold_tick(void) {
  if (s_d24_present_hold > 0) {
    --s_d24_present_hold;
    return 1;
  }
  return 0;
}

// A hold counted before the load does not belong to the restored picture.
void gpu_depth24_on_savestate_loaded(void) { s_d24_present_hold = 0; }

// ---- display colours ----

int gpu_set_screen_kind(uint32_t kind) {
  // An unknown kind falls back to raw. The table is only marked stale, and PSX_SCREEN can still
  // override the kind returned here.
  if (kind > 3) kind = 0;
  if (kind != s_screen_kind_cfg) {
    s_screen_kind_cfg = kind;
    s_screen_lut_init = 0;
  }
  return static_cast<int>(kind);
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g,
                           uint8_t* b) {
  sw_queue_drain();
  uint8_t rr = 0, gg = 0, bb = 0;
  if (info != nullptr && info->depth24) {
    // Byte position in the row: display X 0 and x 319 give 957. A pixel that would cross the end
    // of the row stays black, while the row number wraps at 512. A null info also gives black.
    const uint32_t d = 3 * x + 2 * (static_cast<uint32_t>(info->display_x) & 1023);
    if (d + 2 < 2048) {
      const uint8_t* line = reinterpret_cast<const uint8_t*>(
          vram + ((y + static_cast<uint32_t>(info->display_y)) & 511) * kVramW);
      rr = line[d];
      gg = line[d + 1];
      bb = line[d + 2];
    }
  } else if (info != nullptr) {
    const uint16_t p = vram[((static_cast<uint32_t>(info->display_y) + y) & 511) * kVramW +
                            ((static_cast<uint32_t>(info->display_x) + x) & 1023)];
    if (!s_screen_lut_init) rebuild_screen_lut();
    if (s_screen_lut != nullptr) {
      color_lut_map555(s_screen_lut, p, &rr, &gg, &bb);
    } else {
      // Plain shifts leave the low three bits at 0, so a channel of 31 shows as 248 here, where a
      // colour table could reach 255. The masks drop bit 15 and the neighbouring channels.
      rr = static_cast<uint8_t>((p << 3) & 0xFF);
      gg = static_cast<uint8_t>((p >> 2) & 0xF8);
      bb = static_cast<uint8_t>((p >> 7) & 0xF8);
    }
  }
  if (r) *r = rr;
  if (g) *g = gg;
  if (b) *b = bb;
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y) {
  uint8_t r, g, b;
  gpu_display_pixel_rgb(info, static_cast<uint32_t>(x), static_cast<uint32_t>(y), &r, &g, &b);
  return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* h1, int* h2) {
  if (x1) *x1 = static_cast<int>(h_display_x1);
  if (x2) *x2 = static_cast<int>(h_display_x2);
  if (y1) *y1 = static_cast<int>(v_display_y1);
  if (y2) *y2 = static_cast<int>(v_display_y2);
  if (h1) *h1 = hres1;
  if (h2) *h2 = hres2;
}

// Checks whether the screen still shows the picture stored in VRAM at (640, 256) and, if so, hands
// that picture to the backend as the background. It gives up early when the backend cannot take
// one or reports that it already has a fresh one.
void gpu_bgfill_vblank(void) {
  const GpuBackend* const table = gr_current_table();
  if (s_bgfill_mode < 0) s_bgfill_mode = gr_backend() == 1 && pillarbox_bg_mode() ? 1 : 0;
  if (s_bgfill_mode != 1 || table->bg_from_rgba == nullptr) return;
  if (table->bg_rect_fresh != nullptr && table->bg_rect_fresh()) return;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (info.depth24 || info.disabled || info.width != 320 || info.height < 200) return;
  sw_queue_drain();
  const int n = std::min(info.height, 256);
  // Only columns near the left and right edges are compared, on every fourth line, so changes in
  // the middle of the screen do not spoil the match.
  static const int kCols[12] = {2, 5, 8, 11, 14, 17, 302, 305, 308, 311, 314, 317};
  int equal = 0, differing = 0;
  // This is also the first sample of the loop. A stored area of one flat colour therefore scores 0
  // in differing and is rejected below.
  const uint16_t ref0 = vram[256 * kVramW + 642] & 0x7FFF;
  for (int i = 0; i < n; i += 4) {
    for (int k : kCols) {
      const uint16_t shown =
          vram[((info.display_y + i) & 511) * kVramW + ((info.display_x + k) & 1023)] & 0x7FFF;
      const uint16_t ref = vram[(256 + i) * kVramW + 640 + k] & 0x7FFF;
      if (shown == ref) ++equal;
      if (ref != ref0) ++differing;
    }
  }
  const int samples = 12 * ((n - 1) / 4 + 1);
  // At least 95% of the samples must match and a quarter must differ from the first one. For 240
  // lines there are 12 * 60 = 720 samples, so 684 must match and 180 must differ.
  if (equal * 100 < samples * 95 || differing * 4 < samples) return;
  // An FNV-1a hash taken over whole 16-bit pixels, bit 15 included, although that bit does not
  // reach the RGBA output. The multiplication is meant to wrap.
  uint32_t hash = 0x811C9DC5u;
  uint8_t* out = reinterpret_cast<uint8_t*>(s_bgfill_pixels);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < 320; ++j) {
      const uint16_t p = vram[(256 + i) * kVramW + 640 + j];
      uint8_t* o = out + 4 * (i * 320 + j);
      o[0] = static_cast<uint8_t>((p & 0x1F) << 3);
      o[1] = static_cast<uint8_t>(((p >> 5) & 0x1F) << 3);
      o[2] = static_cast<uint8_t>(((p >> 10) & 0x1F) << 3);
      o[3] = 255;
      hash = (hash ^ p) * 16777619u;
    }
  }
  table->bg_from_rgba(s_bgfill_pixels, 320, n, hash);
}

// ---- reset ----

void gpu_reset_state(int power_on) {
  // Serves both power-on (nonzero) and GP1(00h), which passes 0 and so keeps the contents of VRAM.
  // The present state, the registered hooks and the screen colours are outside the reset in both
  // cases.
  ws_scene_tracking_reset(true);
  if (power_on) {
    // Drained first, so that no queued drawing lands in VRAM after it has been cleared.
    sw_queue_drain();
    std::memset(vram, 0, sizeof vram);
    gpu_vram_dirty_mark_all();
  }
  gr_init(vram);

  texpage_x = texpage_y = semi_transparency = texpage_colors = 0;
  dither_enabled = draw_to_display = texture_disable = 0;
  texrect_flip_x = texrect_flip_y = 0;
  vram_y_bit_enabled = 0;
  set_mask_bit = check_mask_bit = 0;
  interlace_field = reverse_flag = 0;
  draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
  draw_offset_x = draw_offset_y = 0;
  texture_window_value = 0;
  hres1 = hres2 = vres = 0;
  video_mode = display_depth = vertical_interlace = 0;
  irq1_flag = dma_direction = lcf = 0;
  display_area_x = display_area_y = 0;
  gpuread_latch = 0;
  gpustat_poll_count = 0;
  display_disabled = 1;
  h_display_x1 = 512;
  h_display_x2 = 3072;
  v_display_y1 = 16;
  v_display_y2 = 256;

  gp0_state = GP0_IDLE;
  std::memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);
  gp0_words_collected = gp0_words_needed = 0;
  gp0_next_source_addr = gp0_cmd_source_addr = 0xFFFFFFFFu;
  polyline_color = polyline_prev_c = 0;
  polyline_color24 = polyline_prev_c24 = 0;
  polyline_prev_x = polyline_prev_y = 0;
  polyline_semi_trans = polyline_has_prev = 0;
  vram_write_x = vram_write_y = vram_write_w = vram_write_h = 0;
  vram_write_col = vram_write_row = 0;
  vram_write_remaining = 0;
  vram_read_active = 0;
  vram_read_x = vram_read_y = vram_read_w = vram_read_h = 0;
  vram_read_col = vram_read_row = 0;
  s_d24_upload_x1 = 0;
  s_d24_present_hold = 0;
  s_d24_prev_disp_h = 0;

  split_trace_this = GpuSplitTrace{0, 0, 0, 0};
  split_recent_left_age = split_recent_right_age = 255;
  s_split_recent_w = s_split_recent_h = 0;
  // Matches video_mode, which was set to 0 above; the two must always change together.
  psx_video_timing_set_pal(0);
}

void gpu_init(void) {
  // The reset forces video mode 0, so the power-on mode can only be applied after it.
  gpu_reset_state(1);
  video_mode = s_power_on_video_mode;
  psx_video_timing_set_pal(video_mode);
}

void gpu_set_power_on_video_mode(int pal) {
  // Remembered for the next gpu_init and also applied at once.
  s_power_on_video_mode = pal != 0;
  video_mode = s_power_on_video_mode;
  psx_video_timing_set_pal(video_mode);
}

// ---- GP1 ----

void gpu_write_gp1(uint32_t word) {
  // Only six bits of the command count, so 40h to FFh repeat 00h to 3Fh: 43h acts as 03h.
  const uint32_t cmd = (word >> 24) & 0x3F;
  // GP1(09h) selects the VRAM size of GPUs with 2 MB support: while bit 0
  // is set, the texture page's second Y bit of later GP0(E1h) words and
  // textured polygons is taken (GPUSTAT bit 15). With the 1 MB
  // of this console every drawing address stays in 0-511 either way. The
  // other commands of 09h-0Fh and 20h-3Fh are not defined.
  if (cmd == 0x09) {
    vram_y_bit_enabled = word & 1;
    return;
  }
  if (cmd >= 0x20 || (cmd >= 0x0A && cmd <= 0x0F))
    halt_with("GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, word);
  switch (cmd) {
    case 0x00:
      gpu_reset_state(0);
      break;
    case 0x01:
      // Checked while gp0_state still tells that an upload was running; the next line loses that.
      if (gp0_state == GP0_CPU_TO_VRAM) gr_vram_upload_set_open(0);
      gp0_state = GP0_IDLE;
      gp0_words_collected = 0;
      gp0_words_needed = 0;
      vram_write_remaining = 0;
      break;
    case 0x02:
      irq1_flag = 0;
      break;
    case 0x03: {
      const int off = word & 1;
      // Margins are cleared only on the change from shown to hidden, hence before display_disabled
      // is updated, and for every display position recorded so far.
      if (off && !display_disabled && ws_clear_reveal && ws_mode == 2 && ws_fb_n > 0) {
        for (int i = 0; i < ws_fb_n && i < 4; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
      }
      display_disabled = off;
      break;
    }
    case 0x04:
      dma_direction = word & 3;
      break;
    case 0x05:
      // X takes 10 bits and Y 9 bits: 05040140h selects (320, 256).
      display_area_x = word & 1023;
      display_area_y = (word >> 10) & 511;
      record_display_base(static_cast<int>(display_area_x));
      gpu_timeline_note(2, display_area_x, display_area_y);
      break;
    case 0x06:
      h_display_x1 = word & 0xFFF;
      h_display_x2 = (word >> 12) & 0xFFF;
      break;
    case 0x07: {
      const uint32_t y1 = word & 1023, y2 = (word >> 10) & 1023;
      const uint32_t height = y2 > y1 ? y2 - y1 : 0;
      // In 24-bit mode a new picture height makes the old upload edge meaningless and holds the
      // next three presents.
      if ((display_depth & 1) && s_d24_prev_disp_h != 0 && s_d24_prev_disp_h != height) {
        s_d24_upload_x1 = 0;
        s_d24_present_hold = 3;
      }
      v_display_y1 = y1;
      v_display_y2 = y2;
      // An empty range does not replace the remembered height. Going from 240 lines to an empty
      // range starts a hold, but returning to 240 does not start another.
      if (y1 < y2) s_d24_prev_disp_h = height;
      break;
    }
    case 0x08: {
      hres1 = word & 3;
      vres = (word >> 2) & 1;
      video_mode = (word >> 3) & 1;
      psx_video_timing_set_pal(video_mode);
      const int depth = (word >> 4) & 1;
      // Compared before the new depth is stored: an edge recorded under the other depth must not
      // limit the new picture.
      if (depth != display_depth) s_d24_upload_x1 = 0;
      display_depth = depth;
      vertical_interlace = (word >> 5) & 1;
      // The VBlank updates the field only in interlaced mode, so without this line the last value
      // would stay in GPUSTAT bit 13.
      if (!vertical_interlace) interlace_field = 0;
      hres2 = (word >> 6) & 1;
      reverse_flag = (word >> 7) & 1;
      break;
    }
    default:  // 10h-1Fh: GPU information
      switch (word & 0xF) {
        case 2:
          gpuread_latch = texture_window_value;
          break;
        case 3:
          // X sits in bits 0 to 9 and Y starts at bit 10, as in the drawing-area commands.
          gpuread_latch = draw_area_top << 10 | draw_area_left;
          break;
        case 4:
          gpuread_latch = draw_area_bottom << 10 | draw_area_right;
          break;
        case 5:
          // The offsets are signed and each is cut to 11 bits: X = -1 reads back as 7FFh.
          gpuread_latch = ((static_cast<uint32_t>(draw_offset_y) << 11) & 0x3FF800u) |
                          (static_cast<uint32_t>(draw_offset_x) & 0x7FFu);
          break;
        case 7:
          gpuread_latch = 2;
          break;
        case 8:
          gpuread_latch = 0;
          break;
        // Other indexes leave the latch as it was, so the previous answer is read again.
        default:
          break;
      }
      break;
  }
}

// ---- GPUSTAT ----

uint32_t gpu_read_gpustat(void) {
  // The counter restarts at every VBlank, so 1000 reads are reached only when a program polls that
  // often within one frame. With the switch on, the line flag is flipped and the interrupt raised
  // to let such a loop end; the frame bookkeeping and the present of gpu_vblank_tick do not run.
  if (++gpustat_poll_count >= 1000) {
    gpustat_poll_count = 0;
    if (psx_env_switch(&s_pollhack_vblank)) {
      lcf ^= 1;
      psx_irq_raise(0, 0);
      ++g_pollhack_vblank_count;
      event_ring_record_aux(10, 16, 0xFFFFFFFFu);
    }
  }
  uint32_t s = 0;
  s |= static_cast<uint32_t>(texpage_x & 15);
  s |= static_cast<uint32_t>(texpage_y & 1) << 4;
  s |= static_cast<uint32_t>(semi_transparency & 3) << 5;
  s |= static_cast<uint32_t>(texpage_colors & 3) << 7;
  s |= static_cast<uint32_t>(dither_enabled & 1) << 9;
  s |= static_cast<uint32_t>(draw_to_display & 1) << 10;
  s |= static_cast<uint32_t>(set_mask_bit & 1) << 11;
  s |= static_cast<uint32_t>(check_mask_bit & 1) << 12;
  s |= static_cast<uint32_t>(interlace_field & 1) << 13;
  s |= static_cast<uint32_t>(reverse_flag & 1) << 14;
  s |= static_cast<uint32_t>(texture_disable & 1) << 15;
  s |= static_cast<uint32_t>(hres2 & 1) << 16;
  s |= static_cast<uint32_t>(hres1 & 3) << 17;
  s |= static_cast<uint32_t>(vres & 1) << 19;
  s |= static_cast<uint32_t>(video_mode & 1) << 20;
  s |= static_cast<uint32_t>(display_depth & 1) << 21;
  s |= static_cast<uint32_t>(vertical_interlace & 1) << 22;
  s |= static_cast<uint32_t>(display_disabled & 1) << 23;
  s |= static_cast<uint32_t>(irq1_flag & 1) << 24;
  // The DMA request bit depends on the direction alone: set for 1 to 3, clear for 0.
  s |= (dma_direction >= 1 && dma_direction <= 3 ? 1u : 0u) << 25;
  // Bits 26 and 28, ready for a command word and for a DMA block, always read as set, so a program
  // waiting for them never waits. Bit 27 follows an active VRAM read.
  s |= 1u << 26;
  s |= static_cast<uint32_t>(vram_read_active ? 1 : 0) << 27;
  s |= 1u << 28;
  s |= static_cast<uint32_t>(dma_direction & 3) << 29;
  s |= static_cast<uint32_t>(lcf & 1) << 31;
  return s;
}

// ---- display description ----

void gpu_get_display_info(GpuDisplayInfo* out) {
  if (out == nullptr) return;
  static const int kWidth[4] = {256, 320, 512, 640};
  static const int kDivider[4] = {10, 8, 5, 4};
  out->display_x = static_cast<int32_t>(display_area_x);
  out->display_y = static_cast<int32_t>(display_area_y);
  out->depth24 = display_depth & 1;
  out->disabled = display_disabled;

  // The 368-pixel mode overrides hres1 and has its own clock divider of 7.
  const int w0 = hres2 ? 368 : kWidth[hres1 & 3];
  const int d = hres2 ? 7 : kDivider[hres1 & 3];
  int w = w0;
  if (h_display_x2 > h_display_x1 && d != 0) {
    // Clock ticks divided by ticks per pixel, rounded to a multiple of 4: 2560 / 8 gives 320, and
    // 2560 / 7 = 365 gives 364. An empty or reversed range uses the nominal width of the mode
    // instead.
    w = static_cast<int>(((h_display_x2 - h_display_x1) / static_cast<uint32_t>(d) + 2) & ~3u);
    if (w == 0) w = 4;
  }
  out->width = std::min(w, 640);

  const bool pal = video_mode & 1;
  // start and end bound the standard window of lines; k is the sum of top and bottom at which the
  // picture needs no vertical offset.
  const int start = pal ? 20 : 16, end = pal ? 308 : 256, k = pal ? 326 : 272;
  int full = pal ? 288 : 240;
  int visible = 0, skip = 0, pad = 0, centre = 0;
  const int y1 = static_cast<int>(v_display_y1), y2 = static_cast<int>(v_display_y2);
  if (v_display_y2 > v_display_y1) {
    const int top = std::max(y1, start);
    const int bottom = std::min(std::max(y2, start), end);
    if (bottom > top) {
      visible = bottom - top;
      skip = top - start;
      pad = y1 < start ? start - y1 : 0;
      const int16_t sum = static_cast<int16_t>(top + bottom - k);
      centre = static_cast<int16_t>(sum / 2);
    }
  } else {
    // An empty or reversed range is described as 240 lines in both video standards.
    visible = 240;
    full = 240;
  }
  // In 480-line mode each programmed line counts twice; centre is doubled separately at the end.
  if (vres) {
    visible *= 2;
    full *= 2;
    skip *= 2;
    pad *= 2;
  }
  if (!(display_depth & 1)) {
    // A 480-line interlaced picture shows every programmed line of both
    // fields, 2 (y2 - y1), even where the range reaches past the standard
    // window: the window would cut lines the console displays.
    // (A range of 256 lines or more gives the full 512 below; a restored
    // snapshot may hold any register value, so the count is capped first.)
    if (vres && vertical_interlace && v_display_y2 > v_display_y1)
      visible = 2 * static_cast<int>(std::min<uint32_t>(v_display_y2 - v_display_y1, 256));
    // A 15-bit picture is described by its visible lines alone, with no space above.
    out->height = out->full_height = std::min(visible, 512);
    out->top_skip = out->top_pad = 0;
  } else {
    out->full_height = full;
    out->top_skip = std::min(skip, full);
    out->height = skip < full ? std::min(visible, full - out->top_skip) : 0;
    out->top_pad = pad;
  }
  out->screen_offset_y = vres ? centre * 2 : centre;
}

uint16_t* gpu_get_vram(void) {
  // Covers the drawing queued up to this call; after more drawing, call it again instead of
  // reusing an old pointer.
  sw_queue_drain();
  return vram;
}
