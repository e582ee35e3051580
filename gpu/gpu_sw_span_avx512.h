// Triangle span kernels of the software rasteriser sixteen pixels at a time
// with AVX-512 (F, BW, VL, VBMI), for processors that have it
// (gpu/gpu_sw_span.cpp picks them at run time over the eight-pixel AVX2
// ones). They compute the same single-precision lane arithmetic and the
// same integer pixel rules as the other kernels, so every pixel they write
// is the one the per-pixel routines write.
//
// Gouraud rows, and textured rows (4-, 8- and 15-bit pages) on the 1x image:
// the kinds whose fill rate the wider registers, masked stores, in-register
// colour-table lookups and permutes of a row's texels raise most. Every
// other kind stays with the AVX2 kernels, but for textured rectangles on
// the 1x image, drawn a batch of rows a call. The row set-up of every
// triangle drawn by span kernels is here too.
//
// As the AVX2 unit, this one is compiled for its instruction set and holds
// no inline function with outside linkage.
#pragma once

#include "gpu/gpu_sw_span.h"

// 1 when the unit was built with the kernels (an x86-64 build), else 0.
extern const int sw_span_avx512_built;

// Kernel choice; called only when the kernels are built and the processor
// has the instruction sets above. The textured one returns null for a depth
// or modulation kind out of range. `in_order`: the primitive may draw over
// its texels but not over its CLUT (which the kernels hold in registers);
// they then read every texel after the pixels before it in the row are
// written, as the per-pixel walk does. `plain_rows` (not with in_order):
// flat_v and plain_u of sw_span_textured_kernel both hold; the rows then form
// the row part of their texel addresses with the page's column once.
SwGouraudSpanFn sw_span_avx512_gouraud_kernel(const SwSpanPixel& px);
SwTexturedSpanFn sw_span_avx512_textured_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, bool in_order,
                                                bool plain_rows = false);
// The row set-up of sw_span_tri_rows_kernel, the attribute planes of both
// ends of a row evaluated in the lanes of one or two registers.
SwTriRowsFn sw_span_avx512_tri_rows(int attrs);
// Rows of textured rectangles on the 1x image (sw_span_rect_rows_kernel);
// null for a depth or modulation kind out of range; `in_order` as for the
// triangles.
SwRectRowsFn sw_span_avx512_rect_rows(const SwSpanPixel& px, int depth, SwSpanMod mod, bool in_order);
