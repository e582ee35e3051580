#include "gpu/gpu_sw_span_avx2.h"

// The kernels are thousands of template instances. The file is built as
// several units (gpu/CMakeLists.txt gives each its VELK_SPAN_UNIT), each
// holding the instances behind its share of the exported functions, so that
// they compile in parallel rather than as one long unit.
#ifndef VELK_SPAN_UNIT
#define VELK_SPAN_UNIT 0
#endif

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "gpu/gpu_sw_span_rows.h"

namespace {

// Eight pixels a group: coordinates and texel addresses in the eight 32-bit
// lanes of a 256-bit register, pixels in the eight 16-bit lanes of a 128-bit
// one. The lanes compute what the per-pixel walk computes for each pixel,
// the same integer operations, so the results are the same.
constexpr int kLanes = 8;

// Every helper is folded into its kernel: called, it would pass vectors
// through memory and cost more than the work it does.
#define VELK_LANES inline __attribute__((always_inline))

VELK_LANES int imin(int a, int b) { return a < b ? a : b; }

// x - x_left of the eight pixels from x.
VELK_LANES __m256i lane_offsets(int x, int x_left) {
  return _mm256_add_epi32(_mm256_set1_epi32(x - x_left), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// A plane's fixed-point values at the pixels at offsets off from the
// row's left end: left + step * off, in lanes that wrap (SwTriSpan).
VELK_LANES __m256i plane_raw(int32_t left, int32_t step, __m256i off) {
  return _mm256_add_epi32(_mm256_set1_epi32(left), _mm256_mullo_epi32(_mm256_set1_epi32(step), off));
}

// Their integer parts.
VELK_LANES __m256i plane_int(int32_t left, int32_t step, __m256i off) {
  return _mm256_srai_epi32(plane_raw(left, step, off), kSwPlaneFrac);
}

VELK_LANES __m256i clamp32(__m256i v, int lo, int hi) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(lo)), _mm256_set1_epi32(hi));
}

// Eight 32-bit lanes holding 0-65535 as eight 16-bit lanes, in order.
VELK_LANES __m128i pack16(__m256i v) {
  return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Lanes 0..n-1 set.
VELK_LANES __m128i active_lanes(int n) {
  return _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(n)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
}

// ---- blending ----

// Per 5-bit channel, background b and foreground f (bit 15 of both
// ignored); bit 15 of the result clear.
template <int kMode>
VELK_LANES __m128i blend8(__m128i b, __m128i f) {
  const __m128i m = _mm_set1_epi16(31);
  const __m128i br = _mm_and_si128(b, m), bg = _mm_and_si128(_mm_srli_epi16(b, 5), m),
                bb = _mm_and_si128(_mm_srli_epi16(b, 10), m);
  __m128i fr = _mm_and_si128(f, m), fg = _mm_and_si128(_mm_srli_epi16(f, 5), m),
          fb = _mm_and_si128(_mm_srli_epi16(f, 10), m);
  __m128i r, g, bl;
  if constexpr (kMode == 0) {
    r = _mm_srli_epi16(_mm_add_epi16(br, fr), 1);
    g = _mm_srli_epi16(_mm_add_epi16(bg, fg), 1);
    bl = _mm_srli_epi16(_mm_add_epi16(bb, fb), 1);
  } else if constexpr (kMode == 2) {
    r = _mm_subs_epu16(br, fr);
    g = _mm_subs_epu16(bg, fg);
    bl = _mm_subs_epu16(bb, fb);
  } else {
    if constexpr (kMode == 3) {
      fr = _mm_srli_epi16(fr, 2);
      fg = _mm_srli_epi16(fg, 2);
      fb = _mm_srli_epi16(fb, 2);
    }
    r = _mm_min_epu16(_mm_add_epi16(br, fr), m);
    g = _mm_min_epu16(_mm_add_epi16(bg, fg), m);
    bl = _mm_min_epu16(_mm_add_epi16(bb, fb), m);
  }
  return _mm_or_si128(_mm_or_si128(r, _mm_slli_epi16(g, 5)), _mm_slli_epi16(bl, 10));
}

// ---- the pixel writes of one group ----

// Untextured: colour (bit 15 ignored) over the destination dst; returns the
// new destination and sets *wrote to the lanes written.
template <int kBlend, bool kCheck>
VELK_LANES __m128i plain8(__m128i dst, __m128i colour, __m128i set_bits, __m128i active, __m128i* wrote) {
  __m128i c = colour;
  if constexpr (kBlend >= 0) c = blend8<kBlend>(dst, c);
  c = _mm_or_si128(_mm_and_si128(c, _mm_set1_epi16(0x7FFF)), set_bits);
  __m128i write = active;
  if constexpr (kCheck)
    write = _mm_andnot_si128(_mm_srai_epi16(dst, 15), write);  // bit 15 set: leave the pixel
  *wrote = write;
  return _mm_blendv_epi8(dst, c, write);
}

enum { kModCopy = SW_SPAN_MOD_COPY, kModFlat = SW_SPAN_MOD_FLAT, kModShaded = SW_SPAN_MOD_SHADED };

// Textured: texel 0 is transparent; modulation per channel
// min(31, (texel channel * mod) >> 7); bit 15 of the texel selects blending
// when semi-transparency is on; bit 15 written from the set-mask flag.
// load() reads the group's destination pixels. With kLazy (a surface far
// larger than the caches) a group whose every lane is written with a colour
// that does not depend on them (no mask check, no transparent texel, no
// blended texel) does not read them: the store then does not wait for a
// destination line that is not in the cache. (In the 1x image the test
// costs more than the read it saves.)
template <int kBlend, bool kCheck, int kMod, bool kLazy, typename Load>
VELK_LANES __m128i texel8(Load&& load, __m128i texel, __m128i mr, __m128i mg, __m128i mb, __m128i set_bits,
                          __m128i active, __m128i* wrote) {
  const __m128i zero = _mm_setzero_si128();
  __m128i write = _mm_andnot_si128(_mm_cmpeq_epi16(texel, zero), active);
  __m128i c;
  if constexpr (kMod == kModCopy) {
    c = _mm_and_si128(texel, _mm_set1_epi16(0x7FFF));
  } else {
    const __m128i m = _mm_set1_epi16(31);
    const __m128i r = _mm_min_epu16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(texel, m), mr), 7), m);
    const __m128i g =
        _mm_min_epu16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(texel, 5), m), mg), 7), m);
    const __m128i b =
        _mm_min_epu16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(texel, 10), m), mb), 7), m);
    c = _mm_or_si128(_mm_or_si128(r, _mm_slli_epi16(g, 5)), _mm_slli_epi16(b, 10));
  }
  if constexpr (kLazy && !kCheck) {
    const bool blended = kBlend >= 0 && _mm_movemask_epi8(_mm_srai_epi16(texel, 15)) != 0;
    if (_mm_movemask_epi8(write) == 0xFFFF && !blended) {
      *wrote = write;
      return _mm_or_si128(c, set_bits);
    }
  }
  const __m128i dst = load();
  if constexpr (kCheck) write = _mm_andnot_si128(_mm_srai_epi16(dst, 15), write);
  if constexpr (kBlend >= 0) c = _mm_blendv_epi8(c, blend8<kBlend>(dst, c), _mm_srai_epi16(texel, 15));
  *wrote = write;
  return _mm_blendv_epi8(dst, _mm_or_si128(c, set_bits), write);
}

// The pixel groups of a span x_first..x_last of a row: px(gx, off, load,
// active, &wrote) -> new dst for the eight pixels from gx, of which the
// lanes in `active` belong to the span; off holds their offsets
// gx - x_left + lane; load() gives their present values. A pixel's
// new value depends only on its old value and its position (primitives that
// read texels from the pixels they draw take the four-lane kernels), so:
// - a span of eight pixels or more ends with the group of its last eight,
//   which may overlap the group before it: read before any of the span is
//   stored, it gives the overlapping pixels the values that group gave them;
// - a shorter span is drawn as the eight pixels that end at x_last, the
//   lanes before x_first inactive and stored back unchanged (the row is
//   drawn by this thread alone), or, when the row has no eight pixels up to
//   x_last, through a copy of its pixels.
// kRedrawn: drawing a pixel a second time leaves what the first time gave
// it (writes without blending: the value depends on the old one only
// through the mask bit and transparent texels, which the first write keeps
// as the second reads them). The group of the last eight is then the
// loop's last step, drawn over the pixels stored before it, instead of a
// group of its own read before the loop.
// Returns whether a pixel was written.
template <bool kRedrawn = false, typename Px>
VELK_LANES bool span_groups_at(uint16_t* row, int x_first, int x_last, int x_left, Px&& px) {
  const int n = x_last - x_first + 1;
  __m128i w;
  if (kRedrawn && n >= kLanes) {
    const int last = x_last - (kLanes - 1);
    __m128i wrote = _mm_setzero_si128();
    __m256i off = lane_offsets(x_first, x_left);
    for (int x = x_first;; x += kLanes, off = _mm256_add_epi32(off, _mm256_set1_epi32(kLanes))) {
      if (x > last) {
        // Back to the last eight.
        off = _mm256_sub_epi32(off, _mm256_set1_epi32(x - last));
        x = last;
      }
      __m128i* d = reinterpret_cast<__m128i*>(row + x);
      _mm_storeu_si128(d, px(x, off, [d]() __attribute__((always_inline)) { return _mm_loadu_si128(d); },
                             _mm_set1_epi16(-1), &w));
      wrote = _mm_or_si128(wrote, w);
      if (x == last) break;
    }
    return _mm_movemask_epi8(wrote) != 0;
  }
  if (n >= kLanes) {
    const int last = x_last - (kLanes - 1);
    __m128i* const ld = reinterpret_cast<__m128i*>(row + last);
    const __m128i last_dst = _mm_loadu_si128(ld);
    __m128i wrote = _mm_setzero_si128();
    __m256i off = lane_offsets(x_first, x_left);
    for (int x = x_first; x < last; x += kLanes, off = _mm256_add_epi32(off, _mm256_set1_epi32(kLanes))) {
      __m128i* d = reinterpret_cast<__m128i*>(row + x);
      _mm_storeu_si128(d, px(x, off, [d]() __attribute__((always_inline)) { return _mm_loadu_si128(d); },
                             _mm_set1_epi16(-1), &w));
      wrote = _mm_or_si128(wrote, w);
    }
    _mm_storeu_si128(ld, px(last, lane_offsets(last, x_left),
                            [last_dst]() __attribute__((always_inline)) { return last_dst; }, _mm_set1_epi16(-1), &w));
    return _mm_movemask_epi8(_mm_or_si128(wrote, w)) != 0;
  }
  if (n <= 0) return false;
  if (x_last >= kLanes - 1) {
    const int gx = x_last - (kLanes - 1);
    const __m128i active = _mm_cmpgt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
                                           _mm_set1_epi16(static_cast<short>(kLanes - 1 - n)));
    __m128i* d = reinterpret_cast<__m128i*>(row + gx);
    _mm_storeu_si128(d, px(gx, lane_offsets(gx, x_left),
                           [d]() __attribute__((always_inline)) { return _mm_loadu_si128(d); }, active, &w));
  } else {
    alignas(16) uint16_t buf[kLanes] = {};
    std::memcpy(buf, row + x_first, sizeof(uint16_t) * static_cast<unsigned>(n));
    __m128i* d = reinterpret_cast<__m128i*>(buf);
    _mm_store_si128(d, px(x_first, lane_offsets(x_first, x_left),
                          [d]() __attribute__((always_inline)) { return _mm_load_si128(d); }, active_lanes(n), &w));
    std::memcpy(row + x_first, buf, sizeof(uint16_t) * static_cast<unsigned>(n));
  }
  return _mm_movemask_epi8(w) != 0;
}

// span_groups_at for kernels that need no offsets: px(gx, load, active, &wrote).
template <typename Px>
VELK_LANES bool span_groups(uint16_t* row, int x_first, int x_last, Px&& px) {
  return span_groups_at(row, x_first, x_last, 0,
                        [&](int gx, __m256i, auto&& load, __m128i active, __m128i* w) __attribute__((always_inline)) {
                          return px(gx, load, active, w);
                        });
}

// ---- flat spans ----

template <int kBlend, bool kCheck>
bool flat_span(const SwSpanPixel& px, uint16_t* row, int x_first, int x_last, uint16_t colour) {
  if (x_first > x_last) return false;
  const __m128i c = _mm_set1_epi16(static_cast<short>(colour & 0x7FFF));
  const __m128i set_bits = _mm_set1_epi16(static_cast<short>(px.set_bits));
  if constexpr (kBlend < 0 && !kCheck) {
    const __m128i out = _mm_or_si128(c, set_bits);
    int x = x_first;
    for (; x + kLanes - 1 <= x_last; x += kLanes) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), out);
    if (x > x_last) return true;
    // Every pixel gets the same value: a span of eight or more ends with the
    // eight pixels up to x_last, over some stored already.
    if (x_last - x_first + 1 >= kLanes) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x_last - (kLanes - 1)), out);
      return true;
    }
    const uint16_t v = static_cast<uint16_t>((colour & 0x7FFF) | px.set_bits);
    for (; x <= x_last; ++x) row[x] = v;
    return true;
  } else {
    return span_groups(row, x_first, x_last, [&](int, auto&& load, __m128i active, __m128i* w) __attribute__((always_inline)) {
      return plain8<kBlend, kCheck>(load(), c, set_bits, active, w);
    });
  }
}

// ---- gouraud spans ----

// A group's 15-bit colours from its three 8-bit channel planes (12 fraction
// bits): clamped to 0-255 when kClamp, then each cut to its top five bits.
template <bool kClamp>
VELK_LANES __m128i gouraud_colour(__m256i r, __m256i g, __m256i b) {
  if constexpr (kClamp) {
    constexpr int kTop = (256 << kSwPlaneFrac) - 1;
    r = clamp32(r, 0, kTop);
    g = clamp32(g, 0, kTop);
    b = clamp32(b, 0, kTop);
  }
  r = _mm256_srai_epi32(r, kSwPlaneFrac + 3);
  g = _mm256_srai_epi32(g, kSwPlaneFrac + 3);
  b = _mm256_srai_epi32(b, kSwPlaneFrac + 3);
  return pack16(_mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 5)), _mm256_slli_epi32(b, 10)));
}

// Channel values: the 8-bit planes clamped to 0-255 and cut to 5 bits (rows
// whose every pixel lies in range need no clamp: sw_span_attrs_within). One
// row; returns whether a pixel was written.
template <int kBlend, bool kCheck>
VELK_LANES bool gouraud_row(__m128i set_bits, const SwTriSpan& s) {
  const int32_t r0 = s.left[0], g0 = s.left[1], b0 = s.left[2];
  const int32_t dr = s.step[0], dg = s.step[1], db = s.step[2];
  const int x_left = s.x_left;
  auto groups = [&](auto clamp) __attribute__((always_inline)) {
    return span_groups_at<(kBlend < 0)>(s.row, s.x_first, s.x_last, x_left, [&](int, __m256i off, auto&& load, __m128i active, __m128i* w) __attribute__((always_inline)) {
      const __m128i c = gouraud_colour<decltype(clamp)::value>(plane_raw(r0, dr, off), plane_raw(g0, dg, off),
                                                               plane_raw(b0, db, off));
      if constexpr (kBlend < 0 && !kCheck) {
        *w = active;
        return _mm_blendv_epi8(load(), _mm_or_si128(c, set_bits), active);
      } else {
        return plain8<kBlend, kCheck>(load(), c, set_bits, active, w);
      }
    });
  };
  return sw_span_attrs_within(s, 3, 255) ? groups(std::false_type{}) : groups(std::true_type{});
}

template <int kBlend, bool kCheck>
uint32_t gouraud_spans(const SwSpanPixel& px, const SwTriSpan* spans, int count) {
  const __m128i set_bits = _mm_set1_epi16(static_cast<short>(px.set_bits));
  uint32_t wrote = 0;
  for (int i = 0; i < count; ++i)
    if (gouraud_row<kBlend, kCheck>(set_bits, spans[i])) wrote |= 1u << i;
  return wrote;
}

// ---- texels ----

// The primitive's texel masks and page column in lanes for texel_addr,
// formed once per kernel call rather than once per row.
struct TexelAddrLanes {
  __m256i u_and, u_or, v_and, v_or, x_base;  // x_base: the page's column in addressing units
};

template <int kDepth>
VELK_LANES TexelAddrLanes texel_addr_lanes(const SwSpanTexture& t) {
  return TexelAddrLanes{_mm256_set1_epi32(t.u_and), _mm256_set1_epi32(t.u_or), _mm256_set1_epi32(t.v_and),
                        _mm256_set1_epi32(t.v_or), _mm256_set1_epi32(kDepth == 2 ? t.x_base : 2 * t.x_base)};
}

// Texel addresses as the four-lane kernels form them (gpu_sw_span.cpp):
// 15-bit pages the VRAM pixel; 8-bit pages the byte of the index; 4-bit
// pages the byte holding the index with bit 20 set for the high nibble.
template <int kDepth>
VELK_LANES __m256i texel_addr(const TexelAddrLanes& t, __m256i u, __m256i v) {
  u = _mm256_or_si256(_mm256_and_si256(u, t.u_and), t.u_or);
  const __m256i row = _mm256_or_si256(_mm256_and_si256(v, t.v_and), t.v_or);
  if constexpr (kDepth == 2) {
    const __m256i col = _mm256_and_si256(_mm256_add_epi32(u, t.x_base), _mm256_set1_epi32(1023));
    return _mm256_add_epi32(_mm256_slli_epi32(row, 10), col);
  } else if constexpr (kDepth == 1) {
    const __m256i col = _mm256_and_si256(_mm256_add_epi32(u, t.x_base), _mm256_set1_epi32(2047));
    return _mm256_add_epi32(_mm256_slli_epi32(row, 11), col);
  } else {
    const __m256i col = _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(u, 1), t.x_base), _mm256_set1_epi32(2047));
    const __m256i nibble = _mm256_slli_epi32(_mm256_and_si256(u, _mm256_set1_epi32(1)), 20);
    return _mm256_or_si256(_mm256_add_epi32(_mm256_slli_epi32(row, 11), col), nibble);
  }
}

// What the texel reads of one primitive use besides the addresses: for
// 4-bit pages the CLUT's 16 entries split into a table of their low bytes
// and one of their high bytes, for byte shuffles.
struct TexelSource {
  __m128i clut_lo, clut_hi;
};

template <int kDepth>
VELK_LANES TexelSource texel_source(const SwSpanTexture& t) {
  TexelSource src{_mm_setzero_si128(), _mm_setzero_si128()};
  if constexpr (kDepth == 0) {
    // The 16 entries lie in one VRAM row (span_texture sends CLUTs that
    // would wrap to the per-pixel path).
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m128i e0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.clut)), split);
    const __m128i e1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.clut + 8)), split);
    src.clut_lo = _mm_unpacklo_epi64(e0, e1);
    src.clut_hi = _mm_unpackhi_epi64(e0, e1);
  }
  return src;
}

// The eight values texel(0) .. texel(7) in the lanes of one register, read
// one at a time.
template <typename F>
VELK_LANES __m128i lanes_of(const F& texel) {
  __m128i v = _mm_cvtsi32_si128(texel(0));
  v = _mm_insert_epi16(v, texel(1), 1);
  v = _mm_insert_epi16(v, texel(2), 2);
  v = _mm_insert_epi16(v, texel(3), 3);
  v = _mm_insert_epi16(v, texel(4), 4);
  v = _mm_insert_epi16(v, texel(5), 5);
  v = _mm_insert_epi16(v, texel(6), 6);
  return _mm_insert_epi16(v, texel(7), 7);
}

// The texels at eight addresses, as eight 16-bit lanes: the 15-bit pixel,
// or the CLUT entry of the index.
//
// Neighbouring pixels mostly read neighbouring texels. On 15-bit and 4-bit
// pages, when the eight addresses lie within 16 bytes of VRAM (8 pixels for
// 15-bit pages) on either side of the first one, those bytes are loaded at
// once and the texels (4-bit pages: the indices, which then pick their
// entries from the CLUT tables) picked out with byte shuffles. 8-bit
// indices, and every other group, are read one at a time (a 256-entry CLUT
// has no shuffle; the processor's gather instructions are slower than
// eight plain loads here). Both ways read the same bytes.
template <int kDepth>
VELK_LANES __m128i texels(const SwSpanTexture& t, const TexelSource& src, __m256i addr) {
  const uint16_t* const vram = t.vram;
  const uint16_t* const clut = t.clut;
  const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(vram);
  // Addressing units: VRAM pixels for 15-bit pages, bytes for the others
  // (without the nibble flag of 4-bit addresses).
  constexpr int kWindow = kDepth == 2 ? 8 : 16;
  constexpr int kLast = kDepth == 2 ? 1024 * 512 - 1 : 2 * 1024 * 512 - 1;
  if constexpr (kDepth != 1) {
  const __m256i where = kDepth == 0 ? _mm256_and_si256(addr, _mm256_set1_epi32(0xFFFFF)) : addr;
  const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(where));
  const __m256i d = _mm256_sub_epi32(where, _mm256_set1_epi32(first));
  const __m256i outside = _mm256_set1_epi32(~(kWindow - 1));
  int start = -1;
  if (_mm256_testz_si256(d, outside))
    start = first;  // every address in first .. first + kWindow - 1
  else if (_mm256_testz_si256(_mm256_add_epi32(d, _mm256_set1_epi32(kWindow - 1)), outside))
    start = first - (kWindow - 1);  // every address in first - kWindow + 1 .. first
  if (start >= 0 && start + kWindow - 1 <= kLast) {
    // Offsets into the window, 0 .. kWindow - 1, as eight 16-bit lanes.
    const __m256i rel32 = _mm256_sub_epi32(where, _mm256_set1_epi32(start));
    const __m128i rel = _mm_packus_epi32(_mm256_castsi256_si128(rel32), _mm256_extracti128_si256(rel32, 1));
    if constexpr (kDepth == 2) {
      const __m128i win = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vram + start));
      // Pixel r is bytes 2r and 2r + 1.
      const __m128i pick = _mm_add_epi16(_mm_mullo_epi16(rel, _mm_set1_epi16(0x0202)), _mm_set1_epi16(0x0100));
      return _mm_shuffle_epi8(win, pick);
    } else {
      const __m128i win = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + start));
      const __m128i index_bytes = _mm_shuffle_epi8(win, _mm_packus_epi16(rel, rel));  // bytes 0-7
      // The high nibble where the address has bit 20 set.
      const __m128i wide = _mm_cvtepu8_epi16(index_bytes);
      const __m256i high32 = _mm256_srli_epi32(addr, 20);
      const __m128i high = _mm_packus_epi32(_mm256_castsi256_si128(high32), _mm256_extracti128_si256(high32, 1));
      const __m128i nibble = _mm_and_si128(
          _mm_blendv_epi8(wide, _mm_srli_epi16(wide, 4), _mm_cmpgt_epi16(high, _mm_setzero_si128())),
          _mm_set1_epi16(15));
      const __m128i index = _mm_packus_epi16(nibble, nibble);
      return _mm_unpacklo_epi8(_mm_shuffle_epi8(src.clut_lo, index), _mm_shuffle_epi8(src.clut_hi, index));
    }
  }
  }
  alignas(32) int32_t a[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(a), addr);
  auto texel = [&](int i) __attribute__((always_inline)) -> int {
    const uint32_t at = static_cast<uint32_t>(a[i]);
    if constexpr (kDepth == 2) return vram[at];
    else if constexpr (kDepth == 1) return clut[bytes[at]];
    else return clut[(bytes[at & 0xFFFFF] >> ((at >> 18) & 4)) & 15];
  };
  return lanes_of(texel);
}

// One texel read the way the per-pixel walk reads it: the 15-bit pixel, or
// the CLUT entry of the index.
template <int kDepth>
VELK_LANES uint16_t texel_one(const SwSpanTexture& t, uint32_t at) {
  const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(t.vram);
  if constexpr (kDepth == 2) return t.vram[at];
  else if constexpr (kDepth == 1) return t.clut[bytes[at]];
  else return t.clut[(bytes[at & 0xFFFFF] >> ((at >> 18) & 4)) & 15];
}

// 4-bit pages in the triangle kernels: texel addresses counted in nibbles,
// (VRAM row) * 4096 + ((u' + 4 * x_base) & 4095), where u' is the masked
// column; the byte is the address / 2 and the nibble its low bit, the same
// byte and nibble texel_addr<0> names (the page's column in nibbles is
// even, so the wrap at 4096 nibbles is the byte's wrap at 2048 bytes).
// addr.x_base holds 4 * x_base (texel_nibble_lanes).
VELK_LANES TexelAddrLanes texel_nibble_lanes(const SwSpanTexture& t) {
  return TexelAddrLanes{_mm256_set1_epi32(t.u_and), _mm256_set1_epi32(t.u_or), _mm256_set1_epi32(t.v_and),
                        _mm256_set1_epi32(t.v_or), _mm256_set1_epi32(4 * t.x_base)};
}

VELK_LANES __m256i texel_nibble_addr(const TexelAddrLanes& t, __m256i u, __m256i v) {
  u = _mm256_or_si256(_mm256_and_si256(u, t.u_and), t.u_or);
  const __m256i row = _mm256_or_si256(_mm256_and_si256(v, t.v_and), t.v_or);
  const __m256i col = _mm256_and_si256(_mm256_add_epi32(u, t.x_base), _mm256_set1_epi32(4095));
  return _mm256_add_epi32(_mm256_slli_epi32(row, 12), col);
}

// The texels at eight nibble addresses (texel_nibble_addr). When the eight
// lie in 16 nibbles from an even one, on either side of the first
// address, the 8 bytes holding them are read at once, split into their 16
// nibbles in order, and the indices picked out with one byte shuffle (the
// common row: u steps by about one a pixel); every other group reads its
// indices one at a time. Both ways read the same nibbles as texels<0>.
VELK_LANES __m128i texels_nibbles(const SwSpanTexture& t, const TexelSource& src, __m256i nib) {
  const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(t.vram);
  constexpr int kLastNibble = 4 * 1024 * 512 - 1;
  const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(nib)) & ~1;
  const __m256i d = _mm256_sub_epi32(nib, _mm256_set1_epi32(first));
  const __m256i outside = _mm256_set1_epi32(~15);
  int start = -1;
  if (_mm256_testz_si256(d, outside))
    start = first;  // every address in first .. first + 15
  else if (_mm256_testz_si256(_mm256_add_epi32(d, _mm256_set1_epi32(14)), outside))
    start = first - 14;  // every address in first - 14 .. first + 1
  if (start >= 0 && start + 15 <= kLastNibble) {
    const __m256i rel32 = _mm256_sub_epi32(nib, _mm256_set1_epi32(start));
    const __m128i rel16 = _mm_packus_epi32(_mm256_castsi256_si128(rel32), _mm256_extracti128_si256(rel32, 1));
    const __m128i win = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + start / 2));
    const __m128i low4 = _mm_set1_epi8(15);
    // Nibble 2k is the low half of byte k, nibble 2k + 1 its high half.
    const __m128i nibbles =
        _mm_unpacklo_epi8(_mm_and_si128(win, low4), _mm_and_si128(_mm_srli_epi16(win, 4), low4));
    const __m128i index = _mm_shuffle_epi8(nibbles, _mm_packus_epi16(rel16, rel16));
    return _mm_unpacklo_epi8(_mm_shuffle_epi8(src.clut_lo, index), _mm_shuffle_epi8(src.clut_hi, index));
  }
  alignas(32) int32_t a[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(a), nib);
  auto texel = [&](int i) __attribute__((always_inline)) -> int {
    const uint32_t at = static_cast<uint32_t>(a[i]);
    return t.clut[(bytes[at >> 1] >> ((at & 1) << 2)) & 15];
  };
  return lanes_of(texel);
}

// Whether one of the eight texel addresses lies in the eight pixels from
// VRAM pixel `pixel` (15-bit addresses count pixels, the others bytes,
// 4-bit ones with the nibble flag in bit 20).
template <int kDepth>
VELK_LANES bool texels_meet_pixels(__m256i addr, long pixel) {
  const __m256i where = kDepth == 0 ? _mm256_and_si256(addr, _mm256_set1_epi32(0xFFFFF)) : addr;
  constexpr int kUnits = kDepth == 2 ? kLanes : 2 * kLanes;
  const __m256i rel = _mm256_sub_epi32(where, _mm256_set1_epi32(static_cast<int>(kDepth == 2 ? pixel : 2 * pixel)));
  // Addresses and pixels lie below 2^21: the differences do not overflow.
  const __m256i inside =
      _mm256_and_si256(_mm256_cmpgt_epi32(rel, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(_mm256_set1_epi32(kUnits), rel));
  return !_mm256_testz_si256(inside, inside);
}

// ---- textured triangle spans ----

// Texel addresses of rows along which v does not change: texel_addr (or
// texel_nibble_addr with kNibbles) split into the row's part, formed once
// a row as a scalar, and the column part of the eight pixels. The row part
// is a multiple of the row's length in addressing units, below 2^20, so
// adding the column part (for 4-bit pages with its nibble flag in bit 20)
// gives the address the lane formula gives.
template <int kDepth, bool kNibbles>
VELK_LANES int texel_row_part(const SwSpanTexture& t, int v) {
  constexpr int kShift = kNibbles ? 12 : (kDepth == 2 ? 10 : 11);
  return ((v & t.v_and) | t.v_or) << kShift;
}

template <int kDepth, bool kNibbles>
VELK_LANES __m256i texel_col_part(const TexelAddrLanes& t, __m256i u) {
  u = _mm256_or_si256(_mm256_and_si256(u, t.u_and), t.u_or);
  if constexpr (kNibbles) {
    return _mm256_and_si256(_mm256_add_epi32(u, t.x_base), _mm256_set1_epi32(4095));
  } else if constexpr (kDepth == 2) {
    return _mm256_and_si256(_mm256_add_epi32(u, t.x_base), _mm256_set1_epi32(1023));
  } else if constexpr (kDepth == 1) {
    return _mm256_and_si256(_mm256_add_epi32(u, t.x_base), _mm256_set1_epi32(2047));
  } else {
    const __m256i col = _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(u, 1), t.x_base), _mm256_set1_epi32(2047));
    return _mm256_or_si256(col, _mm256_slli_epi32(_mm256_and_si256(u, _mm256_set1_epi32(1)), 20));
  }
}

// The textured rows of one primitive: its records in lanes, formed once,
// and row(s) drawing one span.
//
// kInOrder: the primitive draws into the 1x image its texels come from (but
// not over its CLUT), and every texel must be read after the pixels before
// it in the row are written, as the per-pixel walk reads them. The groups
// are then drawn in order, from x_first on, each reading its texels just
// before it is stored, the last one under a lane mask (never overlapping the
// one before: its texels may have changed since). A group none of whose
// texels lies in its own eight pixels reads nothing it changes and is drawn
// whole; any other a pixel at a time, each texel read after the pixel before
// it is stored. Rows of the 1x image are 1024 pixels wide, so the eight
// pixels from x_first of a short row at its left end lie inside it.
//
// kFlatV: the rows' two ends have the same v (the triangle's v does not
// change along x), so v_right - v_left is 0 and every pixel's v the left
// end's, truncated: each row forms the row part of its texel addresses once
// (texel_row_part) and only the columns per group.
//
// kPlainU (with kFlatV): no texture window on u and the page's 256 columns
// end before VRAM's right edge (sw_span_texture_plain_u), so the column
// masks of texel_col_part change nothing but u & 255: a group's addresses
// are then u & 255 added to the row part with the page's column folded in,
// once a row.
template <int kBlend, bool kCheck, int kDepth, int kMod, bool kLazy, bool kInOrder, bool kFlatV, bool kPlainU = false>
struct TexturedRow {
  // 4-bit pages drawn out of order address their texels in nibbles.
  static constexpr bool kNibbles = kDepth == 0 && !kInOrder;
  static_assert(!kPlainU || (kFlatV && !kInOrder), "plain columns only on flat rows drawn out of order");
  SwSpanTexture tex;
  TexelSource src;
  TexelAddrLanes addr_lanes;
  __m128i set_bits, fr, fg, fb;

  VELK_LANES TexturedRow(const SwSpanPixel& px, const SwSpanTexture& t)
      : tex(t),
        src(texel_source<kDepth>(t)),
        addr_lanes(kNibbles ? texel_nibble_lanes(t) : texel_addr_lanes<kDepth>(t)),
        set_bits(_mm_set1_epi16(static_cast<short>(px.set_bits))),
        fr(_mm_set1_epi16(static_cast<short>(t.mod_r))),
        fg(_mm_set1_epi16(static_cast<short>(t.mod_g))),
        fb(_mm_set1_epi16(static_cast<short>(t.mod_b))) {}

  // Rows of 15-bit and 4-bit pages whose texel columns run without a wrap:
  // u moves by at most one texel a pixel and the row's columns lie in one
  // run of 256 (u & 255 does not wrap between its ends). The address of a
  // pixel's texel is then base + u, u the plane's integer part, and the
  // eight pixels of a group (also the lanes of a short row's group outside
  // the row, whose u continue the row's line) lie within the kWindow units
  // from the window start: the group's first address for 15-bit pages whose
  // u rises, seven units before it for the others (4-bit ones from the even
  // nibble at or below that). The group's first u is formed in a scalar
  // register, so its window is loaded without the lanes' addresses, the
  // tests of texels and texels_nibbles (every group would pass them) or a
  // move from the vector registers; a row whose windows could reach outside
  // VRAM takes the general path. (8-bit pages read their CLUT entries one
  // at a time either way, and the window made them slower.) row_part is the
  // row's address of column 0 (the address of u is row_part + (u & 255));
  // attrs gives a group's modulation as row does. Returns -1 for a row left
  // to the general path, else whether a pixel was written.
  template <typename Attrs>
  VELK_LANES int run_row(const SwTriSpan& s, int row_part, Attrs&& attrs) const {
    constexpr int kOne = 1 << kSwPlaneFrac;
    constexpr int kWindow = kDepth == 2 ? 8 : 16;
    constexpr int kLast = kNibbles ? 4 * 1024 * 512 - 1 : (kDepth == 2 ? 1024 * 512 - 1 : 2 * 1024 * 512 - 1);
    const int32_t du = s.step[0];
    if (du < -kOne || du > kOne) return -1;
    const int ua = sw_span_attr(s, 0, s.x_first), ub = sw_span_attr(s, 0, s.x_last);
    if ((ua >> 8) != (ub >> 8)) return -1;
    const int base = row_part - (ua & ~255);
    // A group's lane 0 lies up to seven pixels outside the row (a short
    // row's group): its u up to seven past the row's ends, its window up to
    // kWindow - 1 units further.
    if (base + imin(ua, ub) - 15 < 0 || base + (ua > ub ? ua : ub) + 15 > kLast) return -1;
    // Units from the group's first address back to its window's start.
    const int back = kDepth == 2 ? (du < 0 ? kWindow - 1 : 0) : kLanes - 1;
    static_assert(kDepth != 1, "8-bit rows take the general path");
    const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(tex.vram);
    // The plane's steps from a group's first pixel to its lanes.
    const __m256i u_iota = _mm256_mullo_epi32(_mm256_set1_epi32(du), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const uint32_t u_left = static_cast<uint32_t>(s.left[0]);
    const int x_left = s.x_left;
    return span_groups_at<(kBlend < 0)>(s.row, s.x_first, s.x_last, x_left, [&](int gx, __m256i off, auto&& load, __m128i active, __m128i* w) __attribute__((always_inline)) {
      __m128i mr, mg, mb;
      (void)attrs(off, &mr, &mg, &mb);  // the modulation only: the addresses come from u below
      // The plane at the group's first pixel, in scalar registers (the
      // window's address) and in every lane; the lanes' u from it.
      const int32_t at = static_cast<int32_t>(u_left + static_cast<uint32_t>(du) * static_cast<uint32_t>(gx - x_left));
      const __m256i at_lanes = _mm256_set1_epi32(at);
      const __m256i u = _mm256_srai_epi32(_mm256_add_epi32(at_lanes, u_iota), kSwPlaneFrac);
      const int first = base + (at >> kSwPlaneFrac);
      int start = first - back;
      if constexpr (kNibbles) start &= ~1;
      // Offsets into the window: the lanes' addresses base + u less start.
      const __m256i rel32 = _mm256_sub_epi32(u, _mm256_sub_epi32(_mm256_srai_epi32(at_lanes, kSwPlaneFrac),
                                                                 _mm256_set1_epi32(first - start)));
      const __m128i rel = _mm_packus_epi32(_mm256_castsi256_si128(rel32), _mm256_extracti128_si256(rel32, 1));
      __m128i texel;
      if constexpr (kDepth == 2) {
        const __m128i win = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tex.vram + start));
        const __m128i pick = _mm_add_epi16(_mm_mullo_epi16(rel, _mm_set1_epi16(0x0202)), _mm_set1_epi16(0x0100));
        texel = _mm_shuffle_epi8(win, pick);
      } else if constexpr (kNibbles) {
        const __m128i win = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + start / 2));
        const __m128i low4 = _mm_set1_epi8(15);
        const __m128i nibbles =
            _mm_unpacklo_epi8(_mm_and_si128(win, low4), _mm_and_si128(_mm_srli_epi16(win, 4), low4));
        const __m128i index = _mm_shuffle_epi8(nibbles, _mm_packus_epi16(rel, rel));
        texel = _mm_unpacklo_epi8(_mm_shuffle_epi8(src.clut_lo, index), _mm_shuffle_epi8(src.clut_hi, index));
      }
      return texel8<kBlend, kCheck, kMod, kLazy>(load, texel, mr, mg, mb, set_bits, active, w);
    }) ? 1 : 0;
  }

  // Returns whether a pixel of the span was written.
  VELK_LANES bool row(const SwTriSpan& s) const {
    const int x_left = s.x_left;
    // The row part of the addresses of a row at one v.
    int row_part = 0;
    if constexpr (kFlatV) row_part = texel_row_part<kDepth, kNibbles>(tex, s.left[1] >> kSwPlaneFrac);
    // The page's column in addressing units (texel_nibble_lanes, texel_addr_lanes).
    if constexpr (kFlatV && kPlainU) row_part += kNibbles ? 4 * tex.x_base : (kDepth == 2 ? tex.x_base : 2 * tex.x_base);
    // The texel addresses and modulation of the eight pixels at offsets off
    // from x_left.
    auto attrs = [&](__m256i off, __m128i* mr, __m128i* mg, __m128i* mb) __attribute__((always_inline)) {
      if constexpr (kMod == kModShaded) {
        // Each channel clamped to 0-255 as the per-pixel path does.
        *mr = pack16(clamp32(plane_int(s.left[2], s.step[2], off), 0, 255));
        *mg = pack16(clamp32(plane_int(s.left[3], s.step[3], off), 0, 255));
        *mb = pack16(clamp32(plane_int(s.left[4], s.step[4], off), 0, 255));
      } else {
        *mr = fr;
        *mg = fg;
        *mb = fb;
      }
      const __m256i u = plane_int(s.left[0], s.step[0], off);
      // The masks of texel_addr also take the coordinates & 255.
      if constexpr (kFlatV && kPlainU)
        return _mm256_add_epi32(_mm256_set1_epi32(row_part), _mm256_and_si256(u, _mm256_set1_epi32(255)));
      else if constexpr (kFlatV)
        return _mm256_add_epi32(_mm256_set1_epi32(row_part), texel_col_part<kDepth, kNibbles>(addr_lanes, u));
      else if constexpr (kNibbles)
        return texel_nibble_addr(addr_lanes, u, plane_int(s.left[1], s.step[1], off));
      else
        return texel_addr<kDepth>(addr_lanes, u, plane_int(s.left[1], s.step[1], off));
    };
    if constexpr (kFlatV && kPlainU && kDepth != 1) {
      const int run = run_row(s, row_part, attrs);
      if (run >= 0) return run != 0;
    }
    if constexpr (kInOrder) {
      uint16_t* const row = s.row;
      const long row_pixel = row - tex.vram;
      auto group = [&](int gx, __m128i active) __attribute__((always_inline)) {
        __m128i mr, mg, mb, w;
        const __m256i addr = attrs(lane_offsets(gx, x_left), &mr, &mg, &mb);
        __m128i* const d = reinterpret_cast<__m128i*>(row + gx);
        auto load = [d]() __attribute__((always_inline)) { return _mm_loadu_si128(d); };
        if (!texels_meet_pixels<kDepth>(addr, row_pixel + gx)) {
          const __m128i texel = texels<kDepth>(tex, src, addr);
          _mm_storeu_si128(d, texel8<kBlend, kCheck, kMod, false>(load, texel, mr, mg, mb, set_bits, active, &w));
          return w;
        }
        alignas(32) int32_t a[kLanes];
        alignas(16) int16_t on[kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(a), addr);
        _mm_store_si128(reinterpret_cast<__m128i*>(on), active);
        __m128i any = _mm_setzero_si128();
        const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        for (int lane = 0; lane < kLanes; ++lane) {
          if (on[lane] == 0) continue;
          const __m128i texel = _mm_set1_epi16(static_cast<short>(texel_one<kDepth>(tex, static_cast<uint32_t>(a[lane]))));
          const __m128i one = _mm_cmpeq_epi16(lanes, _mm_set1_epi16(static_cast<short>(lane)));
          _mm_storeu_si128(d, texel8<kBlend, kCheck, kMod, false>(load, texel, mr, mg, mb, set_bits, one, &w));
          any = _mm_or_si128(any, w);
        }
        return any;
      };
      int x = s.x_first;
      const int x_last = s.x_last;
      __m128i any = _mm_setzero_si128();
      for (; x + kLanes - 1 <= x_last; x += kLanes) any = _mm_or_si128(any, group(x, _mm_set1_epi16(-1)));
      if (x <= x_last) {
        // The group ending at x_last where the row holds it, its lanes before x
        // (drawn already) left as they are.
        const int gx = x_last >= kLanes - 1 ? x_last - (kLanes - 1) : x;
        const __m128i iota = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        const __m128i active = _mm_and_si128(_mm_cmpgt_epi16(iota, _mm_set1_epi16(static_cast<short>(x - gx - 1))),
                                             _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(x_last - gx + 1)), iota));
        any = _mm_or_si128(any, group(gx, active));
      }
      return _mm_movemask_epi8(any) != 0;
    } else {
      return span_groups_at<(kBlend < 0)>(s.row, s.x_first, s.x_last, x_left, [&](int, __m256i off, auto&& load, __m128i active, __m128i* w) __attribute__((always_inline)) {
        __m128i mr, mg, mb;
        const __m256i addr = attrs(off, &mr, &mg, &mb);
        __m128i texel;
        if constexpr (kNibbles)
          texel = texels_nibbles(tex, src, addr);
        else
          texel = texels<kDepth>(tex, src, addr);
        return texel8<kBlend, kCheck, kMod, kLazy>(load, texel, mr, mg, mb, set_bits, active, w);
      });
    }
  }
};

template <int kBlend, bool kCheck, int kDepth, int kMod, bool kLazy, bool kInOrder = false, bool kFlatV = false,
          bool kPlainU = false>
uint32_t textured_spans(const SwSpanPixel& px, const SwSpanTexture& t, const SwTriSpan* spans, int count) {
  const TexturedRow<kBlend, kCheck, kDepth, kMod, kLazy, kInOrder, kFlatV, kPlainU> draw(px, t);
  uint32_t wrote = 0;
  for (int i = 0; i < count; ++i)
    if (draw.row(spans[i])) wrote |= 1u << i;
  return wrote;
}

// ---- rectangle spans ----

template <int kBlend, bool kCheck, int kDepth, int kMod, bool kLazy>
bool rect_span(const SwSpanPixel& px, const SwSpanTexture& t, uint16_t* row, int x_first, int x_last,
               const int32_t* columns, int v) {
  if (x_first > x_last) return false;
  const SwSpanTexture tex = t;
  const TexelSource src = texel_source<kDepth>(tex);
  const int row_mul = kDepth == 2 ? 1024 : 2048;
  const __m256i row_addr = _mm256_set1_epi32(((v & tex.v_and) | tex.v_or) * row_mul);
  const __m128i set_bits = _mm_set1_epi16(static_cast<short>(px.set_bits));
  const __m128i mr = _mm_set1_epi16(static_cast<short>(tex.mod_r)), mg = _mm_set1_epi16(static_cast<short>(tex.mod_g)),
                mb = _mm_set1_epi16(static_cast<short>(tex.mod_b));
  // columns[i] belongs to pixel x_first + i; a group reaching outside the
  // span (a short one) reads no column for the lanes outside.
  return span_groups(row, x_first, x_last, [&](int gx, auto&& load, __m128i active, __m128i* w) __attribute__((always_inline)) {
    __m256i col;
    if (gx >= x_first && gx + kLanes - 1 <= x_last) {
      col = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + (gx - x_first)));
    } else {
      alignas(32) int32_t buf[kLanes] = {};
      for (int i = 0; i < kLanes; ++i)
        if (gx + i >= x_first && gx + i <= x_last) buf[i] = columns[gx + i - x_first];
      col = _mm256_load_si256(reinterpret_cast<const __m256i*>(buf));
    }
    const __m128i texel = texels<kDepth>(tex, src, _mm256_add_epi32(row_addr, col));
    return texel8<kBlend, kCheck, kMod, kLazy>(load, texel, mr, mg, mb, set_bits, active, w);
  });
}

// A batch of rectangle rows (SwRectRowsFn) on the 1x image, drawn a column
// of groups at a time: every row shows the same texel columns, so a group's
// columns and lane mask are formed once for all the rows of the batch.
// No pixel reads what another one writes (rectangles drawn over their own
// texels take other kernels), so the order of the groups does not matter;
// but the last group of a span, which may overlap the one before it, is
// drawn after that one is stored, so only its own pixels are active and the
// overlapped lanes are stored back as they now are. Spans narrower than a
// group are drawn as the eight pixels ending at x_last (or, at a row's left
// end, from x_first), the lanes outside the span inactive.
template <int kBlend, bool kCheck, int kDepth, int kMod>
uint32_t rect_rows(const SwSpanPixel& px, const SwSpanTexture& t, uint16_t* row, int stride, int count, int x_first,
                   int x_last, const int32_t* columns, const int* vs) {
  if (x_first > x_last || count <= 0) return 0;
  const SwSpanTexture tex = t;
  const TexelSource src = texel_source<kDepth>(tex);
  const __m128i set_bits = _mm_set1_epi16(static_cast<short>(px.set_bits));
  const __m128i mr = _mm_set1_epi16(static_cast<short>(tex.mod_r)), mg = _mm_set1_epi16(static_cast<short>(tex.mod_g)),
                mb = _mm_set1_epi16(static_cast<short>(tex.mod_b));
  constexpr int kRowShift = kDepth == 2 ? 10 : 11;
  int row_addr[kSwSpanBatch];
  for (int i = 0; i < count; ++i) row_addr[i] = ((vs[i] & tex.v_and) | tex.v_or) << kRowShift;
  uint32_t wrote = 0;
  // The group of eight pixels from gx, lanes in `active` drawn, col their
  // texel columns, in every row.
  auto draw_rows = [&](int gx, __m128i active, auto&& group_texels) __attribute__((always_inline)) {
    uint16_t* d = row + gx;
    for (int i = 0; i < count; ++i, d += stride) {
      __m128i* const p = reinterpret_cast<__m128i*>(d);
      const __m128i texel = group_texels(row_addr[i]);
      __m128i w;
      _mm_storeu_si128(p, texel8<kBlend, kCheck, kMod, false>([p]() __attribute__((always_inline)) {
        return _mm_loadu_si128(p);
      }, texel, mr, mg, mb, set_bits, active, &w));
      wrote |= static_cast<uint32_t>(_mm_movemask_epi8(w) != 0) << i;
    }
  };
  auto column = [&](int gx, __m256i col, __m128i active) __attribute__((always_inline)) {
    if constexpr (kDepth == 1) {
      // The common sprite: the eight indices are consecutive bytes of a row
      // (no wrap at the page's or VRAM's right edge between them), read
      // straight from the row's start, without the address lanes.
      const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(col));
      const __m256i run = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(col, run)) == -1) {
        const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(tex.vram) + first;
        const uint16_t* const clut = tex.clut;
        return draw_rows(gx, active, [&](int at) __attribute__((always_inline)) {
          const uint8_t* const b = bytes + at;
          __m128i v = _mm_cvtsi32_si128(clut[b[0]]);
          v = _mm_insert_epi16(v, clut[b[1]], 1);
          v = _mm_insert_epi16(v, clut[b[2]], 2);
          v = _mm_insert_epi16(v, clut[b[3]], 3);
          v = _mm_insert_epi16(v, clut[b[4]], 4);
          v = _mm_insert_epi16(v, clut[b[5]], 5);
          v = _mm_insert_epi16(v, clut[b[6]], 6);
          return _mm_insert_epi16(v, clut[b[7]], 7);
        });
      }
    }
    draw_rows(gx, active, [&](int at) __attribute__((always_inline)) {
      return texels<kDepth>(tex, src, _mm256_add_epi32(_mm256_set1_epi32(at), col));
    });
  };
  const int n = x_last - x_first + 1;
  const __m128i iota = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  if (n >= kLanes) {
    int x = x_first;
    for (; x + kLanes - 1 <= x_last; x += kLanes)
      column(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + (x - x_first))), _mm_set1_epi16(-1));
    if (x <= x_last) {
      // The eight pixels ending at x_last, those before x drawn already.
      const int gx = x_last - (kLanes - 1);
      column(gx, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + (gx - x_first))),
             _mm_cmpgt_epi16(iota, _mm_set1_epi16(static_cast<short>(x - gx - 1))));
    }
    return wrote;
  }
  // A short span: the group ending at x_last where the row holds it (rows of
  // the 1x image are 1024 pixels wide: else the one from x_first).
  const int gx = x_last >= kLanes - 1 ? x_last - (kLanes - 1) : x_first;
  alignas(32) int32_t buf[kLanes] = {};
  for (int i = 0; i < kLanes; ++i)
    if (gx + i >= x_first && gx + i <= x_last) buf[i] = columns[gx + i - x_first];
  const __m128i active = _mm_and_si128(_mm_cmpgt_epi16(iota, _mm_set1_epi16(static_cast<short>(x_first - gx - 1))),
                                       _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(x_last - gx + 1)), iota));
  column(gx, _mm256_load_si256(reinterpret_cast<const __m256i*>(buf)), active);
  return wrote;
}

// ---- triangle row set-up ----

// The rows of triangles whose kernels read attributes, with all eight
// planes (SwTriPlanes8, gpu_sw_span_rows.h).
template <int kAttrs>
int tri_rows(SwTriRows* w, SwTriSpan* spans, int* span_y) {
  SwTriPlanes8 planes(w);
  return sw_tri_rows_walk(w, spans, span_y, planes);
}

// Rows whose kernel reads no attribute (flat triangles): the spans' ends
// are left unset.
struct NoPlanes {
  VELK_LANES void ends(SwTriSpan&, int) const {}
  VELK_LANES void next() {}
};

int tri_rows_plain(SwTriRows* w, SwTriSpan* spans, int* span_y) {
  NoPlanes planes;
  return sw_tri_rows_walk(w, spans, span_y, planes);
}

// The triangle row set-up and the Gouraud rows in one walk
// (SwGouraudRowsFn): each row is drawn as soon as its ends are known, its
// planes held in registers from the walk's on (no span record between
// them). A pixel's channel is the plane at the pixel in arithmetic that
// wraps, whatever pixel it is formed from (the row's left end, its first
// pixel or the group before), so the values are those of gouraud_row.
template <int kBlend, bool kCheck>
uint32_t gouraud_rows(const SwSpanPixel& px, SwTriRows* w, int* span_y, int* count) {
  const __m128i set_bits = _mm_set1_epi16(static_cast<short>(px.set_bits));
  SwTriPlanes8 planes(w);
  // Per channel (the planes' lanes 0-2): the steps of a group's lanes from
  // its first pixel and the step of eight pixels, in every lane.
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  auto lane = [](__m256i v, int k) __attribute__((always_inline)) {
    return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(k));
  };
  const __m256i dr = lane(planes.dx, 0), dg = lane(planes.dx, 1), db = lane(planes.dx, 2);
  const __m256i r_iota = _mm256_mullo_epi32(dr, iota), g_iota = _mm256_mullo_epi32(dg, iota),
                b_iota = _mm256_mullo_epi32(db, iota);
  const __m256i r8 = _mm256_slli_epi32(dr, 3), g8 = _mm256_slli_epi32(dg, 3), b8 = _mm256_slli_epi32(db, 3);
  // Every plane's step over seven pixels (from a group's first pixel to its last).
  const __m256i dx7 = _mm256_mullo_epi32(planes.dx, _mm256_set1_epi32(kLanes - 1));
  // Lanes 0-2 outside 0 .. 2^20 - 1 (the 8-bit range in fixed point).
  const __m256i out_of_range = _mm256_setr_epi32(-(1 << 20), -(1 << 20), -(1 << 20), 0, 0, 0, 0, 0);
  uint32_t wrote = 0;
  int n = 0;
  sw_tri_rows_each(
      w,
      [&](int y, uint16_t* row, int x_first, int x_last, int x_left) __attribute__((always_inline)) {
        (void)x_left;
        span_y[n] = y;
        // Every plane at the row's first and last pixel: the row needs no
        // clamp when both lie in range (the planes change linearly along it).
        const __m256i first = planes.at(x_first);
        const __m256i last = _mm256_add_epi32(first, _mm256_mullo_epi32(planes.dx, _mm256_set1_epi32(x_last - x_first)));
        const bool in_range = _mm256_testz_si256(_mm256_or_si256(first, last), out_of_range);
        // The channels of the group of eight pixels from gx, the planes at
        // gx given in at (every lane).
        struct Channels {
          __m256i r, g, b;
        };
        auto fresh = [&](__m256i at) __attribute__((always_inline)) {
          return Channels{_mm256_add_epi32(lane(at, 0), r_iota), _mm256_add_epi32(lane(at, 1), g_iota),
                          _mm256_add_epi32(lane(at, 2), b_iota)};
        };
        auto row_groups = [&](auto clamp) __attribute__((always_inline)) {
          auto colour = [&](const Channels& c) __attribute__((always_inline)) {
            return gouraud_colour<decltype(clamp)::value>(c.r, c.g, c.b);
          };
          // The new pixels of a group over dst, lanes `active` drawn.
          auto pixels = [&](__m128i dst, const Channels& c, __m128i active, __m128i* wr) __attribute__((always_inline)) {
            if constexpr (kBlend < 0 && !kCheck) {
              *wr = active;
              return _mm_blendv_epi8(dst, _mm_or_si128(colour(c), set_bits), active);
            } else {
              return plain8<kBlend, kCheck>(dst, colour(c), set_bits, active, wr);
            }
          };
          const int len = x_last - x_first + 1;
          __m128i wr;
          if (len >= kLanes) {
            // The groups from x_first, then the group of the last eight
            // pixels (which may overlap the one before it: read before the
            // row is stored, or, for writes that give a pixel drawn twice
            // what it got the first time, drawn over it).
            const int gl = x_last - (kLanes - 1);
            __m128i* const ld = reinterpret_cast<__m128i*>(row + gl);
            __m128i last_dst = _mm_setzero_si128();
            if constexpr (kBlend >= 0) last_dst = _mm_loadu_si128(ld);
            const __m256i at_last = _mm256_sub_epi32(last, dx7);
            __m128i any = _mm_setzero_si128();
            const __m128i all = _mm_set1_epi16(-1);
            Channels c = fresh(first);
            for (int x = x_first; x < gl; x += kLanes) {
              __m128i* const d = reinterpret_cast<__m128i*>(row + x);
              if constexpr (kBlend < 0 && !kCheck)
                _mm_storeu_si128(d, _mm_or_si128(colour(c), set_bits));
              else
                _mm_storeu_si128(d, pixels(_mm_loadu_si128(d), c, all, &wr)), any = _mm_or_si128(any, wr);
              c = Channels{_mm256_add_epi32(c.r, r8), _mm256_add_epi32(c.g, g8), _mm256_add_epi32(c.b, b8)};
            }
            if constexpr (kBlend < 0 && !kCheck) {
              _mm_storeu_si128(ld, _mm_or_si128(colour(fresh(at_last)), set_bits));
              return true;
            } else {
              if constexpr (kBlend < 0) last_dst = _mm_loadu_si128(ld);
              _mm_storeu_si128(ld, pixels(last_dst, fresh(at_last), all, &wr));
              return _mm_movemask_epi8(_mm_or_si128(any, wr)) != 0;
            }
          }
          if (x_last >= kLanes - 1) {
            // The eight pixels that end at x_last, those before x_first left
            // as they are (the row is drawn by this thread alone).
            const int gx = x_last - (kLanes - 1);
            const __m128i active = _mm_cmpgt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
                                                   _mm_set1_epi16(static_cast<short>(kLanes - 1 - len)));
            const __m256i at = _mm256_sub_epi32(last, dx7);
            __m128i* const d = reinterpret_cast<__m128i*>(row + gx);
            _mm_storeu_si128(d, pixels(_mm_loadu_si128(d), fresh(at), active, &wr));
          } else {
            alignas(16) uint16_t buf[kLanes] = {};
            std::memcpy(buf, row + x_first, sizeof(uint16_t) * static_cast<unsigned>(len));
            __m128i* const d = reinterpret_cast<__m128i*>(buf);
            _mm_store_si128(d, pixels(_mm_load_si128(d), fresh(first), active_lanes(len), &wr));
            std::memcpy(row + x_first, buf, sizeof(uint16_t) * static_cast<unsigned>(len));
          }
          return _mm_movemask_epi8(wr) != 0;
        };
        if (in_range ? row_groups(std::false_type{}) : row_groups(std::true_type{})) wrote |= 1u << n;
        ++n;
      },
      [&]() __attribute__((always_inline)) { planes.next(); },
      [&]() __attribute__((always_inline)) { return n >= kSwSpanBatch; });
  *count = n;
  return wrote;
}

// ---- kernel tables, indexed [blend mode + 1][check] (and [depth][mod]) ----

template <int kBlend, bool kCheck>
struct FlatK {
  static constexpr SwFlatSpanFn fn = flat_span<kBlend, kCheck>;
};
template <int kBlend, bool kCheck>
struct GouraudK {
  static constexpr SwGouraudSpanFn fn = gouraud_spans<kBlend, kCheck>;
};
template <int kBlend, bool kCheck>
struct GouraudRowsK {
  static constexpr SwGouraudRowsFn fn = gouraud_rows<kBlend, kCheck>;
};
// With the mask check every group reads its destination: no lazy variant.
template <int kBlend, bool kCheck, int kDepth, int kMod, bool kLazy>
struct TexturedK {
  static constexpr SwTexturedSpanFn fn = textured_spans<kBlend, kCheck, kDepth, kMod, kLazy && !kCheck>;
};
// Primitives drawn over their own texels draw into the 1x image: no lazy
// variant either.
template <int kBlend, bool kCheck, int kDepth, int kMod, bool>
struct TexturedInOrderK {
  static constexpr SwTexturedSpanFn fn = textured_spans<kBlend, kCheck, kDepth, kMod, false, true>;
};
// Rows along which v does not change (in the 1x image, not in order); the
// table's last index (cold in the others) tells kPlainU.
template <int kBlend, bool kCheck, int kDepth, int kMod, bool kPlainU>
struct TexturedFlatVK {
  static constexpr SwTexturedSpanFn fn = textured_spans<kBlend, kCheck, kDepth, kMod, false, false, true, kPlainU>;
};
// Rectangles have one modulation colour: the shaded column is the flat kernel.
template <int kBlend, bool kCheck, int kDepth, int kMod, bool kLazy>
struct RectK {
  static constexpr SwRectSpanFn fn =
      rect_span<kBlend, kCheck, kDepth, kMod == kModShaded ? kModFlat : kMod, kLazy && !kCheck>;
};

// The batch form of the rectangle kernels, for the 1x image and primitives
// that do not draw over their texels.
template <int kBlend, bool kCheck, int kDepth, int kMod, bool>
struct RectRowsK {
  static constexpr SwRectRowsFn fn = rect_rows<kBlend, kCheck, kDepth, kMod == kModShaded ? kModFlat : kMod>;
};

VELK_LANES int blend_index(const SwSpanPixel& px) { return px.semi ? (px.mode & 3) + 1 : 0; }

template <typename Fn, template <int, bool> class K>
Fn untextured_pick(const SwSpanPixel& px) {
  static constexpr Fn table[5][2] = {
      {K<-1, false>::fn, K<-1, true>::fn}, {K<0, false>::fn, K<0, true>::fn}, {K<1, false>::fn, K<1, true>::fn},
      {K<2, false>::fn, K<2, true>::fn},   {K<3, false>::fn, K<3, true>::fn},
  };
  return table[blend_index(px)][px.check_mask ? 1 : 0];
}

template <typename Fn, template <int, bool, int, int, bool> class K>
Fn textured_pick(const SwSpanPixel& px, int depth, SwSpanMod mod, bool cold) {
  static constexpr Fn table[2][5][2][3][3] = {
#define VELK_SPAN_DEPTHS(B, C, L)                                                   \
  {{K<B, C, 0, 0, L>::fn, K<B, C, 0, 1, L>::fn, K<B, C, 0, 2, L>::fn},              \
   {K<B, C, 1, 0, L>::fn, K<B, C, 1, 1, L>::fn, K<B, C, 1, 2, L>::fn},              \
   {K<B, C, 2, 0, L>::fn, K<B, C, 2, 1, L>::fn, K<B, C, 2, 2, L>::fn}}
#define VELK_SPAN_BLEND(B, L) {VELK_SPAN_DEPTHS(B, false, L), VELK_SPAN_DEPTHS(B, true, L)}
#define VELK_SPAN_LAZY(L) \
  {VELK_SPAN_BLEND(-1, L), VELK_SPAN_BLEND(0, L), VELK_SPAN_BLEND(1, L), VELK_SPAN_BLEND(2, L), VELK_SPAN_BLEND(3, L)}
      VELK_SPAN_LAZY(false), VELK_SPAN_LAZY(true),
#undef VELK_SPAN_LAZY
#undef VELK_SPAN_BLEND
#undef VELK_SPAN_DEPTHS
  };
  const int d = depth < 0 ? 0 : (depth > 2 ? 2 : depth);
  return table[cold ? 1 : 0][blend_index(px)][px.check_mask ? 1 : 0][d][mod];
}

}  // namespace

// The textured kernels of the three kinds of row, each kind in a unit of
// its own.
SwTexturedSpanFn sw_span_avx2_textured_any(const SwSpanPixel& px, int depth, SwSpanMod mod, bool cold);
SwTexturedSpanFn sw_span_avx2_textured_flat_v(const SwSpanPixel& px, int depth, SwSpanMod mod, bool plain_u);
SwTexturedSpanFn sw_span_avx2_textured_in_order(const SwSpanPixel& px, int depth, SwSpanMod mod);

#if VELK_SPAN_UNIT == 0

const int sw_span_avx2_built = 1;

SwFlatSpanFn sw_span_avx2_flat_kernel(const SwSpanPixel& px) { return untextured_pick<SwFlatSpanFn, FlatK>(px); }

SwGouraudSpanFn sw_span_avx2_gouraud_kernel(const SwSpanPixel& px) {
  return untextured_pick<SwGouraudSpanFn, GouraudK>(px);
}

SwGouraudRowsFn sw_span_avx2_gouraud_rows(const SwSpanPixel& px) {
  return untextured_pick<SwGouraudRowsFn, GouraudRowsK>(px);
}

SwTexturedSpanFn sw_span_avx2_textured_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, bool cold,
                                              bool in_order, bool flat_v, bool plain_u) {
  if (flat_v && !cold && !in_order) return sw_span_avx2_textured_flat_v(px, depth, mod, plain_u);
  if (in_order) return sw_span_avx2_textured_in_order(px, depth, mod);
  return sw_span_avx2_textured_any(px, depth, mod, cold);
}

SwRectSpanFn sw_span_avx2_rect_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, bool cold) {
  return textured_pick<SwRectSpanFn, RectK>(px, depth, mod, cold);
}

SwTriRowsFn sw_span_avx2_tri_rows(int attrs) {
  if (attrs < 0 || attrs > 8) return nullptr;
  if (attrs == 0) return tri_rows_plain;
  return attrs <= 2 ? tri_rows<2> : (attrs <= 4 ? tri_rows<4> : tri_rows<8>);
}

#elif VELK_SPAN_UNIT == 1

SwTexturedSpanFn sw_span_avx2_textured_any(const SwSpanPixel& px, int depth, SwSpanMod mod, bool cold) {
  return textured_pick<SwTexturedSpanFn, TexturedK>(px, depth, mod, cold);
}

#elif VELK_SPAN_UNIT == 2

SwTexturedSpanFn sw_span_avx2_textured_flat_v(const SwSpanPixel& px, int depth, SwSpanMod mod, bool plain_u) {
  return textured_pick<SwTexturedSpanFn, TexturedFlatVK>(px, depth, mod, plain_u);
}

#elif VELK_SPAN_UNIT == 3

SwTexturedSpanFn sw_span_avx2_textured_in_order(const SwSpanPixel& px, int depth, SwSpanMod mod) {
  return textured_pick<SwTexturedSpanFn, TexturedInOrderK>(px, depth, mod, false);
}

SwRectRowsFn sw_span_avx2_rect_rows(const SwSpanPixel& px, int depth, SwSpanMod mod) {
  return textured_pick<SwRectRowsFn, RectRowsK>(px, depth, mod, false);
}

#endif  // VELK_SPAN_UNIT

#elif VELK_SPAN_UNIT == 0  // built without AVX2

const int sw_span_avx2_built = 0;
SwFlatSpanFn sw_span_avx2_flat_kernel(const SwSpanPixel&) { return nullptr; }
SwGouraudSpanFn sw_span_avx2_gouraud_kernel(const SwSpanPixel&) { return nullptr; }
SwGouraudRowsFn sw_span_avx2_gouraud_rows(const SwSpanPixel&) { return nullptr; }
SwTexturedSpanFn sw_span_avx2_textured_kernel(const SwSpanPixel&, int, SwSpanMod, bool, bool, bool, bool) {
  return nullptr;
}
SwRectSpanFn sw_span_avx2_rect_kernel(const SwSpanPixel&, int, SwSpanMod, bool) { return nullptr; }
SwRectRowsFn sw_span_avx2_rect_rows(const SwSpanPixel&, int, SwSpanMod) { return nullptr; }
SwTriRowsFn sw_span_avx2_tri_rows(int) { return nullptr; }

#endif
