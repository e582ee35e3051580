#include "gpu/gpu_sw_span_avx512.h"

// The kernels are thousands of template instances. The file is built as
// several units (gpu/CMakeLists.txt gives each its VELK_SPAN_UNIT), each
// holding the instances behind its share of the exported functions, so that
// they compile in parallel rather than as one long unit.
#ifndef VELK_SPAN_UNIT
#define VELK_SPAN_UNIT 0
#endif

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && \
    defined(__AVX512VBMI__)

#include <immintrin.h>

#include <type_traits>

#include "gpu/gpu_sw_span_lanes16.h"
#include "gpu/gpu_sw_span_rows.h"

namespace {

// Sixteen pixels a group: coordinates, attributes and texel addresses in the
// sixteen 32-bit lanes of a 512-bit register, pixels in the sixteen 16-bit
// lanes of a 256-bit one. A row is walked from its first pixel; the group
// that reaches past its last pixel is loaded and stored under a lane mask,
// so no pixel outside the span is read or written. The lanes compute what
// the per-pixel walk computes for each pixel, the same integer operations.
constexpr int kLanes = 16;

#define VELK_LANES inline __attribute__((always_inline))

// The lanes of a group from x that belong to a span ending at x_last.
VELK_LANES __mmask16 group_mask(int x, int x_last) {
  const int n = x_last - x + 1;
  return n >= kLanes ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << n) - 1);
}

VELK_LANES __m512i iota16() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

// A plane's fixed-point values at the pixels at offsets off from the row's
// left end: left + step * off, in lanes that wrap (SwTriSpan).
VELK_LANES __m512i plane_raw(__m512i left, __m512i step, __m512i off) {
  return _mm512_add_epi32(left, _mm512_mullo_epi32(step, off));
}

VELK_LANES __m512i clamp32(__m512i v, int lo, int hi) {
  return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_set1_epi32(lo)), _mm512_set1_epi32(hi));
}

// ---- gouraud spans ----

// The lanes of the group from x that belong to a span ending at x_last
// (x <= x_last), without a branch: the row's groups are then one loop whose
// only varying branch is its end, where rows of a small triangle, each of
// another length, would also take or skip a branch to a last partial group.
VELK_LANES __mmask16 group_lanes(__m512i iota, int x, int x_last) {
  return _mm512_cmplt_epi32_mask(iota, _mm512_set1_epi32(x_last - x + 1));
}

// Channel values: the 8-bit planes clamped to 0-255 and cut to 5 bits (rows
// whose every pixel lies in range need no clamp: sw_span_attrs_within);
// untextured pixel rules: blend with the destination, bit 15 from the
// set-mask flag, pixels with bit 15 set left alone under the mask check.
// One row; returns whether a pixel was written.
template <int kBlend, bool kCheck>
VELK_LANES bool gouraud_row(__m256i set_bits, __m512i iota, const SwTriSpan& s) {
  const __m512i r0 = _mm512_set1_epi32(s.left[0]), g0 = _mm512_set1_epi32(s.left[1]), b0 = _mm512_set1_epi32(s.left[2]);
  const __m512i rd = _mm512_set1_epi32(s.step[0]), gd = _mm512_set1_epi32(s.step[1]), bd = _mm512_set1_epi32(s.step[2]);
  // x - x_left per lane.
  __m512i off = _mm512_add_epi32(_mm512_set1_epi32(s.x_first - s.x_left), iota);
  __mmask16 any = 0;
  const int x_last = s.x_last;
  uint16_t* const row = s.row;
  // The groups of the row, each under its lane mask.
  auto groups = [&](auto clamp) __attribute__((always_inline)) {
    for (int x = s.x_first; x <= x_last; x += kLanes) {
      const __mmask16 active = group_lanes(iota, x, x_last);
      __m512i r = plane_raw(r0, rd, off), g = plane_raw(g0, gd, off), b = plane_raw(b0, bd, off);
      off = _mm512_add_epi32(off, _mm512_set1_epi32(kLanes));
      if constexpr (decltype(clamp)::value) {
        constexpr int kTop = (256 << kSwPlaneFrac) - 1;
        r = clamp32(r, 0, kTop);
        g = clamp32(g, 0, kTop);
        b = clamp32(b, 0, kTop);
      }
      // The integer part's top five bits.
      r = _mm512_srai_epi32(r, kSwPlaneFrac + 3);
      g = _mm512_srai_epi32(g, kSwPlaneFrac + 3);
      b = _mm512_srai_epi32(b, kSwPlaneFrac + 3);
      __m256i c = _mm512_cvtepi32_epi16(_mm512_or_si512(_mm512_or_si512(r, _mm512_slli_epi32(g, 5)),
                                                        _mm512_slli_epi32(b, 10)));
      uint16_t* const d = row + x;
      __mmask16 write = active;
      if constexpr (kBlend >= 0 || kCheck) {
        const __m256i dst = _mm256_maskz_loadu_epi16(active, d);
        if constexpr (kBlend >= 0) c = blend16<kBlend>(dst, c);
        if constexpr (kCheck) write = _kandn_mask16(_mm256_movepi16_mask(dst), write);
      }
      c = _mm256_or_si256(_mm256_and_si256(c, _mm256_set1_epi16(0x7FFF)), set_bits);
      _mm256_mask_storeu_epi16(d, write, c);
      any = _kor_mask16(any, write);
    }
  };
  if (sw_span_attrs_within(s, 3, 255))
    groups(std::false_type{});
  else
    groups(std::true_type{});
  return any != 0;
}

template <int kBlend, bool kCheck>
uint32_t gouraud_spans(const SwSpanPixel& px, const SwTriSpan* spans, int count) {
  const __m256i set_bits = _mm256_set1_epi16(static_cast<short>(px.set_bits));
  const __m512i iota = iota16();
  uint32_t wrote = 0;
  for (int i = 0; i < count; ++i)
    if (gouraud_row<kBlend, kCheck>(set_bits, iota, spans[i])) wrote |= 1u << i;
  return wrote;
}

// ---- textured spans ----

// v itself, its value hidden from the compiler: a constant it would
// otherwise form again (a move and a broadcast) in every row or step of a
// loop is then kept in a register across it.
template <typename V>
VELK_LANES V kept(V v) {
  __asm__("" : "+v"(v));
  return v;
}

// What the texel reads of one primitive use besides VRAM: the CLUT
// entries, read once per call (primitives that may draw over their own CLUT
// take the four-lane kernels, so the entries do not change while it is
// drawn). 8-bit pages: the 256 entries as they lie in VRAM, 32 to a
// register (t0-t7), looked up by word permutes of two registers, 64
// entries each; 4-bit pages: the 16 entries in t0. Named members rather
// than an array, so the compiler keeps them in registers across the rows
// instead of reloading them for every group.
// bit6 and bit7 (8-bit pages): 0x40 and 0x80 in every 16-bit lane, the
// lookup's tests, kept in registers with the entries.
template <int kDepth>
struct TexSource {
  __m512i t0, t1, t2, t3, t4, t5, t6, t7;
  __m512i bit6, bit7;
};

template <int kDepth>
VELK_LANES TexSource<kDepth> tex_source(const uint16_t* clut) {
  TexSource<kDepth> c{};
  if constexpr (kDepth == 1) {
    c.t0 = _mm512_loadu_si512(clut);
    c.t1 = _mm512_loadu_si512(clut + 32);
    c.t2 = _mm512_loadu_si512(clut + 64);
    c.t3 = _mm512_loadu_si512(clut + 96);
    c.t4 = _mm512_loadu_si512(clut + 128);
    c.t5 = _mm512_loadu_si512(clut + 160);
    c.t6 = _mm512_loadu_si512(clut + 192);
    c.t7 = _mm512_loadu_si512(clut + 224);
    c.bit6 = kept(_mm512_set1_epi16(0x40));
    c.bit7 = kept(_mm512_set1_epi16(0x80));
  } else if constexpr (kDepth == 0) {
    // Entries 0-15, twice: a word permute's index bit 4 then picks the same
    // entry either way.
    c.t0 = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(clut)));
  } else {
    c.t0 = c.t1 = _mm512_setzero_si512();
  }
  return c;
}

// The entries of 32 8-bit indices 0-255 in bits 0-7 of 16-bit lanes (bits
// 8-15 are not looked at): each word permute picks from 64 entries by the
// low six bits, bits 6 and 7 choose among the four.
VELK_LANES __m512i clut_lookup32(const TexSource<1>& c, __m512i ix) {
  const __mmask32 b6 = _mm512_test_epi16_mask(ix, c.bit6);
  const __mmask32 b7 = _mm512_test_epi16_mask(ix, c.bit7);
  const __m512i low = _mm512_mask_blend_epi16(b6, _mm512_permutex2var_epi16(c.t0, ix, c.t1),
                                              _mm512_permutex2var_epi16(c.t2, ix, c.t3));
  const __m512i high = _mm512_mask_blend_epi16(b6, _mm512_permutex2var_epi16(c.t4, ix, c.t5),
                                               _mm512_permutex2var_epi16(c.t6, ix, c.t7));
  return _mm512_mask_blend_epi16(b7, low, high);
}

// The entries of sixteen 8-bit indices 0-255 in bits 0-7 of 32-bit lanes
// (bits 8-31 are not looked at): the lookup of both halves of every lane,
// narrowed to the lower half's entry.
VELK_LANES __m256i clut_lookup(const TexSource<1>& c, __m512i ix) {
  return _mm512_cvtepi32_epi16(clut_lookup32(c, ix));
}

// The entries of sixteen 4-bit indices 0-15 in 32-bit lanes (bits 4-31
// clear): the word permute picks by both halves of each lane (the upper
// half, 0, picks entry 0) and the narrowing keeps the lower half's entry.
VELK_LANES __m256i clut_lookup(const TexSource<0>& c, __m512i ix) {
  return _mm512_cvtepi32_epi16(_mm512_permutexvar_epi16(ix, c.t0));
}

// Texel addresses as the other kernels form them, u' = (u & u_and) | u_or
// and row (v & v_and) | v_or: 15-bit pages the VRAM pixel (row << 10) +
// ((u' + page x) & 1023); 8-bit pages the byte (row << 11) + ((u' + 2 *
// page x) & 2047) of the index; 4-bit pages the byte (row << 11) +
// ((u' / 2 + 2 * page x) & 2047) holding it, *high set to u' & 1 (the high
// nibble).
template <int kDepth>
VELK_LANES __m512i texel_addr(const SwSpanTexture& t, __m512i u, __m512i v, __m512i* high) {
  u = _mm512_or_si512(_mm512_and_si512(u, _mm512_set1_epi32(t.u_and)), _mm512_set1_epi32(t.u_or));
  const __m512i row = _mm512_or_si512(_mm512_and_si512(v, _mm512_set1_epi32(t.v_and)), _mm512_set1_epi32(t.v_or));
  if constexpr (kDepth == 2) {
    const __m512i col = _mm512_and_si512(_mm512_add_epi32(u, _mm512_set1_epi32(t.x_base)), _mm512_set1_epi32(1023));
    return _mm512_add_epi32(_mm512_slli_epi32(row, 10), col);
  } else if constexpr (kDepth == 1) {
    const __m512i col =
        _mm512_and_si512(_mm512_add_epi32(u, _mm512_set1_epi32(2 * t.x_base)), _mm512_set1_epi32(2047));
    return _mm512_add_epi32(_mm512_slli_epi32(row, 11), col);
  } else {
    *high = _mm512_and_si512(u, _mm512_set1_epi32(1));
    const __m512i col = _mm512_and_si512(_mm512_add_epi32(_mm512_srli_epi32(u, 1), _mm512_set1_epi32(2 * t.x_base)),
                                         _mm512_set1_epi32(2047));
    return _mm512_add_epi32(_mm512_slli_epi32(row, 11), col);
  }
}

// The window of 64 bytes of VRAM around the first of sixteen addresses (in
// pixels for 15-bit pages, 32 of them; in bytes for the others): its start,
// and whether it holds the addresses of every active lane (the usual case:
// neighbouring pixels read neighbouring texels). The masks of texel_addr
// keep every address, active or not, inside VRAM.
constexpr int kWindowBytes = 64;

struct TexelWindow {
  int start;          // in addressing units
  __m512i rel;        // the addresses from the start
  __mmask16 outside;  // the active lanes whose address is not in the window
  bool holds;         // outside is empty
};

template <int kDepth>
VELK_LANES TexelWindow texel_window(__m512i addr, __mmask16 active) {
  constexpr int kUnits = kDepth == 2 ? kWindowBytes / 2 : kWindowBytes;
  constexpr int kEnd = kDepth == 2 ? 1024 * 512 : 2 * 1024 * 512;
  const int first = _mm_cvtsi128_si32(_mm512_castsi512_si128(addr));
  int start = first - kUnits / 2;
  // Kept inside VRAM; a branch rather than two conditional moves on the
  // way to the load, since nearly every window lies inside.
  if (__builtin_expect(static_cast<unsigned>(start) > static_cast<unsigned>(kEnd - kUnits), 0))
    start = start < 0 ? 0 : kEnd - kUnits;
  const __m512i rel = _mm512_sub_epi32(addr, _mm512_set1_epi32(start));
  const __mmask16 outside = _mm512_mask_cmpge_epu32_mask(active, rel, _mm512_set1_epi32(kUnits));
  return TexelWindow{start, rel, outside, outside == 0};
}

// One texel read the way the per-pixel walk reads it: the 15-bit pixel, or
// the CLUT entry of the index (the entry from memory: the CLUT does not
// change while the primitive is drawn).
template <int kDepth>
VELK_LANES uint16_t texel_at(const SwSpanTexture& t, uint32_t at, int high) {
  const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(t.vram);
  if constexpr (kDepth == 2) return t.vram[at];
  else if constexpr (kDepth == 1) return t.clut[bytes[at]];
  else return t.clut[(bytes[at] >> (4 * high)) & 15];
}

// The texels at sixteen addresses as 16-bit lanes: from the window with one
// load and a permute where it holds them (4-bit and 8-bit pages: the
// indices, which then pick their CLUT entries), else one at a time. Both
// ways read the same bytes.
// The texels of a window that holds them: rel the offsets from its start
// (0 to the window's units - 1), nibble_shift (4-bit pages) 0 or 4 per
// lane as 32-bit lanes.
template <int kDepth>
VELK_LANES __m256i window_texels(const SwSpanTexture& t, const TexSource<kDepth>& src, int start, __m512i rel,
                                 __m512i nibble_shift) {
  if constexpr (kDepth == 2) {
    const __m512i win = _mm512_loadu_si512(t.vram + start);
    return _mm512_castsi512_si256(_mm512_permutexvar_epi16(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(rel)), win));
  } else {
    // The byte permute picks each index into the low byte of its 32-bit
    // lane (the offsets are below 64, so their low bytes pick; their upper
    // bytes, zero, pick the window's first byte, which is never looked at:
    // the lookups read bits 0-7 of a lane only, and 4-bit pages shift the
    // nibble down and keep four bits).
    const __m512i win = _mm512_loadu_si512(reinterpret_cast<const uint8_t*>(t.vram) + start);
    __m512i ix = _mm512_permutexvar_epi8(rel, win);
    if constexpr (kDepth == 0) ix = _mm512_and_si512(_mm512_srlv_epi32(ix, nibble_shift), _mm512_set1_epi32(15));
    return clut_lookup(src, ix);
  }
}

// The texels of two groups of sixteen (a then b) whose windows hold them,
// as the 32 16-bit lanes of one register: the offsets of both groups (b's
// past a's window) narrowed to 16-bit lanes, one permute of the two windows
// and one lookup for both. high_a, high_b: 4-bit pages, the nibble per lane
// (0 or 1) as 32-bit lanes.
//
// kShared: both groups' offsets are from a's window (start_b unused), which
// holds the texels of both.
template <int kDepth, bool kShared = false>
VELK_LANES __m512i window_texels_pair(const SwSpanTexture& t, const TexSource<kDepth>& src, int start_a,
                                      __m512i rel_a, __m512i high_a, int start_b, __m512i rel_b, __m512i high_b) {
  // b's offsets past a's window's in the permute of two windows.
  constexpr int kPastA = kShared ? 0 : kDepth == 2 ? kWindowBytes / 2 : kWindowBytes;
  // Word k of the result: the lower half of 32-bit lane k of a (k < 16) or
  // lane k - 16 of b.
  const __m512i pick = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28, 26,
                                        24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  __m512i ra = rel_a, rb = kShared ? rel_b : _mm512_add_epi32(rel_b, _mm512_set1_epi32(kPastA));
  if constexpr (kDepth == 0) {
    // The nibble in bit 10, above the offsets' byte.
    ra = _mm512_or_si512(ra, _mm512_slli_epi32(high_a, 10));
    rb = _mm512_or_si512(rb, _mm512_slli_epi32(high_b, 10));
  }
  const __m512i rel = _mm512_permutex2var_epi16(ra, pick, rb);
  if constexpr (kDepth == 2) {
    if constexpr (kShared) return _mm512_permutexvar_epi16(rel, _mm512_loadu_si512(t.vram + start_a));
    else
      return _mm512_permutex2var_epi16(_mm512_loadu_si512(t.vram + start_a), rel,
                                       _mm512_loadu_si512(t.vram + start_b));
  } else {
    // Each index into the low byte of its 16-bit lane; the high byte, picked
    // by the offset's high byte (0, or 4 for a high nibble), is never looked
    // at: the lookup reads bits 0-7, and 4-bit pages shift the nibble down
    // and keep four bits.
    const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(t.vram);
    __m512i ix;
    if constexpr (kShared) ix = _mm512_permutexvar_epi8(rel, _mm512_loadu_si512(bytes + start_a));
    else ix = _mm512_permutex2var_epi8(_mm512_loadu_si512(bytes + start_a), rel, _mm512_loadu_si512(bytes + start_b));
    if constexpr (kDepth == 0) {
      // The nibble's shift from the offset's bit 10 (its only bit above bit
      // 7); the entry from the shifted byte's bits 0-4 (bit 4 picks the
      // entries' second copy, the same).
      return _mm512_permutexvar_epi16(_mm512_srlv_epi16(ix, _mm512_srli_epi16(rel, 8)), src.t0);
    } else {
      return clut_lookup32(src, ix);
    }
  }
}

template <int kDepth>
VELK_LANES __m512i nibble_shifts(__m512i high) {
  if constexpr (kDepth == 0) return _mm512_slli_epi32(high, 2);
  else return _mm512_setzero_si512();
}

template <int kDepth>
VELK_LANES __m256i texels(const SwSpanTexture& t, const TexSource<kDepth>& src, __m512i addr, __m512i high,
                          const TexelWindow& w) {
  if (w.holds) return window_texels<kDepth>(t, src, w.start, w.rel, nibble_shifts<kDepth>(high));
  // Texels far apart (a texture turned on the screen, or scaled down):
  // each lane gathers the aligned 32-bit word of VRAM holding its texel or
  // index (inside VRAM wherever the address is) and shifts the texel or
  // index down to bits 0-15 or 0-7; indices then pick their entries from
  // the CLUT in registers, the same entries as in VRAM.
  const int* const words = reinterpret_cast<const int*>(t.vram);
  if constexpr (kDepth == 2) {
    const __m512i dw = _mm512_i32gather_epi32(_mm512_srli_epi32(addr, 1), words, 4);
    const __m512i shift = _mm512_slli_epi32(_mm512_and_si512(addr, _mm512_set1_epi32(1)), 4);
    return _mm512_cvtepi32_epi16(_mm512_srlv_epi32(dw, shift));
  } else {
    const __m512i dw = _mm512_i32gather_epi32(_mm512_srli_epi32(addr, 2), words, 4);
    const __m512i shift = _mm512_add_epi32(_mm512_slli_epi32(_mm512_and_si512(addr, _mm512_set1_epi32(3)), 3),
                                           nibble_shifts<kDepth>(high));
    __m512i ix = _mm512_srlv_epi32(dw, shift);
    if constexpr (kDepth == 0) ix = _mm512_and_si512(ix, _mm512_set1_epi32(15));
    return clut_lookup(src, ix);
  }
}

enum { kModCopy = SW_SPAN_MOD_COPY, kModFlat = SW_SPAN_MOD_FLAT, kModShaded = SW_SPAN_MOD_SHADED };

// The group of sixteen pixels at d (lanes `active`) with the texels at
// `addr` (and `high`: 4-bit nibbles); returns the lanes written.
//
// kInOrder: the primitive draws into the image its texels come from (but
// not over its CLUT), and every texel must be read after the pixels before
// it in the row are written, as the per-pixel walk reads them. A group whose
// texel window does not meet its own pixels reads nothing they change and
// is drawn whole; any other group a pixel at a time, each texel read after
// the pixel before it is stored.
template <int kBlend, bool kCheck, int kDepth, int kMod, bool kInOrder>
VELK_LANES __mmask16 texel_group(const SwSpanTexture& tex, const TexSource<kDepth>& src, uint16_t* d,
                                 __mmask16 active, __m512i addr, __m512i high, __m256i mr, __m256i mg, __m256i mb,
                                 __m256i set_bits) {
  constexpr int kUnitBytes = kDepth == 2 ? 2 : 1;
  const TexelWindow w = texel_window<kDepth>(addr, active);
  if constexpr (kInOrder) {
    // The group's pixels and the window as bytes of VRAM.
    const long pixel_byte = 2 * (d - tex.vram);
    const long window_byte = static_cast<long>(w.start) * kUnitBytes;
    // Texels far apart, none of them among the group's own pixels: no
    // texel read changes with the order of the group's stores, and texels
    // gathers them all.
    if (!w.holds) {
      const __m512i own = _mm512_sub_epi32(addr, _mm512_set1_epi32(static_cast<int>(pixel_byte / kUnitBytes)));
      if (_mm512_mask_cmplt_epu32_mask(active, own, _mm512_set1_epi32(2 * kLanes / kUnitBytes)) == 0)
        return textured_group16<kBlend, kCheck, kMod>(d, active, texels<kDepth>(tex, src, addr, high, w), mr, mg, mb,
                                                      set_bits);
    }
    if (!w.holds || (pixel_byte < window_byte + kWindowBytes && pixel_byte + 2 * kLanes > window_byte)) {
      alignas(64) int32_t a[kLanes];
      alignas(64) int32_t h[kLanes];
      _mm512_store_si512(a, addr);
      _mm512_store_si512(h, high);
      __mmask16 any = 0;
      for (uint32_t lanes = active; lanes != 0; lanes &= lanes - 1) {
        const int lane = __builtin_ctz(lanes);
        const __m256i texel =
            _mm256_set1_epi16(static_cast<short>(texel_at<kDepth>(tex, static_cast<uint32_t>(a[lane]), h[lane])));
        any = _kor_mask16(any, textured_group16<kBlend, kCheck, kMod>(d, static_cast<__mmask16>(1u << lane), texel, mr,
                                                                   mg, mb, set_bits));
      }
      return any;
    }
  }
  return textured_group16<kBlend, kCheck, kMod>(d, active, texels<kDepth>(tex, src, addr, high, w), mr, mg, mb,
                                              set_bits);
}

// ---- textured rows ----

// The first kAttrs attributes of a row at its left end, and their steps
// per pixel, in every lane.
template <int kAttrs>
struct RowEnds {
  __m512i left[kAttrs], step[kAttrs];
  VELK_LANES explicit RowEnds(const SwTriSpan& s) {
    for (int k = 0; k < kAttrs; ++k) {
      left[k] = _mm512_set1_epi32(s.left[k]);
      step[k] = _mm512_set1_epi32(s.step[k]);
    }
  }
  // The integer part of attribute k at the offsets off from x_left.
  VELK_LANES __m512i at(int k, __m512i off) const {
    return _mm512_srai_epi32(plane_raw(left[k], step[k], off), kSwPlaneFrac);
  }
};

// ---- plain rows, 32 pixels a step ----

// Thirty-two pixels as the 32 16-bit lanes of one register, for plain_rows.
// Their per-pixel values are computed in the 32-bit lanes of two groups of
// sixteen, a and b: a holds pixels 0-3, 8-11, 16-19 and 24-27 of the step,
// b the four after each of those, so that packing a's and b's lanes into
// 16-bit ones, which interleaves them four at a time in every 128-bit
// block, puts the 32 in pixel order.
VELK_LANES __m512i interleave_a() {
  return _mm512_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
}

// The lanes of a step from x that belong to a span ending at x_last.
VELK_LANES __mmask32 step_lanes(int x, int x_last) {
  const int n = x_last - x + 1;
  return n >= 2 * kLanes ? ~static_cast<__mmask32>(0) : static_cast<__mmask32>((1u << n) - 1);
}

// The sixteen texels of a and the sixteen of b (each in its group's lane
// order) as 32 16-bit lanes in pixel order: a's four, b's four, block by
// block.
VELK_LANES __m512i merge_interleaved(__m256i a, __m256i b) {
  return _mm512_permutex2var_epi64(_mm512_castsi256_si512(a), _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11),
                                   _mm512_castsi256_si512(b));
}

// The textured pixel rules on 32 pixels at d (lanes `active`) with texels
// in pixel order; the modulation colours, per pixel, as 16-bit lanes in
// the same order. Without blending, mask check and modulation the 32 are
// one test and one store; otherwise two groups of sixteen. Returns the
// lanes written. set_bits in all 32 lanes; low15 0x7FFF in every lane.
template <int kBlend, bool kCheck, int kMod>
VELK_LANES __mmask32 textured_step32(uint16_t* d, __mmask32 active, __m512i texel, __m512i mr, __m512i mg, __m512i mb,
                                     __m512i set_bits, __m512i low15) {
  if constexpr (kBlend < 0 && !kCheck && kMod == kModCopy) {
    const __mmask32 write = _mm512_mask_test_epi16_mask(active, texel, texel);  // texel 0: transparent
    _mm512_mask_storeu_epi16(d, write, _mm512_ternarylogic_epi32(texel, low15, set_bits, 0xEA));
    return write;
  } else {
    auto lo = [](__m512i v) __attribute__((always_inline)) { return _mm512_castsi512_si256(v); };
    auto hi = [](__m512i v) __attribute__((always_inline)) { return _mm512_extracti64x4_epi64(v, 1); };
    const __mmask16 w0 = textured_group16<kBlend, kCheck, kMod>(d, static_cast<__mmask16>(active), lo(texel), lo(mr),
                                                                lo(mg), lo(mb), lo(set_bits));
    const __mmask16 w1 = textured_group16<kBlend, kCheck, kMod>(d + kLanes, static_cast<__mmask16>(active >> 16),
                                                                hi(texel), hi(mr), hi(mg), hi(mb), lo(set_bits));
    return static_cast<__mmask32>(w0) | static_cast<__mmask32>(w1) << 16;
  }
}

// Triangle rows drawn out of order where v does not change along the
// primitive's rows (both ends of every row hold the same v), there is no
// texture window on u and the page's 256 columns end before VRAM's right
// edge (sw_span_texture_plain_u). Every pixel's v is then the row's left
// end's, truncated, and the masks of texel_addr change nothing on u but
// u & 255: a row forms the row part of its addresses with the page's column
// once, and a pixel adds u & 255 (4-bit pages: its half, the nibble from its
// low bit), the address texel_addr gives.
//
// 32 pixels a step (interleave_a): one pack puts the step's u in 16-bit
// lanes, and where its texels lie in one window of 64 units (from the first
// pixel's texel on, or back to it where u falls along the row) inside VRAM,
// one permute picks the texels or indices of all 32 (15-bit pages from two
// registers) and one lookup their entries. Elsewhere each group of sixteen
// takes its texels as texels() does.
template <int kBlend, bool kCheck, int kDepth, int kMod>
uint32_t plain_rows(const SwSpanPixel& px, const SwSpanTexture& t, const SwTriSpan* spans, int count) {
  const SwSpanTexture tex = t;
  const TexSource<kDepth> src = tex_source<kDepth>(tex.clut);
  constexpr int kRowShift = kDepth == 2 ? 10 : 11;
  const int page_col = kDepth == 2 ? tex.x_base : 2 * tex.x_base;
  constexpr int kStepUnits = 64;
  constexpr unsigned kLastStep = (kDepth == 2 ? 1024 * 512 : 2 * 1024 * 512) - kStepUnits;
  const __m512i mod_r = _mm512_set1_epi16(static_cast<short>(tex.mod_r)),
                mod_g = _mm512_set1_epi16(static_cast<short>(tex.mod_g)),
                mod_b = _mm512_set1_epi16(static_cast<short>(tex.mod_b));
  const __m512i lanes_a = interleave_a(), lanes_b = _mm512_add_epi32(lanes_a, _mm512_set1_epi32(4));
  const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(tex.vram);
  constexpr int kAttrs = kMod == kModShaded ? 5 : 1;
  const __m512i low8 = kept(_mm512_set1_epi32(255)), low15 = kept(_mm512_set1_epi16(0x7FFF)),
                step_units = kept(_mm512_set1_epi16(kStepUnits)),
                set_bits = kept(_mm512_set1_epi16(static_cast<short>(px.set_bits)));
  const __m512i step_x = kept(_mm512_set1_epi32(2 * kLanes)), four = kept(_mm512_set1_epi32(4));
  uint32_t wrote = 0;
  for (int i = 0; i < count; ++i) {
    const SwTriSpan& s = spans[i];
    const RowEnds<kAttrs> ends(s);
    // The row part of the texel addresses, and how far the window reaches
    // back from a step's first texel.
    const int v = s.left[1] >> kSwPlaneFrac;
    const int row_part = (((v & tex.v_and) | tex.v_or) << kRowShift) + page_col;
    const int back = s.step[0] >= 0 ? 0 : kStepUnits - 1;
    // x - x_left per lane.
    __m512i off_a = _mm512_add_epi32(_mm512_set1_epi32(s.x_first - s.x_left), lanes_a);
    __m512i off_b = _mm512_add_epi32(off_a, four);
    const int x_last = s.x_last;
    __mmask32 any = 0;
    for (int x = s.x_first; x <= x_last; x += 2 * kLanes) {
      const __mmask32 active = step_lanes(x, x_last);
      const __m512i f_a = off_a, f_b = off_b;
      off_a = _mm512_add_epi32(off_a, step_x);
      off_b = _mm512_add_epi32(off_b, step_x);
      const __m512i ua = _mm512_and_si512(ends.at(0, f_a), low8);
      const __m512i ub = _mm512_and_si512(ends.at(0, f_b), low8);
      const __m512i u = _mm512_packus_epi32(ua, ub);
      const __m512i unit = kDepth == 0 ? _mm512_srli_epi16(u, 1) : u;
      const int start = (_mm_cvtsi128_si32(_mm512_castsi512_si128(unit)) & 0xFFFF) - back;
      const __m512i rel = _mm512_sub_epi16(unit, _mm512_set1_epi16(static_cast<short>(start)));
      const int window = row_part + start;
      __m512i texel;
      if (static_cast<unsigned>(window) <= kLastStep &&
          _mm512_mask_cmpge_epu16_mask(active, rel, step_units) == 0) {
        if constexpr (kDepth == 2) {
          texel = _mm512_permutex2var_epi16(_mm512_loadu_si512(tex.vram + window), rel,
                                            _mm512_loadu_si512(tex.vram + window + 32));
        } else {
          // Each index into the low byte of its 16-bit lane (the high byte,
          // picked by the offset's high byte, 0, is never looked at); 4-bit
          // pages shift the nibble of an odd u down and look up bits 0-4 (bit
          // 4 picks the entries' second copy, the same).
          const __m512i ix = _mm512_permutexvar_epi8(rel, _mm512_loadu_si512(bytes + window));
          if constexpr (kDepth == 1)
            texel = clut_lookup32(src, ix);
          else
            texel = _mm512_permutexvar_epi16(
                _mm512_srlv_epi16(ix, _mm512_and_si512(_mm512_slli_epi16(u, 2), _mm512_set1_epi16(4))), src.t0);
        }
      } else {
        auto part = [&](__m512i uu, __m512i lanes) __attribute__((always_inline)) {
          const __mmask16 part_active = _mm512_cmplt_epi32_mask(lanes, _mm512_set1_epi32(x_last - x + 1));
          __m512i high = _mm512_setzero_si512(), addr;
          if constexpr (kDepth == 0) {
            high = _mm512_and_si512(uu, _mm512_set1_epi32(1));
            addr = _mm512_add_epi32(_mm512_set1_epi32(row_part), _mm512_srli_epi32(uu, 1));
          } else {
            addr = _mm512_add_epi32(_mm512_set1_epi32(row_part), uu);
          }
          return texels<kDepth>(tex, src, addr, high, texel_window<kDepth>(addr, part_active));
        };
        texel = merge_interleaved(part(ua, lanes_a), part(ub, lanes_b));
      }
      __m512i mr = mod_r, mg = mod_g, mb = mod_b;
      if constexpr (kMod == kModShaded) {
        auto channel = [&](int attr) __attribute__((always_inline)) {
          return _mm512_packus_epi32(clamp32(ends.at(attr, f_a), 0, 255), clamp32(ends.at(attr, f_b), 0, 255));
        };
        mr = channel(2);
        mg = channel(3);
        mb = channel(4);
      }
      any |= textured_step32<kBlend, kCheck, kMod>(s.row + x, active, texel, mr, mg, mb, set_bits, low15);
    }
    if (any != 0) wrote |= 1u << i;
  }
  return wrote;
}

// Triangle rows; kInOrder as texel_group's.
template <int kBlend, bool kCheck, int kDepth, int kMod, bool kInOrder>
uint32_t textured_spans(const SwSpanPixel& px, const SwSpanTexture& t, const SwTriSpan* spans, int count) {
  const SwSpanTexture tex = t;
  const TexSource<kDepth> src = tex_source<kDepth>(tex.clut);
  const __m256i set_bits = _mm256_set1_epi16(static_cast<short>(px.set_bits));
  const __m256i fr = _mm256_set1_epi16(static_cast<short>(tex.mod_r)),
                fg = _mm256_set1_epi16(static_cast<short>(tex.mod_g)),
                fb = _mm256_set1_epi16(static_cast<short>(tex.mod_b));
  const __m512i iota = iota16();
  constexpr int kAttrs = kMod == kModShaded ? 5 : 2;
  constexpr int kUnits = kDepth == 2 ? kWindowBytes / 2 : kWindowBytes;  // texel_window's
  uint32_t wrote = 0;
  for (int i = 0; i < count; ++i) {
    const SwTriSpan& s = spans[i];
    const RowEnds<kAttrs> ends(s);
    // x - x_left per lane.
    __m512i off = _mm512_add_epi32(_mm512_set1_epi32(s.x_first - s.x_left), iota);
    __mmask16 any = 0;
    const int x_last = s.x_last;
    uint16_t* const row = s.row;
    // A group's texel addresses (high: 4-bit nibbles) and modulation from
    // its offsets.
    struct Group {
      __m512i addr, high;
      __m256i mr, mg, mb;
    };
    auto group = [&](__m512i f) __attribute__((always_inline)) {
      Group g{_mm512_setzero_si512(), _mm512_setzero_si512(), fr, fg, fb};
      g.addr = texel_addr<kDepth>(tex, ends.at(0, f), ends.at(1, f), &g.high);
      if constexpr (kMod == kModShaded) {
        g.mr = _mm512_cvtepi32_epi16(clamp32(ends.at(2, f), 0, 255));
        g.mg = _mm512_cvtepi32_epi16(clamp32(ends.at(3, f), 0, 255));
        g.mb = _mm512_cvtepi32_epi16(clamp32(ends.at(4, f), 0, 255));
      }
      return g;
    };
    if constexpr (kInOrder || kDepth == 2) {
      // The groups of the row, each under its lane mask (group_lanes).
      for (int x = s.x_first; x <= x_last; x += kLanes) {
        const __mmask16 active = group_lanes(iota, x, x_last);
        const Group g = group(off);
        off = _mm512_add_epi32(off, _mm512_set1_epi32(kLanes));
        any = _kor_mask16(any, texel_group<kBlend, kCheck, kDepth, kMod, kInOrder>(tex, src, row + x, active, g.addr,
                                                                               g.high, g.mr, g.mg, g.mb, set_bits));
      }
    } else {
      // 4- and 8-bit pages, two groups a step, a from x and b from x + 16
      // (b with at least one pixel; a last group of up to sixteen alone),
      // each under its lane mask: where the windows hold their texels (a's
      // window both groups', or one window each), one permute picks the
      // indices of both and one lookup their entries. (15-bit pages, whose
      // texels need no lookup, gain nothing by it.)
      int x = s.x_first;
      for (; x + kLanes <= x_last; x += 2 * kLanes) {
        const __mmask16 active_a = 0xFFFF, active_b = group_lanes(iota, x + kLanes, x_last);
        const Group a = group(off);
        off = _mm512_add_epi32(off, _mm512_set1_epi32(kLanes));
        const Group b = group(off);
        off = _mm512_add_epi32(off, _mm512_set1_epi32(kLanes));
        const TexelWindow wa = texel_window<kDepth>(a.addr, active_a);
        // b's offsets in a's window (texels one to a pixel, forward or back,
        // lie in it).
        const __m512i rel_b = _mm512_sub_epi32(b.addr, _mm512_set1_epi32(wa.start));
        __m256i texel_a, texel_b;
        auto split = [&](__m512i both) __attribute__((always_inline)) {
          texel_a = _mm512_castsi512_si256(both);
          texel_b = _mm512_extracti64x4_epi64(both, 1);
        };
        if (_kortestz_mask16_u8(wa.outside, _mm512_mask_cmpge_epu32_mask(active_b, rel_b, _mm512_set1_epi32(kUnits)))) {
          split(window_texels_pair<kDepth, true>(tex, src, wa.start, wa.rel, a.high, 0, rel_b, b.high));
        } else {
          const TexelWindow wb = texel_window<kDepth>(b.addr, active_b);
          if (wa.holds && wb.holds) {
            split(window_texels_pair<kDepth>(tex, src, wa.start, wa.rel, a.high, wb.start, wb.rel, b.high));
          } else {
            texel_a = texels<kDepth>(tex, src, a.addr, a.high, wa);
            texel_b = texels<kDepth>(tex, src, b.addr, b.high, wb);
          }
        }
        any = _kor_mask16(any, textured_group16<kBlend, kCheck, kMod>(row + x, active_a, texel_a, a.mr, a.mg, a.mb,
                                                                      set_bits));
        any = _kor_mask16(any, textured_group16<kBlend, kCheck, kMod>(row + x + kLanes, active_b, texel_b, b.mr,
                                                                      b.mg, b.mb, set_bits));
      }
      if (x <= x_last) {
        const __mmask16 active = group_lanes(iota, x, x_last);
        const Group g = group(off);
        any = _kor_mask16(any, texel_group<kBlend, kCheck, kDepth, kMod, false>(tex, src, row + x, active, g.addr,
                                                                                g.high, g.mr, g.mg, g.mb, set_bits));
      }
    }
    if (any != 0) wrote |= 1u << i;
  }
  return wrote;
}

// ---- rectangle rows ----

// Every row of a rectangle shows the same texel columns (columns[j] for
// pixel x_first + j, as sw_span_rect_columns forms them: 4-bit columns
// carry the nibble in bit 20); row i adds its texel row vs[i]. The pixel
// rules and kInOrder are the triangles'. A rectangle that may draw over its
// own CLUT is drawn by the other kernels.
//
// Without kInOrder no pixel reads what another one writes, so the
// rectangle is drawn a column of groups at a time: the texel window of a
// group lies at the same offsets from its first texel in every row, and
// the permute that picks the texels out of it is worked out once for all
// the rows (a row whose window would reach outside VRAM takes texel_group's
// window, which is kept inside; both read the same bytes).
template <int kBlend, bool kCheck, int kDepth, int kMod, bool kInOrder>
uint32_t rect_rows(const SwSpanPixel& px, const SwSpanTexture& t, uint16_t* row, int stride, int count, int x_first,
                   int x_last, const int32_t* columns, const int* vs) {
  if (x_first > x_last) return 0;
  const SwSpanTexture tex = t;
  const TexSource<kDepth> src = tex_source<kDepth>(tex.clut);
  const __m256i set_bits = _mm256_set1_epi16(static_cast<short>(px.set_bits));
  const __m256i mr = _mm256_set1_epi16(static_cast<short>(tex.mod_r)),
                mg = _mm256_set1_epi16(static_cast<short>(tex.mod_g)),
                mb = _mm256_set1_epi16(static_cast<short>(tex.mod_b));
  constexpr int kRowShift = kDepth == 2 ? 10 : 11;
  int row_addr[kSwSpanBatch];
  for (int i = 0; i < count; ++i) row_addr[i] = ((vs[i] & tex.v_and) | tex.v_or) << kRowShift;
  auto group_columns = [&](int x, __mmask16 active, __m512i* high) __attribute__((always_inline)) {
    __m512i col = _mm512_maskz_loadu_epi32(active, columns + (x - x_first));
    *high = _mm512_setzero_si512();
    if constexpr (kDepth == 0) {
      *high = _mm512_srli_epi32(col, 20);
      col = _mm512_and_si512(col, _mm512_set1_epi32(0xFFFFF));
    }
    return col;
  };
  uint32_t wrote = 0;
  if constexpr (kInOrder) {
    for (int i = 0; i < count; ++i, row += stride) {
      const __m512i addr_row = _mm512_set1_epi32(row_addr[i]);
      __mmask16 any = 0;
      for (int x = x_first; x <= x_last; x += kLanes) {
        const __mmask16 active = group_mask(x, x_last);
        __m512i high;
        const __m512i col = group_columns(x, active, &high);
        any = _kor_mask16(any, texel_group<kBlend, kCheck, kDepth, kMod, true>(
                                   tex, src, row + x, active, _mm512_add_epi32(addr_row, col), high, mr, mg, mb,
                                   set_bits));
      }
      if (any != 0) wrote |= 1u << i;
    }
  } else {
    // texel_window's units and the end of VRAM in them.
    constexpr int kUnits = kDepth == 2 ? kWindowBytes / 2 : kWindowBytes;
    constexpr unsigned kLastStart = (kDepth == 2 ? 1024 * 512 : 2 * 1024 * 512) - kUnits;
    for (int x = x_first; x <= x_last; x += kLanes) {
      const __mmask16 active = group_mask(x, x_last);
      __m512i high;
      const __m512i col = group_columns(x, active, &high);
      const int first = _mm_cvtsi128_si32(_mm512_castsi512_si128(col));
      // The offsets of texel_window when its start is not moved to stay in VRAM.
      const __m512i rel = _mm512_sub_epi32(col, _mm512_set1_epi32(first - kUnits / 2));
      const bool holds = _mm512_mask_cmpge_epu32_mask(active, rel, _mm512_set1_epi32(kUnits)) == 0;
      const __m512i shifts = nibble_shifts<kDepth>(high);
      uint16_t* d = row + x;
      // The texels of row i alone.
      auto row_texels = [&](int i) __attribute__((always_inline)) {
        const int start = row_addr[i] + first - kUnits / 2;
        if (holds && static_cast<unsigned>(start) <= kLastStart)
          return window_texels<kDepth>(tex, src, start, rel, shifts);
        const __m512i addr = _mm512_add_epi32(_mm512_set1_epi32(row_addr[i]), col);
        return texels<kDepth>(tex, src, addr, high, texel_window<kDepth>(addr, active));
      };
      // 4- and 8-bit pages, two rows a step: where both windows hold, one
      // permute picks the indices of both and one lookup their entries.
      int i = 0;
      for (; kDepth != 2 && i + 1 < count; i += 2, d += 2 * stride) {
        const int start0 = row_addr[i] + first - kUnits / 2, start1 = row_addr[i + 1] + first - kUnits / 2;
        __m256i texel0, texel1;
        if (holds && static_cast<unsigned>(start0) <= kLastStart && static_cast<unsigned>(start1) <= kLastStart) {
          const __m512i both = window_texels_pair<kDepth>(tex, src, start0, rel, high, start1, rel, high);
          texel0 = _mm512_castsi512_si256(both);
          texel1 = _mm512_extracti64x4_epi64(both, 1);
        } else {
          texel0 = row_texels(i);
          texel1 = row_texels(i + 1);
        }
        const __mmask16 w0 = textured_group16<kBlend, kCheck, kMod>(d, active, texel0, mr, mg, mb, set_bits);
        const __mmask16 w1 = textured_group16<kBlend, kCheck, kMod>(d + stride, active, texel1, mr, mg, mb, set_bits);
        wrote |= static_cast<uint32_t>(w0 != 0) << i | static_cast<uint32_t>(w1 != 0) << (i + 1);
      }
      for (; i < count; ++i, d += stride) {
        const __mmask16 w = textured_group16<kBlend, kCheck, kMod>(d, active, row_texels(i), mr, mg, mb, set_bits);
        wrote |= static_cast<uint32_t>(w != 0) << i;
      }
    }
  }
  return wrote;
}

// ---- triangle row set-up ----

// The triangle rows with all eight attribute planes (SwTriPlanes8,
// gpu_sw_span_rows.h); kTwo is kept for the table (both forms are the same).
template <bool kTwo>
int tri_rows(SwTriRows* w, SwTriSpan* spans, int* span_y) {
  SwTriPlanes8 planes(w);
  return sw_tri_rows_walk(w, spans, span_y, planes);
}

// ---- kernel tables, indexed [blend mode + 1][check] (and [mod]) ----

VELK_LANES int blend_index(const SwSpanPixel& px) { return px.semi ? (px.mode & 3) + 1 : 0; }

#if VELK_SPAN_UNIT == 0
#define VELK_SPAN_CHECK(B) {gouraud_spans<B, false>, gouraud_spans<B, true>}
constexpr SwGouraudSpanFn kGouraud[5][2] = {VELK_SPAN_CHECK(-1), VELK_SPAN_CHECK(0), VELK_SPAN_CHECK(1),
                                            VELK_SPAN_CHECK(2), VELK_SPAN_CHECK(3)};
#undef VELK_SPAN_CHECK
#endif

#define VELK_SPAN_MODS(B, C, D, O) \
  {textured_spans<B, C, D, 0, O>, textured_spans<B, C, D, 1, O>, textured_spans<B, C, D, 2, O>}
#define VELK_SPAN_DEPTHS(B, C, O) {VELK_SPAN_MODS(B, C, 0, O), VELK_SPAN_MODS(B, C, 1, O), VELK_SPAN_MODS(B, C, 2, O)}
#define VELK_SPAN_CHECK(B, O) {VELK_SPAN_DEPTHS(B, false, O), VELK_SPAN_DEPTHS(B, true, O)}
#define VELK_SPAN_ORDER(O) \
  {VELK_SPAN_CHECK(-1, O), VELK_SPAN_CHECK(0, O), VELK_SPAN_CHECK(1, O), VELK_SPAN_CHECK(2, O), VELK_SPAN_CHECK(3, O)}
#if VELK_SPAN_UNIT == 1
constexpr SwTexturedSpanFn kTextured[2][5][2][3][3] = {VELK_SPAN_ORDER(false), VELK_SPAN_ORDER(true)};
#endif
#undef VELK_SPAN_MODS
// Plain rows (plain_rows), drawn out of order.
#define VELK_SPAN_MODS(B, C, D, O) {plain_rows<B, C, D, 0>, plain_rows<B, C, D, 1>, plain_rows<B, C, D, 2>}
#if VELK_SPAN_UNIT == 2
constexpr SwTexturedSpanFn kTexturedPlainRows[5][2][3][3] = VELK_SPAN_ORDER(false);
#endif
#undef VELK_SPAN_DEPTHS
#undef VELK_SPAN_ORDER
#undef VELK_SPAN_CHECK
#undef VELK_SPAN_MODS

// Rectangles have one modulation colour: the shaded column is the flat kernel.
#define VELK_RECT_MODS(B, C, D, O) {rect_rows<B, C, D, 0, O>, rect_rows<B, C, D, 1, O>, rect_rows<B, C, D, 1, O>}
#define VELK_RECT_DEPTHS(B, C, O) {VELK_RECT_MODS(B, C, 0, O), VELK_RECT_MODS(B, C, 1, O), VELK_RECT_MODS(B, C, 2, O)}
#define VELK_RECT_CHECK(B, O) {VELK_RECT_DEPTHS(B, false, O), VELK_RECT_DEPTHS(B, true, O)}
#define VELK_RECT_ORDER(O) \
  {VELK_RECT_CHECK(-1, O), VELK_RECT_CHECK(0, O), VELK_RECT_CHECK(1, O), VELK_RECT_CHECK(2, O), VELK_RECT_CHECK(3, O)}
#if VELK_SPAN_UNIT == 2
constexpr SwRectRowsFn kRectRows[2][5][2][3][3] = {VELK_RECT_ORDER(false), VELK_RECT_ORDER(true)};
#endif
#undef VELK_RECT_ORDER
#undef VELK_RECT_CHECK
#undef VELK_RECT_DEPTHS
#undef VELK_RECT_MODS

}  // namespace

// The textured kernels of the two kinds of row, each in a unit of its own.
SwTexturedSpanFn sw_span_avx512_textured_any(const SwSpanPixel& px, int depth, SwSpanMod mod, bool in_order);
SwTexturedSpanFn sw_span_avx512_textured_plain_rows(const SwSpanPixel& px, int depth, SwSpanMod mod);

#if VELK_SPAN_UNIT == 0

const int sw_span_avx512_built = 1;

SwGouraudSpanFn sw_span_avx512_gouraud_kernel(const SwSpanPixel& px) {
  return kGouraud[blend_index(px)][px.check_mask ? 1 : 0];
}

SwTexturedSpanFn sw_span_avx512_textured_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, bool in_order,
                                                bool plain_rows) {
  if (depth < 0 || depth > 2 || mod < SW_SPAN_MOD_COPY || mod > SW_SPAN_MOD_SHADED) return nullptr;
  if (plain_rows && !in_order) return sw_span_avx512_textured_plain_rows(px, depth, mod);
  return sw_span_avx512_textured_any(px, depth, mod, in_order);
}

SwTriRowsFn sw_span_avx512_tri_rows(int attrs) {
  if (attrs < 0 || attrs > 8) return nullptr;
  return attrs <= 4 ? tri_rows<false> : tri_rows<true>;
}

#elif VELK_SPAN_UNIT == 1

SwTexturedSpanFn sw_span_avx512_textured_any(const SwSpanPixel& px, int depth, SwSpanMod mod, bool in_order) {
  return kTextured[in_order ? 1 : 0][blend_index(px)][px.check_mask ? 1 : 0][depth][mod];
}

#elif VELK_SPAN_UNIT == 2

SwTexturedSpanFn sw_span_avx512_textured_plain_rows(const SwSpanPixel& px, int depth, SwSpanMod mod) {
  return kTexturedPlainRows[blend_index(px)][px.check_mask ? 1 : 0][depth][mod];
}

SwRectRowsFn sw_span_avx512_rect_rows(const SwSpanPixel& px, int depth, SwSpanMod mod, bool in_order) {
  if (depth < 0 || depth > 2 || mod < SW_SPAN_MOD_COPY || mod > SW_SPAN_MOD_SHADED) return nullptr;
  return kRectRows[in_order ? 1 : 0][blend_index(px)][px.check_mask ? 1 : 0][depth][mod];
}

#endif  // VELK_SPAN_UNIT

#elif VELK_SPAN_UNIT == 0  // built without AVX-512

const int sw_span_avx512_built = 0;
SwTriRowsFn sw_span_avx512_tri_rows(int) { return nullptr; }
SwGouraudSpanFn sw_span_avx512_gouraud_kernel(const SwSpanPixel&) { return nullptr; }
SwTexturedSpanFn sw_span_avx512_textured_kernel(const SwSpanPixel&, int, SwSpanMod, bool, bool) { return nullptr; }
SwRectRowsFn sw_span_avx512_rect_rows(const SwSpanPixel&, int, SwSpanMod, bool) { return nullptr; }

#endif
