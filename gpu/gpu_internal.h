// State the pieces of the GPU emulation share (gpu.cpp, gpu_draw.cpp,
// gpu_ws_front.cpp, gpu_history.cpp, gpu_snapshot.cpp): VRAM, the register
// state in snapshot order, the state kept outside the snapshot, the
// widescreen table and the mod hooks in use, the command front's shared
// helpers and the scene-tracking entry points. Everything is hidden inside
// the runtime, so the GP0 path reads it as directly as the file-static state
// it was; only these units include this header.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/memory.h"
#include "core/psx_env.h"
#include "gpu/gpu_mod_hooks.h"
#include "gpu/gpu_ws.h"
#include "support/bytes.h"
#include "support/frame_count.h"

namespace gpu_internal __attribute__((visibility("hidden"))) {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;

enum Gp0State { GP0_IDLE = 0, GP0_COLLECT = 1, GP0_CPU_TO_VRAM = 2, GP0_POLYLINE = 3, GP0_POLYLINE_SHADED = 4 };

// The widescreen layer's table (gpu_ws_set_ops).
extern const GpuWsOps* s_ws;
// The mod runtime's hooks (gpu_set_mod_hooks); null slots draw as without mods.
extern GpuModHooks s_mod_hooks;

extern uint16_t vram[kVramW * kVramH];

// ---- register state (snapshot order) ----
extern int32_t dither_enabled;
extern int32_t draw_to_display;
extern int32_t texture_disable;
// GP0(E1h) bits 12 and 13: textured rectangles read their texels right to
// left / bottom to top. Outside the snapshot record, whose size is fixed.
extern int32_t texrect_flip_x, texrect_flip_y;
// GP1(09h) bit 0: the texture page's second Y bit (GP0(E1h) bit 11 and bit
// 11 of a textured polygon's page attribute, GPUSTAT bit 15) reaches the
// GPU only while it is set; with it clear (after a reset) such a write
// stores 0.
// Outside the snapshot record too: a restore clears it.
extern int32_t vram_y_bit_enabled;
extern uint32_t texture_window_value;
extern int32_t set_mask_bit;
extern int32_t check_mask_bit;
extern int32_t interlace_field;
extern int32_t reverse_flag;
extern int32_t hres1, hres2, vres;
extern int32_t video_mode;
extern int32_t display_depth;
extern int32_t vertical_interlace;
extern int32_t display_disabled;
extern int32_t irq1_flag;
extern int32_t dma_direction;
extern int32_t lcf;
extern uint32_t h_display_x1, h_display_x2;
extern uint32_t v_display_y1, v_display_y2;
extern uint32_t gpuread_latch;
extern int32_t gp0_state;
extern int32_t gp0_words_collected;
extern uint32_t gp0_next_source_addr;
extern uint16_t polyline_color;
extern int32_t polyline_prev_x, polyline_prev_y;
extern uint16_t polyline_prev_c;
// The same two colours as 24-bit 0xBBGGRR, which shaded poly-lines are
// interpolated from. Outside the snapshot record, which keeps the 15-bit
// ones: a restore takes each 5-bit channel c as c << 3.
extern uint32_t polyline_color24, polyline_prev_c24;
inline uint32_t rgb15_to_24(uint16_t c) {
  return (c & 31u) << 3 | ((c >> 5) & 31u) << 11 | ((c >> 10) & 31u) << 19;
}
extern int32_t polyline_semi_trans;
extern int32_t polyline_has_prev;
extern uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h;
extern uint16_t vram_write_col, vram_write_row;
extern uint32_t vram_write_remaining;
extern int32_t vram_read_active;
extern uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h;
extern uint16_t vram_read_col, vram_read_row;
extern uint32_t s_d24_upload_x1;
extern int32_t s_d24_present_hold;
extern uint32_t s_d24_prev_disp_h;

// ---- outside the snapshot ----
extern int32_t s_power_on_video_mode;
extern uint32_t gpustat_poll_count;
extern PsxEnvSwitch s_pollhack_vblank;
extern int32_t g_doff_min_this;
extern int32_t g_doff_max_this;
extern int32_t g_doff_cnt_this;
extern uint16_t s_split_recent_w, s_split_recent_h;

// Halts the machine with a message naming a command it does not know
// (gpu_draw.cpp: the GP0 port; gpu.cpp: GP1).
[[noreturn]] void halt_with(const char* fmt, uint32_t op, uint32_t word);

// The command front (gpu_draw.cpp): the x shift of the current command's
// wide view (widened drawing area), the display width and height as the
// front uses them, and the renderer's background snapshot mode (the VBlank's
// background fill asks it too).
extern int s_cmd_view_shift;
void front_display_size(int* w, int* h);
int pillarbox_bg_mode();

inline bool native_wide_active() { return ws_mode == 2 && s_ws->present_native_43() == 0; }

inline uint32_t frame32() { return static_cast<uint32_t>(frame_count()); }

inline bool is_display_base(int x) {
  const int n = std::clamp(ws_fb_n, 0, 4);
  for (int i = 0; i < n; ++i)
    if (ws_fb_base[i] == x) return true;
  return false;
}

// Widescreen notes of the command front (gpu_ws_front.cpp): the wide view of
// a command (with its wide-margin clears), and the census, overhang and
// backdrop-extent notes of one drawing command.
void front_wide_view(bool drawing);
void front_scene_notes(uint8_t op);

// Widescreen scene tracking beside the GPU (gpu_ws_front.cpp): the reset of
// every scene decision, and the presentation state a render-pass checkpoint
// saves and restores.
void ws_scene_tracking_reset(bool gpu_reset);
void pass_presentation_save();
void pass_presentation_restore_scene();
void pass_presentation_restore();

// Histories (gpu_history.cpp): the upload and download records, opened per
// command; the per-word notes are here so that the word paths inline them.
struct A0Record {
  uint8_t bytes[100];
};
extern A0Record s_a0[128];
extern int a0_history_count;
extern int a0_capture_slot;

struct C0Record {
  uint16_t x, y, w, h;
  uint32_t func, sp, s1;
  uint32_t words[4];
  uint32_t count;
  uint32_t frame;
};
extern C0Record s_c0[256];
extern uint64_t c0_history_count_fwd;
extern int c0_capture_slot_fwd;

void a0_open(int x, int y, int w, int h);
void c0_open(int x, int y, int w, int h);

// Guest word at addr while it lies inside main RAM, else 0.
inline uint32_t ram_word(uint32_t addr) {
  const uint32_t phys = addr & 0x1FFFFFFF;
  if (g_psx_ram_size == 0 || phys + 4 > g_psx_ram_size) return 0;
  return psx_read_word(addr);
}

inline void a0_note_word(uint32_t word) {
  if (a0_capture_slot < 0) return;
  uint8_t* r = s_a0[a0_capture_slot].bytes;
  const uint32_t n = psx_get_le32(r + 24);
  if (n < 4) psx_put_le32(r + 8 + 4 * n, word);
  psx_put_le32(r + 24, n + 1);
}

inline void c0_note_word(uint32_t word, bool last) {
  if (c0_capture_slot_fwd < 0) return;
  C0Record& r = s_c0[c0_capture_slot_fwd];
  if (r.count < 4) r.words[r.count] = word;
  ++r.count;
  if (last) c0_capture_slot_fwd = -1;
}

}  // namespace gpu_internal
