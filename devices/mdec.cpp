// The motion decoder (see mdec.h).
//
// The transform and the colour conversion run eight values at a time with
// SSE2 16-bit multiply-add; plain integer versions of the same formulas are
// kept beside them, and the start-up self-test checks that both agree.
#include "devices/mdec.h"

#include <emmintrin.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "support/bytes.h"

extern "C" {
uint32_t g_mdec_decode_count = 0;
int64_t mdec_last_color_decode_cycle = -1000;
}

namespace {

constexpr int64_t kNoColourDecode = -1000;
// The largest parameter count a command can ask for: a decode of 0xFFFF words.
constexpr uint32_t kMaxExpectedHalfwords = 2u * 0xFFFFu;
constexpr uint32_t kSnapshotHeader = 340;
constexpr uint32_t kSnapshotMaxInput = 4194304;
constexpr uint32_t kSnapshotMaxOutput = 8388608;

struct MdecState {
  uint32_t command;
  uint32_t expected_halfwords;
  uint32_t input_count;
  int16_t* params;
  uint32_t params_cap;
  uint8_t* out;
  uint32_t output_size;
  uint32_t output_pos;
  uint32_t out_cap;
  uint8_t q_luma[64];
  uint8_t q_chroma[64];
  int16_t scale[64];  // S[j][k] row-major: transposed and divided by 8
  uint8_t output_bit15;
  uint8_t output_signed;
  uint8_t output_depth;
  uint8_t current_block;
  uint8_t busy;
  uint8_t input_full;
  uint8_t enable_dma_in;
  uint8_t enable_dma_out;
  uint32_t last_status;
  uint32_t decode_macroblocks;
  uint32_t decode_blocks;
  uint32_t decode_stop_reason;
  uint32_t decode_input_pos;
  uint32_t decode_input_end;
  uint32_t dma_in_words;
  uint32_t dma_out_words;
  uint32_t dma_read_underflows;
};

MdecState mdec;

const uint8_t zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

inline int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t w9(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 23) >> 23; }
inline int32_t sext10(uint16_t h) { return static_cast<int32_t>(static_cast<uint32_t>(h) << 22) >> 22; }
// A dequantised coefficient in the transform's units (16 per step),
// saturated to the decoder's signed 11-bit range -0x400..0x3FF.
inline int16_t coefficient(int32_t value) { return static_cast<int16_t>(clamp_i32(value, -0x400, 0x3FF) * 16); }

// ---------------------------------------------------------------------------
// Inverse transform.

// Rounded first-pass value: (sum + 0x4000) >> 15, truncated to 16 bits.
inline int16_t pass1_round(uint32_t sum) {
  return static_cast<int16_t>(static_cast<int32_t>(sum + 0x4000u) >> 15);
}
// Second-pass value: (sum x 256 + 0x400000) >> 23 in 32 bits, then clamped.
inline int16_t pass2_round(uint32_t sum) {
  int32_t v = static_cast<int32_t>(sum * 256u + 0x400000u) >> 23;
  return static_cast<int16_t>(clamp_i32(v, -128, 127));
}

void idct_block_dc_only(int16_t x0, const int16_t* S, int16_t* out) {
  int16_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = pass1_round(static_cast<uint32_t>(wrap_mul(x0, S[i * 8])));
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      out[i * 8 + j] = pass2_round(static_cast<uint32_t>(wrap_mul(t[i], S[j * 8])));
}

bool ac_all_zero(const int16_t* x) {
  for (int i = 1; i < 64; ++i)
    if (x[i] != 0) return false;
  return true;
}

// The scale table rearranged for the row kernel: for each coefficient pair
// (2p, 2p+1) and output half h, the pairs (S[j][2p], S[j][2p+1]) for
// j = 4h .. 4h+3.
struct IdctTables {
  __m128i pair[4][2];
};

void idct_prepare(const int16_t* S, IdctTables* t) {
  for (int p = 0; p < 4; ++p)
    for (int h = 0; h < 2; ++h) {
      alignas(16) int16_t v[8];
      for (int j = 0; j < 4; ++j) {
        v[j * 2] = S[(h * 4 + j) * 8 + 2 * p];
        v[j * 2 + 1] = S[(h * 4 + j) * 8 + 2 * p + 1];
      }
      t->pair[p][h] = _mm_load_si128(reinterpret_cast<const __m128i*>(v));
    }
}

// sum over k of S[j][k] x row[k] for j = 0..3 (lo) and 4..7 (hi), wrapping.
inline void idct_row_sums(__m128i row, const IdctTables* t, __m128i* lo, __m128i* hi) {
  __m128i p0 = _mm_shuffle_epi32(row, 0x00);
  __m128i p1 = _mm_shuffle_epi32(row, 0x55);
  __m128i p2 = _mm_shuffle_epi32(row, 0xAA);
  __m128i p3 = _mm_shuffle_epi32(row, 0xFF);
  __m128i a = _mm_add_epi32(_mm_madd_epi16(p0, t->pair[0][0]), _mm_madd_epi16(p1, t->pair[1][0]));
  __m128i b = _mm_add_epi32(_mm_madd_epi16(p2, t->pair[2][0]), _mm_madd_epi16(p3, t->pair[3][0]));
  __m128i c = _mm_add_epi32(_mm_madd_epi16(p0, t->pair[0][1]), _mm_madd_epi16(p1, t->pair[1][1]));
  __m128i d = _mm_add_epi32(_mm_madd_epi16(p2, t->pair[2][1]), _mm_madd_epi16(p3, t->pair[3][1]));
  *lo = _mm_add_epi32(a, b);
  *hi = _mm_add_epi32(c, d);
}

inline bool row_is_zero(__m128i r) {
  return _mm_movemask_epi8(_mm_cmpeq_epi16(r, _mm_setzero_si128())) == 0xFFFF;
}

inline void transpose8x8(__m128i* r) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Truncates each 32-bit lane to its low 16 bits, sign-extended, so the
// saturating pack below keeps the value unchanged.
inline __m128i trunc16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

void idct_block_sse2(const int16_t* x, const IdctTables* t, const int16_t* S, int16_t* out) {
  if (ac_all_zero(x)) {
    idct_block_dc_only(x[0], S, out);
    return;
  }
  const __m128i round1 = _mm_set1_epi32(0x4000);
  const __m128i round2 = _mm_set1_epi32(0x400000);
  __m128i r[8];
  // Pass 1: row i of X gives column i of T (kept as row i, transposed below).
  for (int i = 0; i < 8; ++i) {
    __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i * 8));
    if (row_is_zero(row)) {
      r[i] = _mm_setzero_si128();
      continue;
    }
    __m128i lo, hi;
    idct_row_sums(row, t, &lo, &hi);
    lo = trunc16(_mm_srai_epi32(_mm_add_epi32(lo, round1), 15));
    hi = trunc16(_mm_srai_epi32(_mm_add_epi32(hi, round1), 15));
    r[i] = _mm_packs_epi32(lo, hi);
  }
  transpose8x8(r);
  // Pass 2: row i of T gives row i of the output.
  const __m128i min8 = _mm_set1_epi16(-128), max8 = _mm_set1_epi16(127);
  for (int i = 0; i < 8; ++i) {
    __m128i res;
    if (row_is_zero(r[i])) {
      res = _mm_setzero_si128();
    } else {
      __m128i lo, hi;
      idct_row_sums(r[i], t, &lo, &hi);
      lo = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(lo, 8), round2), 23);
      hi = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 8), round2), 23);
      res = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(lo, hi), max8), min8);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 8), res);
  }
}

// ---------------------------------------------------------------------------
// Colour conversion.

inline void rgb_reference(int32_t y, int32_t cr, int32_t cb, int32_t* r, int32_t* g, int32_t* b) {
  *r = clamp_i32(w9(y + ((359 * cr + 128) >> 8)), -128, 127);
  *g = clamp_i32(w9(y + ((((-88 * cb) & ~31) + (-183 * cr) + 128) >> 8)), -128, 127);
  *b = clamp_i32(w9(y + ((454 * cb + 128) >> 8)), -128, 127);
}

// R, G and B of 8 pixels as clamped 16-bit lanes.
inline void rgb_sse2(const int16_t* y, const int16_t* cr, const int16_t* cb, __m128i* r, __m128i* g,
                     __m128i* b) {
  const __m128i one = _mm_set1_epi16(1);
  __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  __m128i crv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
  __m128i cbv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
  crv = _mm_unpacklo_epi16(crv, crv);  // each chroma value covers two pixels
  cbv = _mm_unpacklo_epi16(cbv, cbv);
  const __m128i kr = _mm_set_epi16(128, 359, 128, 359, 128, 359, 128, 359);
  const __m128i kb = _mm_set_epi16(128, 454, 128, 454, 128, 454, 128, 454);
  __m128i rc = _mm_packs_epi32(
      _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(crv, one), kr), 8),
      _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(crv, one), kr), 8));
  __m128i bc = _mm_packs_epi32(
      _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cbv, one), kb), 8),
      _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cbv, one), kb), 8));
  __m128i gcb = _mm_and_si128(_mm_mullo_epi16(cbv, _mm_set1_epi16(-88)), _mm_set1_epi16(~31));
  const __m128i kg = _mm_set_epi16(-183, 1, -183, 1, -183, 1, -183, 1);
  const __m128i r128 = _mm_set1_epi32(128);
  __m128i gc = _mm_packs_epi32(
      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(gcb, crv), kg), r128), 8),
      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(gcb, crv), kg), r128), 8));
  const __m128i min8 = _mm_set1_epi16(-128), max8 = _mm_set1_epi16(127);
  auto finish = [&](__m128i c) {
    __m128i v = _mm_add_epi16(yv, c);
    v = _mm_srai_epi16(_mm_slli_epi16(v, 7), 7);  // low 9 bits, signed
    return _mm_max_epi16(_mm_min_epi16(v, max8), min8);
  };
  *r = finish(rc);
  *g = finish(gc);
  *b = finish(bc);
}

void encode_row15_sse2(const int16_t* y, const int16_t* cr, const int16_t* cb, int out_signed,
                       int bit15, uint8_t* out) {
  __m128i r, g, b;
  rgb_sse2(y, cr, cb, &r, &g, &b);
  const __m128i off = _mm_set1_epi16(128), mask = _mm_set1_epi16(0xFC), four = _mm_set1_epi16(4),
                top = _mm_set1_epi16(31);
  auto to5 = [&](__m128i c) {
    c = _mm_and_si128(_mm_add_epi16(c, off), mask);
    return _mm_min_epi16(_mm_srli_epi16(_mm_add_epi16(c, four), 3), top);
  };
  __m128i h = _mm_or_si128(to5(r), _mm_or_si128(_mm_slli_epi16(to5(g), 5), _mm_slli_epi16(to5(b), 10)));
  if (bit15) h = _mm_or_si128(h, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
  if (out_signed) h = _mm_xor_si128(h, _mm_set1_epi16(0x4210));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), h);
}

// ---------------------------------------------------------------------------
// Buffers.

bool grow_params(uint32_t need) {
  if (need <= mdec.params_cap) return true;
  uint64_t cap = mdec.params_cap ? mdec.params_cap : 256;
  while (cap < need) cap *= 2;
  void* p = std::realloc(mdec.params, cap * sizeof(int16_t));
  if (p == nullptr) return false;
  mdec.params = static_cast<int16_t*>(p);
  mdec.params_cap = static_cast<uint32_t>(cap);
  return true;
}

bool grow_out(uint64_t need) {
  if (need <= mdec.out_cap) return true;
  if (need > 0xFFFFFFFFull) return false;
  uint64_t cap = mdec.out_cap ? mdec.out_cap : 4096;
  while (cap < need) cap *= 2;
  if (cap > 0xFFFFFFFFull) cap = need;
  void* p = std::realloc(mdec.out, cap);
  if (p == nullptr) return false;
  mdec.out = static_cast<uint8_t*>(p);
  mdec.out_cap = static_cast<uint32_t>(cap);
  return true;
}

inline bool output_pending() { return mdec.output_pos < mdec.output_size; }

// Bytes of one colour macroblock in the output, 0 for monochrome output.
inline uint32_t macroblock_bytes() {
  switch (mdec.output_depth & 3) {
    case 2: return 768;
    case 3: return 512;
    default: return 0;
  }
}

// The block the status register reports: while colour output is pending the
// luma block (0-3, Y1-Y4) of the next word read; otherwise the block being
// decoded (4 for monochrome output and when idle).
inline uint32_t output_block() {
  const uint32_t mb = macroblock_bytes();
  if (!output_pending() || mb == 0) return mdec.current_block;
  return (mdec.output_pos % mb) / (mb / 4);
}

// The decoder sends a colour macroblock as its four 8 x 8 blocks one after
// the other (Y1, Y2, Y3, Y4); the output buffer holds it in picture order,
// 16 rows of 16 pixels, as DMA channel 1 stores it. Offset in the buffer of
// the byte at position pos of the block stream.
inline uint32_t block_stream_offset(uint32_t pos, uint32_t mb) {
  const uint32_t row_bytes = mb / 16, half = row_bytes / 2, block_bytes = mb / 4;
  const uint32_t base = pos - pos % mb, in_mb = pos % mb;
  const uint32_t block = in_mb / block_bytes, in_block = in_mb % block_bytes;
  const uint32_t row = (block >> 1) * 8 + in_block / half;
  return base + row * row_bytes + (block & 1) * half + in_block % half;
}

// ---------------------------------------------------------------------------
// Decoding.

IdctTables s_idct_tables;

// Decodes one run-length block at *pos with quantisation table q into 64
// clamped samples. False when no halfword is left.
bool decode_rle_block(const uint8_t* q, uint32_t* pos, uint32_t end, int16_t* out) {
  alignas(16) int16_t coef[64];
  std::memset(coef, 0, sizeof coef);
  uint32_t p = *pos;
  if (p >= end) return false;
  mdec.decode_blocks++;
  const uint16_t* in = reinterpret_cast<const uint16_t*>(mdec.params);
  while (in[p] == 0xFE00 && p + 1 < end) ++p;
  uint16_t h = in[p++];
  // The DC value is v * q[0]; each AC value (v * q[n] * scale + 4) / 8. A
  // scale of 0 selects the decoder's raw mode: every value is v * 2 and goes
  // to the n-th position in row order instead of the zig-zag position.
  const int32_t s = h >> 10;
  int32_t v = sext10(h);
  coef[0] = coefficient(s != 0 ? v * q[0] : v * 2);
  int32_t n = 0;
  while (n < 63) {
    if (p >= end) break;
    h = in[p++];
    if (h == 0xFE00) break;
    n += (h >> 10) + 1;
    if (n > 63) break;
    v = sext10(h);
    if (s != 0)
      coef[zigzag_to_linear[n]] = coefficient((v * q[n] * s + 4) >> 3);
    else
      coef[(n % 8) * 8 + n / 8] = coefficient(v * 2);  // the block is stored transposed
  }
  *pos = p;
  idct_block_sse2(coef, &s_idct_tables, mdec.scale, out);
  return true;
}

void convert_macroblock(const int16_t blocks[6][64], uint8_t* dst) {
  const int16_t* cr = blocks[0];
  const int16_t* cb = blocks[1];
  bool depth24 = (mdec.output_depth & 3) == 2;
  for (int row = 0; row < 16; ++row) {
    const int16_t* crow = cr + (row >> 1) * 8;
    const int16_t* brow = cb + (row >> 1) * 8;
    for (int half = 0; half < 2; ++half) {
      const int16_t* y = blocks[2 + (row >> 3) * 2 + half] + (row & 7) * 8;
      if (depth24) {
        mdec_encode_row24_sse2(y, crow + half * 4, brow + half * 4, mdec.output_signed,
                               dst + row * 48 + half * 24);
      } else {
        encode_row15_sse2(y, crow + half * 4, brow + half * 4, mdec.output_signed,
                          mdec.output_bit15, dst + row * 32 + half * 16);
      }
    }
  }
}

// Skips 0xFE00 filler halfwords before the next macroblock (or monochrome
// block); false when only filler was left, which ends the decode: the
// decoder ignores 0xFE00 where a block starts, so trailing filler that pads
// the data to whole DMA blocks makes no block of its own.
bool skip_padding(uint32_t* pos, uint32_t end) {
  const uint16_t* in = reinterpret_cast<const uint16_t*>(mdec.params);
  while (*pos < end && in[*pos] == 0xFE00) ++*pos;
  return *pos < end;
}

void run_decode() {
  g_mdec_decode_count++;
  mdec.output_size = 0;
  mdec.output_pos = 0;
  mdec.decode_macroblocks = 0;
  mdec.decode_blocks = 0;
  mdec.decode_stop_reason = 0;
  mdec.dma_out_words = 0;
  mdec.dma_read_underflows = 0;
  mdec.decode_input_end = mdec.input_count;
  idct_prepare(mdec.scale, &s_idct_tables);
  uint32_t pos = 0;
  const uint32_t end = mdec.input_count;
  uint32_t depth = mdec.output_depth & 3;
  if (depth >= 2) {
    alignas(16) int16_t blocks[6][64];
    const uint32_t mb_bytes = depth == 2 ? 768 : 512;
    mdec.decode_stop_reason = 1;
    while (skip_padding(&pos, end)) {
      bool complete = true;
      for (int b = 0; b < 6; ++b) {
        if (!decode_rle_block(b < 2 ? mdec.q_chroma : mdec.q_luma, &pos, end, blocks[b])) {
          mdec.decode_stop_reason = 2 + b;
          complete = false;
          break;
        }
      }
      if (!complete) break;
      if (grow_out(static_cast<uint64_t>(mdec.output_size) + mb_bytes)) {
        convert_macroblock(blocks, mdec.out + mdec.output_size);
        mdec.output_size += mb_bytes;
      }
      mdec.decode_macroblocks++;
    }
    mdec.decode_input_pos = pos;
    mdec_last_color_decode_cycle = static_cast<int64_t>(psx_cycle_count);
  } else {
    alignas(16) int16_t block[64];
    mdec.decode_stop_reason = 1;
    while (skip_padding(&pos, end)) {
      if (!decode_rle_block(mdec.q_luma, &pos, end, block)) {
        mdec.decode_stop_reason = 4;
        break;
      }
      // 8-bit depth: one byte per sample. 4-bit depth: the upper four bits of
      // each byte, two samples per byte with the first in the low nibble.
      const uint32_t bytes = depth == 1 ? 64 : 32;
      if (grow_out(static_cast<uint64_t>(mdec.output_size) + bytes)) {
        uint8_t* d = mdec.out + mdec.output_size;
        uint8_t flip = mdec.output_signed ? 0 : 0x80;
        if (depth == 1) {
          for (int i = 0; i < 64; ++i) d[i] = static_cast<uint8_t>(block[i]) ^ flip;
        } else {
          for (int i = 0; i < 32; ++i) {
            const uint8_t lo = static_cast<uint8_t>(block[2 * i]) ^ flip;
            const uint8_t hi = static_cast<uint8_t>(block[2 * i + 1]) ^ flip;
            d[i] = static_cast<uint8_t>((lo >> 4) | (hi & 0xF0));
          }
        }
        mdec.output_size += bytes;
      }
      mdec.decode_macroblocks++;
    }
    mdec.decode_input_pos = pos;
  }
}

inline uint8_t param_byte(uint32_t i) {
  return static_cast<uint8_t>(static_cast<uint16_t>(mdec.params[i >> 1]) >> ((i & 1) * 8));
}

void execute_command() {
  switch (mdec.command >> 29) {
    case 1:
      run_decode();
      break;
    case 2:
      for (uint32_t i = 0; i < 64; ++i) mdec.q_luma[i] = param_byte(i);
      if (mdec.command & 1) {
        for (uint32_t i = 0; i < 64; ++i) mdec.q_chroma[i] = param_byte(64 + i);
      } else {
        std::memcpy(mdec.q_chroma, mdec.q_luma, 64);
      }
      break;
    case 3:
      for (uint32_t k = 0; k < 64; ++k)
        mdec.scale[(k % 8) * 8 + k / 8] = static_cast<int16_t>(mdec.params[k] >> 3);
      break;
    default:
      break;
  }
  mdec.expected_halfwords = 0;
  mdec.input_count = 0;
  mdec.busy = 0;
}

inline void append_param_word(uint32_t word) {
  mdec.params[mdec.input_count++] = static_cast<int16_t>(word & 0xFFFF);
  if (mdec.input_count < mdec.expected_halfwords)
    mdec.params[mdec.input_count++] = static_cast<int16_t>(word >> 16);
}

void start_command(uint32_t word) {
  mdec.command = word;
  mdec.output_bit15 = (word >> 25) & 1;
  mdec.output_signed = (word >> 26) & 1;
  mdec.output_depth = (word >> 27) & 3;
  mdec.current_block = 4;
  mdec.input_count = 0;
  mdec.busy = 1;
  switch (word >> 29) {
    case 1:
      mdec.expected_halfwords = 2 * (word & 0xFFFF);
      break;
    case 2:
      mdec.expected_halfwords = (word & 1) ? 64 : 32;
      break;
    case 3:
      mdec.expected_halfwords = 64;
      break;
    default:
      mdec.expected_halfwords = 0;
      break;
  }
  if (mdec.expected_halfwords == 0 || !grow_params(mdec.expected_halfwords)) {
    mdec.expected_halfwords = 0;
    mdec.busy = 0;
  }
}

void write_data(uint32_t word) {
  if (mdec.busy && mdec.input_count < mdec.expected_halfwords) {
    append_param_word(word);
    if (mdec.input_count == mdec.expected_halfwords) execute_command();
    return;
  }
  start_command(word);
}

uint32_t status_word() {
  bool pending = output_pending();
  bool missing = mdec.busy && mdec.input_count < mdec.expected_halfwords;
  uint32_t s = missing ? ((mdec.expected_halfwords - mdec.input_count + 1) / 2 - 1) & 0xFFFF : 0xFFFF;
  s |= (output_block() & 7u) << 16;
  s |= (mdec.output_bit15 & 1u) << 23;
  s |= (mdec.output_signed & 1u) << 24;
  s |= (mdec.output_depth & 3u) << 25;
  if (pending && mdec.enable_dma_out) s |= 1u << 27;
  if (!pending && (!mdec.busy || missing) && mdec.enable_dma_in) s |= 1u << 28;
  if (mdec.busy) s |= 1u << 29;
  if (pending || (mdec.busy && !missing)) s |= 1u << 30;
  if (!pending) s |= 1u << 31;
  return s;
}

static_assert(std::endian::native == std::endian::little, "output words are copied as stored");

inline uint32_t next_output_word() {
  uint32_t w = 0;
  uint32_t avail = mdec.output_size - mdec.output_pos;
  std::memcpy(&w, mdec.out + mdec.output_pos, avail < 4 ? avail : 4);
  mdec.output_pos += 4;
  if (mdec.output_pos >= mdec.output_size) {
    mdec.output_pos = 0;
    mdec.output_size = 0;
  }
  return w;
}

// ---------------------------------------------------------------------------
// Self-test.

[[noreturn]] void self_test_fail() { std::abort(); }

void self_test() {
  static const int16_t rows[8][8] = {
      {-1024, -768, -512, -256, 0, 256, 512, 768},  {1024, -1024, -768, -512, -256, 0, 256, 512},
      {768, 1024, -1024, -768, -512, -256, 0, 256}, {512, 768, 1024, -1024, -768, -512, -256, 0},
      {256, 512, 768, 1024, -1024, -768, -512, -256}, {0, 256, 512, 768, 1024, -1024, -768, -512},
      {-256, 0, 256, 512, 768, 1024, -1024, -768},  {-512, -256, 0, 256, 512, 768, 1024, -1024}};
  std::memcpy(mdec.scale, rows, sizeof rows);
  IdctTables tables;
  idct_prepare(mdec.scale, &tables);
  uint32_t state = 0xC0FFEE;
  for (int blk = 0; blk < 512; ++blk) {
    alignas(16) int16_t x[64];
    for (int i = 0; i < 64; ++i) {
      state = state * 1664525u + 1013904223u;
      x[i] = static_cast<int16_t>((state >> 16) ^ 0x8000u);
    }
    if (blk < 8) {
      std::memset(x, 0, sizeof x);
      x[0] = static_cast<int16_t>(100 * blk);
    }
    alignas(16) int16_t ref[64], fast[64];
    mdec_idct_reference(x, mdec.scale, ref);
    idct_block_sse2(x, &tables, mdec.scale, fast);
    if (std::memcmp(ref, fast, sizeof ref) != 0) self_test_fail();
  }
  std::memset(mdec.scale, 0, sizeof mdec.scale);

  state = 0xBADC0DEE;
  auto next = [&]() {
    state = state * 1664525u + 1013904223u;
    return static_cast<int16_t>(static_cast<int32_t>((state >> 16) % 255u) - 128);
  };
  for (int row = 0; row < 256 + 64; ++row) {
    int16_t y[8], cr[4], cb[4];
    for (auto& v : y) v = next();
    for (auto& v : cr) v = next();
    for (auto& v : cb) v = next();
    int sign = row >= 256;
    uint8_t a[24], b[24];
    mdec_encode_row24_sse2(y, cr, cb, sign, a);
    mdec_encode_row24_reference(y, cr, cb, sign, b);
    if (std::memcmp(a, b, 24) != 0) self_test_fail();
  }
  mdec.output_signed = 0;
  mdec.output_depth = 3;
  mdec.current_block = 4;
}

// A read of the data register: the next word in the decoder's own order,
// colour macroblocks block by block (see block_stream_offset).
uint32_t read_data_register() {
  const uint32_t mb = macroblock_bytes();
  if (mb == 0 || !output_pending() || mdec.output_size % mb != 0) return mdec_dma_read_word();
  mdec.dma_out_words++;
  uint32_t w = 0;
  std::memcpy(&w, mdec.out + block_stream_offset(mdec.output_pos, mb), 4);
  mdec.output_pos += 4;
  if (mdec.output_pos >= mdec.output_size) mdec.output_pos = mdec.output_size = 0;
  return w;
}

// ---------------------------------------------------------------------------
// Snapshot helpers.


}  // namespace

extern "C" {

void mdec_idct_reference(const int16_t* x, const int16_t* S, int16_t* out) {
  if (ac_all_zero(x)) {
    idct_block_dc_only(x[0], S, out);
    return;
  }
  int16_t T[8][8];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      uint32_t sum = 0;
      for (int k = 0; k < 8; ++k) sum += static_cast<uint32_t>(wrap_mul(S[j * 8 + k], x[i * 8 + k]));
      T[j][i] = pass1_round(sum);
    }
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      uint32_t sum = 0;
      for (int k = 0; k < 8; ++k) sum += static_cast<uint32_t>(wrap_mul(S[j * 8 + k], T[i][k]));
      out[i * 8 + j] = pass2_round(sum);
    }
}

void mdec_idct_fast(const int16_t* coef, const int16_t* scale, int16_t* out) {
  IdctTables t;
  idct_prepare(scale, &t);
  idct_block_sse2(coef, &t, scale, out);
}

void mdec_encode_row24_reference(const int16_t* y, const int16_t* cr, const int16_t* cb,
                                 int out_signed, uint8_t* out) {
  uint8_t flip = out_signed ? 0 : 0x80;
  for (int x = 0; x < 8; ++x) {
    int32_t r, g, b;
    rgb_reference(y[x], cr[x >> 1], cb[x >> 1], &r, &g, &b);
    out[x * 3] = static_cast<uint8_t>(r) ^ flip;
    out[x * 3 + 1] = static_cast<uint8_t>(g) ^ flip;
    out[x * 3 + 2] = static_cast<uint8_t>(b) ^ flip;
  }
}

void mdec_encode_row24_sse2(const int16_t* y, const int16_t* cr, const int16_t* cb, int out_signed,
                            uint8_t* out) {
  __m128i r, g, b;
  rgb_sse2(y, cr, cb, &r, &g, &b);
  __m128i flip = _mm_set1_epi8(out_signed ? 0 : static_cast<char>(0x80));
  alignas(16) uint8_t rr[16], gg[16], bb[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rr), _mm_xor_si128(_mm_packs_epi16(r, r), flip));
  _mm_store_si128(reinterpret_cast<__m128i*>(gg), _mm_xor_si128(_mm_packs_epi16(g, g), flip));
  _mm_store_si128(reinterpret_cast<__m128i*>(bb), _mm_xor_si128(_mm_packs_epi16(b, b), flip));
  for (int x = 0; x < 8; ++x) {
    out[x * 3] = rr[x];
    out[x * 3 + 1] = gg[x];
    out[x * 3 + 2] = bb[x];
  }
}

void mdec_init(void) {
  int16_t* params = mdec.params;
  uint32_t params_cap = mdec.params_cap;
  uint8_t* out = mdec.out;
  uint32_t out_cap = mdec.out_cap;
  std::memset(&mdec, 0, sizeof mdec);
  mdec.params = params;
  mdec.params_cap = params_cap;
  mdec.out = out;
  mdec.out_cap = out_cap;
  mdec_last_color_decode_cycle = kNoColourDecode;
  std::memset(mdec.q_luma, 1, 64);
  std::memset(mdec.q_chroma, 1, 64);
  mdec.output_depth = 3;
  mdec.current_block = 4;
  self_test();
}

uint32_t mdec_read(uint32_t address) {
  if ((address & 7) == 0) return read_data_register();
  mdec.last_status = status_word();
  return mdec.last_status;
}

void mdec_write(uint32_t address, uint32_t value) {
  if ((address & 7) == 0) {
    write_data(value);
    return;
  }
  if (value & 0x80000000u) {
    MdecState keep = mdec;
    std::memset(&mdec, 0, sizeof mdec);
    mdec.params = keep.params;
    mdec.params_cap = keep.params_cap;
    mdec.out = keep.out;
    mdec.out_cap = keep.out_cap;
    std::memcpy(mdec.q_luma, keep.q_luma, 64);
    std::memcpy(mdec.q_chroma, keep.q_chroma, 64);
    std::memcpy(mdec.scale, keep.scale, sizeof mdec.scale);
    mdec.output_depth = 3;
    mdec.current_block = 4;
  }
  mdec.enable_dma_in = (value >> 30) & 1;
  mdec.enable_dma_out = (value >> 29) & 1;
}

int mdec_dma_write_ready(void) {
  if (output_pending()) return 0;
  return (!mdec.busy || mdec.input_count < mdec.expected_halfwords) ? 1 : 0;
}

void mdec_dma_write_word(uint32_t word) { write_data(word); }

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t n) {
  uint32_t used = 0;
  while (used < n) {
    if (output_pending()) break;
    if (!mdec.busy) {
      write_data(words[used++]);
      continue;
    }
    if (mdec.input_count >= mdec.expected_halfwords) break;
    uint32_t missing = (mdec.expected_halfwords - mdec.input_count + 1) / 2;
    uint32_t take = n - used < missing ? n - used : missing;
    for (uint32_t i = 0; i < take; ++i) append_param_word(words[used + i]);
    used += take;
    if (mdec.input_count == mdec.expected_halfwords) execute_command();
  }
  return used;
}

int mdec_dma_read_ready(void) { return output_pending() ? 1 : 0; }

uint32_t mdec_dma_read_word(void) {
  mdec.dma_out_words++;
  if (!output_pending()) {
    mdec.dma_read_underflows++;
    return 0;
  }
  return next_output_word();
}

uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t n) {
  if (dst == nullptr) return 0;
  uint32_t done = 0;
  // Whole words in one copy, then the tail word by word.
  uint32_t whole = (mdec.output_size - mdec.output_pos) / 4;
  if (whole > n) whole = n;
  if (whole > 0) {
    std::memcpy(dst, mdec.out + mdec.output_pos, whole * 4ull);
    mdec.output_pos += whole * 4;
    mdec.dma_out_words += whole;
    done = whole;
    if (mdec.output_pos >= mdec.output_size) mdec.output_pos = mdec.output_size = 0;
  }
  while (done < n && output_pending()) {
    mdec.dma_out_words++;
    dst[done++] = next_output_word();
  }
  return done;
}

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { mdec.dma_in_words += words; }
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

int mdec_recently_active(uint32_t n) {
  if (mdec_last_color_decode_cycle < 0) return 0;
  uint64_t last = static_cast<uint64_t>(mdec_last_color_decode_cycle);
  uint64_t now = psx_cycle_count;
  if (now < last) return 0;
  return now - last <= static_cast<uint64_t>(n) * 338688u + 169344u ? 1 : 0;
}

int64_t mdec_color_age_cycles(void) {
  if (mdec_last_color_decode_cycle < 0) return -1;
  uint64_t last = static_cast<uint64_t>(mdec_last_color_decode_cycle);
  if (psx_cycle_count < last) return -1;
  return static_cast<int64_t>(psx_cycle_count - last);
}

uint32_t mdec_get_decode_count(void) { return g_mdec_decode_count; }

uint32_t mdec_snapshot_bytes(void) {
  uint64_t n = kSnapshotHeader + 2ull * mdec.input_count + mdec.output_size;
  return n > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(n);
}

void mdec_snapshot_write(uint8_t* b) {
  if (b == nullptr || mdec_snapshot_bytes() == 0) return;
  std::memset(b, 0, kSnapshotHeader);
  psx_put_le32(b + 0, 2);
  psx_put_le32(b + 4, mdec.command);
  psx_put_le32(b + 8, mdec.expected_halfwords);
  psx_put_le32(b + 12, mdec.last_status);
  psx_put_le32(b + 16, mdec.decode_macroblocks);
  psx_put_le32(b + 20, mdec.decode_blocks);
  psx_put_le32(b + 24, mdec.decode_stop_reason);
  psx_put_le32(b + 28, mdec.decode_input_pos);
  psx_put_le32(b + 32, mdec.decode_input_end);
  psx_put_le32(b + 36, mdec.dma_in_words);
  psx_put_le32(b + 40, mdec.dma_out_words);
  psx_put_le32(b + 44, mdec.dma_read_underflows);
  psx_put_le32(b + 48, mdec.output_pos);
  b[60] = mdec.output_bit15;
  b[61] = mdec.output_signed;
  b[62] = mdec.output_depth;
  b[63] = mdec.current_block;
  b[64] = mdec.busy;
  b[65] = mdec.input_full;
  b[66] = mdec.enable_dma_in;
  b[67] = mdec.enable_dma_out;
  std::memcpy(b + 68, mdec.q_luma, 64);
  std::memcpy(b + 132, mdec.q_chroma, 64);
  for (int i = 0; i < 64; ++i) {
    uint16_t v = static_cast<uint16_t>(mdec.scale[i]);
    b[196 + i * 2] = static_cast<uint8_t>(v);
    b[197 + i * 2] = static_cast<uint8_t>(v >> 8);
  }
  psx_put_le32(b + 324, mdec.input_count);
  psx_put_le32(b + 328, mdec.output_size);
  psx_put_le64(b + 332, static_cast<uint64_t>(mdec_color_age_cycles()));
  uint8_t* p = b + kSnapshotHeader;
  for (uint32_t i = 0; i < mdec.input_count; ++i) {
    uint16_t v = static_cast<uint16_t>(mdec.params[i]);
    p[i * 2] = static_cast<uint8_t>(v);
    p[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
  }
  p += 2ull * mdec.input_count;
  if (mdec.output_size) std::memcpy(p, mdec.out, mdec.output_size);
}

int mdec_snapshot_validate(const uint8_t* b, uint32_t length) {
  if (b == nullptr || length < kSnapshotHeader) return 0;
  uint32_t version = psx_get_le32(b);
  if (version != 1 && version != 2) return 0;
  uint32_t input_count = psx_get_le32(b + 324);
  uint32_t output_size = psx_get_le32(b + 328);
  uint32_t output_pos = psx_get_le32(b + 48);
  uint32_t expected = psx_get_le32(b + 8);
  if (input_count > kSnapshotMaxInput) return 0;
  if (output_size > kSnapshotMaxOutput || output_size < output_pos) return 0;
  // No command asks for more parameters than a full decode; a larger count
  // would let the guest's next words run past the parameter buffer.
  if (expected > kMaxExpectedHalfwords) return 0;
  if (static_cast<uint64_t>(length) < kSnapshotHeader + 2ull * input_count + output_size) return 0;
  return 1;
}

int mdec_snapshot_read(const uint8_t* b, uint32_t length) {
  if (!mdec_snapshot_validate(b, length)) return 0;
  uint32_t version = psx_get_le32(b);
  uint32_t input_count = psx_get_le32(b + 324);
  uint32_t output_size = psx_get_le32(b + 328);
  uint32_t expected = psx_get_le32(b + 8);
  // The buffer must hold every parameter the restored command still takes.
  uint32_t need = input_count > expected ? input_count : expected;
  if (!grow_params(need ? need : 1) || !grow_out(output_size ? output_size : 1)) return 0;
  mdec.command = psx_get_le32(b + 4);
  mdec.expected_halfwords = expected;
  mdec.last_status = psx_get_le32(b + 12);
  mdec.decode_macroblocks = psx_get_le32(b + 16);
  mdec.decode_blocks = psx_get_le32(b + 20);
  mdec.decode_stop_reason = psx_get_le32(b + 24);
  mdec.decode_input_pos = psx_get_le32(b + 28);
  mdec.decode_input_end = psx_get_le32(b + 32);
  mdec.dma_in_words = psx_get_le32(b + 36);
  mdec.dma_out_words = psx_get_le32(b + 40);
  mdec.dma_read_underflows = psx_get_le32(b + 44);
  mdec.output_pos = psx_get_le32(b + 48);
  mdec.output_bit15 = b[60];
  mdec.output_signed = b[61];
  mdec.output_depth = b[62];
  mdec.current_block = b[63];
  mdec.busy = b[64];
  mdec.input_full = b[65];
  mdec.enable_dma_in = b[66];
  mdec.enable_dma_out = b[67];
  std::memcpy(mdec.q_luma, b + 68, 64);
  std::memcpy(mdec.q_chroma, b + 132, 64);
  for (int i = 0; i < 64; ++i)
    mdec.scale[i] = static_cast<int16_t>(b[196 + i * 2] | (b[197 + i * 2] << 8));
  mdec.input_count = input_count;
  mdec.output_size = output_size;
  int64_t age = static_cast<int64_t>(psx_get_le64(b + 332));
  const uint8_t* p = b + kSnapshotHeader;
  for (uint32_t i = 0; i < input_count; ++i)
    mdec.params[i] = static_cast<int16_t>(p[i * 2] | (p[i * 2 + 1] << 8));
  p += 2ull * input_count;
  if (output_size) std::memcpy(mdec.out, p, output_size);
  bool none = age < 0 || static_cast<uint64_t>(age) > psx_cycle_count || (version == 1 && age == 1000);
  mdec_last_color_decode_cycle = none ? kNoColourDecode : static_cast<int64_t>(psx_cycle_count - age);
  return 1;
}

void mdec_debug_get_state(MdecDebugState* o) {
  if (o == nullptr) return;
  o->command = mdec.command;
  o->expected_halfwords = mdec.expected_halfwords;
  o->input_count = mdec.input_count;
  o->output_size = mdec.output_size;
  o->output_pos = mdec.output_pos;
  o->output_depth = mdec.output_depth;
  o->output_signed = mdec.output_signed;
  o->output_bit15 = mdec.output_bit15;
  o->busy = mdec.busy;
  o->input_full = mdec.input_full;
  o->enable_dma_in = mdec.enable_dma_in;
  o->enable_dma_out = mdec.enable_dma_out;
  o->last_status = mdec.last_status;
  o->decode_macroblocks = mdec.decode_macroblocks;
  o->decode_blocks = mdec.decode_blocks;
  o->decode_stop_reason = mdec.decode_stop_reason;
  o->decode_input_pos = mdec.decode_input_pos;
  o->decode_input_end = mdec.decode_input_end;
  o->dma_in_words = mdec.dma_in_words;
  o->dma_out_words = mdec.dma_out_words;
  o->dma_read_underflows = mdec.dma_read_underflows;
}

uint32_t mdec_debug_get_event_total(void) { return 0; }
uint32_t mdec_debug_copy_events(void*, uint32_t) { return 0; }
void mdec_debug_clear(void) {}

}  // extern "C"
