// Span kernels of the software rasteriser eight pixels at a time with AVX2,
// for processors that have it (gpu/gpu_sw_span.cpp picks them at run time).
// They compute the same single-precision lane arithmetic and the same
// integer pixel rules as the four-lane kernels, so every pixel they write is
// the one the per-pixel routines write.
//
// This file's unit is compiled for AVX2: it holds no inline function with
// outside linkage (no standard-library templates), so none of its
// AVX2 code can stand in for a function the rest of the program calls.
#pragma once

#include "gpu/gpu_sw_span.h"

// 1 when the unit was built with the kernels (an x86-64 build), else 0. A
// constant, not a function: the processor's support is tested outside this
// unit, before any of its code runs.
extern const int sw_span_avx2_built;

// Kernel choice as the sw_span_*_kernel functions; called only when the
// kernels are built and the processor has AVX2.
SwFlatSpanFn sw_span_avx2_flat_kernel(const SwSpanPixel& px);
SwGouraudSpanFn sw_span_avx2_gouraud_kernel(const SwSpanPixel& px);
// The row set-up and Gouraud rows of three attributes in one walk
// (sw_span_gouraud_rows_kernel).
SwGouraudRowsFn sw_span_avx2_gouraud_rows(const SwSpanPixel& px);
// `in_order`: the primitive draws over its texels but not over its CLUT (the
// `clut_kept` case of sw_span_textured_kernel); its rows are then drawn a
// group at a time in order, a group that meets its own texels a pixel at a
// time. `flat_v` and `plain_u` as for sw_span_textured_kernel.
SwTexturedSpanFn sw_span_avx2_textured_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, bool cold,
                                              bool in_order, bool flat_v = false, bool plain_u = false);
SwRectSpanFn sw_span_avx2_rect_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, bool cold);
// Batches of rectangle rows on the 1x image, of primitives that do not draw
// over their own texels (sw_span_rect_rows_kernel).
SwRectRowsFn sw_span_avx2_rect_rows(const SwSpanPixel& px, int depth, SwSpanMod mod);
// The row set-up of triangles of `attrs` attributes (at most 8), as
// sw_span_tri_rows_kernel; null for a count out of range.
SwTriRowsFn sw_span_avx2_tri_rows(int attrs);
