// The scalar part of the triangle row set-up of the wide span kernels'
// units (gpu/gpu_sw_span_avx2.cpp, gpu/gpu_sw_span_avx512.cpp): the
// renderer's row walk (gpu_sw_renderer.cpp, tri_span_row and tri_edge_next)
// on a SwTriRows record, each row's ends from the edge sums, the clip and
// the span record. The attribute planes at a row's left end come in through
// the Planes argument of sw_tri_rows_walk; SwTriPlanes8, all eight in one
// 256-bit register, serves both units.
//
// Included only by those units, each compiled for its own instruction set:
// everything here has internal linkage, so no unit's code stands in for
// another's.
#pragma once

#include <immintrin.h>

#include <cstddef>

#include "gpu/gpu_sw_span.h"

namespace {

// Walks the rows from w->y as SwTriRowsFn does, while full() is false:
// emit(y, row, x_first, x_last, x_left) for each row with
// pixels between the clip columns, step() after every row walked (with
// pixels or not); leaves w at the next row.
template <typename Emit, typename Step, typename Full>
inline __attribute__((always_inline)) void sw_tri_rows_each(SwTriRows* w, Emit&& emit, Step&& step, Full&& full) {
  int64_t acc_long = w->acc_long, acc_short = w->acc_short;
  const int64_t s_long = w->s_long;
  const int y_last = w->y_last, y_switch = w->y_switch, clip_lo = w->clip_lo, clip_hi = w->clip_hi;
  const ptrdiff_t width = w->width;
  int y = w->y;
  uint16_t* row = w->pixels + static_cast<ptrdiff_t>(y) * width;
  // The span of row y from the edge sums before they are stepped.
  auto span = [&]() __attribute__((always_inline)) {
    const int x_long = static_cast<int>(acc_long >> 32), x_short = static_cast<int>(acc_short >> 32);
    const int x_left = x_long < x_short ? x_long : x_short;
    const int x_right = x_long < x_short ? x_short : x_long;
    const int x_first = x_left > clip_lo ? x_left : clip_lo;
    const int x_last = (x_right < clip_hi ? x_right : clip_hi) - 1;
    if (x_first > x_last) return;
    emit(y, row, x_first, x_last, x_left);
  };
  auto next = [&]() __attribute__((always_inline)) {
    ++y;
    row += width;
    step();
    acc_long += s_long;
  };
  // The rows above the switch row step the upper short edge; the row before
  // the switch sets the lower edge's start; the rows from there step it.
  const int y_up_end = y_switch - 1 < y_last + 1 ? y_switch - 1 : y_last + 1;  // rows y < y_up_end
  for (const int64_t s_up = w->s_up; y < y_up_end && !full(); acc_short += s_up) {
    span();
    next();
  }
  if (y + 1 == y_switch && y <= y_last && !full()) {
    span();
    next();
    acc_short = w->short_at_switch;
  }
  for (const int64_t s_low = w->s_low; y <= y_last && !full(); acc_short += s_low) {
    span();
    next();
  }
  w->acc_long = acc_long;
  w->acc_short = acc_short;
  w->y = y;
}

// Fills spans from w->y as SwTriRowsFn does. planes.ends(s, x_left) writes
// s.left and s.step of the row the walk is on, planes.next() steps
// the planes' row to the next one (both folded into the walk).
template <typename Planes>
inline __attribute__((always_inline)) int sw_tri_rows_walk(SwTriRows* w, SwTriSpan* spans, int* span_y,
                                                           Planes& planes) {
  // The next record and row number to fill, stepped by pointer.
  SwTriSpan* s = spans;
  int* s_y = span_y;
  SwTriSpan* const s_end = spans + kSwSpanBatch;
  sw_tri_rows_each(
      w,
      [&](int y, uint16_t* row, int x_first, int x_last, int x_left) __attribute__((always_inline)) {
            *s_y++ = y;
            s->row = row;
            s->x_first = x_first;
            s->x_last = x_last;
            s->x_left = x_left;
            planes.ends(*s, x_left);
            ++s;
          },
      [&]() __attribute__((always_inline)) { planes.next(); },
      [&]() __attribute__((always_inline)) { return s >= s_end; });
  return static_cast<int>(s - spans);
}

// The planes at a row's left end for sw_tri_rows_walk: all eight attributes
// in the lanes of one 256-bit register, in the integer operations of the
// renderer's walk (base + dx * (x_left - x_ref) + dy * (y - y_ref),
// wrapping), and their steps per pixel.
struct SwTriPlanes8 {
  __m256i dx, dy, y_term;  // y_term: base + dy * (y - y_ref), stepped by dy
  int x_ref;

  inline __attribute__((always_inline)) explicit SwTriPlanes8(const SwTriRows* w) {
    const __m256i base = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w->base));
    dx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w->dx));
    dy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w->dy));
    y_term = _mm256_add_epi32(base, _mm256_mullo_epi32(dy, _mm256_set1_epi32(w->y - w->y_ref)));
    x_ref = w->x_ref;
  }
  inline __attribute__((always_inline)) void ends(SwTriSpan& s, int x_left) const {
    const __m256i left = _mm256_add_epi32(y_term, _mm256_mullo_epi32(dx, _mm256_set1_epi32(x_left - x_ref)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.left), left);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.step), dx);
  }
  // Every plane at pixel x of the walk's row.
  inline __attribute__((always_inline)) __m256i at(int x) const {
    return _mm256_add_epi32(y_term, _mm256_mullo_epi32(dx, _mm256_set1_epi32(x - x_ref)));
  }
  inline __attribute__((always_inline)) void next() { y_term = _mm256_add_epi32(y_term, dy); }
};

}  // namespace
