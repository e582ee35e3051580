// The GPU's snapshot: the 288-byte register record in field order, written
// and read for savestates and the co-simulation dump, with the port state
// checked before a record is taken; the render-pass checkpoint that keeps the
// record with the widescreen presentation state; the state hash; the VRAM
// accessors. A record the port could not have produced is refused whole.
#include "gpu/gpu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_video_timing.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_queue.h"
#include "gpu/gpu_ws.h"
#include "support/bytes.h"
#include "support/fnv.h"

using namespace gpu_internal;

// ---- snapshot ----

namespace {

struct SnapField {
  void* ptr;
  uint8_t width;  // 2 or 4
  uint8_t count;
  const char* name;
};

// The record's fields in order (288 bytes).
const SnapField kSnapFields[] = {
    {&texpage_x, 4, 1, "texpage_x"},
    {&texpage_y, 4, 1, "texpage_y"},
    {&semi_transparency, 4, 1, "semi_transparency"},
    {&texpage_colors, 4, 1, "texpage_colors"},
    {&dither_enabled, 4, 1, "dither_enabled"},
    {&draw_to_display, 4, 1, "draw_to_display"},
    {&texture_disable, 4, 1, "texture_disable"},
    {&texture_window_value, 4, 1, "texture_window_value"},
    {&set_mask_bit, 4, 1, "set_mask_bit"},
    {&check_mask_bit, 4, 1, "check_mask_bit"},
    {&interlace_field, 4, 1, "interlace_field"},
    {&reverse_flag, 4, 1, "reverse_flag"},
    {&draw_area_left, 4, 1, "draw_area_left"},
    {&draw_area_top, 4, 1, "draw_area_top"},
    {&draw_area_right, 4, 1, "draw_area_right"},
    {&draw_area_bottom, 4, 1, "draw_area_bottom"},
    {&draw_offset_x, 4, 1, "draw_offset_x"},
    {&draw_offset_y, 4, 1, "draw_offset_y"},
    {&hres1, 4, 1, "hres1"},
    {&hres2, 4, 1, "hres2"},
    {&vres, 4, 1, "vres"},
    {&video_mode, 4, 1, "video_mode"},
    {&display_depth, 4, 1, "display_depth"},
    {&vertical_interlace, 4, 1, "vertical_interlace"},
    {&display_disabled, 4, 1, "display_disabled"},
    {&irq1_flag, 4, 1, "irq1_flag"},
    {&dma_direction, 4, 1, "dma_direction"},
    {&lcf, 4, 1, "lcf"},
    {&display_area_x, 4, 1, "display_area_x"},
    {&display_area_y, 4, 1, "display_area_y"},
    {&h_display_x1, 4, 1, "h_display_x1"},
    {&h_display_x2, 4, 1, "h_display_x2"},
    {&v_display_y1, 4, 1, "v_display_y1"},
    {&v_display_y2, 4, 1, "v_display_y2"},
    {&gpuread_latch, 4, 1, "gpuread_latch"},
    {&gp0_state, 4, 1, "gp0_state"},
    {gp0_cmd_buf, 4, 16, "gp0_cmd_buf"},
    {&gp0_words_collected, 4, 1, "gp0_words_collected"},
    {&gp0_words_needed, 4, 1, "gp0_words_needed"},
    {&gp0_next_source_addr, 4, 1, "gp0_next_source_addr"},
    {&gp0_cmd_source_addr, 4, 1, "gp0_cmd_source_addr"},
    {&polyline_color, 2, 1, "polyline_color"},
    {&polyline_prev_x, 4, 1, "polyline_prev_x"},
    {&polyline_prev_y, 4, 1, "polyline_prev_y"},
    {&polyline_prev_c, 2, 1, "polyline_prev_c"},
    {&polyline_semi_trans, 4, 1, "polyline_semi_trans"},
    {&polyline_has_prev, 4, 1, "polyline_has_prev"},
    {&vram_write_x, 2, 1, "vram_write_x"},
    {&vram_write_y, 2, 1, "vram_write_y"},
    {&vram_write_w, 2, 1, "vram_write_w"},
    {&vram_write_h, 2, 1, "vram_write_h"},
    {&vram_write_col, 2, 1, "vram_write_col"},
    {&vram_write_row, 2, 1, "vram_write_row"},
    {&vram_write_remaining, 4, 1, "vram_write_remaining"},
    {&vram_read_active, 4, 1, "vram_read_active"},
    {&vram_read_x, 2, 1, "vram_read_x"},
    {&vram_read_y, 2, 1, "vram_read_y"},
    {&vram_read_w, 2, 1, "vram_read_w"},
    {&vram_read_h, 2, 1, "vram_read_h"},
    {&vram_read_col, 2, 1, "vram_read_col"},
    {&vram_read_row, 2, 1, "vram_read_row"},
    {&s_d24_upload_x1, 4, 1, "s_d24_upload_x1"},
    {&s_d24_present_hold, 4, 1, "s_d24_present_hold"},
    {&s_d24_prev_disp_h, 4, 1, "s_d24_prev_disp_h"},
};

struct SnapCursor {
  uint8_t* pos;  // null: count only
  uint8_t* end;
  unsigned size;
};

// Walks the fields in record order: writes them (emit) or reads them
// (parse). Returns 0 at the first field that does not fit.
int gpu_snap_walk(SnapCursor* c, bool emit) {
  for (const SnapField& f : kSnapFields) {
    for (int i = 0; i < f.count; ++i) {
      c->size += f.width;
      if (c->pos == nullptr) continue;
      if (c->end - c->pos < f.width) return 0;
      if (f.width == 4) {
        uint32_t* p = static_cast<uint32_t*>(f.ptr) + i;
        if (emit)
          psx_put_le32(c->pos, *p);
        else
          *p = psx_get_le32(c->pos);
      } else {
        uint16_t* p = static_cast<uint16_t*>(f.ptr) + i;
        if (emit)
          psx_put_le16(c->pos, *p);
        else
          *p = psx_get_le16(c->pos);
      }
      c->pos += f.width;
    }
  }
  return 1;
}

int gpu_snap_emit(SnapCursor* c) { return gpu_snap_walk(c, true); }
int gpu_snap_parse(SnapCursor* c) { return gpu_snap_walk(c, false); }

constexpr unsigned kSnapBytes = 288;
constexpr unsigned kOffGp0State = 140, kOffCollected = 208, kOffNeeded = 212;
constexpr unsigned kOffWriteW = 248, kOffWriteH = 250;
constexpr unsigned kOffOffsetX = 64, kOffOffsetY = 68, kOffPrevX = 226, kOffPrevY = 230;

// A record whose port state is out of range would let the port write past
// its 16-word command buffer, and an upload rectangle larger than VRAM past
// the 1 MiB staging copy at commit; drawing offsets and poly-line positions
// the port cannot produce would overflow the coordinate arithmetic. Such a
// record is refused.
bool snap_port_state_valid(const uint8_t* rec) {
  const int32_t state = static_cast<int32_t>(psx_get_le32(rec + kOffGp0State));
  const int32_t collected = static_cast<int32_t>(psx_get_le32(rec + kOffCollected));
  const int32_t needed = static_cast<int32_t>(psx_get_le32(rec + kOffNeeded));
  if (state < GP0_IDLE || state > GP0_POLYLINE_SHADED) return false;
  if (collected < 0 || needed < 0) return false;
  if (needed > 12 || collected > needed) return false;
  if (psx_get_le16(rec + kOffWriteW) > 1024 || psx_get_le16(rec + kOffWriteH) > 512) return false;
  for (unsigned off : {kOffOffsetX, kOffOffsetY}) {
    const int32_t v = static_cast<int32_t>(psx_get_le32(rec + off));
    if (v < -1024 || v > 1023) return false;
  }
  for (unsigned off : {kOffPrevX, kOffPrevY}) {
    const int32_t v = static_cast<int32_t>(psx_get_le32(rec + off));
    if (v < -32768 - 1024 || v > 32767 + 1023) return false;
  }
  return true;
}

// Render-pass checkpoint.
uint8_t s_pass_regs[512];
unsigned s_pass_regs_len = 0;
uint32_t s_pass_poll_count = 0;
int32_t s_pass_doff[3];
GpuSplitTrace s_pass_split;

}  // namespace

unsigned gpu_snapshot_bytes(void) {
  SnapCursor c{nullptr, nullptr, 0};
  gpu_snap_walk(&c, true);
  return c.size;
}

void gpu_snapshot_write(uint8_t* out) {
  if (out == nullptr) return;
  SnapCursor c{out, out + kSnapBytes, 0};
  gpu_snap_emit(&c);
}

int gpu_snapshot_read(const uint8_t* in, unsigned size) {
  if (in == nullptr || size != kSnapBytes) return 0;
  if (!snap_port_state_valid(in)) return 0;
  uint8_t copy[kSnapBytes];
  std::memcpy(copy, in, kSnapBytes);
  SnapCursor c{copy, copy + kSnapBytes, 0};
  if (!gpu_snap_parse(&c)) return 0;
  // The record has no room for the rectangle flip bits, the GP1(09h) bit or
  // the 24-bit poly-line colours: a restored state draws unflipped until the
  // next GP0(E1h), with the texture page's second Y bit off until the next
  // GP1(09h), and a poly-line drawn on goes on from the 15-bit colours, the
  // same on every machine.
  texrect_flip_x = texrect_flip_y = 0;
  vram_y_bit_enabled = 0;
  polyline_color24 = rgb15_to_24(polyline_color);
  polyline_prev_c24 = rgb15_to_24(polyline_prev_c);
  psx_video_timing_set_pal(video_mode);
  ws_scene_tracking_reset(false);
  gr_set_draw_area(static_cast<int>(draw_area_left), static_cast<int>(draw_area_top),
                   static_cast<int>(draw_area_right), static_cast<int>(draw_area_bottom));
  gr_vram_upload_set_open(gp0_state == GP0_CPU_TO_VRAM);
  s_ws->nw_sync_target();
  return 1;
}

unsigned gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }

int gpu_cosim_snapshot_write(uint8_t* out) {
  if (out == nullptr) return 0;
  SnapCursor c{out, out + kSnapBytes, 0};
  return gpu_snap_emit(&c);
}

void gpu_cosim_dump(char* buf, unsigned size) {
  if (buf == nullptr || size < 2) return;
  size_t used = 0;
  buf[0] = 0;
  // Each piece goes into the remaining space; false once fewer than 2 bytes remain.
  auto room = [&]() { return size - used >= 2; };
  auto advance = [&](int n) {
    if (n < 0) {
      buf[0] = 0;
      used = size;
      return false;
    }
    used = std::min<size_t>(used + static_cast<size_t>(n), size - 1);
    return true;
  };
  for (const SnapField& f : kSnapFields) {
    if (std::strncmp(f.name, "s_d24_", 6) == 0) continue;
    if (f.count > 1) {
      for (int i = 0; i < f.count; ++i) {
        if (!room()) return;
        if (!advance(std::snprintf(buf + used, size - used, " %s%d %08x", f.name, i,
                                   static_cast<const uint32_t*>(f.ptr)[i])))
          return;
      }
      continue;
    }
    const unsigned long long v = f.width == 4 ? *static_cast<const uint32_t*>(f.ptr)
                                              : *static_cast<const uint16_t*>(f.ptr);
    if (!room()) return;
    if (!advance(std::snprintf(buf + used, size - used, " %s %llx", f.name, v))) return;
  }
  if (room()) advance(std::snprintf(buf + used, size - used, "\n"));
}

int gpu_pass_checkpoint_save(void) {
  if (gpu_snapshot_bytes() > sizeof s_pass_regs) return 0;
  SnapCursor c{s_pass_regs, s_pass_regs + sizeof s_pass_regs, 0};
  if (!gpu_snap_emit(&c)) return 0;
  s_pass_regs_len = c.size;
  s_pass_poll_count = gpustat_poll_count;
  s_pass_doff[0] = g_doff_min_this;
  s_pass_doff[1] = g_doff_max_this;
  s_pass_doff[2] = g_doff_cnt_this;
  s_pass_split = split_trace_this;
  pass_presentation_save();
  return 1;
}

void gpu_pass_checkpoint_restore(void) {
  if (s_pass_regs_len == 0) return;
  SnapCursor c{s_pass_regs, s_pass_regs + s_pass_regs_len, 0};
  gpu_snap_parse(&c);
  gpustat_poll_count = s_pass_poll_count;
  g_doff_min_this = s_pass_doff[0];
  g_doff_max_this = s_pass_doff[1];
  g_doff_cnt_this = s_pass_doff[2];
  split_trace_this = s_pass_split;
  pass_presentation_restore();
  gr_set_texture_window(texture_window_value);
  gr_set_draw_area(static_cast<int>(draw_area_left), static_cast<int>(draw_area_top),
                   static_cast<int>(draw_area_right), static_cast<int>(draw_area_bottom));
  gr_set_draw_offset(draw_offset_x, draw_offset_y);
  gr_set_mask_bits(set_mask_bit, check_mask_bit);
  s_ws->nw_sync_target();
  pass_presentation_restore_scene();
  s_pass_regs_len = 0;
}

uint64_t gpu_pass_state_hash(void) {
  uint8_t rec[512];
  if (gpu_snapshot_bytes() > sizeof rec) return 0;
  SnapCursor c{rec, rec + sizeof rec, 0};
  if (!gpu_snap_emit(&c)) return 0;
  uint64_t h = psx_fnv1a64(rec, c.size);
  h = (h ^ gpustat_poll_count) * PSX_FNV1A64_PRIME;
  return h;
}

// Whoever is handed VRAM sees every queued draw.
uint16_t* gpu_get_vram_ptr(void) {
  sw_queue_drain();
  return vram;
}
unsigned gpu_get_vram_bytes(void) { return sizeof vram; }
