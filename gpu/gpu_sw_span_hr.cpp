#include "gpu/gpu_sw_span_hr.h"

// The kernels are many large template instances. The file is built as
// several units (gpu/CMakeLists.txt gives each its VELK_SPAN_UNIT), each
// holding the instances behind its share of the exported functions, so that
// they compile in parallel rather than as one long unit.
#ifndef VELK_SPAN_UNIT
#define VELK_SPAN_UNIT 0
#endif

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gpu/gpu_sw_span_lanes16.h"

namespace {

// Sixteen pixels a group: the pixels in the sixteen 16-bit lanes of a
// 256-bit register; their 32-bit values (coordinates, channels) in two
// registers of eight lanes each. The lanes compute what the per-pixel walk
// computes for each pixel, the same integer operations.
constexpr int kLanes = 16;

#define VELK_HR inline __attribute__((always_inline))

enum { kModCopy = SW_SPAN_MOD_COPY, kModFlat = SW_SPAN_MOD_FLAT, kModShaded = SW_SPAN_MOD_SHADED };

// The offsets of a group's pixels from its first one, as the two halves of
// its 32-bit values. Untextured rows lay them out so that one pack within
// each 128-bit lane (_mm256_packs_epi32) gives the pixels in order: half A
// holds pixels 0-3 and 8-11, half B pixels 4-7 and 12-15. Textured rows
// read their texels through the addresses of eight neighbouring pixels at a
// time and take the halves in order: pixels 0-7 and 8-15.
VELK_HR __m256i iota_a() { return _mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11); }
VELK_HR __m256i iota_b() { return _mm256_setr_epi32(4, 5, 6, 7, 12, 13, 14, 15); }
VELK_HR __m256i iota_lo() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
VELK_HR __m256i iota_hi() { return _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15); }

// A plane's fixed-point values at the offsets off from the row's left end
// (left + step * off in lanes that wrap, SwTriSpan), and their integer parts.
VELK_HR __m256i plane_raw(__m256i left, __m256i step, __m256i off) {
  return _mm256_add_epi32(left, _mm256_mullo_epi32(step, off));
}
VELK_HR __m256i plane_int(__m256i left, __m256i step, __m256i off) {
  return _mm256_srai_epi32(plane_raw(left, step, off), kSwPlaneFrac);
}

// A Gouraud channel: the 8-bit plane clamped to 0-255 and cut to 5 bits.
VELK_HR __m256i channel5(__m256i left, __m256i step, __m256i off) {
  const __m256i v = _mm256_min_epi32(_mm256_max_epi32(plane_raw(left, step, off), _mm256_setzero_si256()),
                                     _mm256_set1_epi32((256 << kSwPlaneFrac) - 1));
  return _mm256_srai_epi32(v, kSwPlaneFrac + 3);
}

// The 32-bit values of halves a and b (as laid out by iota_a and iota_b) as
// sixteen 16-bit lanes in pixel order, clamped to lo..hi (signed saturation
// first: values past the 16-bit range clamp the same way).
VELK_HR __m256i pack_clamp(__m256i a, __m256i b, int lo, int hi) {
  const __m256i p = _mm256_packs_epi32(a, b);
  return _mm256_min_epi16(_mm256_max_epi16(p, _mm256_set1_epi16(static_cast<short>(lo))),
                          _mm256_set1_epi16(static_cast<short>(hi)));
}

// ---- the pixel writes of one group (blend16, modulate16: gpu_sw_span_lanes16.h) ----

// Untextured: colour (bit 15 clear: the channels of a Gouraud row) over the
// destination; returns the new destination and sets *wrote to the lanes
// written. Without blending or the mask check the destination is not read.
template <int kBlend, bool kCheck, typename Load>
VELK_HR __m256i plain16(Load&& load, __m256i colour, __m256i set_bits, __m256i active, __m256i* wrote) {
  if constexpr (kBlend < 0 && !kCheck) {
    *wrote = active;
    const __m256i c = _mm256_or_si256(colour, set_bits);
    if (_mm256_movemask_epi8(active) == -1) return c;
    return _mm256_blendv_epi8(load(), c, active);
  } else {
    const __m256i dst = load();
    __m256i c = colour;
    if constexpr (kBlend >= 0) c = blend16<kBlend>(dst, c);  // bit 15 clear
    c = _mm256_or_si256(c, set_bits);
    __m256i write = active;
    if constexpr (kCheck) write = _mm256_andnot_si256(_mm256_srai_epi16(dst, 15), write);
    *wrote = write;
    return _mm256_blendv_epi8(dst, c, write);
  }
}

// Textured: texel 0 is transparent; modulation per channel
// min(31, (texel channel * mod) >> 7); bit 15 of the texel selects blending
// when semi-transparency is on; bit 15 written from the set-mask flag. A
// group whose every lane is written with a colour that does not depend on
// its destination (no mask check, no transparent texel, no blended texel)
// does not read it.
template <int kBlend, bool kCheck, int kMod, typename Load>
VELK_HR __m256i texel16(Load&& load, __m256i texel, __m256i mr, __m256i mg, __m256i mb, __m256i set_bits,
                        __m256i active, __m256i* wrote) {
  __m256i write = _mm256_andnot_si256(_mm256_cmpeq_epi16(texel, _mm256_setzero_si256()), active);
  __m256i c;
  if constexpr (kMod == kModCopy) {
    c = _mm256_and_si256(texel, _mm256_set1_epi16(0x7FFF));
  } else {
    c = modulate16(texel, mr, mg, mb);
  }
  if constexpr (!kCheck) {
    const bool blended = kBlend >= 0 && _mm256_movemask_epi8(_mm256_srai_epi16(texel, 15)) != 0;
    if (_mm256_movemask_epi8(write) == -1 && !blended) {
      *wrote = write;
      return _mm256_or_si256(c, set_bits);
    }
  }
  const __m256i dst = load();
  if constexpr (kCheck) write = _mm256_andnot_si256(_mm256_srai_epi16(dst, 15), write);
  if constexpr (kBlend >= 0) c = _mm256_blendv_epi8(c, blend16<kBlend>(dst, c), _mm256_srai_epi16(texel, 15));
  *wrote = write;
  return _mm256_blendv_epi8(dst, _mm256_or_si256(c, set_bits), write);
}

// The pixel groups of a span x_first..x_last of a row: px(gx, load, active,
// &wrote) -> new dst for the sixteen pixels from gx, of which the lanes in
// `active` belong to the span; load() gives their present values. A pixel's
// new value depends only on its old value and its position, so:
// - a span of sixteen pixels or more ends with the group of its last
//   sixteen, which may overlap the group before it: read before any of the
//   span is stored, it gives the overlapping pixels the values that group
//   gave them (without blending or the mask check it is not read at all);
// - a shorter span is drawn as the sixteen pixels that end at x_last, the
//   lanes before x_first inactive and stored back unchanged (the row is
//   drawn by this thread alone), or, when the row has no sixteen pixels up
//   to x_last, through a copy of its pixels.
// Returns whether a pixel was written.
template <bool kReadsLast, typename Px>
VELK_HR bool span16(uint16_t* row, int x_first, int x_last, Px&& px) {
  const int n = x_last - x_first + 1;
  const __m256i all = _mm256_set1_epi16(-1);
  __m256i w;
  if (n >= kLanes) {
    const int last = x_last - (kLanes - 1);
    __m256i* const ld = reinterpret_cast<__m256i*>(row + last);
    __m256i last_dst = _mm256_setzero_si256();
    if constexpr (kReadsLast) last_dst = _mm256_loadu_si256(ld);
    __m256i wrote = _mm256_setzero_si256();
    for (int x = x_first; x < last; x += kLanes) {
      __m256i* d = reinterpret_cast<__m256i*>(row + x);
      _mm256_storeu_si256(d, px(x, [d]() __attribute__((always_inline)) { return _mm256_loadu_si256(d); }, all, &w));
      wrote = _mm256_or_si256(wrote, w);
    }
    if constexpr (kReadsLast)
      _mm256_storeu_si256(ld, px(last, [last_dst]() __attribute__((always_inline)) { return last_dst; }, all, &w));
    else
      _mm256_storeu_si256(ld, px(last, [ld]() __attribute__((always_inline)) { return _mm256_loadu_si256(ld); }, all, &w));
    return _mm256_movemask_epi8(_mm256_or_si256(wrote, w)) != 0;
  }
  if (n <= 0) return false;
  const __m256i iota = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  if (x_last >= kLanes - 1) {
    const int gx = x_last - (kLanes - 1);
    const __m256i active = _mm256_cmpgt_epi16(iota, _mm256_set1_epi16(static_cast<short>(kLanes - 1 - n)));
    __m256i* d = reinterpret_cast<__m256i*>(row + gx);
    _mm256_storeu_si256(d, px(gx, [d]() __attribute__((always_inline)) { return _mm256_loadu_si256(d); }, active, &w));
  } else {
    alignas(32) uint16_t buf[kLanes] = {};
    std::memcpy(buf, row + x_first, sizeof(uint16_t) * static_cast<unsigned>(n));
    __m256i* d = reinterpret_cast<__m256i*>(buf);
    const __m256i active = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(n)), iota);
    _mm256_store_si256(d, px(x_first, [d]() __attribute__((always_inline)) { return _mm256_load_si256(d); }, active, &w));
    std::memcpy(row + x_first, buf, sizeof(uint16_t) * static_cast<unsigned>(n));
  }
  return _mm256_movemask_epi8(w) != 0;
}

// The offsets x - x_left of a group's sixteen pixels in the two lane
// orders lo/hi (iota_a/b or iota_lo/hi): stepped by 16 from group to group,
// computed afresh where a group does not follow the last (a span's last
// group).
struct GroupOffsets {
  __m256i lo, hi, iota_lo, iota_hi;
  int x_left, next_x;
  VELK_HR GroupOffsets(int x_first, int left, __m256i ia, __m256i ib)
      : iota_lo(ia), iota_hi(ib), x_left(left), next_x(x_first) {
    lo = _mm256_add_epi32(_mm256_set1_epi32(x_first - left), ia);
    hi = _mm256_add_epi32(_mm256_set1_epi32(x_first - left), ib);
  }
  // The offsets of the group at gx into *o_lo, *o_hi; the next group's kept.
  VELK_HR void at(int gx, __m256i* o_lo, __m256i* o_hi) {
    __m256i a = lo, b = hi;
    if (gx != next_x) {
      a = _mm256_add_epi32(_mm256_set1_epi32(gx - x_left), iota_lo);
      b = _mm256_add_epi32(_mm256_set1_epi32(gx - x_left), iota_hi);
    }
    next_x = gx + kLanes;
    lo = _mm256_add_epi32(a, _mm256_set1_epi32(16));
    hi = _mm256_add_epi32(b, _mm256_set1_epi32(16));
    *o_lo = a;
    *o_hi = b;
  }
};

// The rows of a batch are asked for ahead of their drawing, this many
// spans ahead: the surfaces here are far larger than the caches, and a
// row's first read of its pixels (the last group of a textured row, every
// group of a blended one) otherwise waits for memory with the row's work
// queued up behind it, one row after another.
constexpr int kPrefetchSpans = 2;

// Asks for the cache lines of span s's pixels (from the group a short span
// is drawn as), for writing.
VELK_HR void prefetch_span(const SwTriSpan& s) {
  if (s.x_last < s.x_first) return;
  const bool short_group = s.x_last - s.x_first + 1 < kLanes && s.x_last >= kLanes - 1;
  const int first = short_group ? s.x_last - (kLanes - 1) : s.x_first;
  const uintptr_t end = reinterpret_cast<uintptr_t>(s.row + s.x_last);
  for (uintptr_t p = reinterpret_cast<uintptr_t>(s.row + first) & ~uintptr_t{63}; p <= end; p += 64)
    __builtin_prefetch(reinterpret_cast<const void*>(p), 1, 3);
}

// Before a batch: its first spans; then, at span i, span i + kPrefetchSpans.
VELK_HR void prefetch_batch(const SwTriSpan* spans, int count) {
  for (int i = 0; i < kPrefetchSpans && i < count; ++i) prefetch_span(spans[i]);
}
VELK_HR void prefetch_ahead(const SwTriSpan* spans, int i, int count) {
  if (i + kPrefetchSpans < count) prefetch_span(spans[i + kPrefetchSpans]);
}

// ---- gouraud spans ----

// Channel values: the 8-bit planes clamped to 0-255 and cut to 5 bits
// (channel5).
template <int kBlend, bool kCheck>
uint32_t gouraud_spans(const SwSpanPixel& px, const SwTriSpan* spans, int count) {
  const __m256i set_bits = _mm256_set1_epi16(static_cast<short>(px.set_bits));
  uint32_t wrote = 0;
  prefetch_batch(spans, count);
  for (int i = 0; i < count; ++i) {
    prefetch_ahead(spans, i, count);
    const SwTriSpan& s = spans[i];
    const __m256i r0 = _mm256_set1_epi32(s.left[0]), g0 = _mm256_set1_epi32(s.left[1]), b0 = _mm256_set1_epi32(s.left[2]);
    const __m256i dr = _mm256_set1_epi32(s.step[0]), dg = _mm256_set1_epi32(s.step[1]), db = _mm256_set1_epi32(s.step[2]);
    GroupOffsets offsets(s.x_first, s.x_left, iota_a(), iota_b());
    const bool any = span16<kBlend >= 0 || kCheck>(
        s.row, s.x_first, s.x_last, [&](int gx, auto&& load, __m256i active, __m256i* w) __attribute__((always_inline)) {
          __m256i oa, ob;
          offsets.at(gx, &oa, &ob);
          const __m256i r = _mm256_packs_epi32(channel5(r0, dr, oa), channel5(r0, dr, ob));
          const __m256i g = _mm256_packs_epi32(channel5(g0, dg, oa), channel5(g0, dg, ob));
          const __m256i b = _mm256_packs_epi32(channel5(b0, db, oa), channel5(b0, db, ob));
          const __m256i c = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi16(g, 5)), _mm256_slli_epi16(b, 10));
          return plain16<kBlend, kCheck>(load, c, set_bits, active, w);
        });
    if (any) wrote |= 1u << i;
  }
  return wrote;
}

// ---- texels of 15-bit pages ----

// The VRAM pixel of texel (u, v) of a page, as texel_fetch finds it: the
// texture window, the page's row and column, the column wrapping at 1023.
// Formed as ((v << 10) & (v_and << 10)) | (u & u_and) | (v_or << 10 | u_or),
// plus the page's column: the three parts lie in separate bits (u_or only
// in bits u_and clears, v_and and u_and within 0-255) and, on a page whose
// 256 columns end inside VRAM (kWrap false), adding the column carries into
// no row bit; the pages at the right end of VRAM take the column & 1023.
struct TexelAddr {
  __m256i v_and, u_and, or_bits, x_base;
  int x_base_scalar, v_or, u_or;
};

VELK_HR TexelAddr texel_addr_of(const SwSpanTexture& t) {
  return TexelAddr{_mm256_set1_epi32(t.v_and << 10), _mm256_set1_epi32(t.u_and),
                   _mm256_set1_epi32(t.v_or << 10 | t.u_or), _mm256_set1_epi32(t.x_base), t.x_base, t.v_or, t.u_or};
}

// The part of texel_addr that v gives (with the window's fixed bits): on
// a row along which v does not change, formed once for the row.
template <bool kWrap>
VELK_HR __m256i texel_row(const TexelAddr& a, __m256i v) {
  if constexpr (kWrap)
    return _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(v, 10), a.v_and), _mm256_set1_epi32(a.v_or << 10));
  else
    return _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(v, 10), a.v_and), a.or_bits);
}

// texel_addr of u and a row part of texel_row: the same address.
template <bool kWrap>
VELK_HR __m256i texel_addr_in_row(const TexelAddr& a, __m256i row, __m256i u) {
  if constexpr (kWrap) {
    const __m256i uu = _mm256_or_si256(_mm256_and_si256(u, a.u_and), _mm256_set1_epi32(a.u_or));
    return _mm256_add_epi32(row, _mm256_and_si256(_mm256_add_epi32(uu, a.x_base), _mm256_set1_epi32(1023)));
  } else {
    return _mm256_add_epi32(_mm256_or_si256(row, _mm256_and_si256(u, a.u_and)), a.x_base);
  }
}

template <bool kWrap>
VELK_HR __m256i texel_addr(const TexelAddr& a, __m256i u, __m256i v) {
  if constexpr (kWrap) {
    const __m256i uu = _mm256_or_si256(_mm256_and_si256(u, a.u_and), _mm256_set1_epi32(a.u_or));
    const __m256i row = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(v, 10), a.v_and), _mm256_set1_epi32(a.v_or << 10));
    const __m256i col = _mm256_and_si256(_mm256_add_epi32(uu, a.x_base), _mm256_set1_epi32(1023));
    return _mm256_add_epi32(row, col);
  } else {
    const __m256i uv = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(v, 10), a.v_and), _mm256_and_si256(u, a.u_and));
    return _mm256_add_epi32(_mm256_or_si256(uv, a.or_bits), a.x_base);
  }
}

// Offsets rel (0..7) of eight texel addresses into eight pixels as a byte
// shuffle that picks their pixels out of those eight: pixel r is bytes 2r
// and 2r + 1.
VELK_HR __m128i pick_of(__m256i rel32) {
  const __m128i rel = _mm_packus_epi32(_mm256_castsi256_si128(rel32), _mm256_extracti128_si256(rel32, 1));
  return _mm_add_epi16(_mm_mullo_epi16(rel, _mm_set1_epi16(0x0202)), _mm_set1_epi16(0x0100));
}

// The same for sixteen offsets, lo of pixels 0-7 and hi of 8-15, in pixel
// order.
VELK_HR __m256i pick16_of(__m256i rel_lo, __m256i rel_hi) {
  const __m256i rel = _mm256_permute4x64_epi64(_mm256_packus_epi32(rel_lo, rel_hi), 0xD8);
  return _mm256_add_epi16(_mm256_mullo_epi16(rel, _mm256_set1_epi16(0x0202)), _mm256_set1_epi16(0x0100));
}

constexpr int kLastPixel = 1024 * 512 - 1;

// The texels of eight addresses, as eight 16-bit lanes: when every address
// lies within 8 pixels on either side of the first one, those eight pixels
// loaded at once and the texels picked out with a byte shuffle, else one at
// a time. Both ways read the same pixels.
VELK_HR __m128i texels8(const uint16_t* vram, __m256i addr) {
  const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(addr));
  const __m256i d = _mm256_sub_epi32(addr, _mm256_set1_epi32(first));
  const __m256i outside = _mm256_set1_epi32(~7);
  if (_mm256_testz_si256(d, outside) && first + 7 <= kLastPixel)
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vram + first)), pick_of(d));
  const __m256i d7 = _mm256_add_epi32(d, _mm256_set1_epi32(7));
  if (_mm256_testz_si256(d7, outside) && first >= 7)
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vram + first - 7)), pick_of(d7));
  alignas(32) int32_t a[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(a), addr);
  __m128i v = _mm_cvtsi32_si128(vram[static_cast<uint32_t>(a[0])]);
  v = _mm_insert_epi16(v, vram[static_cast<uint32_t>(a[1])], 1);
  v = _mm_insert_epi16(v, vram[static_cast<uint32_t>(a[2])], 2);
  v = _mm_insert_epi16(v, vram[static_cast<uint32_t>(a[3])], 3);
  v = _mm_insert_epi16(v, vram[static_cast<uint32_t>(a[4])], 4);
  v = _mm_insert_epi16(v, vram[static_cast<uint32_t>(a[5])], 5);
  v = _mm_insert_epi16(v, vram[static_cast<uint32_t>(a[6])], 6);
  return _mm_insert_epi16(v, vram[static_cast<uint32_t>(a[7])], 7);
}

// The texels of sixteen pixels (addresses lo of pixels 0-7, hi of 8-15) in
// pixel order. At an internal scale a group of sixteen pixels mostly reads
// a few neighbouring texels of one row: when the eight pixels from the
// first address (or up to it) hold all sixteen, one load and one shuffle
// give them; else each half is read as texels8 reads it.
VELK_HR __m256i texels16(const uint16_t* vram, __m256i lo, __m256i hi) {
  const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(lo));
  const __m256i at = _mm256_set1_epi32(first);
  const __m256i d_lo = _mm256_sub_epi32(lo, at), d_hi = _mm256_sub_epi32(hi, at);
  const __m256i outside = _mm256_set1_epi32(~7);
  if (_mm256_testz_si256(_mm256_or_si256(d_lo, d_hi), outside) && first + 7 <= kLastPixel) {
    const __m128i win = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vram + first));
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(win), pick16_of(d_lo, d_hi));
  }
  const __m256i seven = _mm256_set1_epi32(7);
  const __m256i e_lo = _mm256_add_epi32(d_lo, seven), e_hi = _mm256_add_epi32(d_hi, seven);
  if (_mm256_testz_si256(_mm256_or_si256(e_lo, e_hi), outside) && first >= 7) {
    const __m128i win = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vram + first - 7));
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(win), pick16_of(e_lo, e_hi));
  }
  return _mm256_setr_m128i(texels8(vram, lo), texels8(vram, hi));
}

// The texels of sixteen pixels of a row along which v does not change, on
// a page whose columns do not wrap (texel_row with kWrap false: row holds
// the row part of texel_addr, row0 the address of the row's column 0), from
// the pixels' texel columns u_lo (pixels 0-7) and u_hi (8-15) as plane_int
// gives them. The address of texel column c of the row is row0 + (c & u_and)
// (u_or lies in bits u_and clears and is in row0), so the sixteen addresses
// differ from the first pixel's by the differences of their masked columns,
// formed as sixteen 16-bit lanes: when they lie within the eight pixels from
// the first address, one load and one shuffle give the texels, else
// texels16 reads them from the whole addresses. Both ways read the same
// pixels. For rows with room: row0 + 255 + 7 <= kLastPixel, so the eight
// pixels from any column of the row lie inside VRAM. pick_mul holds 0x0202
// in every lane (a value the compiler does not see: one multiply forms the
// shuffle, not a chain of shifts and adds).
VELK_HR __m256i texels16_in_row(const uint16_t* vram, const TexelAddr& a, __m256i row, int row0, __m256i pick_mul,
                                __m256i u_lo, __m256i u_hi) {
  const __m256i m =
      _mm256_permute4x64_epi64(_mm256_packus_epi32(_mm256_and_si256(u_lo, a.u_and), _mm256_and_si256(u_hi, a.u_and)), 0xD8);
  const __m256i rel = _mm256_sub_epi16(m, _mm256_broadcastw_epi16(_mm256_castsi256_si128(m)));
  if (_mm256_testz_si256(rel, _mm256_set1_epi16(~7))) {
    const int first = _mm_extract_epi16(_mm256_castsi256_si128(m), 0);
    const __m128i win = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vram + row0 + first));
    const __m256i pick = _mm256_add_epi16(_mm256_mullo_epi16(rel, pick_mul), _mm256_set1_epi16(0x0100));
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(win), pick);
  }
  return texels16(vram, texel_addr_in_row<false>(a, row, u_lo), texel_addr_in_row<false>(a, row, u_hi));
}

// The 32-bit halves lo (pixels 0-7) and hi (8-15) as sixteen 16-bit lanes
// in pixel order, clamped to 0..255.
VELK_HR __m256i pack_mod(__m256i lo, __m256i hi) {
  return _mm256_permute4x64_epi64(pack_clamp(lo, hi, 0, 255), 0xD8);
}

// ---- textured triangle spans of 15-bit pages ----

template <int kBlend, bool kCheck, int kMod, bool kWrap>
uint32_t textured_spans_of(const SwSpanPixel& px, const SwSpanTexture& tex, const SwTriSpan* spans, int count) {
  const uint16_t* const vram = tex.vram;
  const TexelAddr addr = texel_addr_of(tex);
  const __m256i set_bits = _mm256_set1_epi16(static_cast<short>(px.set_bits));
  const __m256i fr = _mm256_set1_epi16(static_cast<short>(tex.mod_r)),
                fg = _mm256_set1_epi16(static_cast<short>(tex.mod_g)),
                fb = _mm256_set1_epi16(static_cast<short>(tex.mod_b));
  __m256i pick_mul = _mm256_set1_epi16(0x0202);
  __asm__("" : "+x"(pick_mul));
  uint32_t wrote = 0;
  prefetch_batch(spans, count);
  for (int i = 0; i < count; ++i) {
    prefetch_ahead(spans, i, count);
    const SwTriSpan& s = spans[i];
    constexpr int kAttrs = kMod == kModShaded ? 5 : 2;
    __m256i a0[kAttrs], d[kAttrs];
    for (int k = 0; k < kAttrs; ++k) {
      a0[k] = _mm256_set1_epi32(s.left[k]);
      d[k] = _mm256_set1_epi32(s.step[k]);
    }
    GroupOffsets offsets(s.x_first, s.x_left, iota_lo(), iota_hi());
    // kRow 1: v does not change along the row (its step is 0): the row part
    // of the texel addresses is formed once, from that one value. kRow 2:
    // the same, on a page whose columns do not wrap, and the row with room
    // for texels16_in_row.
    const bool flat_v = s.step[1] == 0;
    __m256i v_row = _mm256_setzero_si256();
    int row0 = 0;
    if (flat_v) {
      v_row = texel_row<kWrap>(addr, _mm256_set1_epi32(s.left[1] >> kSwPlaneFrac));
      row0 = _mm_cvtsi128_si32(_mm256_castsi256_si128(texel_addr_in_row<kWrap>(addr, v_row, _mm256_setzero_si256())));
    }
    auto draw = [&](auto row_kind) __attribute__((always_inline)) {
      constexpr int kRow = decltype(row_kind)::value;
      return span16<true>(
          s.row, s.x_first, s.x_last, [&](int gx, auto&& load, __m256i active, __m256i* w) __attribute__((always_inline)) {
            __m256i flo, fhi;
            offsets.at(gx, &flo, &fhi);
            __m256i mr = fr, mg = fg, mb = fb;
            if constexpr (kMod == kModShaded) {
              // Each channel clamped to 0-255 as the per-pixel path does.
              mr = pack_mod(plane_int(a0[2], d[2], flo), plane_int(a0[2], d[2], fhi));
              mg = pack_mod(plane_int(a0[3], d[3], flo), plane_int(a0[3], d[3], fhi));
              mb = pack_mod(plane_int(a0[4], d[4], flo), plane_int(a0[4], d[4], fhi));
            }
            // The masks of texel_addr also take the coordinates & 255.
            __m256i texel;
            if constexpr (kRow == 2) {
              texel = texels16_in_row(vram, addr, v_row, row0, pick_mul, plane_int(a0[0], d[0], flo),
                                      plane_int(a0[0], d[0], fhi));
            } else if constexpr (kRow == 1) {
              texel = texels16(vram, texel_addr_in_row<kWrap>(addr, v_row, plane_int(a0[0], d[0], flo)),
                               texel_addr_in_row<kWrap>(addr, v_row, plane_int(a0[0], d[0], fhi)));
            } else {
              texel = texels16(vram, texel_addr<kWrap>(addr, plane_int(a0[0], d[0], flo), plane_int(a0[1], d[1], flo)),
                               texel_addr<kWrap>(addr, plane_int(a0[0], d[0], fhi), plane_int(a0[1], d[1], fhi)));
            }
            return texel16<kBlend, kCheck, kMod>(load, texel, mr, mg, mb, set_bits, active, w);
          });
    };
    bool any;
    if (!flat_v) {
      any = draw(std::integral_constant<int, 0>{});
    } else if constexpr (kWrap) {
      any = draw(std::integral_constant<int, 1>{});
    } else {
      any = row0 + 255 + 7 <= kLastPixel ? draw(std::integral_constant<int, 2>{}) : draw(std::integral_constant<int, 1>{});
    }
    if (any) wrote |= 1u << i;
  }
  return wrote;
}

// The page's 256 columns run past VRAM column 1023 (the four pages at its
// right end) or not.
template <int kBlend, bool kCheck, int kMod>
uint32_t textured_spans(const SwSpanPixel& px, const SwSpanTexture& t, const SwTriSpan* spans, int count) {
  const SwSpanTexture tex = t;
  if (tex.x_base + 255 > 1023) return textured_spans_of<kBlend, kCheck, kMod, true>(px, tex, spans, count);
  return textured_spans_of<kBlend, kCheck, kMod, false>(px, tex, spans, count);
}

// The kernels of a textured kernel template K, by blend mode (none, then
// the four), mask check and texel modulation.
#define VELK_HR_TEXTURED_MODS(K, B, C) {K<B, C, 0>, K<B, C, 1>, K<B, C, 2>}
#define VELK_HR_TEXTURED_BLEND(K, B) {VELK_HR_TEXTURED_MODS(K, B, false), VELK_HR_TEXTURED_MODS(K, B, true)}
#define VELK_HR_TEXTURED_TABLE(K)                                                                      \
  {VELK_HR_TEXTURED_BLEND(K, -1), VELK_HR_TEXTURED_BLEND(K, 0), VELK_HR_TEXTURED_BLEND(K, 1),          \
   VELK_HR_TEXTURED_BLEND(K, 2), VELK_HR_TEXTURED_BLEND(K, 3)}

// ---- textured triangle spans of 15-bit pages, on processors with AVX-512 ----
//
// The same rows with the sixteen pixels of a group in one 512-bit register
// of 32-bit lanes (one operation where the kernels above take two), on
// pages whose columns do not wrap. A group is stored under its lane mask:
// the full groups of a row from its first pixel, then the rest. The sixteen
// texels come from the 32 pixels around the first one's address with one
// load and one word permute, when they hold every active lane's address
// (neighbouring pixels reading neighbouring texels, as at any internal
// scale), else one at a time; both ways read the same pixels. Along a row
// where v does not change the address is the row's column 0 plus the
// masked u.
// Built by GCC only, whose target pragma gives these functions AVX-512;
// a Clang build (the fuzzing build) leaves them out and draws these rows
// with the AVX2 kernels above.
#if !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
// GCC's AVX-512 intrinsics leave the pass-through operand of their masked
// builtins undefined on purpose, which its uninitialised-use check reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

VELK_HR __m512i iota16_512() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

// plane_int in sixteen lanes.
VELK_HR __m512i plane_int512(__m512i left, __m512i step, __m512i off) {
  return _mm512_srai_epi32(_mm512_add_epi32(left, _mm512_mullo_epi32(step, off)), kSwPlaneFrac);
}

constexpr int kWindow512 = 32;  // pixels read at once

// The texels at sixteen VRAM pixel addresses (every one, active or not,
// inside VRAM) for the active lanes.
VELK_HR __m256i texels16_512(const uint16_t* vram, __m512i addr, __mmask16 active) {
  const int first = _mm_cvtsi128_si32(_mm512_castsi512_si128(addr));
  int start = first - kWindow512 / 2;
  if (__builtin_expect(static_cast<unsigned>(start) > static_cast<unsigned>(kLastPixel + 1 - kWindow512), 0))
    start = start < 0 ? 0 : kLastPixel + 1 - kWindow512;
  const __m512i rel = _mm512_sub_epi32(addr, _mm512_set1_epi32(start));
  if (_mm512_mask_cmpge_epu32_mask(active, rel, _mm512_set1_epi32(kWindow512)) == 0) {
    const __m512i win = _mm512_loadu_si512(vram + start);
    return _mm512_castsi512_si256(_mm512_permutexvar_epi16(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(rel)), win));
  }
  alignas(64) int32_t a[kLanes];
  alignas(32) uint16_t t[kLanes];
  _mm512_store_si512(a, addr);
  for (int i = 0; i < kLanes; ++i) t[i] = vram[static_cast<uint32_t>(a[i])];
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
}

template <int kBlend, bool kCheck, int kMod, bool kFlatV>
VELK_HR bool textured_span512(const SwTriSpan& s, const uint16_t* vram, const SwSpanTexture& tex, __m256i set_bits,
                              __m256i fr, __m256i fg, __m256i fb, int row0) {
  constexpr int kAttrs = kMod == kModShaded ? 5 : 2;
  __m512i a0[kAttrs], d[kAttrs];
  for (int k = 0; k < kAttrs; ++k) {
    a0[k] = _mm512_set1_epi32(s.left[k]);
    d[k] = _mm512_set1_epi32(s.step[k]);
  }
  const __m512i u_and = _mm512_set1_epi32(tex.u_and);
  const __m512i v_and = _mm512_set1_epi32(tex.v_and << 10);
  const __m512i or_base = _mm512_set1_epi32((tex.v_or << 10 | tex.u_or) + tex.x_base);
  const __m512i row_base = _mm512_set1_epi32(row0);
  // x - x_left per lane, stepped by 16.
  __m512i off = _mm512_add_epi32(_mm512_set1_epi32(s.x_first - s.x_left), iota16_512());
  __mmask16 any = 0;
  uint16_t* const row = s.row;
  const int x_last = s.x_last;
  int x = s.x_first;
  for (;;) {
    const int n = x_last - x + 1;
    if (n <= 0) break;
    const __mmask16 active = n >= kLanes ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << n) - 1);
    const __m512i f = off;
    off = _mm512_add_epi32(off, _mm512_set1_epi32(kLanes));
    const __m512i u = _mm512_and_si512(plane_int512(a0[0], d[0], f), u_and);
    __m512i addr;
    if constexpr (kFlatV) {
      addr = _mm512_add_epi32(row_base, u);
    } else {
      // (u' | v' << 10 | the window's and page's fixed bits) + page column:
      // separate bits, no carry into the row on a page that does not wrap.
      const __m512i v = _mm512_and_si512(_mm512_slli_epi32(plane_int512(a0[1], d[1], f), 10), v_and);
      addr = _mm512_add_epi32(_mm512_or_si512(v, u), or_base);
    }
    __m256i mr = fr, mg = fg, mb = fb;
    if constexpr (kMod == kModShaded) {
      auto channel = [&](int k) __attribute__((always_inline)) {
        const __m512i c = _mm512_min_epi32(_mm512_max_epi32(plane_int512(a0[k], d[k], f), _mm512_setzero_si512()),
                                           _mm512_set1_epi32(255));
        return _mm512_cvtepi32_epi16(c);
      };
      mr = channel(2);
      mg = channel(3);
      mb = channel(4);
    }
    any = _kor_mask16(
        any, textured_group16<kBlend, kCheck, kMod>(row + x, active, texels16_512(vram, addr, active), mr, mg, mb, set_bits));
    x += kLanes;
  }
  return any != 0;
}

template <int kBlend, bool kCheck, int kMod>
uint32_t textured_spans_512(const SwSpanPixel& px, const SwSpanTexture& t, const SwTriSpan* spans, int count) {
  const SwSpanTexture tex = t;
  if (tex.x_base + 255 > 1023) return textured_spans_of<kBlend, kCheck, kMod, true>(px, tex, spans, count);
  const uint16_t* const vram = tex.vram;
  const __m256i set_bits = _mm256_set1_epi16(static_cast<short>(px.set_bits));
  const __m256i fr = _mm256_set1_epi16(static_cast<short>(tex.mod_r)),
                fg = _mm256_set1_epi16(static_cast<short>(tex.mod_g)),
                fb = _mm256_set1_epi16(static_cast<short>(tex.mod_b));
  uint32_t wrote = 0;
  prefetch_batch(spans, count);
  for (int i = 0; i < count; ++i) {
    prefetch_ahead(spans, i, count);
    const SwTriSpan& s = spans[i];
    // v does not change along the row (its step is 0): the row part of the
    // addresses is formed once.
    bool any;
    if (s.step[1] == 0) {
      const int v = s.left[1] >> kSwPlaneFrac;
      const int row0 = (((v << 10) & (tex.v_and << 10)) | (tex.v_or << 10 | tex.u_or)) + tex.x_base;
      any = textured_span512<kBlend, kCheck, kMod, true>(s, vram, tex, set_bits, fr, fg, fb, row0);
    } else {
      any = textured_span512<kBlend, kCheck, kMod, false>(s, vram, tex, set_bits, fr, fg, fb, 0);
    }
    if (any) wrote |= 1u << i;
  }
  return wrote;
}

#if VELK_SPAN_UNIT == 7
constexpr SwTexturedSpanFn kTextured512[5][2][3] = VELK_HR_TEXTURED_TABLE(textured_spans_512);
#endif

#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif  // !__clang__

VELK_HR int blend_index(const SwSpanPixel& px) { return px.semi ? (px.mode & 3) + 1 : 0; }

template <int kBlend, bool kCheck>
struct GouraudK {
  static constexpr SwGouraudSpanFn fn = gouraud_spans<kBlend, kCheck>;
};

// Units 1-6 each hold the textured kernels of one mask check (without in
// 1-3, with in 4-6) and one texel modulation, by blend mode.
#if VELK_SPAN_UNIT >= 1 && VELK_SPAN_UNIT <= 6
constexpr bool kUnitChecks = VELK_SPAN_UNIT >= 4;
constexpr int kUnitMod = (VELK_SPAN_UNIT - 1) % 3;
constexpr SwTexturedSpanFn kTextured[5] = {
    textured_spans<-1, kUnitChecks, kUnitMod>, textured_spans<0, kUnitChecks, kUnitMod>,
    textured_spans<1, kUnitChecks, kUnitMod>, textured_spans<2, kUnitChecks, kUnitMod>,
    textured_spans<3, kUnitChecks, kUnitMod>};
#endif
#undef VELK_HR_TEXTURED_TABLE
#undef VELK_HR_TEXTURED_BLEND
#undef VELK_HR_TEXTURED_MODS

#if VELK_SPAN_UNIT == 0
constexpr SwGouraudSpanFn kGouraud[5][2] = {
    {GouraudK<-1, false>::fn, GouraudK<-1, true>::fn}, {GouraudK<0, false>::fn, GouraudK<0, true>::fn},
    {GouraudK<1, false>::fn, GouraudK<1, true>::fn},   {GouraudK<2, false>::fn, GouraudK<2, true>::fn},
    {GouraudK<3, false>::fn, GouraudK<3, true>::fn},
};
#endif

}  // namespace

// The textured kernels of unit n (1-6), by blend mode.
#define VELK_HR_PART(n) sw_span_hr_textured_part##n
#define VELK_HR_PART_OF(n) VELK_HR_PART(n)
SwTexturedSpanFn VELK_HR_PART(1)(const SwSpanPixel& px);
SwTexturedSpanFn VELK_HR_PART(2)(const SwSpanPixel& px);
SwTexturedSpanFn VELK_HR_PART(3)(const SwSpanPixel& px);
SwTexturedSpanFn VELK_HR_PART(4)(const SwSpanPixel& px);
SwTexturedSpanFn VELK_HR_PART(5)(const SwSpanPixel& px);
SwTexturedSpanFn VELK_HR_PART(6)(const SwSpanPixel& px);

#if VELK_SPAN_UNIT == 0

const int sw_span_hr_built = 1;

SwGouraudSpanFn sw_span_hr_gouraud_kernel(const SwSpanPixel& px) {
  return kGouraud[blend_index(px)][px.check_mask ? 1 : 0];
}

SwTexturedSpanFn sw_span_hr_textured_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod) {
  if (depth != 2 || mod < SW_SPAN_MOD_COPY || mod > SW_SPAN_MOD_SHADED) return nullptr;
  using Part = SwTexturedSpanFn (*)(const SwSpanPixel&);
  static constexpr Part kParts[2][3] = {{VELK_HR_PART(1), VELK_HR_PART(2), VELK_HR_PART(3)},
                                        {VELK_HR_PART(4), VELK_HR_PART(5), VELK_HR_PART(6)}};
  return kParts[px.check_mask ? 1 : 0][mod](px);
}

#elif VELK_SPAN_UNIT >= 1 && VELK_SPAN_UNIT <= 6

SwTexturedSpanFn VELK_HR_PART_OF(VELK_SPAN_UNIT)(const SwSpanPixel& px) { return kTextured[blend_index(px)]; }

#elif VELK_SPAN_UNIT == 7

#if !defined(__clang__)
SwTexturedSpanFn sw_span_hr_textured_kernel_512(const SwSpanPixel& px, int depth, SwSpanMod mod) {
  if (depth != 2 || mod < SW_SPAN_MOD_COPY || mod > SW_SPAN_MOD_SHADED) return nullptr;
  return kTextured512[blend_index(px)][px.check_mask ? 1 : 0][mod];
}
#else
SwTexturedSpanFn sw_span_hr_textured_kernel_512(const SwSpanPixel&, int, SwSpanMod) { return nullptr; }
#endif

#endif  // VELK_SPAN_UNIT

#elif VELK_SPAN_UNIT == 0  // built without AVX2

const int sw_span_hr_built = 0;
SwGouraudSpanFn sw_span_hr_gouraud_kernel(const SwSpanPixel&) { return nullptr; }
SwTexturedSpanFn sw_span_hr_textured_kernel(const SwSpanPixel&, int, SwSpanMod) { return nullptr; }
SwTexturedSpanFn sw_span_hr_textured_kernel_512(const SwSpanPixel&, int, SwSpanMod) { return nullptr; }

#endif
