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

#include <cstddef>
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
  // Texel column: u' = (u & u_and) | u_or, the 8-bit wrap and the texture
  // window in one (u_and 255, u_or 0 without a window). Texel row: VRAM row
  // (v & v_and) | v_or, which also adds the page's row 0 or 256.
  int u_and, u_or, v_and, v_or;
  // The CLUT's first entry; its 16 or 256 entries follow in the same VRAM row
  // (a CLUT that would wrap past column 1023 is drawn by the per-pixel path).
  const uint16_t* clut;
  // Flat modulation 0-255 per channel (128 neutral) (unused by copy and per-pixel kernels).
  int mod_r, mod_g, mod_b;
};

// How texel colours are modulated.
enum SwSpanMod {
  SW_SPAN_MOD_COPY = 0,   // raw textures, or modulation 128/128/128: the texel as it is
  SW_SPAN_MOD_FLAT = 1,   // one modulation colour for the primitive
  SW_SPAN_MOD_SHADED = 2, // modulation interpolated per pixel
};

// Attributes (colours, texel coordinates) are planes in fixed point with
// kSwPlaneFrac fraction bits, as the console's GPU steps them
// (gpu/gpu_raster_rules.h): a value's integer part is the value >>
// kSwPlaneFrac.
constexpr int kSwPlaneFrac = 12;  // kGpuPlaneFrac

// One row of a triangle: pixels x_first..x_last (inclusive) of `row`.
// Attribute k of pixel x is (left[k] + step[k] * (x - x_left)) >> kSwPlaneFrac,
// the sum formed in 32-bit arithmetic that wraps (the planes' values at the
// row's pixels fit in 32 bits, whatever the terms of the sum do).
struct SwTriSpan {
  uint16_t* row;
  int x_first, x_last;
  int x_left;
  // gouraud: r, g, b (8 bits each); textured: u, v[, mod r, g, b]; the rest unused
  int32_t left[8], step[8];
};

// The integer part of attribute k at pixel x of s.
inline int32_t sw_span_attr(const SwTriSpan& s, int k, int x) {
  return static_cast<int32_t>(static_cast<uint32_t>(s.left[k]) +
                              static_cast<uint32_t>(s.step[k]) * static_cast<uint32_t>(x - s.x_left)) >>
         kSwPlaneFrac;
}

// Whether attributes 0..n-1 of every pixel of s lie in 0..hi: they change
// linearly along the row, so the values at its first and last pixel tell.
// The kernels then leave out their clamp.
inline bool sw_span_attrs_within(const SwTriSpan& s, int n, int hi) {
  for (int k = 0; k < n; ++k) {
    const int32_t a = sw_span_attr(s, k, s.x_first), b = sw_span_attr(s, k, s.x_last);
    if (a < 0 || b < 0 || a > hi || b > hi) return false;
  }
  return true;
}

// Texel column stepping of a rectangle row: the texel column of the j-th
// pixel from the rectangle's left edge is (u0 + trunc(j * num / den)) & 255,
// held as the column and the remainder of the division. A plain sprite at
// scale k has num 1 and den k; a stretched one num u1 - u0 and den w.
struct SwRectU {
  int u;               // column of the first pixel of the span, 0-255
  int r;               // its remainder, 0 to den - 1
  int u_step, r_step;  // per pixel: u += u_step (& 255), r += r_step
  int carry;           // added to u when r reaches den: +1 or -1
  int den;
};

// Triangle kernels draw a batch of rows, spans[0..count-1] (count at most
// kSwSpanBatch) in order, and return the rows that got a pixel: bit i for
// spans[i]. One call per batch keeps the kernel's set-up and the call out of
// the per-row cost of small triangles.
constexpr int kSwSpanBatch = 16;

// The row set-up of a triangle for the span kernels, as a plain record: the
// renderer's edge walk and attribute planes, advanced by a row set-up
// function that fills a batch of SwTriSpan records.
struct SwTriRows {
  // Edge sums of row y: slope * (y - y_a) + x_a * 2^32 + 0xFFFFF800, the
  // edge's column in the upper 32 bits; stepped by the slopes row to row.
  int64_t acc_long, acc_short;
  int64_t s_long, s_up, s_low;
  int64_t short_at_switch;  // acc_short of row y_switch, the first row of the lower short edge
  int y, y_last;            // the next row and the last one to set up
  int y_switch;
  int clip_lo, clip_hi;     // spans cover columns clip_lo .. clip_hi - 1 at most
  uint16_t* pixels;         // row y starts at pixels + y * width
  int width;
  int x_ref, y_ref;         // the planes' origin (the triangle's first vertex)
  // Attribute k at pixel (x, y): base + dx * (x - x_ref) + dy * (y - y_ref),
  // in fixed point (kSwPlaneFrac) and 32-bit arithmetic that wraps;
  // attributes past the triangle's hold 0.
  int32_t base[8], dx[8], dy[8];
};

// Sets up rows from w->y until kSwSpanBatch spans are filled or the rows run
// out: spans[i] is row span_y[i], the rows with no pixel between the clip
// columns are skipped; returns the spans filled and leaves w at the next row.
using SwTriRowsFn = int (*)(SwTriRows* w, SwTriSpan* spans, int* span_y);

using SwFlatSpanFn = bool (*)(const SwSpanPixel& px, uint16_t* row, int x_first, int x_last,
                              uint16_t colour);
using SwGouraudSpanFn = uint32_t (*)(const SwSpanPixel& px, const SwTriSpan* spans, int count);
// The row set-up of a Gouraud triangle (three attributes) and its rows in
// one call: sets up and draws rows from w->y as a SwTriRowsFn and then a
// SwGouraudSpanFn on its spans would, sets *count to the rows drawn (row
// span_y[i] for i < *count) and returns bit i for each that got a pixel.
using SwGouraudRowsFn = uint32_t (*)(const SwSpanPixel& px, SwTriRows* w, int* span_y, int* count);
using SwTexturedSpanFn = uint32_t (*)(const SwSpanPixel& px, const SwSpanTexture& tex,
                                      const SwTriSpan* spans, int count);
// columns: for each pixel of the span, the column part of its texel address
// (sw_span_rect_columns); v: the texel row of the span.
using SwRectSpanFn = bool (*)(const SwSpanPixel& px, const SwSpanTexture& tex, uint16_t* row,
                              int x_first, int x_last, const int32_t* columns, int v);
// A batch of rows of a rectangle: `count` rows (at most kSwSpanBatch) from
// `row`, each `stride` pixels after the one before, pixels x_first..x_last
// of each, row i showing texel row vs[i]; returns bit i for each row that
// got a pixel. One call per batch keeps the call and the kernel's set-up
// (a 256-entry CLUT loaded into registers) out of the per-row cost of
// sprites.
using SwRectRowsFn = uint32_t (*)(const SwSpanPixel& px, const SwSpanTexture& tex, uint16_t* row, int stride,
                                  int count, int x_first, int x_last, const int32_t* columns, const int* vs);

// Stores n copies of v from d, eight pixels per step.
void sw_span_fill(uint16_t* d, size_t n, uint16_t v);

// Kernel choice, once per primitive. Where the processor has AVX2 the
// kernels are those of gpu/gpu_sw_span_avx2.h, eight pixels a step (with
// AVX-512 also, Gouraud and textured triangle rows take those of
// gpu/gpu_sw_span_avx512.h, sixteen a step); else the four-lane kernels of
// this unit.
SwFlatSpanFn sw_span_flat_kernel(const SwSpanPixel& px);
SwGouraudSpanFn sw_span_gouraud_kernel(const SwSpanPixel& px);
// The row set-up for triangles of `attrs` attributes (at most 8) where the
// eight- or sixteen-pixel kernels are in use; null elsewhere (the renderer
// then walks the rows itself, with the same results). With attrs 0 (rows
// of kernels that read no attribute) the spans' left and right may be left
// unset.
SwTriRowsFn sw_span_tri_rows_kernel(int attrs);
// The row set-up and rows of Gouraud triangles in one walk, where the
// eight-pixel kernels draw them (not the sixteen-pixel ones); null
// elsewhere (the renderer then takes sw_span_tri_rows_kernel and
// sw_span_gouraud_kernel, with the same results).
SwGouraudRowsFn sw_span_gouraud_rows_kernel(const SwSpanPixel& px);
// Textured kernels: `in_order` when the primitive may draw over its own
// texels or CLUT (the 1x image is both its texture and its target). Every
// texel is then read after the pixels before it in the row are written, as
// the per-pixel walk reads them; the eight-pixel kernels of the other
// primitives read a group's texels before they write it, so such primitives
// get the four-lane ones (but see clut_kept).
// `cold`: the surface drawn into is far larger than the caches (the
// high-resolution buffer, a wide surface); the eight-pixel kernels then
// store groups they overwrite whole without reading them first (the
// sixteen-pixel ones never read what they overwrite).
// `clut_kept`: with in_order, the primitive draws over its texels but not
// over its CLUT; the eight- and sixteen-pixel kernels then draw it, keeping
// the order where a group's texels meet its own pixels.
// `flat_v`: v does not change along the primitive's rows (both ends of every
// row hold the same v); the eight- and sixteen-pixel kernels then form the
// row part of the texel addresses once a row (in the 1x image, out of
// order; the sixteen-pixel ones with plain_u only).
// `plain_u`: with flat_v, sw_span_texture_plain_u holds for the primitive's
// texture; those kernels then form a group's addresses from u & 255 alone.
SwTexturedSpanFn sw_span_textured_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, bool in_order,
                                         bool cold, bool clut_kept = false, bool flat_v = false,
                                         bool plain_u = false);
// Whether a texel column u' of tex (u' = (u & u_and) | u_or) is u & 255 and
// the page's 256 columns end before VRAM's right edge: no texture window on
// u, and the page's column in addressing units (VRAM pixels at 15 bits,
// bytes at 8 bits, nibbles at 4 bits) plus 255 within one VRAM row, so the
// address of column u' needs no wrap.
bool sw_span_texture_plain_u(const SwSpanTexture& tex);
SwRectSpanFn sw_span_rect_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, bool in_order, bool cold);
// The batch form where the eight- or sixteen-pixel kernels are in use and
// the rectangle draws into the 1x image (not cold) and not over its own CLUT
// (in_order and clut_kept as for the textured kernels; the eight-pixel ones
// take no in_order rectangle at all); null elsewhere (the renderer then
// draws a row at a time with sw_span_rect_kernel, with the same results).
SwRectRowsFn sw_span_rect_rows_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, bool in_order, bool cold,
                                      bool clut_kept = false);

// Whether the eight-pixel AVX2 kernels, and the sixteen-pixel AVX-512 ones,
// can draw here: built, run by the processor, and allowed by the
// environment switch PSX_SW_KERNELS ("scalar", "avx2" or "avx512": the
// widest set to use; unset, the best the processor has).
bool sw_span_avx2_usable(void);
bool sw_span_avx512_usable(void);
// The kernel set the 1x image draws with now: "avx512", "avx2" or "scalar"
// (the four-lane kernels of the baseline build).
const char* sw_span_kernel_set(void);

// Turns the eight-pixel kernels off (the four-lane ones are then used
// everywhere, as on a processor without AVX2) or back on; returns whether
// they are in use afterwards, false when the processor cannot run them.
// For the tests that check both families against the per-pixel routines.
bool sw_span_set_wide_kernels(bool on);
// Turns the sixteen-pixel AVX-512 kernels (gpu/gpu_sw_span_avx512.h, used
// over the eight-pixel ones for the kinds they draw) off or back on;
// returns whether they are in use afterwards, false when the processor
// cannot run them. They draw only while the eight-pixel kernels are on.
bool sw_span_set_avx512_kernels(bool on);

// The column stepping from pixel j (x_first - x) of a rectangle whose texel
// column is u0 + trunc(j * num / den); den > 0, num any sign.
SwRectU sw_span_rect_u(int u0, int64_t num, int den, int j);
// Every row of a rectangle shows the same texel columns: their addresses
// (without the row) for `count` pixels from the stepping u, worked out once
// per primitive into columns[count].
void sw_span_rect_columns(const SwSpanTexture& tex, SwRectU u, int count, int32_t* columns);
