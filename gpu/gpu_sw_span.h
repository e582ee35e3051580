// Span kernels of the software rasteriser: the inner loops over one row of a
// triangle or rectangle.
//
// The state that is constant for a primitive (blend mode, mask flags,
// texture depth, texture window, CLUT, modulation) is turned once per
// primitive into plain records and a kernel picked from a table, so the
// loops test nothing per pixel that cannot change inside the primitive.
// Every kernel writes exactly what the per-pixel writers of the rasteriser
// (put_textured, texel_fetch and the untextured write) would write for the
// same pixels; the speed tests compare the two on every kind of primitive.
//
// Kernels receive spans already limited to the surface and the clip box and
// return whether they wrote at least one pixel (for dirty-row marking).
#pragma once

#include <cstdint>

// Pixel write rules of one primitive.
struct SwSpanPixel {
  int semi;            // semi-transparency on
  int mode;            // blend mode 0-3
  int check_mask;      // leave pixels with bit 15 set alone
  uint16_t set_bits;   // 0x8000 with the set-mask flag, else 0
};

// Texture source of one primitive.
struct SwSpanTexture {
  const uint16_t* vram;  // the 1x image texels and CLUT entries are read from
  int depth;             // 0 4-bit, 1 8-bit, 2 15-bit
  int x_base;            // page origin in VRAM pixels
  int row_base;          // 0 or 256
  // Texture window as masks: u' = (u & u_and) | u_or (identity without a window).
  int u_and, u_or, v_and, v_or;
  const uint16_t* clut;  // the CLUT's VRAM row
  int clut_x;
  // Flat modulation 0-31 per channel (unused by copy and per-pixel kernels).
  int mod_r, mod_g, mod_b;
};

// How texel colours are modulated.
enum SwSpanMod {
  SW_SPAN_MOD_COPY = 0,   // raw textures, or modulation 16/16/16: the texel as it is
  SW_SPAN_MOD_FLAT = 1,   // one modulation colour for the primitive
  SW_SPAN_MOD_SHADED = 2, // modulation interpolated per pixel
};

// One row of a triangle: pixels x_first..x_last (inclusive) of `row`, with
// the attributes at the left and right edge positions. The factor of pixel
// x is (x - x_left) * inv_span, as in the per-pixel walk.
struct SwTriSpan {
  uint16_t* row;
  int x_first, x_last;
  int x_left;
  float inv_span;
  float left[5], right[5];  // gouraud: r, g, b; textured: u, v[, mod r, g, b]
};

// Texel column stepping of a rectangle row: the texel of the j-th pixel from
// the rectangle's left edge is base + sign * trunc(j * num / den), held as a
// running quotient and remainder. A plain sprite at scale k has num 1 and
// den k; a stretched one num u1 - u0 and den w.
struct SwRectU {
  int base;
  int sign;        // +1 or -1
  int q, r;        // quotient and remainder for the first pixel of the span
  int q_step, r_step, den;
};

using SwFlatSpanFn = bool (*)(const SwSpanPixel& px, uint16_t* row, int x_first, int x_last,
                              uint16_t colour);
using SwGouraudSpanFn = bool (*)(const SwSpanPixel& px, const SwTriSpan& span);
using SwTexturedSpanFn = bool (*)(const SwSpanPixel& px, const SwSpanTexture& tex,
                                  const SwTriSpan& span);
using SwRectSpanFn = bool (*)(const SwSpanPixel& px, const SwSpanTexture& tex, uint16_t* row,
                              int x_first, int x_last, SwRectU u, int v);

// Kernel choice, once per primitive.
SwFlatSpanFn sw_span_flat_kernel(const SwSpanPixel& px);
SwGouraudSpanFn sw_span_gouraud_kernel(const SwSpanPixel& px);
SwTexturedSpanFn sw_span_textured_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod);
SwRectSpanFn sw_span_rect_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod);

// The column stepping of pixel j = x_first - x of a rectangle whose texel
// column is base + sign * trunc(j * num / den); den > 0, num any sign.
SwRectU sw_span_rect_u(int base, int64_t num, int den, int j);
