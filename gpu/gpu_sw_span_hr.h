// Span kernels for the surfaces drawn at an internal scale (the
// high-resolution buffer, wide surfaces), sixteen pixels a step with AVX2,
// for processors that have it.
//
// Those surfaces are far larger than the caches and their rows are long
// (four times the 1x row at scale 4), so the kernels here are built for
// long runs of pixels: the pixels' offsets along the row stepped as floats
// (whole numbers, so the same values a conversion gives), the two halves of
// a group laid out so that one pack gives the sixteen 16-bit pixels in
// order, and a group written whole with one 32-byte store, its destination
// read only where a pixel keeps or blends with it. They compute the same
// single-precision arithmetic as the eight-pixel kernels (and so the per-pixel
// routines) for every pixel: the pictures are the same bits.
//
// As the other kernel units, this one is compiled for its instruction set
// and holds no inline function with outside linkage.
#pragma once

#include "gpu/gpu_sw_span.h"

// 1 when the unit was built with the kernels (an x86-64 build), else 0. A
// constant, not a function: the processor's support is tested outside this
// unit, before any of its code runs.
extern const int sw_span_hr_built;

// Kernel choice; called only when the kernels are built and the processor
// has AVX2.
// Gouraud rows, every blend mode and mask rule.
SwGouraudSpanFn sw_span_hr_gouraud_kernel(const SwSpanPixel& px);
// Textured rows of 15-bit pages (the held texels of queued rows are such a
// page, gpu/gpu_sw_texels.h), every blend mode, mask rule and modulation
// kind; null for other depths. Not for primitives that draw over their own
// texels (the surfaces here are never a texture).
SwTexturedSpanFn sw_span_hr_textured_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod);
// The same rows drawn with AVX-512 (sixteen pixels in one register of
// 32-bit lanes), for processors where the AVX-512 kernels
// (gpu/gpu_sw_span_avx512.h) are in use; null for other depths.
SwTexturedSpanFn sw_span_hr_textured_kernel_512(const SwSpanPixel& px, int depth, SwSpanMod mod);
