// The software rasteriser: the reference renderer and the table SW_BACKEND.
//
// Every primitive is drawn into the 1x VRAM image, into a high-resolution
// buffer at the internal scale (2-4) when there is one, and into the current
// wide surface when native-wide widescreen selects one. Fills, copies and
// VRAM transfers touch only the 1x image and the high-resolution buffer.
// Faithful mode makes the 1x output bit-exact by ignoring precise vertices,
// perspective correction and bilinear filtering.
//
// Triangles and rectangles are drawn a row at a time by span kernels with the
// per-primitive state chosen once (gpu/gpu_sw_span.h); large primitives in
// the high-resolution buffer and the wide surfaces are split into bands of
// rows across worker threads (gpu/gpu_sw_bands.h). Both give exactly the
// pixels of the per-pixel reference routines, which perspective-correct and
// filtered texturing and lines always use.
//
// The rasteriser has no lock: its users guarantee one thread at a time.
#pragma once

#include <cstdint>

// One drawing surface, built on the stack for each primitive.
struct RasterTarget {
  uint16_t* pixels;
  int width;   // pixels per row, also the row stride
  int height;  // rows
  int scale;   // pixels of this surface per VRAM pixel
  int clip_x1, clip_y1, clip_x2, clip_y2;  // inclusive, in surface pixels
};

// State.
void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
void sw_renderer_set_scale(int scale);
int sw_renderer_scale(void);
// Tests and benchmarks: draw every primitive with the per-pixel reference
// routines (1) or the span kernels (0, the default).
void sw_set_reference_raster(int on);
int sw_reference_raster(void);
int sw_set_texture_filter(int on);
int sw_texture_filter(void);
int sw_set_faithful_authority(int on);
int sw_faithful_authority(void);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
void sw_set_texture_window(uint32_t parameter);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int enabled, int x0, int y0, int x1, int y1, int x2, int y2);
void sw_set_perspective_triangle(int enabled, float w0, float w1, float w2);
int sw_perspective_triangle_count(void);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);

// VRAM level.
void sw_fill_rect(int x, int y, int w, int h, uint16_t color);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_vram_write(int x, int y, uint16_t pixel);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
int sw_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);

// Primitives.
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                              int y2, uint32_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                               int texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int texpage, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t color);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           int texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t color);
void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);

// Shared texel and pixel routines of the triangles, rectangles and lines.
// The texel 0x0000 is transparent; bit 15 of a texel marks it semi-transparent.
uint16_t texel_fetch(int u, int v, int texpage, int clut_x, int clut_y);
uint16_t texel_fetch_bilinear(float u, float v, int texpage, int clut_x, int clut_y);
// Modulation channels are 0-255 (128 leaves the texel unchanged): each 5-bit
// channel becomes min(31, (texel * mod) >> 7) unless raw.
void put_textured(const RasterTarget& target, int x, int y, uint16_t texel, int mod_r, int mod_g,
                  int mod_b, int raw);
// Per 5-bit channel, background b and foreground f; bit 15 clear.
uint16_t blend_pixels(uint16_t b, uint16_t f, int mode);
// Sets the texel limits used by the bilinear filter.
void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]);
// The texel limits {u min, v min, u max, v max}.
const int* sw_uv_limits(void);

// Wide surfaces.
void sw_wide_configure(int width, int offset);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void sw_wide_set_target(int base_x);
void sw_wide_disable_target(void);
void sw_wide_clear(int base_x, int y, int h, uint16_t color);
void sw_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides);
int sw_render_wide_display(uint32_t* out, int pitch, int base_x, int y, int h);
int sw_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base_x);
int sw_wide_width(void);
// Draws a 16 x 16 texel tile straight into the current wide surface; the
// modulation, raw and semi-transparency settings stay in force afterwards.
void sw_wide_emit_tile(int band_top, int x, int y, int u, int v, int clut_x, int clut_y,
                       int texpage, uint32_t color24, int semi, int semi_mode, int raw);

// 32-bit output pixel of a VRAM colour: 0xFF000000 | R8 << 16 | G8 << 8 | B8.
inline uint32_t sw_rgb555_to_argb(uint16_t p) {
  const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
  return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}

// Tests and tools: the high-resolution buffer (null at scale 1) and its size.
const uint16_t* sw_hires_buffer(int* width, int* height);
