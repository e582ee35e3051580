// The renderer backend table and the gr_ wrappers.
//
// All drawing and every access of a renderer to VRAM goes through one table of
// operations. Exactly one table is current; the GPU and the host call only the
// gr_ wrappers, which call the current table and add the work that happens
// whatever the renderer is: HD-texture observation and invalidation, debug
// overlay draw notes, the CPU-to-VRAM upload bracket and the tests of the
// optional slots.
//
// Coordinates are VRAM pixels after the drawing offset and may lie outside
// VRAM. 15-bit colours are VRAM colours, 24-bit colours are 0xBBGGRR.
#pragma once

#include <cstddef>
#include <cstdint>

struct GteFgSource;

struct GpuBackend {
  const char* name;  // "software", "opengl" or "vulkan"
  // 1-9
  void (*init)(uint16_t* vram);
  void (*set_scale)(int scale);
  int (*scale)(void);
  int (*set_texture_filter)(int mode);
  int (*texture_filter)(void);
  void (*set_semi_transparency)(int enabled, int mode);
  void (*set_mask_bits)(int set_mask, int check_mask);
  void (*set_texture_window)(uint32_t value);
  void (*set_color_modulation)(int r, int g, int b, int raw);
  // 10-11 (optional)
  void (*set_precise_triangle)(int enabled, int x0, int y0, int x1, int y1, int x2, int y2);
  void (*set_perspective_triangle)(int enabled, float w0, float w1, float w2);
  // 12-22
  void (*fill_rect)(int x, int y, int w, int h, uint16_t color);
  void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);
  void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
  void (*draw_gouraud_triangle)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                                int y2, uint32_t c2);
  void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                 int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                                 int texpage);
  void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                        int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                        int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                        int texpage, int raw);
  void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t color);
  void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                             int texpage);
  void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                    uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
  void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t color);
  void (*draw_shaded_line)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
  // 23-31
  int (*render_display)(uint32_t* out, int pitch, int x, int y, int w, int h);
  int (*render_display_hires)(uint32_t* out, int pitch, int x, int y, int w, int h);
  void (*vram_write)(int x, int y, uint16_t pixel);
  uint16_t (*vram_read)(int x, int y);
  void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* pixels);
  void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* out);
  void (*set_draw_area)(int left, int top, int right, int bottom);
  void (*get_draw_area)(int* left, int* top, int* right, int* bottom);
  void (*set_draw_offset)(int x, int y);
  // 32-42 (optional)
  void (*wide_configure)(int width, int offset);
  void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);
  void (*wide_set_target)(int base_x);
  void (*wide_disable_target)(void);
  void (*wide_clear)(int base_x, int y, int h, uint16_t color);
  void (*wide_clear_margins)(int base_x, int y, int h, uint16_t color, int sides);
  int (*render_wide_display)(uint32_t* out, int pitch, int base_x, int y, int h);
  int (*wide_dump_full)(uint32_t* out, int capacity, int* out_w, int* out_h, int base_x);
  void (*set_depth_triangle)(int enabled, float z0, float z1, float z2);
  void (*hd_texture_note)(int kind, int x, int y, int w, int h, int sx, int sy);
  void (*vram_upload_open)(int open);
  // 43 (optional): the table to use from now on, for a renderer with more
  // than one (OpenGL records while its render thread runs).
  GpuBackend* (*refresh)(void);
  // 44-54 (optional): renderer features the GPU asks for. Null: the renderer
  // has none, and the GPU draws as it does without them.
  int (*pillarbox_bg_mode)(void);
  void (*bg_snapshot)(int x, int y, int width, int height);
  int (*bg_rect_fresh)(void);
  void (*bg_from_rgba)(const uint32_t* rgba, int width, int height, uint32_t key);
  int (*select_texture_bank)(int bank);
  int (*select_texture_bank_live_clut)(int bank);
  int (*texture_banks_supported)(void);
  int (*pgxp_render_wanted)(void);
  void (*note_wide_triangle_recovery)(int flag);
  int (*frame_generation)(void);
  void (*fg_source)(const GteFgSource* sources[3], const int* x, const int* y);
  // 55-61 (optional): presentation by the renderer itself. present_wide
  // returns 0 when there is no wide surface (the caller falls back);
  // present_cpu shows a picture of 0xAARRGGBB pixels. Null: the host's own
  // presenter shows the CPU picture.
  void (*present_blank)(void);
  void (*present_vram)(int x, int y, int w, int h, int aa, int flag43);
  int (*present_wide)(int x, int y, int h, int aa);
  void (*present_cpu)(const uint32_t* pixels, int w, int h, int aa, int flag43, int fmv_filter, int depth24);
  void (*flush_cpu_uploads)(void);
  void (*sync_cpu)(void);
  void (*set_interpolation_suspended)(int suspended);
  // 62-63 (optional): what the diagnostics ask of a renderer that draws on
  // a thread of its own or into VRAM of its own. render_thread_sync waits
  // until that thread is idle and holds it for the caller (the tag names
  // the reason); vram_peek_rect copies a rectangle of the renderer's VRAM,
  // row after row, and returns 1, or 0 when it cannot (the caller then
  // reads the CPU copy). Null: no such thread, no VRAM of its own.
  void (*render_thread_sync)(const char* tag);
  int (*vram_peek_rect)(int x, int y, int w, int h, uint16_t* out);
};
static_assert(sizeof(GpuBackend) == 64 * sizeof(void*), "name + 63 slots");
static_assert(offsetof(GpuBackend, fill_rect) == 12 * sizeof(void*));
static_assert(offsetof(GpuBackend, render_display) == 23 * sizeof(void*));
static_assert(offsetof(GpuBackend, wide_configure) == 32 * sizeof(void*));
static_assert(offsetof(GpuBackend, vram_upload_open) == 42 * sizeof(void*));
static_assert(offsetof(GpuBackend, refresh) == 43 * sizeof(void*));
static_assert(offsetof(GpuBackend, pillarbox_bg_mode) == 44 * sizeof(void*));
static_assert(offsetof(GpuBackend, fg_source) == 54 * sizeof(void*));
static_assert(offsetof(GpuBackend, present_blank) == 55 * sizeof(void*));
static_assert(offsetof(GpuBackend, set_interpolation_suspended) == 61 * sizeof(void*));
static_assert(offsetof(GpuBackend, render_thread_sync) == 62 * sizeof(void*));
static_assert(offsetof(GpuBackend, vram_peek_rect) == 63 * sizeof(void*));

// hd_texture_note event kinds.
enum {
  GR_HD_NOTE_WRITE = 0,
  GR_HD_NOTE_UPLOAD_COMMIT = 1,
  GR_HD_NOTE_UPLOAD_BEGIN = 2,
  GR_HD_NOTE_COPY_BEGIN = 3,
  GR_HD_NOTE_COPY_END = 4,
};

// Texel box {u_min, v_min, u_max, v_max}, each 0-255.
struct GrTexelBox {
  int u_min, v_min, u_max, v_max;
};

extern GpuBackend SW_BACKEND;

// Installation. The software renderer is current until the host installs
// another table with its number (0 software, 1 OpenGL, 2 Vulkan); a null
// table installs the software renderer as number 0.
void gr_install_backend(GpuBackend* table, int number);
// Selection by number. The host owns the rule (which renderers exist, the
// fallback to software and its message) and hands it in as the chooser,
// which ends by installing a table; without a chooser every number selects
// software.
void gr_set_backend_chooser(void (*choose)(int number));
void gr_set_backend(int number);
int gr_backend(void);
// Asks the current table's refresh slot which table to use from now on.
void gr_refresh_backend(void);
// The current table (read-only use).
const GpuBackend* gr_current_table(void);
// Tests only: make an arbitrary table current with the given effective number.
void gr_set_table_for_tests(GpuBackend* table, int effective);

// Texel boxes of the HD and debug-overlay notes.
GrTexelBox psx_uv_tri_limits(const int x[3], const int y[3], const int u[3], const int v[3],
                             int perspective);
GrTexelBox gr_rect_texel_box(int u0, int v0, int u1, int v1);

// Wrappers.
void gr_init(uint16_t* vram);
void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int mode);
int gr_texture_filter(void);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_texture_window(uint32_t value);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int enabled, int x0, int y0, int x1, int y1, int x2, int y2);
void gr_set_perspective_triangle(int enabled, float w0, float w1, float w2);
void gr_set_depth_triangle(int enabled, float z0, float z1, float z2);
void gr_fill_rect(int x, int y, int w, int h, uint16_t color);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                              int y2, uint32_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                               int texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t color);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           int texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t color);
void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int gr_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint16_t pixel);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int* left, int* top, int* right, int* bottom);
void gr_set_draw_offset(int x, int y);
void gr_wide_configure(int width, int offset);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void gr_wide_set_target(int base_x);
void gr_wide_disable_target(void);
void gr_wide_clear(int base_x, int y, int h, uint16_t color);
void gr_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides);
int gr_render_wide_display(uint32_t* out, int pitch, int base_x, int y, int h);
int gr_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base_x);
int gr_wide_supported(void);
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_upload_set_open(int flag);
// The diagnostics' slots 62-63 of the current table: nothing, and 0, when
// the slot is null.
void gr_render_thread_sync(const char* tag);
int gr_vram_peek_rect(int x, int y, int w, int h, uint16_t* out);
