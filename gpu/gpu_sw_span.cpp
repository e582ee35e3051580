#include "gpu/gpu_sw_span.h"

#include "gpu/gpu_sw_span_avx2.h"
#include "gpu/gpu_sw_span_avx512.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kVramW = 1024;

// Four lanes of ints (one SSE register). The lane arithmetic is the
// arithmetic of the per-pixel walk, one operation per lane, so the results
// are the same.
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef uint16_t u16x4 __attribute__((vector_size(8)));
constexpr int kLanes = 4;

// Pixel offsets x - x_left of four pixels from x.
inline i32x4 lane_offsets(int x, int x_left) {
  const int d = x - x_left;
  return i32x4{d, d + 1, d + 2, d + 3};
}

// The integer parts of attribute k at the four pixels at offsets: the
// fixed-point sum left + step * offset in arithmetic that wraps.
inline i32x4 attr4(const SwTriSpan& s, int k, i32x4 offsets) {
  const u32x4 v = static_cast<uint32_t>(s.left[k]) + static_cast<uint32_t>(s.step[k]) * reinterpret_cast<u32x4&>(offsets);
  return reinterpret_cast<const i32x4&>(v) >> kSwPlaneFrac;
}

inline i32x4 clamp4(i32x4 v, int lo, int hi) {
  const i32x4 l = i32x4{} + lo, h = i32x4{} + hi;
  return v < l ? l : (v > h ? h : v);
}

// ---- blending and the untextured write ----

// Per 5-bit channel, background b and foreground f; bit 15 clear.
template <int kMode>
inline uint16_t blend(uint16_t b, uint16_t f) {
  const int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
  const int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
  int r, g, bl;
  if constexpr (kMode == 0) {
    r = (br + fr) >> 1;
    g = (bg + fg) >> 1;
    bl = (bb + fb) >> 1;
  } else if constexpr (kMode == 1) {
    r = std::min(31, br + fr);
    g = std::min(31, bg + fg);
    bl = std::min(31, bb + fb);
  } else if constexpr (kMode == 2) {
    r = std::max(0, br - fr);
    g = std::max(0, bg - fg);
    bl = std::max(0, bb - fb);
  } else {
    r = std::min(31, br + (fr >> 2));
    g = std::min(31, bg + (fg >> 2));
    bl = std::min(31, bb + (fb >> 2));
  }
  return static_cast<uint16_t>(r | g << 5 | bl << 10);
}

inline uint16_t blend_any(uint16_t b, uint16_t f, int mode) {
  switch (mode) {
    case 0: return blend<0>(b, f);
    case 1: return blend<1>(b, f);
    case 2: return blend<2>(b, f);
    default: return blend<3>(b, f);
  }
}

// Untextured write of one pixel; kBlend is -1 without semi-transparency.
template <int kBlend, bool kCheck>
inline bool put_plain(const SwSpanPixel& px, uint16_t* d, uint16_t colour) {
  if (kCheck && (*d & 0x8000)) return false;
  if constexpr (kBlend >= 0) colour = blend<kBlend>(*d, colour);
  *d = static_cast<uint16_t>((colour & 0x7FFF) | px.set_bits);
  return true;
}

// ---- flat spans ----

template <int kBlend, bool kCheck>
bool flat_span(const SwSpanPixel& px, uint16_t* row, int x_first, int x_last, uint16_t colour) {
  if (x_first > x_last) return false;
  if constexpr (kBlend < 0 && !kCheck) {
    sw_span_fill(row + x_first, static_cast<size_t>(x_last - x_first + 1),
                 static_cast<uint16_t>((colour & 0x7FFF) | px.set_bits));
    return true;
  } else {
    bool wrote = false;
    for (int x = x_first; x <= x_last; ++x) wrote |= put_plain<kBlend, kCheck>(px, row + x, colour);
    return wrote;
  }
}

// ---- gouraud spans ----

// Channel values: the 8-bit planes clamped to 0-255 (a row's pixels may lie
// a little outside the triangle) and cut to 5 bits.
template <int kBlend, bool kCheck>
bool gouraud_span(const SwSpanPixel& px, const SwTriSpan& s) {
  bool wrote = false;
  i32x4 offsets = lane_offsets(s.x_first, s.x_left);
  for (int x = s.x_first; x <= s.x_last; x += kLanes, offsets += kLanes) {
    const i32x4 r = clamp4(attr4(s, 0, offsets), 0, 255) >> 3;
    const i32x4 g = clamp4(attr4(s, 1, offsets), 0, 255) >> 3;
    const i32x4 b = clamp4(attr4(s, 2, offsets), 0, 255) >> 3;
    const i32x4 c = r | g << 5 | b << 10;
    const int n = std::min(kLanes, s.x_last - x + 1);
    uint16_t* d = s.row + x;
    if constexpr (kBlend < 0 && !kCheck) {
      const u16x4 out = __builtin_convertvector(c, u16x4) | px.set_bits;
      if (n == kLanes)
        std::memcpy(d, &out, sizeof out);
      else
        for (int i = 0; i < n; ++i) d[i] = out[i];
      wrote = true;
    } else {
      for (int i = 0; i < n; ++i) wrote |= put_plain<kBlend, kCheck>(px, d + i, static_cast<uint16_t>(c[i]));
    }
  }
  return wrote;
}

// ---- texels ----

// Where a texel lives. 15-bit pages: the VRAM pixel, row * 1024 + column.
// 8-bit pages: the byte of the index, row * 2048 + byte column (VRAM words
// are little-endian, so the even texel is the low byte). 4-bit pages: the
// byte holding the index, with bit 20 set for the high nibble. The address
// is the sum of a row part (from v) and a column part (from u).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "texel bytes assume little-endian VRAM words");

template <int kDepth>
inline int texel_row(const SwSpanTexture& t, int v) {
  return ((v & t.v_and) | t.v_or) * (kDepth == 2 ? kVramW : 2 * kVramW);
}

template <int kDepth>
inline int texel_column(const SwSpanTexture& t, int u) {
  u = (u & t.u_and) | t.u_or;
  if constexpr (kDepth == 2) return (t.x_base + u) & 1023;
  else if constexpr (kDepth == 1) return (2 * t.x_base + u) & 2047;
  else return ((2 * t.x_base + (u >> 1)) & 2047) | (u & 1) << 20;
}

// The same for four texels at once.
template <int kDepth>
inline i32x4 texel_addr4(const SwSpanTexture& t, i32x4 u, i32x4 v) {
  u = (u & t.u_and) | t.u_or;
  const i32x4 row = (v & t.v_and) | t.v_or;
  if constexpr (kDepth == 2) return (row << 10) + ((t.x_base + u) & 1023);
  else if constexpr (kDepth == 1) return (row << 11) + ((2 * t.x_base + u) & 2047);
  else return ((row << 11) + ((2 * t.x_base + (u >> 1)) & 2047)) | (u & 1) << 20;
}

// The texel at an address (row part + column part): the 15-bit pixel, or
// the CLUT entry of the index.
template <int kDepth>
inline uint16_t texel_at(const SwSpanTexture& t, uint32_t addr) {
  if constexpr (kDepth == 2) return t.vram[addr];
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(t.vram);
  int index;
  if constexpr (kDepth == 1)
    index = bytes[addr];
  else
    index = (bytes[addr & 0xFFFFF] >> ((addr >> 18) & 4)) & 15;
  return t.clut[index];
}

// Textured write of one pixel (texel 0 is transparent; bit 15 of the texel
// selects blending when semi-transparency is on).
template <bool kSemi, bool kCheck, int kMod>
inline bool put_texel(const SwSpanPixel& px, uint16_t set_bits, uint16_t* d, uint16_t texel, int mr,
                      int mg, int mb) {
  if (texel == 0) return false;
  if (kCheck && (*d & 0x8000)) return false;
  uint16_t c;
  if constexpr (kMod == SW_SPAN_MOD_COPY) {
    c = texel & 0x7FFF;
  } else {
    const int r = std::min(31, ((texel & 31) * mr) >> 7);
    const int g = std::min(31, (((texel >> 5) & 31) * mg) >> 7);
    const int b = std::min(31, (((texel >> 10) & 31) * mb) >> 7);
    c = static_cast<uint16_t>(r | g << 5 | b << 10);
  }
  if (kSemi && (texel & 0x8000)) c = blend_any(*d, c, px.mode);
  *d = static_cast<uint16_t>(c | set_bits);
  return true;
}

// ---- textured triangle spans ----

// Four pixels at a time: the texel addresses (and modulation) of the four are
// worked out in vector lanes, then each texel is read and written in turn.
template <bool kSemi, bool kCheck, int kDepth, int kMod>
bool textured_span(const SwSpanPixel& px, const SwSpanTexture& t, const SwTriSpan& s) {
  const SwSpanTexture tex = t;  // locals: pixel stores cannot alias them
  const uint16_t set_bits = px.set_bits;
  const int x_last = s.x_last;
  uint16_t* const row = s.row;
  bool wrote = false;
  i32x4 offsets = lane_offsets(s.x_first, s.x_left);
  for (int x = s.x_first; x <= x_last; x += kLanes, offsets += kLanes) {
    // The masks of texel_addr4 also take the coordinates & 255.
    const i32x4 addr = texel_addr4<kDepth>(tex, attr4(s, 0, offsets), attr4(s, 1, offsets));
    i32x4 mod = {};
    if constexpr (kMod == SW_SPAN_MOD_SHADED) {
      // Each channel clamped to 0-255 as the per-pixel path does, packed as
      // r | g << 8 | b << 16.
      mod = clamp4(attr4(s, 2, offsets), 0, 255) | clamp4(attr4(s, 3, offsets), 0, 255) << 8 |
            clamp4(attr4(s, 4, offsets), 0, 255) << 16;
    }
    uint16_t* d = row + x;
    auto lane = [&](int i) {
      const uint16_t texel = texel_at<kDepth>(tex, static_cast<uint32_t>(addr[i]));
      if constexpr (kMod == SW_SPAN_MOD_SHADED)
        wrote |= put_texel<kSemi, kCheck, kMod>(px, set_bits, d + i, texel, mod[i] & 255,
                                                (mod[i] >> 8) & 255, mod[i] >> 16);
      else
        wrote |= put_texel<kSemi, kCheck, kMod>(px, set_bits, d + i, texel, tex.mod_r, tex.mod_g,
                                                tex.mod_b);
    };
    if (x_last - x >= kLanes - 1) {
      lane(0);
      lane(1);
      lane(2);
      lane(3);
    } else {
      for (int i = 0; i <= x_last - x; ++i) lane(i);
    }
  }
  return wrote;
}

// ---- rectangle spans ----

template <bool kSemi, bool kCheck, int kDepth, int kMod>
bool rect_span(const SwSpanPixel& px, const SwSpanTexture& t, uint16_t* row, int x_first,
               int x_last, const int32_t* columns, int v) {
  const SwSpanTexture tex = t;  // locals: pixel stores cannot alias them
  const uint16_t set_bits = px.set_bits;
  const int row_addr = texel_row<kDepth>(tex, v);
  uint16_t* d = row + x_first;
  const int n = x_last - x_first + 1;
  bool wrote = false;
  for (int i = 0; i < n; ++i) {
    const uint16_t texel = texel_at<kDepth>(tex, static_cast<uint32_t>(row_addr + columns[i]));
    wrote |= put_texel<kSemi, kCheck, kMod>(px, set_bits, d + i, texel, tex.mod_r, tex.mod_g, tex.mod_b);
  }
  return wrote;
}

template <int kDepth>
void rect_columns(const SwSpanTexture& texture, SwRectU u, int count, int32_t* columns) {
  const SwSpanTexture t = texture;  // a copy the stores to columns cannot change
  int tu = u.u, r = u.r;
  if (u.r_step == 0) {
    // The remainder stays below den (plain sprites): the same columns
    // without the carry test, four at a time.
    int i = 0;
    for (; i + 4 <= count; i += 4) {
      i32x4 uu = (tu + (i32x4{0, 1, 2, 3} + i) * u.u_step) & 255;
      uu = (uu & t.u_and) | t.u_or;
      i32x4 c;
      if constexpr (kDepth == 2) c = (t.x_base + uu) & 1023;
      else if constexpr (kDepth == 1) c = (2 * t.x_base + uu) & 2047;
      else c = ((2 * t.x_base + (uu >> 1)) & 2047) | (uu & 1) << 20;
      std::memcpy(columns + i, &c, sizeof c);
    }
    for (; i < count; ++i) columns[i] = texel_column<kDepth>(t, (tu + i * u.u_step) & 255);
    return;
  }
  for (int i = 0; i < count; ++i) {
    columns[i] = texel_column<kDepth>(t, tu);
    tu += u.u_step;
    r += u.r_step;
    if (r >= u.den) {
      tu += u.carry;
      r -= u.den;
    }
    tu &= 255;
  }
}

// ---- kernel tables ----

template <template <int, bool> class K>
auto untextured_table(const SwSpanPixel& px) {
  const int blend = px.semi ? (px.mode & 3) : -1;
  const bool check = px.check_mask != 0;
  switch (blend) {
    case 0: return check ? K<0, true>::fn : K<0, false>::fn;
    case 1: return check ? K<1, true>::fn : K<1, false>::fn;
    case 2: return check ? K<2, true>::fn : K<2, false>::fn;
    case 3: return check ? K<3, true>::fn : K<3, false>::fn;
    default: return check ? K<-1, true>::fn : K<-1, false>::fn;
  }
}

template <int kBlend, bool kCheck>
struct FlatK {
  static constexpr SwFlatSpanFn fn = flat_span<kBlend, kCheck>;
};
// The batch forms of the triangle kernels: the rows one after the other.
template <int kBlend, bool kCheck>
uint32_t gouraud_spans(const SwSpanPixel& px, const SwTriSpan* spans, int count) {
  uint32_t wrote = 0;
  for (int i = 0; i < count; ++i)
    if (gouraud_span<kBlend, kCheck>(px, spans[i])) wrote |= 1u << i;
  return wrote;
}

template <bool kSemi, bool kCheck, int kDepth, int kMod>
uint32_t textured_spans(const SwSpanPixel& px, const SwSpanTexture& t, const SwTriSpan* spans, int count) {
  uint32_t wrote = 0;
  for (int i = 0; i < count; ++i)
    if (textured_span<kSemi, kCheck, kDepth, kMod>(px, t, spans[i])) wrote |= 1u << i;
  return wrote;
}

template <int kBlend, bool kCheck>
struct GouraudK {
  static constexpr SwGouraudSpanFn fn = gouraud_spans<kBlend, kCheck>;
};

// Table of one textured kernel family, indexed [semi][check][depth][mod].
template <typename Fn, template <bool, bool, int, int> class K>
Fn textured_pick(const SwSpanPixel& px, int depth, SwSpanMod mod) {
  static constexpr Fn table[2][2][3][3] = {
#define VELK_SPAN_ROW(S, C)                                                                \
  {{K<S, C, 0, 0>::fn, K<S, C, 0, 1>::fn, K<S, C, 0, 2>::fn},                              \
   {K<S, C, 1, 0>::fn, K<S, C, 1, 1>::fn, K<S, C, 1, 2>::fn},                              \
   {K<S, C, 2, 0>::fn, K<S, C, 2, 1>::fn, K<S, C, 2, 2>::fn}}
      {VELK_SPAN_ROW(false, false), VELK_SPAN_ROW(false, true)},
      {VELK_SPAN_ROW(true, false), VELK_SPAN_ROW(true, true)},
#undef VELK_SPAN_ROW
  };
  return table[px.semi ? 1 : 0][px.check_mask ? 1 : 0][std::clamp(depth, 0, 2)][mod];
}

template <bool kSemi, bool kCheck, int kDepth, int kMod>
struct TexturedK {
  static constexpr SwTexturedSpanFn fn = textured_spans<kSemi, kCheck, kDepth, kMod>;
};
// Rectangles have one modulation colour: the shaded column is the flat kernel.
template <bool kSemi, bool kCheck, int kDepth, int kMod>
struct RectK {
  static constexpr SwRectSpanFn fn =
      rect_span<kSemi, kCheck, kDepth, kMod == SW_SPAN_MOD_SHADED ? SW_SPAN_MOD_FLAT : kMod>;
};

// The widest kernel set PSX_SW_KERNELS allows (read once): "scalar" keeps
// the four-lane kernels of the baseline build, "avx2" the eight-pixel AVX2
// ones (and the sixteen-pixel AVX2 ones of the scaled surfaces), "avx512"
// or unset the best the processor runs. So the figures of a narrower set
// can be measured on a processor that has a wider one too.
enum KernelCap { kCapScalar = 0, kCapAvx2 = 1, kCapAvx512 = 2 };

KernelCap kernel_cap() {
  static const KernelCap cap = [] {
    const char* v = std::getenv("PSX_SW_KERNELS");
    if (v == nullptr || *v == 0 || std::strcmp(v, "avx512") == 0) return kCapAvx512;
    if (std::strcmp(v, "avx2") == 0) return kCapAvx2;
    if (std::strcmp(v, "scalar") == 0) return kCapScalar;
    std::fprintf(stderr, "velkarion: PSX_SW_KERNELS=%s is not scalar, avx2 or avx512; using the best kernels\n", v);
    return kCapAvx512;
  }();
  return cap;
}

bool g_wide_kernels = sw_span_avx2_usable();
bool g_avx512_kernels = sw_span_avx512_usable();

}  // namespace

// The eight-pixel kernels can run here: built, the processor and the
// system support AVX2 (the test reads the processor's flags only), and
// PSX_SW_KERNELS allows them.
bool sw_span_avx2_usable() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool ok = [] {
    __builtin_cpu_init();  // may run before the library's own constructors
    return sw_span_avx2_built != 0 && __builtin_cpu_supports("avx2") && kernel_cap() >= kCapAvx2;
  }();
  return ok;
#else
  return false;
#endif
}

// The sixteen-pixel kernels can run here: built, the processor and the
// system support AVX-512 F, BW, VL and VBMI (besides AVX2), and
// PSX_SW_KERNELS allows them.
bool sw_span_avx512_usable() {
#if defined(__x86_64__)
  static const bool ok = [] {
    __builtin_cpu_init();
    return sw_span_avx512_built != 0 && sw_span_avx2_usable() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") && kernel_cap() >= kCapAvx512;
  }();
  return ok;
#else
  return false;
#endif
}

bool sw_span_set_wide_kernels(bool on) {
  g_wide_kernels = on && sw_span_avx2_usable();
  return g_wide_kernels;
}

bool sw_span_set_avx512_kernels(bool on) {
  g_avx512_kernels = on && sw_span_avx512_usable();
  return g_avx512_kernels;
}

const char* sw_span_kernel_set(void) {
  if (g_wide_kernels && g_avx512_kernels) return "avx512";
  return g_wide_kernels ? "avx2" : "scalar";
}

void sw_span_fill(uint16_t* d, size_t n, uint16_t v) {
  typedef uint16_t u16x8 __attribute__((vector_size(16)));
  const u16x8 block = {v, v, v, v, v, v, v, v};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(d + i, &block, sizeof block);
  for (; i < n; ++i) d[i] = v;
}

SwFlatSpanFn sw_span_flat_kernel(const SwSpanPixel& px) {
  if (g_wide_kernels) return sw_span_avx2_flat_kernel(px);
  return untextured_table<FlatK>(px);
}

SwGouraudSpanFn sw_span_gouraud_kernel(const SwSpanPixel& px) {
  if (g_wide_kernels && g_avx512_kernels) return sw_span_avx512_gouraud_kernel(px);
  if (g_wide_kernels) return sw_span_avx2_gouraud_kernel(px);
  return untextured_table<GouraudK>(px);
}

SwGouraudRowsFn sw_span_gouraud_rows_kernel(const SwSpanPixel& px) {
  if (g_wide_kernels && !g_avx512_kernels) return sw_span_avx2_gouraud_rows(px);
  return nullptr;
}

SwTriRowsFn sw_span_tri_rows_kernel(int attrs) {
  if (g_wide_kernels && g_avx512_kernels) return sw_span_avx512_tri_rows(attrs);
  if (g_wide_kernels) return sw_span_avx2_tri_rows(attrs);
  return nullptr;
}

bool sw_span_texture_plain_u(const SwSpanTexture& tex) {
  if (tex.u_and != 255 || tex.u_or != 0 || tex.x_base < 0) return false;
  const int units = tex.depth == 2 ? 1 : (tex.depth == 1 ? 2 : 4);  // addressing units per VRAM pixel
  return units * tex.x_base + 255 <= units * kVramW - 1;
}

SwTexturedSpanFn sw_span_textured_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, bool in_order,
                                         bool cold, bool clut_kept, bool flat_v, bool plain_u) {
  // The sixteen-pixel kernels draw into every surface: they store through a
  // lane mask and read the destination only to blend or test the mask bit,
  // so on a cold surface too they read no more than the eight-pixel ones.
  const bool sixteen = g_wide_kernels && g_avx512_kernels;
  if (sixteen && (!in_order || clut_kept))
    if (const SwTexturedSpanFn fn = sw_span_avx512_textured_kernel(px, depth, mod, in_order, flat_v && plain_u))
      return fn;
  if (g_wide_kernels && (!in_order || clut_kept))
    return sw_span_avx2_textured_kernel(px, depth, mod, cold, in_order, flat_v, plain_u);
  return textured_pick<SwTexturedSpanFn, TexturedK>(px, depth, mod);
}

SwRectSpanFn sw_span_rect_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, bool in_order, bool cold) {
  if (g_wide_kernels && !in_order) return sw_span_avx2_rect_kernel(px, depth, mod, cold);
  return textured_pick<SwRectSpanFn, RectK>(px, depth, mod);
}

SwRectRowsFn sw_span_rect_rows_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, bool in_order, bool cold,
                                      bool clut_kept) {
  if (!g_wide_kernels || cold || (in_order && !clut_kept)) return nullptr;
  if (g_avx512_kernels) return sw_span_avx512_rect_rows(px, depth, mod, in_order);
  return in_order ? nullptr : sw_span_avx2_rect_rows(px, depth, mod);
}

void sw_span_rect_columns(const SwSpanTexture& tex, SwRectU u, int count, int32_t* columns) {
  switch (tex.depth) {
    case 0: return rect_columns<0>(tex, u, count, columns);
    case 1: return rect_columns<1>(tex, u, count, columns);
    default: return rect_columns<2>(tex, u, count, columns);
  }
}

SwRectU sw_span_rect_u(int u0, int64_t num, int den, int j) {
  // trunc(j * num / den) = sign * floor(j * |num| / den); quotient and
  // remainder advance by |num| / den and |num| % den per pixel, all & 255.
  if (num == 1 && den == 1) return SwRectU{(u0 + j) & 255, 0, 1, 0, 1, 1};  // plain 1x sprites
  const int64_t mag = num < 0 ? -num : num;
  const int sign = num < 0 ? -1 : 1;
  const int q = static_cast<int>(((mag * j) / den) & 255);
  const int q_step = static_cast<int>((mag / den) & 255);
  SwRectU u;
  u.u = (u0 + sign * q) & 255;
  u.r = static_cast<int>((mag * j) % den);
  u.u_step = (sign * q_step) & 255;
  u.r_step = static_cast<int>(mag % den);
  u.carry = sign;
  u.den = den;
  return u;
}
