// The emulated GPU: the GP0 command port, the GP1 control port, GPUSTAT,
// GPUREAD, the 1 MiB VRAM and the description of the displayed picture.
//
// The GPU keeps its register state in module-level variables; every drawing
// call goes through the gr_ wrappers of gpu/gpu_render.h.
#pragma once

#include <cstdint>

// The displayed picture, recomputed from the registers on every call.
struct GpuDisplayInfo {
  int32_t display_x;        // VRAM x of the displayed picture
  int32_t display_y;        // VRAM y of the displayed picture
  int32_t width;            // displayed width, at most 640
  int32_t height;           // visible height in lines
  int32_t full_height;      // whole picture (24-bit) or height (15-bit)
  int32_t top_skip;         // 24-bit: lines above the visible part
  int32_t top_pad;          // 24-bit: blank lines above the picture
  int32_t screen_offset_y;  // vertical centre offset against the standard window
  int32_t depth24;          // 1 when the display is 24-bit
  int32_t disabled;         // 1 when the display is switched off
};
static_assert(sizeof(GpuDisplayInfo) == 40);

// Drawing area and offset as six 32-bit integers.
struct GpuDrawArea {
  int32_t left, top, right, bottom;
  int32_t offset_x, offset_y;
};

// Split-screen trace of the current frame (written by the widescreen layer
// when a drawing area is set, aged by the VBlank tick).
struct GpuSplitTrace {
  uint8_t left;
  uint8_t right;
  uint16_t disp_w;
  uint16_t disp_h;
};

extern "C" {
extern GpuSplitTrace split_trace_this;
extern uint8_t split_recent_left_age;   // 255 = not seen
extern uint8_t split_recent_right_age;  // 255 = not seen
}

// One captured gouraud quad: final vertices and 24-bit colours.
struct GpuShadedQuadRecord {
  int32_t x[4];
  int32_t y[4];
  uint32_t color[4];
};
static_assert(sizeof(GpuShadedQuadRecord) == 48);

// The whole interface has C linkage: the bus, DMA and loaded libraries call it.
extern "C" {

// Start-up and reset.
void gpu_init(void);
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int power_on);

// Ports.
void gpu_write_gp0(uint32_t word);
void gpu_set_gp0_source(uint32_t guest_addr);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);

// Word count of a GP0 opcode including the first word: -1 poly-line, 0 unknown.
int gpu_gp0_command_word_count(uint32_t opcode);
int gp0_command_word_count(uint32_t opcode);

void gpu_get_display_info(GpuDisplayInfo* out);
uint16_t* gpu_get_vram(void);

// Command front and dispatcher (the port calls them with a complete command).
void gp0_execute_command(void);
void gp0_dispatch_command(uint8_t opcode);
// The vertex rule without the drawing offset.
void parse_vertex(uint32_t word, int* x, int* y);

// Triangle (vertex i, vertex 1, vertex j) outside the coordinate limits: 1.
int gpu_triangle_rejected(const int* x, const int* y, int i, int j);
// 1 when the bounding box of n vertices lies wholly outside the widened area.
int draw_area_out_bbox(const int* x, const int* y, int n);
// Precise-vertex and texture-correction setup of one triangle, given the
// command-buffer indices of its vertex words and its final positions.
void prepare_precise_triangle(uint32_t i0, uint32_t i1, uint32_t i2, const int x[3], const int y[3]);
void prepare_texture_triangle(uint32_t i0, uint32_t i1, uint32_t i2);
// Native-wide projection correction switch and its corrected-vertex count.
extern int s_native_wide_projection_correction;
extern uint64_t s_native_wide_projection_vertices;

// Shaded-quad capture.
void gpu_arm_shaded_quad_capture(void);
uint32_t gpu_get_shaded_quad_capture(GpuShadedQuadRecord** out);
// Texture correction.
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled(void);
uint32_t gpu_texture_correction_hits(void);
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* off,
                                  uint64_t* no_source, uint64_t* no_depth);
int psx_mod_texture_banks_supported(void);

// VBlank and presentation hooks.
void gpu_vblank_tick(void);
void gpu_set_vblank_callback(void (*cb)(void));
void gpu_vblank_flush_present(void);
void gpu_vblank_arm_deferred_present(void);
uint8_t gpu_vblank_present_pending(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_release_present_flush_guard(void);
// Drawing-offset y range of the last frame that set an offset.
void gpu_get_draw_offset_range(int32_t* min_last, int32_t* max_last, int32_t* count_last);
int gpu_display_is_depth24(void);
uint32_t gpu_depth24_rgb_limit(uint32_t x, uint32_t n);
void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t row, uint32_t* out, uint32_t count);
void gpu_depth24_upload_span_reset(void);
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
// Screen kind 0 raw, 1 crt, 2 composite, 3 trinitron (PSX_SCREEN overrides).
int gpu_set_screen_kind(uint32_t kind);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g,
                           uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y);
void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2);
void gpu_bgfill_vblank(void);

// Histories of CPU-to-VRAM (A0) and VRAM-to-CPU (C0) transfers.
int gpu_get_a0_count(void);
int gpu_get_a0_history(int i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* word0,
                       uint32_t* word1, uint32_t* count);
int gpu_get_a0_extra(int i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t stack[10]);
int gpu_get_a0_src(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
uint64_t gpu_get_c0_total(void);
int gpu_get_c0_count(void);
int gpu_get_c0_history(int i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* func,
                       uint32_t* sp, uint32_t* s1, uint32_t* word0, uint32_t* word1, uint32_t* words);
uint32_t gpu_get_c0_frame(int i);
// The GP0 word ring is not kept: these answer as an empty ring.
void gpu_gp0_ring_set_frozen(int frozen);
uint32_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
uint32_t gpu_gp0_ring_max_words(void);
int gpu_gp0_ring_dump_frame(uint32_t frame, uint32_t* out, int capacity);
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest);

// Snapshot of the register state (288 bytes, little-endian) and the
// render-pass checkpoint.
unsigned gpu_snapshot_bytes(void);
void gpu_snapshot_write(uint8_t* out);
// 1 on success; 0 for any size but 288 or a record whose port state is out of range.
int gpu_snapshot_read(const uint8_t* in, unsigned size);
unsigned gpu_cosim_snapshot_bytes(void);
int gpu_cosim_snapshot_write(uint8_t* out);
void gpu_cosim_dump(char* buf, unsigned size);
int gpu_pass_checkpoint_save(void);
void gpu_pass_checkpoint_restore(void);
uint64_t gpu_pass_state_hash(void);
uint16_t* gpu_get_vram_ptr(void);
unsigned gpu_get_vram_bytes(void);

// Counters.
uint64_t gpu_get_gp0_count(void);
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env,
                       uint64_t* copy);
uint32_t gpu_get_opcode_count(uint32_t opcode);
void gpu_get_draw_area(GpuDrawArea* out);
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
// VBlank pulses made by the GPUSTAT poll hack.
extern uint64_t g_pollhack_vblank_count;
// Smallest and largest Y drawing offset and the count of drawing-offset
// commands of the last frame that had any (kept across frames without).
extern int32_t g_doff_min_last, g_doff_max_last, g_doff_cnt_last;

}  // extern "C"
