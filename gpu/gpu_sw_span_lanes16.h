// The colour operations on sixteen 15-bit pixels in one 256-bit register
// (semi-transparency blend, texture modulation), shared by the span kernel
// units built for AVX2 or more (gpu/gpu_sw_span_hr.cpp,
// gpu/gpu_sw_span_avx512.cpp); the same rules as the eight-pixel kernels'.
// Included only by units compiled with AVX2 enabled; internal linkage, so no
// unit's code stands in for another's.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "gpu/gpu_sw_span.h"

namespace {

// Per 5-bit channel, background b and foreground f (bit 15 of both
// ignored); bit 15 of the result clear. kMode: 0 average, 1 add, 2 subtract,
// 3 add a quarter.
template <int kMode>
inline __attribute__((always_inline)) __m256i blend16(__m256i b, __m256i f) {
  const __m256i m = _mm256_set1_epi16(31);
  const __m256i br = _mm256_and_si256(b, m),
                bg = _mm256_and_si256(_mm256_srli_epi16(b, 5), m),
                bb = _mm256_and_si256(_mm256_srli_epi16(b, 10), m);
  __m256i fr = _mm256_and_si256(f, m),
          fg = _mm256_and_si256(_mm256_srli_epi16(f, 5), m),
          fb = _mm256_and_si256(_mm256_srli_epi16(f, 10), m);
  __m256i r, g, bl;
  if constexpr (kMode == 0) {
    r = _mm256_srli_epi16(_mm256_add_epi16(br, fr), 1);
    g = _mm256_srli_epi16(_mm256_add_epi16(bg, fg), 1);
    bl = _mm256_srli_epi16(_mm256_add_epi16(bb, fb), 1);
  } else if constexpr (kMode == 2) {
    r = _mm256_subs_epu16(br, fr);
    g = _mm256_subs_epu16(bg, fg);
    bl = _mm256_subs_epu16(bb, fb);
  } else {
    if constexpr (kMode == 3) {
      fr = _mm256_srli_epi16(fr, 2);
      fg = _mm256_srli_epi16(fg, 2);
      fb = _mm256_srli_epi16(fb, 2);
    }
    r = _mm256_min_epu16(_mm256_add_epi16(br, fr), m);
    g = _mm256_min_epu16(_mm256_add_epi16(bg, fg), m);
    bl = _mm256_min_epu16(_mm256_add_epi16(bb, fb), m);
  }
  return _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi16(g, 5)),
                         _mm256_slli_epi16(bl, 10));
}

// A texel's channels times the primitive's colour (mr, mg, mb per lane) over
// 128, each clamped to 31; bit 15 of the result clear.
inline __attribute__((always_inline)) __m256i
modulate16(__m256i texel, __m256i mr, __m256i mg, __m256i mb) {
  const __m256i m = _mm256_set1_epi16(31);
  const __m256i r = _mm256_min_epu16(
      _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(texel, m), mr), 7),
      m);
  const __m256i g = _mm256_min_epu16(
      _mm256_srli_epi16(
          _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi16(texel, 5), m),
                             mg),
          7),
      m);
  const __m256i b = _mm256_min_epu16(
      _mm256_srli_epi16(
          _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi16(texel, 10), m),
                             mb),
          7),
      m);
  return _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi16(g, 5)),
                         _mm256_slli_epi16(b, 10));
}

// The textured pixel rules of the span kernels for the lanes `active` of the
// group of sixteen at d, with the texels `texel`: texel 0 is transparent;
// modulation per channel min(31, (texel channel * mod) >> 7); bit 15 of the
// texel selects blending when semi-transparency is on (kBlend >= 0); bit 15
// written from set_bits. Without blending and mask check a pixel's new value
// does not depend on its old one, which is then not read. Stores under the
// lane mask (AVX-512 BW and VL); returns the lanes written.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
template <int kBlend, bool kCheck, int kMod>
__attribute__((target("avx512f,avx512bw,avx512vl"))) inline __attribute__((always_inline)) __mmask16
textured_group16(uint16_t* d, __mmask16 active, __m256i texel, __m256i mr, __m256i mg, __m256i mb,
                 __m256i set_bits) {
  __mmask16 write = _mm256_mask_test_epi16_mask(active, texel, texel);  // texel 0: transparent
  __m256i c;
  if constexpr (kMod == SW_SPAN_MOD_COPY) {
    c = _mm256_and_si256(texel, _mm256_set1_epi16(0x7FFF));
  } else {
    c = modulate16(texel, mr, mg, mb);
  }
  if constexpr (kBlend >= 0 || kCheck) {
    const __m256i dst = _mm256_maskz_loadu_epi16(active, d);
    if constexpr (kCheck) write = _kandn_mask16(_mm256_movepi16_mask(dst), write);
    if constexpr (kBlend >= 0) c = _mm256_mask_blend_epi16(_mm256_movepi16_mask(texel), c, blend16<kBlend>(dst, c));
  }
  _mm256_mask_storeu_epi16(d, write, _mm256_or_si256(c, set_bits));
  return write;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace
