// The GP0 port and the drawing commands. The port takes one word at a time:
// command words collected into gp0_cmd_buf, CPU-to-VRAM pixels, poly-line
// vertices, and GPUREAD's words of a VRAM-to-CPU transfer. A complete command
// goes through the command front (counts, the pillarbox background note, the
// 3D phase of the frame, the widescreen notes of gpu_ws_front.cpp, the
// split-screen copies of shared UI) to the dispatcher and its handlers:
// polygons, lines, rectangles, fill, VRAM copy and transfers, environment.
// Port, front, dispatcher and handlers are one translation unit so that the
// handlers and the per-word paths are inlined where they are called; the
// registers and VRAM they work on are in gpu.cpp (gpu/gpu_internal.h).
#include "gpu/gpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "diag/fatal.h"
#include "diag/gpu_timeline.h"
#include "enhance/pgxp.h"
#include "enhance/pgxp_session.h"
#include "enhance/widescreen.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_mod_hooks.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_queue.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/gpu_ws.h"
#include "support/fnv.h"
#include "support/frame_count.h"

using namespace gpu_internal;

namespace gpu_internal __attribute__((visibility("hidden"))) {

// The format must consume exactly two unsigned values, the opcode and then the full word. A
// message longer than the 96-byte buffer is cut off by snprintf, not overrun. Because this never
// returns, callers write no code for the path after it.
[[noreturn]] void halt_with(const char* fmt, uint32_t op, uint32_t word) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, op, word);
  psx_fatal_halt(buf);
}

}  // namespace gpu_internal

namespace {

// Staging copy of the last uploaded rectangle, row-major.
uint16_t vram_write_pixels[kVramW * kVramH];

// Counters.
uint64_t gp0_write_count = 0;
// gp0_execute_command sorts commands into these groups by opcode. Poly-lines never pass through
// it, so gpu_write_gp0 adds them to the draw count itself. Opcodes such as 0x03 or 0xE0 fall into
// no group, so the five counts need not add up to the number of commands.
uint64_t gp0_nop_count = 0, gp0_fill_count = 0, gp0_draw_count = 0, gp0_env_count = 0,
         gp0_copy_count = 0;
uint32_t gp0_opcode_count[256];

// The value is masked to its low bits, then flipping and subtracting the sign bit moves the upper
// half below zero. With 11 bits, 0x3FF gives 1023, 0x400 gives -1024 and 0x7FF gives -1. Higher
// bits are ignored, so a packed word can be passed unmasked. The width must lie between 1 and 31
// for the shifts to be defined.
inline int32_t sign_extend(uint32_t v, int bits) {
  const uint32_t m = 1u << (bits - 1);
  v &= (1u << bits) - 1;
  return static_cast<int32_t>((v ^ m) - m);
}

// Red is in the low byte, and each channel keeps its top five bits: 0xFF8040 becomes red 8, green
// 16, blue 31, which is 0x7E08. The top byte is ignored, so a command word can be passed with its
// opcode still in place. Bit 15 of the result is always clear.
inline uint16_t rgb24_to_15(uint32_t c) {
  return static_cast<uint16_t>(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) |
                               (((c >> 19) & 0x1F) << 10));
}

// x is 16-bit wide for host-built background packets and for tagged world
// primitives while native-wide is presented wide; otherwise 11-bit.
bool wide_vertex_x() {
  // The width changes the value as well as the range: a low half of 0x0500 is 1280 when read as 16
  // bits but -768 when read as 11 bits. Every decoder of a vertex word therefore has to ask this
  // function and not assume one width.
  if (s_ws->bg2d_host_packet() != 0) return true;
  return ws_mode == 2 && s_ws->present_native_43() == 0 && s_ws->tagged_world_primitive() != 0;
}

// ---- CPU-to-VRAM ----

void gp0_commit_cpu_to_vram() {
  sw_queue_drain();
  const int x = vram_write_x, y = vram_write_y, w = vram_write_w, h = vram_write_h;
  // The rectangle is read back from VRAM, not from the words received, so pixels kept by the mask
  // test and mask bits added on writing appear in the copy as they really are. Both axes wrap: x
  // 1020 with width 8 reads columns 1020 to 1023 and then 0 to 3.
  for (int j = 0; j < h; ++j) {
    const uint16_t* row = vram + ((y + j) & 511) * kVramW;
    uint16_t* dst = vram_write_pixels + static_cast<size_t>(j) * w;
    for (int k = 0; k < w; ++k) dst[k] = row[(x + k) & 1023];
  }
  // The copy is packed with w pixels per row, not with the VRAM row length. Its array has room for
  // 1024 by 512 pixels, the largest rectangle that rect_from_words can produce.
  gr_vram_upload_commit(x, y, w, h, vram_write_pixels);
  // For a 24-bit display, an upload wider than 255 pixels moves the recorded right edge outward,
  // never inward here. The edge stops at the end of VRAM: x 600 with width 500 records 1024, not
  // 1100.
  if ((display_depth & 1) && w > 255 && s_d24_present_hold < 1)
    s_d24_upload_x1 = std::max<uint32_t>(s_d24_upload_x1, static_cast<uint32_t>(std::min(x + w, 1024)));
  // The port is idle again before the hook below runs, so the transfer is already closed from the
  // hook's point of view.
  gp0_state = GP0_IDLE;
  vram_write_remaining = 0;
  if (s_mod_hooks.vram_upload != nullptr) s_mod_hooks.vram_upload(x, y, w, h);
  // An upload is in VRAM, with any patch laid over it, once its last word is
  // written: whoever holds VRAM sees it at once. (The upload drained the
  // queue at its first pixel, so this waits only for its own transfer.)
  sw_queue_drain();
}

// Stores one pixel of the upload; returns true when the rectangle is complete.
bool cpu_to_vram_pixel(uint16_t p) {
  // The upload writes VRAM here, on this thread: queued drawing finishes first.
  sw_queue_drain();
  // Position and progress are kept apart and wrapped only here, so a rectangle crossing the right
  // or bottom edge of VRAM continues at column or row 0.
  const int tx = (vram_write_x + vram_write_col) & 1023;
  const int ty = (vram_write_y + vram_write_row) & 511;
  // With mask checking on, a destination pixel whose bit 15 is set stays as it is. Only the store
  // is skipped: the position below still advances, otherwise all later pixels of the upload would
  // shift.
  if (!(check_mask_bit && (gr_vram_read(tx, ty) & 0x8000))) {
    vram[ty * kVramW + tx] = static_cast<uint16_t>(p | (set_mask_bit ? 0x8000 : 0));
    gpu_vram_dirty_mark_row(static_cast<unsigned>(ty));
  }
  // The position runs along a row and then down. For a 3 by 2 rectangle the sixth call returns
  // true, and the caller must then commit and store nothing more.
  if (++vram_write_col >= vram_write_w) {
    vram_write_col = 0;
    if (++vram_write_row >= vram_write_h) return true;
  }
  return false;
}

// The low half of a word is the left pixel. If it completes the rectangle, the short-circuit
// leaves the high half unused, since it is only padding: a 3 by 1 upload takes pixels 0 and 1 from
// the first word and pixel 2 from the low half of the second.
void cpu_to_vram_word(uint32_t word) {
  a0_note_word(word);
  if (cpu_to_vram_pixel(static_cast<uint16_t>(word)) ||
      cpu_to_vram_pixel(static_cast<uint16_t>(word >> 16))) {
    gp0_commit_cpu_to_vram();
    return;
  }
  // The word count is a second end condition beside the pixel position. For 3 by 1 it starts at 2
  // and drops to 1 after the first word, and the second word already returns through the pixel
  // test above.
  if (vram_write_remaining > 0) --vram_write_remaining;
  if (vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

// ---- poly-lines ----

void polyline_vertex(uint32_t word, int* x, int* y) {
  // Unlike parse_vertex, this adds the drawing offset at once, because poly-line vertices go
  // straight from the port to the renderer without passing the command front.
  const int32_t vx = wide_vertex_x() ? sign_extend(word, 16) : sign_extend(word, 11);
  *x = vx + draw_offset_x;
  *y = sign_extend(word >> 16, 11) + draw_offset_y;
}

// Only the top four bits of each half are compared, so 0x55555555 and 0x50005000 both end a line.
// The other bits may hold anything.
inline bool is_polyline_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

// Both limits are inclusive, and they are the ones cmd_line applies to single lines: a segment
// 1023 wide and 511 high is drawn, one pixel more on either axis is not.
inline bool segment_in_range(int x0, int y0, int x1, int y1) {
  return std::abs(x1 - x0) <= 1023 && std::abs(y1 - y0) <= 511;
}

// A terminator counts only after two vertices; before that the same bit pattern is taken as a
// coordinate. A segment outside the limits is skipped, but its end point still becomes the
// previous vertex, so the line goes on from there.
void polyline_flat_word(uint32_t word) {
  if (polyline_has_prev >= 2 && is_polyline_terminator(word)) {
    gp0_state = GP0_IDLE;
    return;
  }
  int x, y;
  polyline_vertex(word, &x, &y);
  if (polyline_has_prev > 0 && segment_in_range(polyline_prev_x, polyline_prev_y, x, y))
    gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
  polyline_prev_x = x;
  polyline_prev_y = y;
  if (polyline_has_prev < 2) ++polyline_has_prev;
}

// polyline_has_prev is the step here: 0 expects the first vertex, 1 a colour, 2 a vertex, and 3 a
// colour or the terminator. A line with three vertices runs 0, 1, 2, 3, 2, 3 and then goes idle.
// The terminator is therefore recognised only where a colour could stand, and never before the
// first segment is complete.
void polyline_shaded_word(uint32_t word) {
  switch (polyline_has_prev) {
    case 0: {
      int x, y;
      polyline_vertex(word, &x, &y);
      polyline_prev_x = x;
      polyline_prev_y = y;
      polyline_prev_c = polyline_color;
      polyline_prev_c24 = polyline_color24;
      polyline_has_prev = 1;
      break;
    }
    case 3:
      if (is_polyline_terminator(word)) {
        gp0_state = GP0_IDLE;
        break;
      }
      [[fallthrough]];
    case 1:
      polyline_color = rgb24_to_15(word);
      polyline_color24 = word & 0xFFFFFF;
      polyline_has_prev = 2;
      break;
    default: {
      int x, y;
      polyline_vertex(word, &x, &y);
      if (segment_in_range(polyline_prev_x, polyline_prev_y, x, y))
        gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c24, x, y, polyline_color24);
      polyline_prev_x = x;
      polyline_prev_y = y;
      polyline_prev_c = polyline_color;
      polyline_prev_c24 = polyline_color24;
      polyline_has_prev = 3;
      break;
    }
  }
}

// ---- environment and transfer commands ----

void cmd_fill() {
  // A fill works in blocks of 16 pixels: x drops its low four bits and the width is rounded up, so
  // 17 becomes 32 and 1023 becomes 1024. A width or height of 0 stays 0, unlike in
  // rect_from_words, where it means the maximum. The drawing offset is not added to the position.
  const uint32_t w0 = gp0_cmd_buf[0], w1 = gp0_cmd_buf[1], w2 = gp0_cmd_buf[2];
  const int x = static_cast<int>(w1 & 0x3F0);
  const int y = static_cast<int>((w1 >> 16) & 511);
  const int width = static_cast<int>(((w2 & 1023) + 15) & ~15u);
  const int height = static_cast<int>((w2 >> 16) & 511);
  const uint16_t color = rgb24_to_15(w0);
  gr_fill_rect(x, y, width, height, color);
  gpu_timeline_note(9, w1 & 0x01FF03F0u, (w2 & 0x01FF0000u) | static_cast<uint32_t>(width));
  if (!native_wide_active()) return;
  // The VRAM fill alone does not reach the wide surface. If the fill starts at the left edge of a
  // listed frame buffer, that surface is cleared too, and the return keeps it from being cleared a
  // second time through the viewport case below.
  for (int i = 0; i < ws_fb_n && i < 4; ++i) {
    if (ws_fb_base[i] == x) {
      gr_wide_clear(x, y, height, color);
      return;
    }
  }
  int x0 = 0, w0v = 0, vy = 0, vh = 0;
  if (s_ws->local_viewport_layout(&x0, &w0v, &vy, &vh) && w0v > 0) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // Without a listed base, a fill counts as a picture clear only if it starts exactly at the
    // local viewport's left edge, while the drawing area shares columns with that viewport and is
    // not upside down.
    const bool overlaps = static_cast<int>(draw_area_left) < x0 + w0v &&
                          static_cast<int>(draw_area_right) >= x0;
    if (info.height > 0 && overlaps && draw_area_bottom >= draw_area_top && x == x0)
      gr_wide_clear(x, y, height, color);
  }
}

void rect_from_words(uint32_t pos, uint32_t size, int* x, int* y, int* w, int* h) {
  *x = static_cast<int>(pos & 1023);
  *y = static_cast<int>((pos >> 16) & 511);
  *w = static_cast<int>(size & 1023);
  // A size field of 0 stands for the whole axis, so a size word of 0 describes 1024 by 512 pixels.
  // The callers rely on width and height never being 0.
  if (*w == 0) *w = 1024;
  *h = static_cast<int>((size >> 16) & 511);
  if (*h == 0) *h = 512;
}

void cmd_copy() {
  int sx, sy, w, h, dx, dy, dw, dh;
  rect_from_words(gp0_cmd_buf[1], gp0_cmd_buf[3], &sx, &sy, &w, &h);
  // Only the destination position is wanted. The size argument of 0 yields 1024 by 512, which is
  // ignored; the copy takes its size from the source call.
  rect_from_words(gp0_cmd_buf[2], 0, &dx, &dy, &dw, &dh);
  gr_copy_rect(sx, sy, dx, dy, w, h);
}

void cmd_cpu_to_vram() {
  int x, y, w, h;
  rect_from_words(gp0_cmd_buf[1], gp0_cmd_buf[2], &x, &y, &w, &h);
  vram_write_x = static_cast<uint16_t>(x);
  vram_write_y = static_cast<uint16_t>(y);
  vram_write_w = static_cast<uint16_t>(w);
  vram_write_h = static_cast<uint16_t>(h);
  // The renderer hears of the upload before its first pixel arrives. The matching
  // gr_vram_upload_commit follows in gp0_commit_cpu_to_vram once the rectangle is full.
  gr_vram_upload_begin(x, y, w, h);
  a0_open(x, y, w, h);
  vram_write_col = vram_write_row = 0;
  // Two pixels travel in a word and an odd total is rounded up: 3 by 1 needs 2 words, and the full
  // 1024 by 512 needs 262144.
  vram_write_remaining = static_cast<uint32_t>(w * h + 1) / 2;
  gp0_state = GP0_CPU_TO_VRAM;
}

void cmd_vram_to_cpu() {
  int x, y, w, h;
  rect_from_words(gp0_cmd_buf[1], gp0_cmd_buf[2], &x, &y, &w, &h);
  vram_read_x = static_cast<uint16_t>(x);
  vram_read_y = static_cast<uint16_t>(y);
  vram_read_w = static_cast<uint16_t>(w);
  vram_read_h = static_cast<uint16_t>(h);
  // The port state is left alone here. Reading is driven by vram_read_active, which
  // gpu_read_gpuread tests and clears, so GP0 can take further commands while a read is pending.
  c0_open(x, y, w, h);
  vram_read_col = vram_read_row = 0;
  vram_read_active = 1;
}

void cmd_environment(uint8_t op, uint32_t word) {
  switch (op) {
    case 0xE1:
      // The fields are stored unpacked, and draw_mode_page puts the low nine bits together again.
      // A low part of 0x115 gives page x 5, page y 1, semi-transparency 0 and colour mode 2, which
      // repack to 0x115.
      texpage_x = word & 15;
      texpage_y = (word >> 4) & 1;
      semi_transparency = (word >> 5) & 3;
      texpage_colors = (word >> 7) & 3;
      dither_enabled = (word >> 9) & 1;
      draw_to_display = (word >> 10) & 1;
      // This bit counts only while vram_y_bit_enabled is set; otherwise the register is forced to
      // 0, whatever the command asked for.
      texture_disable = vram_y_bit_enabled ? (word >> 11) & 1 : 0;
      texrect_flip_x = (word >> 12) & 1;
      texrect_flip_y = (word >> 13) & 1;
      break;
    case 0xE2:
      texture_window_value = word & 0xFFFFF;
      gr_set_texture_window(texture_window_value);
      break;
    case 0xE3:
    case 0xE4:
      if (op == 0xE3) {
        draw_area_left = word & 1023;
        draw_area_top = (word >> 10) & 1023;
      } else {
        draw_area_right = word & 1023;
        draw_area_bottom = (word >> 10) & 1023;
      }
      // Each of the two commands changes one corner but hands on all four edges, so between them
      // the new corner is paired with the old opposite one. The registers must be updated before
      // these calls, and the wide target is synchronised after the renderer knows the new area.
      s_ws->split_trace_note_draw_area();
      gr_set_draw_area(static_cast<int>(draw_area_left), static_cast<int>(draw_area_top),
                       static_cast<int>(draw_area_right), static_cast<int>(draw_area_bottom));
      s_ws->nw_sync_target();
      if (op == 0xE3) gpu_timeline_note(3, draw_area_left, draw_area_top);
      break;
    case 0xE5:
      // Each offset is a signed 11-bit field, x in bits 0 to 10 and y in bits 11 to 21, giving
      // -1024 to 1023. The frame's range of y offsets counts commands received, so an offset
      // carried over from the previous frame is not included.
      draw_offset_x = sign_extend(word, 11);
      draw_offset_y = sign_extend(word >> 11, 11);
      g_doff_min_this = std::min(g_doff_min_this, draw_offset_y);
      g_doff_max_this = std::max(g_doff_max_this, draw_offset_y);
      ++g_doff_cnt_this;
      gr_set_draw_offset(draw_offset_x, draw_offset_y);
      break;
    case 0xE6:
      // Both flags are kept here as well as passed on, because cpu_to_vram_pixel writes VRAM
      // itself and has to apply them without the renderer.
      set_mask_bit = word & 1;
      check_mask_bit = (word >> 1) & 1;
      gr_set_mask_bits(set_mask_bit, check_mask_bit);
      break;
    default:
      break;
  }
}

}  // namespace

// ---- word counts ----

int gp0_command_word_count(uint32_t opcode) {
  // The largest count is 12, which fits the 16 words of gp0_cmd_buf; any change must keep it so.
  // The first word is included, so a count of 1 runs at once.
  const uint32_t op = opcode & 0xFF;
  if (op == 0x02) return 3;
  if (op < 0x20) return 1;
  // A polygon takes its command word plus one word per vertex, one more per vertex if textured,
  // and one more for each vertex after the first if shaded, as the first colour sits in the
  // command word. A textured quad is 1 + 4 * 2 = 9 words, a shaded textured one 1 + 4 * 2 + 3 =
  // 12.
  if (op < 0x24) return 4;
  if (op < 0x28) return 7;
  if (op < 0x2C) return 5;
  if (op < 0x30) return 9;
  if (op < 0x34) return 6;
  if (op < 0x38) return 9;
  if (op < 0x3C) return 8;
  if (op < 0x40) return 12;
  if (op < 0x48) return 3;
  // A poly-line has no fixed length. The negative count makes the port switch to its per-vertex
  // states instead of collecting words.
  if (op < 0x50) return -1;
  if (op < 0x58) return 4;
  if (op < 0x60) return -1;
  // Only the first rectangle group of each kind carries a size word. Position, texture word and
  // size make 4 words with the command for 0x64 to 0x67, while the fixed-size textured forms need
  // 3.
  if (op < 0x64) return 3;
  if (op < 0x68) return 4;
  if (op < 0x6C) return 2;
  if (op < 0x70) return 3;
  if (op < 0x74) return 2;
  if (op < 0x78) return 3;
  if (op < 0x7C) return 2;
  if (op < 0x80) return 3;
  if (op < 0xA0) return 4;
  if (op < 0xE0) return 3;
  if (op < 0xF0) return 1;
  if (op == 0xFF) return 1;
  // Only 0xF0 to 0xFE get here, and gpu_write_gp0 halts on a count of 0.
  return 0;
}

int gpu_gp0_command_word_count(uint32_t opcode) { return gp0_command_word_count(opcode); }

// ---- vertex rule ----

void parse_vertex(uint32_t word, int* x, int* y) {
  *x = wide_vertex_x() ? sign_extend(word, 16) : sign_extend(word, 11);
  *y = sign_extend(word >> 16, 11);
}

// ---- drawing commands ----

namespace {

// Native-wide projection correction and its vertex count (set by widescreen code).
int s_texture_correction_enabled = 0;
// Each attempt ends in exactly one of the other four counts, so armed, off, no source and no depth
// add up to the attempts.
uint64_t s_tc_attempts = 0, s_tc_armed = 0, s_tc_off = 0, s_tc_no_source = 0, s_tc_no_depth = 0;

// Front state.
int s_pillarbox_mode = -1;
// These four values follow one run of background strips in one drawing area: the area's corner,
// the width covered so far, and whether another primitive has ended the run. gp0_execute_command
// keeps them.
uint32_t s_bg_note_top = 0, s_bg_note_left = 0;
int s_bg_note_width = 0;
int s_bg_note_other = 0;

// Shaded-quad capture.
int s_sq_armed = 0;
uint32_t s_sq_count = 0;
GpuShadedQuadRecord s_sq_records[32];

bool ogl_current() { return gr_backend() == 1; }

// The renderer's texture banks and background snapshot, through its table's
// optional slots: a renderer without them has no bank and no snapshot mode.
int select_texture_bank(int bank) {
  // A missing slot answers 0, the same as a refused bank, and cmd_polygon then drops the primitive
  // if it asked for a bank.
  const GpuBackend* const table = gr_current_table();
  return table->select_texture_bank != nullptr ? table->select_texture_bank(bank) : 0;
}

int select_texture_bank_live_clut(int bank) {
  const GpuBackend* const table = gr_current_table();
  return table->select_texture_bank_live_clut != nullptr ? table->select_texture_bank_live_clut(bank) : 0;
}

}  // namespace

namespace gpu_internal {

// x shift of the current command's wide view (widened drawing area).
int s_cmd_view_shift = 0;

int pillarbox_bg_mode() {
  const GpuBackend* const table = gr_current_table();
  return table->pillarbox_bg_mode != nullptr ? table->pillarbox_bg_mode() : 0;
}

// Display width and height as the front uses them.
void front_display_size(int* w, int* h) {
  // The width of a local viewport takes precedence over the display width, but the height always
  // comes from the display. Zero values are replaced by 320 and 240, so callers get no zero size.
  int vx = 0, vw = 0, vy = 0, vh = 0;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (s_ws->local_viewport_layout(&vx, &vw, &vy, &vh) && vw > 0)
    *w = vw;
  else
    *w = info.width != 0 ? info.width : 320;
  *h = info.height != 0 ? info.height : 240;
}

}  // namespace gpu_internal

namespace {

// Horizontal drawing-area bounds widened by the wide margin.
void widened_area(int* left, int* right) {
  const int l = static_cast<int>(draw_area_left), r = static_cast<int>(draw_area_right);
  const int m = s_ws->draw_area_wide_x_margin();
  if (m <= 0) {
    *left = l;
    *right = r;
    return;
  }
  int dw, dh;
  front_display_size(&dw, &dh);
  // The view shift extends only the side it points to. With an area of 0 to 319, display width 320
  // and margin 53, a shift of 10 gives -63 to 372 and a shift of -10 gives -53 to 382. The minimum
  // and maximum keep the result from ever being narrower than the real area.
  const int s = s_cmd_view_shift;
  *left = std::min(l, l - m - std::max(s, 0));
  *right = std::max(r, l + m + dw - 1 - std::min(s, 0));
}

// Word 0 is the command. With a stride of 3, vertices lie at words 1, 4, 7 and 10, each with its
// texture word after it and its colour before it; the colour of vertex 0 is thus in the command
// word.
inline int vertex_word_index(int k, int stride) { return 1 + k * stride; }

// Axis-aligned in screen space: x2 = x0, x3 = x1, y1 = y0, y3 = y2.
inline bool quad_axis_aligned(const int* x, const int* y) {
  // This checks alignment, not direction. A mirrored quad with x1 left of x0 passes too, so
  // callers compare the corners or take their minimum before using them as a rectangle.
  return x[2] == x[0] && x[3] == x[1] && y[1] == y[0] && y[3] == y[2];
}

// Native-wide with split-screen local viewports: the display centre and
// height, or false.
bool divider_context(int* centre, int* disp_h) {
  int vx = 0, vw = 0, vy = 0, vh = 0;
  if (!native_wide_active() || !s_ws->local_viewport_layout(&vx, &vw, &vy, &vh)) return false;
  // The centre is in VRAM coordinates, which is why callers add the drawing offset before
  // comparing: a 320 pixel display starting at x 320 has its centre at 480. Both outputs are left
  // unwritten when the answer is false.
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  *centre = info.display_x + info.width / 2;
  *disp_h = info.height != 0 ? info.height : 240;
  return true;
}

// The split-screen divider is drawn into plain VRAM, outside any wide surface.
void draw_divider(int x, int y, int w, int h) {
  // The wide target has to be off only for this one rectangle. The final synchronisation puts it
  // back; without it, later drawing would still find the target disabled.
  gr_wide_disable_target();
  gr_set_semi_transparency(0, semi_transparency);
  gr_draw_flat_rect(x, y, w, h, 0);
  s_ws->nw_sync_target();
}

void set_page_from_attr(uint32_t page_word) {
  // The attribute is the upper half of the second vertex's texture word. It overwrites the same
  // registers as GP0(E1h), so a rectangle drawn after a textured polygon uses that polygon's page.
  // Dithering and the flip bits are left as they were.
  texpage_x = (page_word >> 16) & 15;
  texpage_y = (page_word >> 20) & 1;
  semi_transparency = (page_word >> 21) & 3;
  texpage_colors = (page_word >> 23) & 3;
  // Bit 11 of the attribute is bit 11 of GP0(E1h), behind the same gate.
  texture_disable = vram_y_bit_enabled ? (page_word >> 27) & 1 : 0;
}

int draw_mode_page() {
  return texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7;
}

// A textured rectangle of the GP0 rectangle commands: texel (u, v) at its
// top-left pixel and one texel per pixel, stepping left or up instead of
// right or down along an axis whose flip bit GP0(E1h) set. As the console
// draws them, a rectangle flipped in x starts one texel right of u (pixel j
// shows texel u + 1 - j), one flipped in y at v itself (row i shows v - i).
// A flipped axis is drawn as the scaled form with the texel range reversed
// (from u + 1 down to u + 1 - w), which every renderer maps pixel j to
// texel u + 1 - j.
void draw_command_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int page) {
  if (!texrect_flip_x && !texrect_flip_y) {
    gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
    return;
  }
  // With u 20 and width 8 flipped in x, the range runs from 21 down to 13, so the pixels show
  // texels 21 to 14. An axis that is not flipped keeps its normal range even when the other is
  // flipped.
  const int u0 = texrect_flip_x ? u + 1 : u;
  gr_draw_textured_rect_scaled(x, y, w, h, u0, v, texrect_flip_x ? u0 - w : u + w, texrect_flip_y ? v - h : v + h,
                               clut_x, clut_y, page);
}

// The scaled form of the same commands: the texel range u0..u1 (v0..v1)
// runs the other way on a flipped axis, from u0 + 1 in x as above.
void draw_command_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                              int clut_y, int page) {
  // The length is saved before u0 moves. A range of 32 to 48 becomes 33 to 17, and in y a range of
  // 40 to 56 becomes 40 to 24.
  if (texrect_flip_x) {
    const int n = u1 - u0;
    u0 += 1;
    u1 = u0 - n;
  }
  if (texrect_flip_y) v1 = v0 - (v1 - v0);
  gr_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}

// A precise vertex value for the word at index idx, if geometry correction
// or native-wide projection correction supplies one.
uint32_t word_addr(uint32_t idx) {
  // All ones marks a command without a known source. It is passed through unchanged, since adding
  // an offset would turn the marker into an ordinary address.
  return gp0_cmd_source_addr == 0xFFFFFFFFu ? 0xFFFFFFFFu : gp0_cmd_source_addr + 4 * idx;
}

bool precise_x_from_gte(uint32_t idx, int y, int sat_x, int32_t* px) {
  int32_t x16 = 0, y16 = 0;
  uint16_t z = 0;
  const uint32_t word = gp0_cmd_buf[idx];
  // A recorded value is used only if it agrees with the word: its whole y must equal the decoded
  // y, and its x, in 16.16 form, must stay within about 4096 pixels either way. On failure the
  // output is left untouched.
  if (!gte_precision_load_word(word_addr(idx), word, &x16, &y16, &z)) return false;
  if ((y16 >> 16) != y) return false;
  if (x16 < -0x0FFFFFFF || x16 > 0x0FFFFFFE) return false;
  // For an x stuck at the end of the 11-bit range, the record must lie truly beyond that end:
  // below -1024.0 on the left, or at 1024.0 and more on the right. Otherwise the word was not cut
  // off and needs no replacement.
  if (sat_x == -1024 && x16 >= -0x4000000) return false;
  if (sat_x == 1023 && x16 <= 0x3FFFFFF) return false;
  *px = x16;
  return true;
}

void cmd_polygon(uint8_t op);
void cmd_line(uint8_t op);
void cmd_rect(uint8_t op);
bool rect_in_area(int x, int y, int w, int h);

}  // namespace

int s_native_wide_projection_correction = 0;
// Vertices are counted per triangle, so a corrected corner shared by both halves of a quad counts
// twice.
uint64_t s_native_wide_projection_vertices = 0;

int gpu_triangle_rejected(const int* x, const int* y, int i, int j) {
  const int xs[3] = {x[i], x[1], x[j]}, ys[3] = {y[i], y[1], y[j]};
  const int w = std::max({xs[0], xs[1], xs[2]}) - std::min({xs[0], xs[1], xs[2]});
  const int h = std::max({ys[0], ys[1], ys[2]}) - std::min({ys[0], ys[1], ys[2]});
  // Normal triangles leave here: at most 1023 wide and 511 high. What follows only decides whether
  // an oversized one may be kept, which needs the projection correction, native-wide with a
  // positive offset, the OpenGL renderer and a known packet address.
  if (w < 1024 && h < 512) return 0;
  if (!s_native_wide_projection_correction || !native_wide_active() || s_ws->nw_configured_offset() <= 0 ||
      !ogl_current() || gp0_cmd_source_addr == 0xFFFFFFFFu)
    return 1;
  const uint32_t w0 = gp0_cmd_buf[0];
  // The stride is worked out again from the command word: bit 26 adds a texture word and bit 28 a
  // colour word per vertex, so opcode 0x3C gives 3.
  const int stride = 1 + ((w0 >> 26) & 1) + ((w0 >> 28) & 1);
  for (int k : {i, 1, j}) {
    const uint32_t idx = static_cast<uint32_t>(k * stride + 1);
    if (idx >= 16) return 1;
    int32_t x16 = 0, y16 = 0;
    uint16_t z = 0;
    const uint32_t word = gp0_cmd_buf[idx];
    if (!gte_precision_load_word(word_addr(idx), word, &x16, &y16, &z)) return 1;
    const int wy = sign_extend(word >> 16, 11);
    // The height gets no leniency: the recorded y must match the word and must not sit at either
    // end of the range, where it could have been cut off.
    if ((y16 >> 16) != wy || wy == 1023 || wy == -1024) return 1;
    if (x16 < -0x0FFFFFFF || x16 > 0x0FFFFFFE) return 1;
    const int wx = x[k];
    // At the ends of the range the record has to confirm the clamp, with a whole x of 1023 or
    // more, or of -1024 or less. In between, the whole parts must be equal. A single vertex that
    // fails rejects the triangle.
    if (wx == 1023) {
      if (x16 <= 0x3FEFFFF) return 1;
    } else if (wx == -1024) {
      if (x16 >= -0x3FF0000) return 1;
    } else if ((x16 >> 16) != wx) {
      return 1;
    }
  }
  return 0;
}

int draw_area_out_bbox(const int* x, const int* y, int n) {
  int l, r;
  widened_area(&l, &r);
  // The vertices must already include the drawing offset, and n must be at least 1. Edges are
  // inclusive, so a box that only touches the area's last column or row still counts as inside.
  const int minx = *std::min_element(x, x + n), maxx = *std::max_element(x, x + n);
  const int miny = *std::min_element(y, y + n), maxy = *std::max_element(y, y + n);
  return (maxx < l || minx > r || maxy < static_cast<int>(draw_area_top) ||
          miny > static_cast<int>(draw_area_bottom))
             ? 1
             : 0;
}

void prepare_precise_triangle(uint32_t i0, uint32_t i1, uint32_t i2, const int x[3], const int y[3]) {
  const uint32_t idx[3] = {i0, i1, i2};
  const GpuBackend* const table = gr_current_table();
  if (ogl_current()) {
    int wx[3], wy[3];
    // The raw words are decoded again because the positions passed in have already been moved by
    // widescreen transforms and the offset. Masking the index with 15 keeps it within the command
    // buffer.
    for (int k = 0; k < 3; ++k) parse_vertex(gp0_cmd_buf[idx[k] & 15], &wx[k], &wy[k]);
    const int xe = std::max({wx[0], wx[1], wx[2]}) - std::min({wx[0], wx[1], wx[2]});
    const int ye = std::max({wy[0], wy[1], wy[2]}) - std::min({wy[0], wy[1], wy[2]});
    if (table->note_wide_triangle_recovery != nullptr)
      table->note_wide_triangle_recovery(s_native_wide_projection_correction && native_wide_active() &&
                                         (xe >= 1024 || ye >= 512));
    const int fg = table->frame_generation != nullptr ? table->frame_generation() : 0;
    // Source tracking follows the renderer's frame-generation state and is switched only when the
    // two disagree.
    if ((fg != 0) != (gte_fg_source_enabled() != 0)) gte_fg_source_set(fg);
    if (gte_fg_source_enabled() && table->fg_source != nullptr) {
      GteFgSource cand[3][2];
      int found[3];
      // The lookup can give one or two candidates for a vertex. A single one is taken as it is;
      // two are settled with the help of the triangle's other vertices.
      for (int k = 0; k < 3; ++k) found[k] = gte_fg_source_lookup(gp0_cmd_buf[idx[k] & 15], cand[k]);
      const GteFgSource* chosen[3] = {nullptr, nullptr, nullptr};
      for (int k = 0; k < 3; ++k)
        if (found[k] == 1) chosen[k] = &cand[k][0];
      for (int k = 0; k < 3; ++k) {
        if (found[k] != 2) continue;
        int first_single = -1;
        for (int o = 0; o < 3 && chosen[k] == nullptr; ++o) {
          if (o == k || found[o] != 1) continue;
          if (first_single < 0) first_single = o;
          // A candidate from the same site as a neighbour with a single candidate wins. The loop
          // ends at the first such match.
          if (cand[k][0].site == cand[o][0].site)
            chosen[k] = &cand[k][0];
          else if (cand[k][1].site == cand[o][0].site)
            chosen[k] = &cand[k][1];
        }
        // If no site matches, the candidate whose z is nearer to the first unambiguous neighbour
        // is taken: with a neighbour at 1000, 900 beats 1300. A tie keeps the first candidate. If
        // no neighbour is unambiguous, the entry stays null.
        if (chosen[k] == nullptr && first_single >= 0) {
          const int64_t ref = static_cast<int32_t>(cand[first_single][0].z);
          const int64_t d0 = std::llabs(static_cast<int64_t>(cand[k][0].z) - ref);
          const int64_t d1 = std::llabs(static_cast<int64_t>(cand[k][1].z) - ref);
          chosen[k] = d1 < d0 ? &cand[k][1] : &cand[k][0];
        }
      }
      table->fg_source(chosen, x, y);
    }
  }
  // Perspective and depth of the previous triangle are switched off first. For textured polygons
  // prepare_texture_triangle must therefore run after this function, or its weights would be
  // cleared again.
  gr_set_perspective_triangle(0, 0, 0, 0);
  const bool want_depth = table->pgxp_render_wanted != nullptr && table->pgxp_render_wanted() != 0;
  if (want_depth) gr_set_depth_triangle(0, 0, 0, 0);
  const bool geometry = gte_geometry_correction_enabled() != 0;
  const bool projection = s_native_wide_projection_correction != 0;
  int px[3] = {0, 0, 0}, py[3] = {0, 0, 0};
  uint16_t depth[3] = {0, 0, 0};
  int precise = 0;
  if (geometry || projection) {
    // The triangle as the precision ring records it.
    PGXPTriangleRecord note{};
    note.packet_addr = gp0_cmd_source_addr;
    note.opcode = static_cast<uint8_t>(gp0_cmd_buf[0] >> 24);
    for (int k = 0; k < 3; ++k) {
      const uint32_t i = idx[k] & 15;
      const uint32_t word = gp0_cmd_buf[i];
      int wx, wy;
      parse_vertex(word, &wx, &wy);
      // Each vertex starts from its whole-pixel position in 16.16 form, which remains in use if no
      // correction supplies a better one.
      int32_t x16 = wx * 65536, y16 = wy * 65536;
      bool got = false;
      note.word_index[k] = static_cast<uint8_t>(i);
      note.word[k] = word;
      note.ix[k] = wx;
      note.iy[k] = wy;
      if (geometry) {
        int gx = x16, gy = y16;
        const int found = pgxp_get_precise_vertex(word_addr(i), word, wx, wy, &gx, &gy, &depth[k]);
        if (found) {
          x16 = gx;
          y16 = gy;
          got = true;
        }
        note.result[k] = static_cast<uint8_t>(found);
      }
      // Only an x at either end of the 11-bit range can have been cut off, so only those are
      // looked up. A hit replaces the x found by geometry correction but keeps its y.
      if (projection && native_wide_active() && s_ws->nw_configured_offset() > 0 &&
          gp0_cmd_source_addr != 0xFFFFFFFFu && (wx == -1024 || wx == 1023)) {
        int32_t sx = 0;
        if (precise_x_from_gte(i, wy, wx, &sx)) {
          x16 = sx;
          got = true;
          ++s_native_wide_projection_vertices;
        }
      }
      if (got) ++precise;
      // The precise value belongs to the raw position, so the distance the vertex has since been
      // moved is added. A raw x of 100 with a precise value of 100.25 and a final x of 160 becomes
      // 160.25.
      px[k] = x16 + x[k] * 65536 - wx * 65536;
      py[k] = y16 + y[k] * 65536 - wy * 65536;
    }
    if (geometry) {
      pgxp_note_triangle(precise);
      note.precise_vertices = static_cast<uint8_t>(precise);
      for (int k = 0; k < 3; ++k) {
        note.x[k] = px[k];
        note.y[k] = py[k];
        note.depth[k] = depth[k];
      }
      pgxp_note_triangle_detail(&note);
    }
  }
  // Depth is usable only when all three vertices have one, with 0 meaning none. Precise positions
  // are less strict: one corrected vertex is enough, and the others take part at whole pixels.
  // Otherwise the setting is switched off so that it cannot carry over from an earlier triangle.
  const bool depth_ok = want_depth && depth[0] && depth[1] && depth[2];
  if (precise > 0 || depth_ok) {
    gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
    if (depth_ok) gr_set_depth_triangle(1, depth[0], depth[1], depth[2]);
  } else {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  }
}

void prepare_texture_triangle(uint32_t i0, uint32_t i1, uint32_t i2) {
  // Switching off comes first, so every early return below leaves the triangle without perspective
  // correction.
  gr_set_perspective_triangle(0, 0, 0, 0);
  ++s_tc_attempts;
  if (!s_texture_correction_enabled) {
    ++s_tc_off;
    return;
  }
  if (gp0_cmd_source_addr == 0xFFFFFFFFu) {
    ++s_tc_no_source;
    return;
  }
  const uint32_t idx[3] = {i0, i1, i2};
  float w[3];
  for (int k = 0; k < 3; ++k) {
    int32_t x16, y16;
    uint16_t z = 0;
    const uint32_t i = idx[k] & 15;
    // Records are looked up by packet key, not by plain address. One missing record or a depth of
    // 0 gives up the whole triangle, as weights for only some vertices would distort the texture.
    if (!gte_precision_load_word(psx_gpu_packet_key(gp0_cmd_source_addr + 4 * i), gp0_cmd_buf[i],
                                 &x16, &y16, &z) ||
        z == 0) {
      ++s_tc_no_depth;
      return;
    }
    w[k] = 1.0f / static_cast<float>(z);
  }
  // Weights are scaled so that the nearest vertex gets 1: depths of 500, 1000 and 2000 give 1, 0.5
  // and 0.25.
  const float m = std::max({w[0], w[1], w[2]});
  if (m > 0) {
    ++s_tc_armed;
    gr_set_perspective_triangle(1, w[0] / m, w[1] / m, w[2] / m);
  } else {
    ++s_tc_no_depth;
  }
}

namespace {

// The command came from a word-aligned guest address inside main RAM.
bool source_in_ram() {
  const uint32_t src = gp0_cmd_source_addr;
  if (src == 0xFFFFFFFFu || (src & 3) != 0) return false;
  // Main RAM and its mirrors: tags are kept by packet key, which folds them.
  const uint32_t phys = src & 0x1FFFFFFF;
  // Dropping the top three bits makes all address segments alike: 0x80100000 becomes 0x00100000
  // and passes. The limit of 8 MiB covers the RAM mirrors as well.
  return g_psx_ram_size != 0 && phys < 0x00800000u;
}

// d scaled by the picture squash ratio, rounded half away from zero.
int64_t squash_round(int64_t d) {
  // Division in C++ cuts toward zero, so half the divisor is added with the sign of d. With a
  // ratio of 3 to 4, 10 gives 8 and -10 gives -8. The divisor must not be 0, which
  // draw_tiled_background checks beforehand.
  const int64_t half = ws_xden / 2;
  return (d * ws_xnum + (d < 0 ? -half : half)) / ws_xden;
}

// Flat-quad screen mask: the mask is extended into the wide margins by flat
// strips drawn before it, in its colour and semi-transparency.
void screen_mask_margins(const int* x, const int* y, uint32_t w0) {
  const int m = s_ws->draw_area_wide_x_margin();
  int W, H;
  front_display_size(&W, &H);
  if (m <= 0 || W <= 0) return;
  const uint16_t colour = rgb24_to_15(w0);
  const int semi = (w0 >> 25) & 1;
  auto strip = [&](int x0, int x1, int y0, int y1) {
    gr_set_semi_transparency(semi, semi_transparency);
    gr_draw_flat_rect(x0 + draw_offset_x, y0 + draw_offset_y, x1 - x0, y1 - y0, colour);
  };
  // A full-width band touching exactly one of the top and bottom edges.
  if (quad_axis_aligned(x, y) && y[0] < y[2] && x[0] <= 0 && x[1] >= W &&
      ((y[0] <= 0 && y[2] < H) || (y[0] > 0 && y[2] >= H))) {
    // With a width of 320 and a margin of 53, a band from 0 to 320 gets strips from -53 to 0 and
    // from 320 to 373. A side that already reaches the outer edge gets none, so semi-transparent
    // colour is not laid down twice.
    if (x[0] > -m) strip(-m, x[0], y[0], y[2]);
    if (x[1] < W + m) strip(x[1], W + m, y[0], y[2]);
    return;
  }
  // A full-height mask with a vertical left or right edge.
  if (y[0] == 0 && y[1] == 0 && y[2] == H && y[3] == H) {
    // A full-height mask is extended on one side at most, and only where its outer edge is
    // vertical. The left side is tried first.
    if (x[2] == x[0] && x[0] <= 0 && x[0] < x[1] && x[0] < x[3] && x[0] > -m)
      strip(-m, x[0], 0, H);
    else if (x[3] == x[1] && x[0] < x[1] && x[2] < x[1] && x[1] >= W && x[1] < W + m)
      strip(x[1], W + m, 0, H);
  }
}

// Reveal clear of a textured rectangle: clears the wide margins of the rows
// it covers, on the surface of the picture the drawing area belongs to.
void reveal_clear(int yo, int h) {
  const int left = static_cast<int>(draw_area_left), right = static_cast<int>(draw_area_right);
  const int top = static_cast<int>(draw_area_top), bottom = static_cast<int>(draw_area_bottom);
  int base = 0;
  bool have = false;
  int vx = 0, vw = 0, vy = 0, vh = 0;
  // The base of the surface is sought in three steps: a local viewport that the drawing area
  // touches, then the displayed picture if no local viewport is configured, then the area's own
  // left edge if it is a known display base. If none fits, nothing is cleared.
  if (s_ws->local_viewport_layout(&vx, &vw, &vy, &vh) && left <= vx + vw - 1 && right >= vx) {
    base = vx;
    have = true;
  }
  if (!have && ws_local_viewport_cfg == 0) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (!info.depth24 && !info.disabled && left < info.display_x + info.width && right >= info.display_x &&
        top < info.display_y + info.height && bottom >= info.display_y) {
      base = info.display_x;
      have = true;
    }
  }
  if (!have && is_display_base(left)) {
    base = left;
    have = true;
  }
  if (!have) return;
  // The rows are limited to the drawing area, whose bottom is inclusive. With an area of 0 to 239,
  // a rectangle at 200 with height 64 clears rows 200 to 239.
  const int r0 = std::max(top, yo), r1 = std::min(yo + h, bottom + 1);
  if (r1 > r0) gr_wide_clear_margins(base, r0, r1 - r0, 0, 3);
}

struct TexRect {
  int x, y, w, h;  // x and y without the drawing offset
  // The page is packed the way draw_mode_page returns it.
  int u, v, clut_x, clut_y, page;
};

// Tiled background of a screen tag with repeat period P: the sprite is
// repeated across the visible span, each tile squashed about the anchor.
// Returns true when the tiles were drawn; with too many tiles the rectangle
// continues with the tile width as its width.
bool draw_tiled_background(TexRect* r, int anchor, int period, int tile_width, uint32_t w0) {
  int tw = r->w;
  // A given tile width widens the sprite to the whole tile, starting at texel 0: x 40 with u 8
  // moves to x 32 with u 0. These changes stay in r, and the caller goes on with them when the
  // answer is false.
  if (tile_width > 0) {
    tw = tile_width;
    r->x -= r->u;
    r->u = 0;
  }
  if (ws_xnum <= 0 || ws_xden <= 0) {
    r->w = tw;
    return false;
  }
  int vx = 0, vw = 0, vy = 0, vh = 0;
  const int view_x = s_ws->local_viewport_layout(&vx, &vw, &vy, &vh) ? vx : 0;
  int W, H;
  front_display_size(&W, &H);
  const int64_t a = anchor, P = period;
  // The visible span is put through the inverse of the squash, since tiles are placed before
  // squashing. With the anchor at 160, a view of 0 to 320 and a ratio of 3 to 4, the tiles have to
  // cover -53 to 373.
  const int64_t L = a + (view_x - a) * ws_xden / ws_xnum;
  const int64_t R = a + (view_x + W - a) * ws_xden / ws_xnum;
  // The range starts one tile early because the division cuts toward zero. Tiles that turn out to
  // lie outside the span are skipped in the loop.
  const int64_t k0 = (L - r->x) / P - 1, k1 = (R - r->x) / P;
  if (k1 - k0 + 1 > 128) {
    r->w = tw;
    return false;
  }
  gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, (w0 >> 24) & 1);
  gr_set_semi_transparency((w0 >> 25) & 1, semi_transparency);
  const int yo = r->y + draw_offset_y;
  for (int64_t k = k0; k <= k1; ++k) {
    const int64_t tx = r->x + k * P;
    if (tx + tw <= L || tx >= R) continue;
    // Both edges are rounded and the width is their difference, so neighbouring tiles meet without
    // gap or overlap. At a ratio of 3 to 4, tiles 10 wide and 10 apart from the anchor have edges
    // at 0, 8 and 15, giving widths of 8 and 7.
    const int64_t s0 = squash_round(tx - a), s1 = squash_round(tx - a + tw);
    const int xs = static_cast<int>(a + s0 + draw_offset_x);
    const int ws = static_cast<int>(s1 - s0);
    if (ws <= 0 || !rect_in_area(xs, yo, ws, r->h)) continue;
    gr_draw_textured_rect_scaled(xs, yo, ws, r->h, r->u, r->v, r->u + tw, r->v + r->h, r->clut_x, r->clut_y,
                                 r->page);
  }
  return true;
}

// Rounds toward minus infinity, where plain division goes toward zero: -5 by 4 gives -2. Copies to
// the left of the picture have negative numbers and need this.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Content hash of the first n command words as the repeat-rect tags hold it.
uint64_t command_content_hash(int n) {
  uint64_t h = PSX_FNV1A64_INIT;
  for (int i = 0; i < n; ++i) {
    const uint32_t w = gp0_cmd_buf[i];
    // The bytes are taken lowest first by shifting, so the hash does not depend on the host's byte
    // order. The word count is mixed in at the end.
    const uint8_t b[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                          static_cast<uint8_t>(w >> 24)};
    h = psx_fnv1a64_update(h, b, 4);
  }
  return (static_cast<uint64_t>(n) ^ h) * PSX_FNV1A64_PRIME;
}

// The repeat-rect tag of the current packet, when it is fresh and matches
// the command's words.
const WsRepeatRectTag* repeat_rect_tag(int words) {
  const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr);
  const uint32_t first = (key >> 2) & 255;
  // The table has 256 entries. The search starts at the slot given by the key and looks at up to
  // eight in a row, wrapping at the end.
  for (uint32_t i = 0; i < 8; ++i) {
    const WsRepeatRectTag* e = &ws_repeat_rect_tags[(first + i) & 255];
    if (!e->valid || e->addr != key) continue;
    const uint32_t frame = frame32();
    // The first entry with the right address decides, even if it is refused. In frame 100, tags
    // from frames 98 to 100 are accepted. The hash catches packet memory that has since been given
    // other contents, and a positive period lets margin_repeats divide by it.
    if (e->frame > frame || frame - e->frame > 2) return nullptr;
    if (e->words != words || e->period <= 0) return nullptr;
    if (e->hash != command_content_hash(words)) return nullptr;
    return e;
  }
  return nullptr;
}

// Margin repeats: copies of a tagged rectangle every period pixels fill the
// wide margins left and right of the picture.
void margin_repeats(int xo, int yo, int w, int h, const TexRect& r, int words) {
  const int m = s_ws->draw_area_wide_x_margin();
  if (m < 1 || !source_in_ram()) return;
  int W, H;
  front_display_size(&W, &H);
  const int left = static_cast<int>(draw_area_left);
  // Repeats are drawn only if the drawing area is exactly as wide as the picture; in a narrower or
  // wider area its edges would not be where the margins begin.
  if (static_cast<int>(draw_area_right) - left + 1 != W) return;
  const WsRepeatRectTag* tag = repeat_rect_tag(words);
  if (tag == nullptr) return;
  const int P = tag->period;
  if (w < 1 || w > 256 || r.u + w > 256 || xo < -8192 || xo > 8192 || left > 1023 || W - 1 > 1023 || m > 2048 ||
      P > 4096)
    return;
  struct Piece {
    int x, w, u;
  } pieces[128];
  int n = 0;
  // Both margins are half-open ranges: the left one ends where the picture starts, and the right
  // one starts just after its last column.
  const int margins[2][2] = {{left - m, left}, {left + W, left + W + m}};
  for (const auto& mg : margins) {
    // Copy k covers [xo + kP, xo + kP + w); the first and last that can meet the margin.
    const int k0 = floor_div(mg[0] - w - xo, P), k1 = floor_div(mg[1] - xo, P) + 1;
    for (int k = k0; k <= k1; ++k) {
      // Copy 0 is the rectangle the caller has already drawn.
      if (k == 0) continue;
      const int tx = xo + k * P;
      // Copies are cut to the margin and the texture moves with the cut. For a margin of -53 to 0
      // and a 64 pixel tile repeated every 64 pixels from 0, copy -1 starts at -64, so it is drawn
      // at -53 with width 53 and u raised by 11.
      const int c0 = std::max(tx, mg[0]), c1 = std::min(tx + w, mg[1]);
      if (c1 <= c0) continue;
      // Pieces are collected before any is drawn, so running out of room leaves the margins
      // without repeats instead of half filled.
      if (n == 128) return;
      pieces[n++] = Piece{c0, c1 - c0, r.u + (c0 - tx)};
    }
  }
  for (int i = 0; i < n; ++i) {
    if (!rect_in_area(pieces[i].x, yo, pieces[i].w, h)) continue;
    gr_draw_textured_rect(pieces[i].x, yo, pieces[i].w, h, pieces[i].u, r.v, r.clut_x, r.clut_y, r.page);
  }
}

}  // namespace

namespace {

// Offsets, clips and draws one polygon command.
void cmd_polygon(uint8_t op) {
  const uint32_t w0 = gp0_cmd_buf[0];
  const bool textured = op & 0x04, quad = op & 0x08, gouraud = op & 0x10;
  const int semi = (w0 >> 25) & 1, raw = (w0 >> 24) & 1;
  if (textured && s_ws->native_wide_projective_draw()) return;
  const int stride = 1 + (textured ? 1 : 0) + (gouraud ? 1 : 0);
  const int n = quad ? 4 : 3;
  int x[4], y[4], u[4] = {}, v[4] = {};
  uint32_t c[4];
  uint32_t vidx[4];
  for (int k = 0; k < n; ++k) {
    vidx[k] = static_cast<uint32_t>(vertex_word_index(k, stride));
    parse_vertex(gp0_cmd_buf[vidx[k]], &x[k], &y[k]);
    // The colour of a shaded vertex is the word before its position; for vertex 0 that is the
    // command word, so the mask also removes the opcode.
    c[k] = (gouraud ? gp0_cmd_buf[vidx[k] - 1] : w0) & 0xFFFFFF;
    if (textured) {
      const uint32_t t = gp0_cmd_buf[vidx[k] + 1];
      u[k] = t & 0xFF;
      v[k] = (t >> 8) & 0xFF;
    }
  }
  int clut_x = 0, clut_y = 0, page = 0;
  if (textured) {
    const uint32_t t0 = gp0_cmd_buf[vidx[0] + 1], t1 = gp0_cmd_buf[vidx[1] + 1];
    // The palette position is the upper half of the first texture word, with x in steps of 16. A
    // value of 0x7812 gives x 288 and y 480. The texture page comes from the second texture word.
    clut_x = static_cast<int>((t0 >> 12) & 0x3F0);
    clut_y = static_cast<int>((t0 >> 22) & 0x1FF);
    page = static_cast<int>((t1 >> 16) & 0x1FF);
    set_page_from_attr(t1);
  }
  // Split-screen divider: a black opaque axis-aligned flat quad at the display centre.
  int centre = 0, disp_h = 0;
  // The mask requires black and a clear semi-transparency bit. The test comes before the
  // widescreen transforms, which would otherwise move the divider away from the centre.
  if (quad && !textured && !gouraud && (w0 & 0x02FFFFFF) == 0 && quad_axis_aligned(x, y) &&
      divider_context(&centre, &disp_h) && x[0] + draw_offset_x >= centre - 1 &&
      x[1] + draw_offset_x <= centre + 1 && x[0] < x[1] && y[0] <= 0 && y[2] >= disp_h) {
    draw_divider(x[0] + draw_offset_x, y[0] + draw_offset_y, x[1] - x[0], y[2] - y[0]);
    return;
  }
  // The limits apply to the decoded coordinates, so this has to happen before the transforms:
  // gpu_triangle_rejected compares x with recorded values for the raw words. A quad may lose one
  // half and still draw the other. For a triangle the missing second half counts as rejected.
  const bool rej0 = gpu_triangle_rejected(x, y, 0, 2) != 0;
  const bool rej1 = quad ? gpu_triangle_rejected(x, y, 2, 3) != 0 : true;
  if (rej0 && rej1) return;

  // Widescreen transforms of the family.
  bool radial = false;
  if (!quad) {
    s_ws->auto_ui_transform_part(x, y, 3);
    s_ws->nw_hud_shift_vertices(x, 3);
  } else if (!textured && !gouraud) {
    radial = (s_ws->nw_radial_mask_transform(x, y) & 1) != 0;
    // A packet of the screen-mask tag table is a screen mask, extended into
    // the wide margins and kept clear of the UI and HUD transforms.
    int entry = 0;
    // The 5 is the length of a flat quad in words. The lookup uses the packet key and the current
    // frame.
    const bool mask = ws_mode == 2 && gp0_cmd_source_addr != 0xFFFFFFFFu &&
                      s_ws->hud_anchor_lookup_result(ws_screen_mask_tags, psx_gpu_packet_key(gp0_cmd_source_addr),
                                                     5, frame32(), &entry) == 1;
    if (mask) screen_mask_margins(x, y, w0);
    if (!mask && !radial) s_ws->auto_ui_transform_quad(x, y);
    s_ws->screen_transform_quad(x, y);
    int fh_w, fh_h;
    front_display_size(&fh_w, &fh_h);
    // The test uses the transformed corners. Such a quad is drawn as one widened rectangle and
    // leaves here, before the later stretch, HUD and drawing-area steps.
    if (quad_axis_aligned(x, y) && x[0] <= 0 && y[0] <= 0 && x[1] >= s_ws->disp_w() && y[2] >= fh_h) {
      // A full-screen rectangle, widened for widescreen.
      int rx = x[0], ry = y[0], rw = x[1] - x[0], rh = y[2] - y[0];
      s_ws->expand_fullscreen_rect(&rx, &ry, &rw, &rh);
      gr_set_semi_transparency(semi, semi_transparency);
      gr_draw_flat_rect(rx + draw_offset_x, ry + draw_offset_y, rw, rh, rgb24_to_15(w0));
      return;
    }
    if (!mask && !radial) {
      s_ws->nw_backdrop_stretch_quad(x, y);
      s_ws->nw_hud_shift_vertices(x, 4);
    }
  } else if (textured && !gouraud) {
    int a = 0;
    if (s_ws->tagged_anchor(&a) && ws_xden != 0) {
      for (int k = 0; k < 4; ++k) {
        // The distance to the anchor is scaled and rounded half away from zero. With the anchor at
        // 160 and a ratio of 3 to 4, x 0 moves to 40.
        const int d = x[k] - a;
        x[k] = a + (d * ws_xnum + (d < 0 ? -ws_xden / 2 : ws_xden / 2)) / ws_xden;
      }
    }
    s_ws->auto_ui_transform_quad(x, y);
    s_ws->nw_backdrop_stretch_quad(x, y);
    s_ws->nw_hud_shift_vertices(x, 4);
  } else if (!textured && gouraud) {
    // A quad handled as a radial mask skips the remaining transforms, so it is not moved twice.
    if (!(s_ws->nw_radial_mask_transform(x, y) & 1)) {
      s_ws->screen_transform_quad(x, y);
      s_ws->auto_ui_transform_quad(x, y);
      s_ws->nw_backdrop_stretch_quad(x, y);
      s_ws->nw_hud_shift_vertices(x, 4);
    }
  } else {
    s_ws->screen_transform_quad(x, y);
    s_ws->auto_ui_transform_quad(x, y);
    s_ws->nw_hud_shift_vertices(x, 4);
  }

  for (int k = 0; k < n; ++k) {
    // The transforms work on coordinates without the offset; from here on the positions are in
    // VRAM.
    x[k] += draw_offset_x;
    y[k] += draw_offset_y;
  }
  if (draw_area_out_bbox(x, y, n)) return;

  // Flat-coloured textured polygons get their tint through this state. Shaded ones pass their
  // vertex colours and the raw flag with the draw call.
  if (textured && !gouraud) gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, raw);

  // Textured quad drawn as a sprite when it is a screen- and texture-aligned
  // rectangle that maps its texels one to a pixel (forwards or mirrored),
  // where the rectangle shows the texels the console's triangles show. A
  // stretched one is drawn as its triangles: their texel coordinates are
  // rounded planes (a row from u 0 to 1 shows texel 1 from its middle on),
  // which the rectangle's stepping does not follow.
  const bool one_to_one = std::abs(u[1] - u[0]) == std::abs(x[1] - x[0]) && std::abs(v[2] - v[0]) == std::abs(y[2] - y[0]);
  if (quad && textured && !gouraud && quad_axis_aligned(x, y) && u[2] == u[0] && u[3] == u[1] &&
      v[1] == v[0] && v[3] == v[2] && x[1] != x[0] && y[2] != y[0] && one_to_one) {
    bool sprite = true;
    if ((gte_geometry_correction_enabled() || s_texture_correction_enabled) &&
        gp0_cmd_source_addr != 0xFFFFFFFFu) {
      int precise = 0;
      for (int k = 0; k < 4; ++k) {
        int wx, wy;
        parse_vertex(gp0_cmd_buf[vidx[k]], &wx, &wy);
        if (pgxp_probe_precise_vertex(word_addr(vidx[k]), gp0_cmd_buf[vidx[k]], wx, wy) == 2) ++precise;
      }
      // Only when all four corners have a precise value is the quad drawn as triangles, which can
      // use those values. With fewer it stays a sprite on whole pixels.
      if (precise == 4) {
        pgxp_note_rect_bypass(1);
        sprite = false;
      } else if (precise > 0) {
        pgxp_note_rect_bypass(0);
      }
    }
    if (sprite) {
      gr_set_semi_transparency(semi, semi_transparency);
      const int rx = std::min(x[0], x[1]), ry = std::min(y[0], y[2]);
      const int rw = std::abs(x[1] - x[0]), rh = std::abs(y[2] - y[0]);
      // A mirrored quad is turned so that it runs left to right and top to bottom, with its texels
      // reversed instead. Corners at x 50 and 34 with u 0 and 16 become x 34, width 16, with u
      // from 16 to 0, which needs the scaled call.
      const bool left0 = x[0] < x[1];
      const bool top0 = y[0] < y[2];
      const int us = left0 ? u[0] : u[1], ue = left0 ? u[1] : u[0];
      const int vs = top0 ? v[0] : v[2], ve = top0 ? v[2] : v[0];
      if (ue - us == rw && ve - vs == rh)
        gr_draw_textured_rect(rx, ry, rw, rh, us, vs, clut_x, clut_y, page);
      else
        gr_draw_textured_rect_scaled(rx, ry, rw, rh, us, vs, ue, ve, clut_x, clut_y, page);
      return;
    }
  }

  // Semi-transparent axis-aligned flat quads are one rectangle.
  if (quad && !textured && !gouraud && semi && s_ws->axis_aligned_quad(x, y)) {
    const int rx = std::min(x[0], x[1]), ry = std::min(y[0], y[2]);
    const int rw = std::abs(x[1] - x[0]), rh = std::abs(y[2] - y[0]);
    // A quad without area falls through to the triangle path.
    if (rw > 0 && rh > 0) {
      gr_set_semi_transparency(semi, semi_transparency);
      gr_draw_flat_rect(rx, ry, rw, rh, rgb24_to_15(w0));
      return;
    }
  }

  // The records hold final VRAM positions. Once 32 are stored, further quads are drawn but not
  // recorded.
  if (quad && gouraud && !textured && s_sq_armed && s_sq_count < 32) {
    GpuShadedQuadRecord& r = s_sq_records[s_sq_count++];
    for (int k = 0; k < 4; ++k) {
      r.x[k] = x[k];
      r.y[k] = y[k];
      r.color[k] = c[k];
    }
  }

  // Shaded textured polygons may carry a mod texture bank.
  int bank = 0;
  if (textured && gouraud && !quad) {
    if (s_mod_hooks.texture_packet_bank != nullptr) {
      bank = s_mod_hooks.texture_packet_bank(gp0_cmd_source_addr, gp0_cmd_buf, 9);
    }
    // If the asked-for bank cannot be selected, the triangle is dropped and not drawn with the
    // ordinary texture.
    if (bank != 0 && !(ogl_current() && select_texture_bank(bank))) return;
  }
  gr_set_semi_transparency(semi, semi_transparency);

  // Vertex 1 is the middle one in both halves, matching the order in which gpu_triangle_rejected
  // was asked about them.
  const int tris[2][3] = {{0, 1, 2}, {2, 1, 3}};
  for (int t = 0; t < (quad ? 2 : 1); ++t) {
    if ((t == 0 && rej0) || (t == 1 && rej1)) continue;
    const int a = tris[t][0], b = tris[t][1], d = tris[t][2];
    const int tx[3] = {x[a], x[b], x[d]}, ty[3] = {y[a], y[b], y[d]};
    // The order matters: this clears the perspective state, the texture step sets it, and values
    // from a mod's hook then replace both.
    prepare_precise_triangle(vidx[a], vidx[b], vidx[d], tx, ty);
    if (textured) prepare_texture_triangle(vidx[a], vidx[b], vidx[d]);
    if (bank != 0) {
      float fxy[6], fw[3];
      if (s_mod_hooks.texture_packet_precision != nullptr &&
          s_mod_hooks.texture_packet_precision(gp0_cmd_source_addr, fxy, fw)) {
        int p[6];
        for (int k = 0; k < 3; ++k) {
          // The hook's positions lack the drawing offset. It is added before the conversion to
          // 16.16, so 10.5 with no offset becomes 688128.
          p[2 * k] = static_cast<int>((fxy[2 * k] + draw_offset_x) * 65536.0f);
          p[2 * k + 1] = static_cast<int>((fxy[2 * k + 1] + draw_offset_y) * 65536.0f);
        }
        gr_set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
        gr_set_perspective_triangle(1, fw[0], fw[1], fw[2]);
      }
    }
    if (!textured && !gouraud) {
      gr_draw_flat_triangle(tx[0], ty[0], tx[1], ty[1], tx[2], ty[2], rgb24_to_15(w0));
    } else if (!textured) {
      gr_draw_gouraud_triangle(tx[0], ty[0], c[a] & 0xFFFFFF, tx[1], ty[1], c[b] & 0xFFFFFF, tx[2], ty[2],
                               c[d] & 0xFFFFFF);
    } else if (!gouraud) {
      gr_draw_textured_triangle(tx[0], ty[0], u[a], v[a], tx[1], ty[1], u[b], v[b], tx[2], ty[2],
                                u[d], v[d], clut_x, clut_y, page);
    } else {
      gr_draw_shaded_textured_triangle(tx[0], ty[0], u[a], v[a], c[a], tx[1], ty[1], u[b], v[b],
                                       c[b], tx[2], ty[2], u[d], v[d], c[d], clut_x, clut_y, page,
                                       raw);
    }
  }
  // Back to bank 0, so that the next primitives use the ordinary textures again.
  if (bank != 0) select_texture_bank(0);
}

void cmd_line(uint8_t op) {
  const uint32_t w0 = gp0_cmd_buf[0];
  const bool shaded = op & 0x10;
  int x[2], y[2];
  parse_vertex(gp0_cmd_buf[1], &x[0], &y[0]);
  // In a shaded line word 2 is the second colour, which moves the second vertex to word 3.
  parse_vertex(gp0_cmd_buf[shaded ? 3 : 2], &x[1], &y[1]);
  if (std::abs(x[1] - x[0]) > 1023 || std::abs(y[1] - y[0]) > 511) return;
  int centre = 0, disp_h = 0;
  if (!shaded && (w0 & 0x02FFFFFF) == 0 && x[0] == x[1] && divider_context(&centre, &disp_h) &&
      x[0] + draw_offset_x >= centre - 1 && x[0] + draw_offset_x <= centre &&
      std::min(y[0], y[1]) <= 0 && std::max(y[0], y[1]) >= disp_h - 1) {
    // Both end points belong to a line, so one from 0 to 239 covers 240 rows. That is why 1 is
    // added here and why the test above is content with the height minus 1.
    const int top = std::min(y[0], y[1]);
    draw_divider(x[0] + draw_offset_x, top + draw_offset_y, 1, std::max(y[0], y[1]) - top + 1);
    return;
  }
  s_ws->nw_hud_shift_vertices(x, 2);
  for (int k = 0; k < 2; ++k) {
    x[k] += draw_offset_x;
    y[k] += draw_offset_y;
  }
  if (draw_area_out_bbox(x, y, 2)) return;
  gr_set_semi_transparency((w0 >> 25) & 1, semi_transparency);
  if (shaded)
    gr_draw_shaded_line(x[0], y[0], w0 & 0xFFFFFF, x[1], y[1], gp0_cmd_buf[2] & 0xFFFFFF);
  else
    gr_draw_line(x[0], y[0], x[1], y[1], rgb24_to_15(w0));
}

// Drawing-area test of a rectangle against the widened area.
bool rect_in_area(int x, int y, int w, int h) {
  int l, r;
  widened_area(&l, &r);
  // Right and bottom ends of the rectangle are exclusive, those of the area inclusive. With an
  // area starting at 0, a rectangle at -16 with width 16 is outside; one starting on the last
  // column is inside.
  return x + w > l && x <= r && y + h > static_cast<int>(draw_area_top) &&
         y <= static_cast<int>(draw_area_bottom);
}

void cmd_rect(uint8_t op) {
  const uint32_t w0 = gp0_cmd_buf[0];
  const bool textured = op & 0x04;
  const int semi = (w0 >> 25) & 1, raw = (w0 >> 24) & 1;
  const uint16_t colour = rgb24_to_15(w0);
  int x, y;
  parse_vertex(gp0_cmd_buf[1], &x, &y);
  int u = 0, v = 0, clut_x = 0, clut_y = 0;
  if (textured) {
    const uint32_t t = gp0_cmd_buf[2];
    u = t & 0xFF;
    v = (t >> 8) & 0xFF;
    clut_x = static_cast<int>((t >> 12) & 0x3F0);
    clut_y = static_cast<int>((t >> 22) & 0x1FF);
  }
  // Rectangle packets carry no texture page, so it comes from the registers last set by GP0(E1h)
  // or a textured polygon.
  const int page = draw_mode_page();
  const int size_code = (op >> 3) & 3;  // 0 variable, 1 1x1, 2 8x8, 3 16x16
  if (size_code == 0 && !textured) {
    const uint32_t sw = gp0_cmd_buf[2];
    // Flat rectangles clamp an oversized field, whereas textured ones further down keep only its
    // low bits: 1024 becomes 1023 here but 0 there.
    int w = std::min<int>(sw & 0xFFFF, 1023), h = std::min<int>(sw >> 16, 511);
    int centre = 0, disp_h = 0;
    if ((w0 & 0x02FFFFFF) == 0 && (sw & 0xFFFF) != 0 && divider_context(&centre, &disp_h) &&
        x + draw_offset_x >= centre - 1 && x + w + draw_offset_x <= centre + 1 && y <= 0 &&
        y + h >= disp_h) {
      draw_divider(x + draw_offset_x, y + draw_offset_y, w, h);
      return;
    }
    s_ws->expand_fullscreen_rect(&x, &y, &w, &h);
    if (ws_xnum != ws_xden && !s_ws->present_native_43() && w > 0) {
      int a = 0, period = 0, tile = 0;
      if (s_ws->screen_tag(&a, &period, &tile) && ws_xden != 0) {
        const int d = x - a;
        x = a + (d * ws_xnum + (d < 0 ? -ws_xden / 2 : ws_xden / 2)) / ws_xden;
        // A squashed rectangle keeps at least one pixel, so thin lines do not vanish.
        w = std::max(1, (ws_xden / 2 + w * ws_xnum) / ws_xden);
      } else {
        s_ws->auto_ui_transform_rect(&x, &y, &w, &h);
      }
    }
    const int shift = s_ws->nw_hud_shift(x, w);
    if (w < 1 || h < 1) return;
    const int xo = x + shift + draw_offset_x, yo = y + draw_offset_y;
    if (!rect_in_area(xo, yo, w, h)) return;
    gr_set_semi_transparency(semi, semi_transparency);
    gr_draw_flat_rect(xo, yo, w, h, colour);
    return;
  }
  if (size_code == 0) {
    const uint32_t sw = gp0_cmd_buf[3];
    int w = static_cast<int>(sw & 1023);
    const int h = static_cast<int>((sw >> 16) & 511);
    const int words = gp0_command_word_count(op);
    // Reveal clear: a tagged packet clears the wide margins of its rows.
    if (ws_mode == 2 && h > 0 && source_in_ram()) {
      int entry = 0;
      // Tags are stored by packet key, so mirrors of a packet are found too.
      if (s_ws->hud_anchor_lookup_result(ws_reveal_clear_tags, psx_gpu_packet_key(gp0_cmd_source_addr), words,
                                         frame32(), &entry) == 1)
        reveal_clear(y + draw_offset_y, h);
    }
    // Tiled background of a screen tag with a repeat period.
    int anchor = 0, period = 0, tile_width = 0;
    if (w != 0 && h != 0 && s_ws->screen_tag(&anchor, &period, &tile_width) && period > 0) {
      TexRect r{x, y, w, h, u, v, clut_x, clut_y, page};
      if (draw_tiled_background(&r, anchor, period, tile_width, w0)) return;
      // Without drawn tiles, the rectangle goes on with the position, width and texel start that
      // the tile function may have adjusted.
      x = r.x;
      w = r.w;
      u = r.u;
    }
    // The squashed box is kept apart from the original, because w and h still give the texel range
    // in the scaled call.
    int nx = x, ny = y, nw = w, nh = h;
    if (ws_xnum != ws_xden && !s_ws->present_native_43() && w >= 1 && ws_xden != 0) {
      int a = 0;
      if (s_ws->tagged_anchor(&a)) {
        const int d = x - a;
        nx = a + (d * ws_xnum + (d < 0 ? -ws_xden / 2 : ws_xden / 2)) / ws_xden;
        nw = std::max(1, (w * ws_xnum + ws_xden / 2) / ws_xden);
      } else if (!s_ws->auto_ui_transform_rect(&nx, &ny, &nw, &nh) && ws_hud_sprt) {
        int dw, dh;
        front_display_size(&dw, &dh);
        const int base = static_cast<int>(draw_area_left);
        // This is six times the distance from the picture's left edge to the sprite's centre,
        // which finds its third without fractions. With a display 320 wide, x 280 and width 16
        // give 1728, above 1280, so the anchor is the right edge. At a ratio of 3 to 4 the sprite
        // lands at 290 with width 12.
        const int third = 6 * x + 3 * w - 6 * base;
        const int anchor = third < 2 * dw ? base : (third <= 4 * dw ? base + dw / 2 : base + dw);
        const int d = x - anchor;
        nx = anchor + (d * ws_xnum + (d < 0 ? -ws_xden / 2 : ws_xden / 2)) / ws_xden;
        nw = std::max(1, (w * ws_xnum + ws_xden / 2) / ws_xden);
      }
    }
    const int shift = s_ws->nw_hud_shift(nx, nw);
    if (nh < 1 || nw < 1) return;
    const int xo = nx + shift + draw_offset_x, yo = ny + draw_offset_y;
    if (!rect_in_area(xo, yo, nw, nh)) return;
    gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, raw);
    gr_set_semi_transparency(semi, semi_transparency);
    if (nw == w && nh == h)
      draw_command_rect(xo, yo, w, h, u, v, clut_x, clut_y, page);
    else
      draw_command_rect_scaled(xo, yo, nw, nh, u, v, u + w, v + h, clut_x, clut_y, page);
    // The repeats come after the rectangle itself, since they rely on the colour and
    // semi-transparency set just above.
    margin_repeats(xo, yo, nw, nh, TexRect{x, y, w, h, u, v, clut_x, clut_y, page}, words);
    return;
  }
  // Fixed sizes.
  const int size = size_code == 1 ? 1 : (size_code == 2 ? 8 : 16);
  int h = size;
  int w = size;
  // Host-built background packets are already placed for the wide picture, so they skip the sprite
  // transform and the HUD shift.
  const bool host_packet = size == 16 && textured && s_ws->bg2d_host_packet() != 0;
  if (!host_packet) {
    const int nw = s_ws->sprt_fixed_transform(&x, &y, size, &h);
    if (size != 1) {
      // A negative width drops the sprite, 0 keeps its own width and a positive one replaces it.
      // Dots ignore the result.
      if (nw < 0) return;
      if (nw != 0) w = nw;
    }
    x += s_ws->nw_hud_shift(x, size);
  }
  const int xo = x + draw_offset_x, yo = y + draw_offset_y;
  if (size == 1 && !textured) {
    // The dot takes its own semi-transparency bit, as every other primitive
    // does: an opaque dot after a semi-transparent primitive is opaque.
    if (!rect_in_area(xo, yo, 1, 1)) return;
    gr_set_semi_transparency(semi, semi_transparency);
    gr_draw_flat_rect(xo, yo, 1, 1, colour);
    return;
  }
  if (size == 1) {
    gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, raw);
    gr_set_semi_transparency(semi, semi_transparency);
    gr_draw_textured_rect(xo, yo, 1, 1, u, v, clut_x, clut_y, page);
    return;
  }
  if (size == 16 && !textured) {
    gr_set_semi_transparency(semi, semi_transparency);
    gr_draw_flat_rect(xo, yo, w, h, colour);
    return;
  }
  if (h < 1) return;
  if (!rect_in_area(xo, yo, w, h)) return;
  if (!textured) {
    gr_set_semi_transparency(semi, semi_transparency);
    gr_draw_flat_rect(xo, yo, w, h, colour);
    return;
  }
  gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, raw);
  gr_set_semi_transparency(semi, semi_transparency);
  if (host_packet) {
    // Host-built background packets carry a tag word at packet + 28: "N4BG"
    // (or "N4BG" + 1 with a texture bank in the upper half of packet + 16),
    // bit 31 asking for a mirrored sprite.
    constexpr uint32_t kN4bg = 0x4E344247u;
    // The source address is that of the first command word, which lies one word into the packet.
    const uint32_t packet = gp0_cmd_source_addr - 4;
    const uint32_t tag = psx_read_word(packet + 28);
    int bank = 0;
    if ((tag & 0x7FFFFFFFu) == kN4bg + 1) bank = static_cast<int>(psx_read_word(packet + 16) >> 16);
    if (bank != 0 && !(ogl_current() && select_texture_bank_live_clut(bank))) return;
    const bool tagged = (tag & 0x7FFFFFFFu) == kN4bg || (tag & 0x7FFFFFFFu) == kN4bg + 1;
    // Here the mirror starts at the last texel of the sprite: pixel 0 shows u + 15 and pixel 15
    // shows u. This differs from the flip bit of GP0(E1h), which starts at u + 1.
    if (tagged && (tag & 0x80000000u))
      gr_draw_textured_rect_scaled(xo, yo, 16, 16, u + 15, v, u - 1, v + 16, clut_x, clut_y, page);
    else
      draw_command_rect(xo, yo, 16, 16, u, v, clut_x, clut_y, page);
    if (bank != 0) select_texture_bank(0);
    return;
  }
  if (w == size)
    draw_command_rect(xo, yo, w, h, u, v, clut_x, clut_y, page);
  else
    draw_command_rect_scaled(xo, yo, w, h, u, v, u + size, v + size, clut_x, clut_y, page);
}

// ---- command front ----

// (The front's widescreen notes, front_wide_view and front_scene_notes, are in
// gpu_ws_front.cpp.)

// The UI prepass item of a packet is drawn once per split-screen half.
bool prepass_item_shared(uint32_t key) {
  // The count is limited to the size of the table before it is used as a loop bound. The first
  // entry with the key decides, and an unknown key means not shared.
  const int n = std::clamp<int>(ws_ui_prepass_count, 0, static_cast<int>(WS_UI_PREPASS_MAX));
  for (int i = 0; i < n; ++i)
    if (ws_ui_prepass[i].key == key) return ws_ui_prepass[i].shared != 0;
  return false;
}

// Dispatch of a drawing command; shared split-screen UI is drawn twice.
void front_dispatch_drawing(uint8_t op) {
  const uint32_t w0 = gp0_cmd_buf[0];
  const bool rect = op >= 0x60 && op <= 0x7F;
  const bool quad = op >= 0x28 && op <= 0x3F && (w0 & 0x08000000u) != 0;
  // Both halves must have been seen within the last eight ticks of their ages; the value 255 for
  // an unseen half fails this by itself.
  if (ws_local_viewport_cfg != 0 && ws_mode != 2 && split_recent_left_age <= 8 && split_recent_right_age <= 8 &&
      (rect || quad)) {
    // With a state address configured, doubling is allowed only while that word of RAM holds one
    // of the listed values. In any other state the primitive is drawn once.
    if (ws_local_viewport_state_addr != 0) {
      const uint32_t state = ram_word(ws_local_viewport_state_addr);
      const int n = std::clamp(ws_local_viewport_state_value_count, 0, static_cast<int>(WS_LOCAL_VIEWPORT_STATE_VALUES));
      bool listed = false;
      for (int i = 0; i < n; ++i) listed = listed || ws_local_viewport_state_values[i] == state;
      if (!listed) {
        gp0_dispatch_command(op);
        return;
      }
    }
    if (gp0_cmd_source_addr != 0xFFFFFFFFu && !s_ws->prim_is_tagged() && s_ws->auto_ui_item() &&
        prepass_item_shared(psx_gpu_packet_key(gp0_cmd_source_addr))) {
      // The handlers only read the command buffer, so the same command can run twice, with this
      // variable telling the copies apart. It must return to -1, which stands for no copy.
      ws_shared_ui_copy = 0;
      gp0_dispatch_command(op);
      ws_shared_ui_copy = 1;
      gp0_dispatch_command(op);
      ws_shared_ui_copy = -1;
      return;
    }
  }
  gp0_dispatch_command(op);
}

}  // namespace

void gp0_execute_command(void) {
  const uint32_t w0 = gp0_cmd_buf[0];
  const uint8_t op = static_cast<uint8_t>(w0 >> 24);
  ++gp0_opcode_count[op];
  // Pillarbox background note (OpenGL background-snapshot mode only).
  if (s_pillarbox_mode < 0) s_pillarbox_mode = ogl_current() && pillarbox_bg_mode() ? 1 : 0;
  if (s_pillarbox_mode == 1 && op >= 0x20 && op <= 0x7F) {
    int dw, dh;
    front_display_size(&dw, &dh);
    // A new drawing area starts a new count, as strips from different areas do not form one
    // background.
    if (s_bg_note_top != draw_area_top || s_bg_note_left != draw_area_left) {
      s_bg_note_top = draw_area_top;
      s_bg_note_left = draw_area_left;
      s_bg_note_width = 0;
      s_bg_note_other = 0;
    }
    if (op >= 0x64 && op <= 0x67) {
      int x, y;
      parse_vertex(gp0_cmd_buf[1], &x, &y);
      x += draw_offset_x;
      y += draw_offset_y;
      const int w = static_cast<int>(gp0_cmd_buf[3] & 1023), h = static_cast<int>((gp0_cmd_buf[3] >> 16) & 511);
      const int top = static_cast<int>(draw_area_top), left = static_cast<int>(draw_area_left);
      // A strip counts only if it reaches within eight lines of the picture's bottom and stays
      // inside its width, give or take eight pixels.
      if (y >= top && y + h >= top + dh - 8 && x >= left && x + w <= left + dw + 8) {
        s_bg_note_width = s_bg_note_other ? w : s_bg_note_width + w;
        s_bg_note_other = 0;
      }
    } else {
      // The first other primitive after a nearly complete background takes the snapshot, before it
      // is drawn itself. Strips 256 and 64 wide reach 320 and pass the limit of 312. Marking the
      // run as ended keeps this from happening again until new strips arrive.
      if (!s_bg_note_other && s_bg_note_width >= dw - 8 && gr_current_table()->bg_snapshot != nullptr)
        gr_current_table()->bg_snapshot(static_cast<int>(draw_area_left), static_cast<int>(draw_area_top), dw, dh);
      s_bg_note_width = 0;
      s_bg_note_other = 1;
    }
  }
  // 3D phase of the frame.
  if (s_bg_phase_frame != frame_count()) {
    s_bg_phase_frame = frame_count();
    s_bg_phase_over = 0;
  }
  if (op >= 0x30 && op <= 0x3F) {
    s_bg_phase_over = 1;
    ws_last_3d_stamp = static_cast<uint32_t>(frame_count());
  }
  const bool drawing = w0 >= 0x20000000u && w0 < 0x80000000u;
  // widened_area reads this shift, so one left from the previous command would widen the area
  // wrongly.
  s_cmd_view_shift = 0;
  if (g_bg2d_host_size != 0 || ws_view_camera_addr != 0) front_wide_view(drawing);
  if (!drawing) {
    if (op <= 0x01)
      ++gp0_nop_count;
    else if (op == 0x02)
      ++gp0_fill_count;
    else if (op >= 0x80 && op <= 0xDF)
      ++gp0_copy_count;
    else if (op >= 0xE1 && op <= 0xE6)
      ++gp0_env_count;
    gp0_dispatch_command(op);
    return;
  }
  front_scene_notes(op);
  ++gp0_draw_count;
  // The begin and end calls enclose the whole dispatch, so both copies of a shared item belong to
  // one command.
  ws_auto_ui_command_begin();
  front_dispatch_drawing(op);
  ws_auto_ui_command_end();
}

void gp0_dispatch_command(uint8_t op) {
  const uint32_t w0 = gp0_cmd_buf[0];
  // The word count accepts this opcode as a single word, so it is stopped here and not in the
  // port.
  if (op == 0x1F) halt_with("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op, w0);
  if (op == 0x02) {
    cmd_fill();
  } else if (op >= 0x20 && op <= 0x3F) {
    cmd_polygon(op);
  } else if ((op >= 0x40 && op <= 0x47) || (op >= 0x50 && op <= 0x57)) {
    // Poly-line opcodes are missing from these ranges because the port draws them itself, word by
    // word.
    cmd_line(op);
  } else if (op >= 0x60 && op <= 0x7F) {
    cmd_rect(op);
  } else if (op >= 0x80 && op <= 0x9F) {
    cmd_copy();
  } else if (op >= 0xA0 && op <= 0xBF) {
    cmd_cpu_to_vram();
  } else if (op >= 0xC0 && op <= 0xDF) {
    cmd_vram_to_cpu();
  } else if (op >= 0xE1 && op <= 0xE6) {
    cmd_environment(op, w0);
  }
  // 00h-01h, 03h-1Eh, E0h, E7h-EFh and FFh do nothing.
}

// ---- counters and captures ----

void gpu_arm_shaded_quad_capture(void) {
  s_sq_armed = 1;
  s_sq_count = 0;
}

uint32_t gpu_get_shaded_quad_capture(GpuShadedQuadRecord** out) {
  // Reading ends the capture. The pointer leads to static storage, whose contents stay until a new
  // capture overwrites them.
  s_sq_armed = 0;
  if (out) *out = s_sq_records;
  return s_sq_count;
}

// Precise-vertex tracking runs while perspective texturing, geometry
// correction or the precise widescreen NCLIP needs it; otherwise as the
// native-wide projection correction asks.
int gpu_pgxp_rederive_enable(void) {
  if (s_texture_correction_enabled || gte_geometry_correction_enabled() || ws_precise_nclip_cfg)
    pgxp_set_enabled(1);
  else
    pgxp_set_enabled(s_native_wide_projection_correction);
  return pgxp_active();
}

void gpu_texture_correction_set(int on) {
  s_texture_correction_enabled = on != 0;
  // The shared tracking is decided anew, since turning texture correction off must not stop it
  // while another feature still needs it.
  if (s_texture_correction_enabled || gte_geometry_correction_enabled() || ws_precise_nclip_cfg)
    pgxp_set_enabled(1);
  else
    pgxp_set_enabled(s_native_wide_projection_correction);
}

int gpu_texture_correction_enabled(void) { return s_texture_correction_enabled; }
uint32_t gpu_texture_correction_hits(void) { return static_cast<uint32_t>(sw_perspective_triangle_count()); }

void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* off,
                                  uint64_t* no_source, uint64_t* no_depth) {
  if (attempts) *attempts = s_tc_attempts;
  if (armed) *armed = s_tc_armed;
  if (off) *off = s_tc_off;
  if (no_source) *no_source = s_tc_no_source;
  if (no_depth) *no_depth = s_tc_no_depth;
}

int psx_mod_texture_banks_supported(void) {
  const GpuBackend* const table = gr_current_table();
  return ogl_current() && table->texture_banks_supported != nullptr && table->texture_banks_supported() ? 1 : 0;
}

// ---- GP0 port ----

void gpu_set_gp0_source(uint32_t guest_addr) { gp0_next_source_addr = guest_addr; }

void gpu_write_gp0(uint32_t word) {
  // The previous phase is put back at the end, so a write made during another phase does not
  // change what that phase reports.
  const int saved_phase = g_exec_phase;
  g_exec_phase = 4;
  ++gp0_write_count;
  switch (gp0_state) {
    case GP0_IDLE: {
      const uint32_t op = word >> 24;
      const int count = gp0_command_word_count(op);
      if (count == 0) halt_with("GPU GP0 unknown command 0x%02X (word 0x%08X)", op, word);
      if (count < 0) {
        polyline_semi_trans = (word >> 25) & 1;
        polyline_color = polyline_prev_c = rgb24_to_15(word);
        polyline_color24 = polyline_prev_c24 = word & 0xFFFFFF;
        polyline_has_prev = 0;
        // Poly-lines bypass the command front and handlers, so their transparency is set once here
        // for all segments. The buffer and its source address are not touched.
        gr_set_semi_transparency(polyline_semi_trans, semi_transparency);
        gp0_state = (word & (1u << 28)) ? GP0_POLYLINE_SHADED : GP0_POLYLINE;
        ++gp0_draw_count;
        ++gp0_opcode_count[op];
        break;
      }
      gp0_cmd_buf[0] = word;
      // The address is taken over with the first word only, so gpu_set_gp0_source has to be called
      // before that word is written.
      gp0_cmd_source_addr = gp0_next_source_addr;
      gp0_words_collected = 1;
      gp0_words_needed = count;
      if (count == 1)
        gp0_execute_command();
      else
        gp0_state = GP0_COLLECT;
      break;
    }
    case GP0_COLLECT:
      if (gp0_words_collected >= 16 || gp0_words_collected < 0) {
        // Never reached by the port itself; guards a corrupted count.
        gp0_state = GP0_IDLE;
        break;
      }
      gp0_cmd_buf[gp0_words_collected++] = word;
      if (gp0_words_collected >= gp0_words_needed) {
        // Idle must come before the call: a CPU-to-VRAM command sets its own state while it runs,
        // and resetting afterwards would make its pixels be read as commands.
        gp0_state = GP0_IDLE;
        gp0_execute_command();
      }
      break;
    case GP0_CPU_TO_VRAM:
      cpu_to_vram_word(word);
      break;
    case GP0_POLYLINE:
      polyline_flat_word(word);
      break;
    case GP0_POLYLINE_SHADED:
      polyline_shaded_word(word);
      break;
    default:
      gp0_state = GP0_IDLE;
      break;
  }
  g_exec_phase = saved_phase;
}

uint32_t gpu_read_gpuread(void) {
  // Outside a transfer the last word is returned again.
  if (!vram_read_active) return gpuread_latch;
  uint32_t value = 0;
  // Two pixels are read, the first into the low half. If the rectangle ends after one, the high
  // half stays 0, as in the second word of a 3 by 1 transfer.
  for (int half = 0; half < 2 && vram_read_active; ++half) {
    const uint16_t p = gr_vram_read((vram_read_x + vram_read_col) & 1023,
                                    (vram_read_y + vram_read_row) & 511);
    value |= static_cast<uint32_t>(p) << (16 * half);
    if (++vram_read_col >= vram_read_w) {
      vram_read_col = 0;
      if (++vram_read_row >= vram_read_h) vram_read_active = 0;
    }
  }
  c0_note_word(value, vram_read_active == 0);
  gpuread_latch = value;
  return value;
}

// ---- counters ----

uint64_t gpu_get_gp0_count(void) { return gp0_write_count; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env,
                       uint64_t* copy) {
  if (nop) *nop = gp0_nop_count;
  if (fill) *fill = gp0_fill_count;
  if (draw) *draw = gp0_draw_count;
  if (env) *env = gp0_env_count;
  if (copy) *copy = gp0_copy_count;
}

uint32_t gpu_get_opcode_count(uint32_t opcode) { return opcode < 256 ? gp0_opcode_count[opcode] : 0; }

void gpu_get_draw_area(GpuDrawArea* out) {
  if (out == nullptr) return;
  *out = GpuDrawArea{static_cast<int32_t>(draw_area_left), static_cast<int32_t>(draw_area_top),
                     static_cast<int32_t>(draw_area_right), static_cast<int32_t>(draw_area_bottom),
                     draw_offset_x, draw_offset_y};
}

uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
  // Positions outside VRAM give 0 and do not wrap, unlike those of the transfers.
  return x < 1024 && y < 512 ? gr_vram_read(static_cast<int>(x), static_cast<int>(y)) : 0;
}
