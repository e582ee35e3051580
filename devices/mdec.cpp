// The motion decoder (see mdec.h).
//
// The arithmetic is the console's as the MDEC document gives it: run-length
// values dequantised and saturated to 11 bits, the inverse transform as two
// passes of sums over the scale table divided by 8, each pass rounded as
// (sum + 0xFFF) >> 13, monochrome samples cut to 9 bits and clamped, colour
// as Y plus 1.402 Cr, -0.3437 Cb - 0.7143 Cr and 1.772 Cb, clamped.
//
// The transform and the colour conversion run with SSE2; plain integer
// versions of the same formulas are kept beside them, and the start-up
// self-test checks that both agree.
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
inline int32_t sext10(uint16_t h) { return static_cast<int32_t>(static_cast<uint32_t>(h) << 22) >> 22; }
// A dequantised value saturated to the decoder's signed 11-bit range.
inline int16_t coefficient(int32_t value) { return static_cast<int16_t>(clamp_i32(value, -0x400, 0x3FF)); }

// ---------------------------------------------------------------------------
// Inverse transform.
//
// Each pass is the document's sum over the scale table (stored divided by
// 8), rounded by (sum + 0xFFF) >> 13: the fraction is dropped and the
// result rounds up when the fraction is above one half. With coefficients
// of 11 bits and a table of 13 bits the first pass stays within -4095..4096
// and the second within -16384..16380, so nothing overflows; for values
// outside those ranges (only the kernels' own tests pass them) the sums wrap
// in 32 bits and each pass saturates to 16 bits, the same in both versions.

inline int16_t pass_round(uint32_t sum) {
  return static_cast<int16_t>(clamp_i32(static_cast<int32_t>(sum + 0xFFFu) >> 13, -32768, 32767));
}

void idct_block_dc_only(int16_t x0, const int16_t* S, int16_t* out) {
  int16_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = pass_round(static_cast<uint32_t>(wrap_mul(x0, S[i * 8])));
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) out[i * 8 + j] = pass_round(static_cast<uint32_t>(wrap_mul(t[i], S[j * 8])));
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

// One pass's rounding of eight sums, saturated to 16 bits by the pack.
inline __m128i pass_round_sse2(__m128i lo, __m128i hi) {
  const __m128i round = _mm_set1_epi32(0xFFF);
  lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 13);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 13);
  return _mm_packs_epi32(lo, hi);
}

void idct_block_sse2(const int16_t* x, const IdctTables* t, const int16_t* S, int16_t* out) {
  if (ac_all_zero(x)) {
    idct_block_dc_only(x[0], S, out);
    return;
  }
  __m128i r[8];
  // Pass 1: row i of X gives column i of T (kept as row i, transposed
  // below). A row of zeros sums to 0, and (0 + 0xFFF) >> 13 is 0.
  for (int i = 0; i < 8; ++i) {
    __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i * 8));
    if (row_is_zero(row)) {
      r[i] = _mm_setzero_si128();
      continue;
    }
    __m128i lo, hi;
    idct_row_sums(row, t, &lo, &hi);
    r[i] = pass_round_sse2(lo, hi);
  }
  transpose8x8(r);
  // Pass 2: row i of T gives row i of the output.
  for (int i = 0; i < 8; ++i) {
    __m128i res = _mm_setzero_si128();
    if (!row_is_zero(r[i])) {
      __m128i lo, hi;
      idct_row_sums(r[i], t, &lo, &hi);
      res = pass_round_sse2(lo, hi);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 8), res);
  }
}

// ---------------------------------------------------------------------------
// Monochrome samples: the low 9 bits as a signed value, clamped to
// -128..127, offset by 128 unless the output is signed.

inline void mono_bytes(const int16_t* block, int out_signed, uint8_t* out) {
  const __m128i min8 = _mm_set1_epi16(-128), max8 = _mm_set1_epi16(127);
  const __m128i flip = _mm_set1_epi8(out_signed ? 0 : static_cast<char>(0x80));
  for (int i = 0; i < 64; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
    a = _mm_max_epi16(_mm_min_epi16(_mm_srai_epi16(_mm_slli_epi16(a, 7), 7), max8), min8);
    b = _mm_max_epi16(_mm_min_epi16(_mm_srai_epi16(_mm_slli_epi16(b, 7), 7), max8), min8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(_mm_packs_epi16(a, b), flip));
  }
}

// ---------------------------------------------------------------------------
// Colour conversion.
//
// The document's factors are decimal: R = Y + 1.402 Cr, G = Y - 0.3437 Cb
// - 0.7143 Cr, B = Y + 1.772 Cb. They are evaluated exactly in integers
// (1402 Cr / 1000, (-3437 Cb - 7143 Cr) / 10000, 1772 Cb / 1000), the
// fraction dropped toward minus infinity as the fixed-point stages drop it,
// then added to Y and clamped to -128..127.

// floor(n / 1000) and floor(n / 10000) for the products above: the bias
// (a multiple of the divisor) makes n non-negative for every 16-bit Cr and
// Cb, so the division is an unsigned one by a constant.
inline int32_t floor_div_1000(int32_t n) {
  return static_cast<int32_t>(static_cast<uint32_t>(n + 65536000) / 1000u) - 65536;
}
inline int32_t floor_div_10000(int32_t n) {
  return static_cast<int32_t>(static_cast<uint32_t>(n + 655360000) / 10000u) - 65536;
}

// The chroma terms of n chroma samples. The transform's samples lie in
// -16384..16380, so every term fits 16 bits (1.772 x 16384 < 32768).
inline void chroma_terms(const int16_t* cr, const int16_t* cb, int n, int16_t* rt, int16_t* gt, int16_t* bt) {
  for (int i = 0; i < n; ++i) {
    rt[i] = static_cast<int16_t>(floor_div_1000(1402 * cr[i]));
    gt[i] = static_cast<int16_t>(floor_div_10000(-3437 * cb[i] - 7143 * cr[i]));
    bt[i] = static_cast<int16_t>(floor_div_1000(1772 * cb[i]));
  }
}

inline void rgb_reference(int32_t y, int32_t cr, int32_t cb, int32_t* r, int32_t* g, int32_t* b) {
  *r = clamp_i32(y + floor_div_1000(1402 * cr), -128, 127);
  *g = clamp_i32(y + floor_div_10000(-3437 * cb - 7143 * cr), -128, 127);
  *b = clamp_i32(y + floor_div_1000(1772 * cb), -128, 127);
}

// R, G and B of 8 pixels as clamped 16-bit lanes, from 8 luma samples and
// the terms of the 4 chroma samples under them (each covering two pixels).
// The saturating add is exact for the transform's samples: a sum beyond
// 16 bits saturates on the side it lies and clamps the same.
inline void rgb_sse2(const int16_t* y, const int16_t* rt, const int16_t* gt, const int16_t* bt, __m128i* r,
                     __m128i* g, __m128i* b) {
  const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i min8 = _mm_set1_epi16(-128), max8 = _mm_set1_epi16(127);
  auto channel = [&](const int16_t* t) {
    __m128i tv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t));
    tv = _mm_unpacklo_epi16(tv, tv);  // each chroma term covers two pixels
    return _mm_max_epi16(_mm_min_epi16(_mm_adds_epi16(yv, tv), max8), min8);
  };
  *r = channel(rt);
  *g = channel(gt);
  *b = channel(bt);
}

void encode_row24(const int16_t* y, const int16_t* rt, const int16_t* gt, const int16_t* bt, int out_signed,
                  uint8_t* out) {
  __m128i r, g, b;
  rgb_sse2(y, rt, gt, bt, &r, &g, &b);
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

void encode_row15(const int16_t* y, const int16_t* rt, const int16_t* gt, const int16_t* bt, int out_signed,
                  int bit15, uint8_t* out) {
  __m128i r, g, b;
  rgb_sse2(y, rt, gt, bt, &r, &g, &b);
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
//
// The decoder works through a decode command's parameters as they arrive,
// as the console's does: a block is decoded once its last halfword is in,
// and a colour macroblock (or a monochrome block) goes to the output as soon
// as its last block is decoded, while the rest of the command's data may
// still be coming. When the last parameter arrives the remainder is decoded
// with the end-of-input rules (a block cut short by the end keeps what it
// has; a block with no data at all stops the decode).

// The decode command in progress. Not part of the snapshot: a restore
// rebuilds it from the held parameters (resume_decode).
struct DecodeProgress {
  uint32_t pos;         // next halfword to decode
  uint32_t next_block;  // colour: 0-5 (Cr, Cb, Y1-Y4) within the macroblock
  uint32_t attempted;   // input_count when the decoder last waited for data
  uint32_t uncounted;   // blocks a restore decoded again without counting them
  bool owns_output;     // this decode has taken the output buffer over
  bool recounting;      // a restore is decoding the blocks it had decoded
  alignas(16) int16_t blocks[6][64];
};

DecodeProgress s_decode;
IdctTables s_idct_tables;

// The status register's block number of block b of a colour macroblock.
constexpr uint8_t kBlockCode[6] = {4, 5, 0, 1, 2, 3};

inline bool decode_running() { return mdec.busy && (mdec.command >> 29) == 1; }

enum class Parse { kDone, kMore, kNone };

// Reads the run-length block at *pos into the coefficients (16-byte
// aligned). kMore: its data is not all in yet (only before the last
// parameter, final false); kNone: no halfword is left.
Parse parse_block(const uint8_t* q, uint32_t* pos, uint32_t end, bool final, int16_t* coef) {
  const uint16_t* in = reinterpret_cast<const uint16_t*>(mdec.params);
  uint32_t p = *pos;
  if (p >= end) return final ? Parse::kNone : Parse::kMore;
  // Filler before the DC word is skipped; at the end of the input the last
  // 0xFE00 is itself the DC word (while data still comes, the block then
  // waits for its next halfword and is read again from the start).
  while (in[p] == 0xFE00 && p + 1 < end) ++p;
  for (int i = 0; i < 64; i += 8) _mm_store_si128(reinterpret_cast<__m128i*>(coef + i), _mm_setzero_si128());
  uint16_t h = in[p++];
  // The DC value is v * q[0]; each AC value (v * q[n] * scale + 4) / 8. A
  // scale of 0 selects the decoder's raw mode: every value is v * 2 and goes
  // to the n-th position in row order instead of the zig-zag position.
  const int32_t s = h >> 10;
  int32_t v = sext10(h);
  coef[0] = coefficient(s != 0 ? v * q[0] : v * 2);
  int32_t n = 0;
  while (n < 63) {
    if (p >= end) {
      if (!final) return Parse::kMore;
      break;
    }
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
  return Parse::kDone;
}

// Counts a decoded block; a restore decoding again what was decoded before
// the snapshot holds the count back (see resume_decode).
inline void count_block() {
  if (s_decode.recounting)
    ++s_decode.uncounted;
  else
    ++mdec.decode_blocks;
}

// A macroblock or block decoded during a restore was not yet output when
// the snapshot was taken: its blocks count after all, and counting resumes.
inline void end_recount() {
  if (!s_decode.recounting) return;
  mdec.decode_blocks += s_decode.uncounted;
  s_decode.uncounted = 0;
  s_decode.recounting = false;
}

// Takes the output buffer over for this decode (the first time, emptying
// what an earlier command left unread) and makes room for bytes more.
uint8_t* output_slot(uint32_t bytes) {
  if (!s_decode.owns_output) {
    s_decode.owns_output = true;
    mdec.output_size = 0;
    mdec.output_pos = 0;
    mdec.dma_out_words = 0;
    mdec.dma_read_underflows = 0;
  }
  if (!grow_out(static_cast<uint64_t>(mdec.output_size) + bytes)) return nullptr;
  return mdec.out + mdec.output_size;
}

void convert_macroblock(const int16_t blocks[6][64], uint8_t* dst) {
  // Each chroma sample covers a 2 x 2 square: its terms are formed once.
  alignas(16) int16_t rt[64], gt[64], bt[64];
  chroma_terms(blocks[0], blocks[1], 64, rt, gt, bt);
  const bool depth24 = (mdec.output_depth & 3) == 2;
  for (int row = 0; row < 16; ++row) {
    for (int half = 0; half < 2; ++half) {
      const int16_t* y = blocks[2 + (row >> 3) * 2 + half] + (row & 7) * 8;
      const int c = (row >> 1) * 8 + half * 4;
      if (depth24) {
        encode_row24(y, rt + c, gt + c, bt + c, mdec.output_signed, dst + row * 48 + half * 24);
      } else {
        encode_row15(y, rt + c, gt + c, bt + c, mdec.output_signed, mdec.output_bit15,
                     dst + row * 32 + half * 16);
      }
    }
  }
}

// Monochrome output of one block: 8-bit samples, or at depth 0 the upper
// four bits of two samples per byte with the first in the low nibble.
void append_mono_block(const int16_t* block) {
  const uint32_t bytes = (mdec.output_depth & 3) == 1 ? 64 : 32;
  uint8_t* d = output_slot(bytes);
  if (d == nullptr) return;
  if (bytes == 64) {
    mono_bytes(block, mdec.output_signed, d);
  } else {
    alignas(16) uint8_t b8[64];
    mono_bytes(block, mdec.output_signed, b8);
    for (int i = 0; i < 32; ++i) d[i] = static_cast<uint8_t>((b8[2 * i] >> 4) | (b8[2 * i + 1] & 0xF0));
  }
  mdec.output_size += bytes;
}

// Decodes what the parameters received so far allow; with final (the last
// parameter is in) everything that is left, then records how the decode
// ended.
void decode_available(bool final) {
  DecodeProgress& d = s_decode;
  const uint32_t end = mdec.input_count;
  if (!final && end == d.attempted) return;
  const uint16_t* in = reinterpret_cast<const uint16_t*>(mdec.params);
  const bool colour = (mdec.output_depth & 3) >= 2;
  alignas(16) int16_t coef[64];
  for (;;) {
    if (!colour || d.next_block == 0) {
      // The decoder ignores 0xFE00 where a macroblock (a monochrome block)
      // starts, so filler that pads the data to whole DMA blocks makes no
      // block of its own; only filler left ends the decode.
      while (d.pos < end && in[d.pos] == 0xFE00) ++d.pos;
      mdec.decode_input_pos = d.pos;
      if (d.pos >= end) {
        if (final) mdec.decode_stop_reason = 1;
        break;
      }
    }
    const uint32_t b = colour ? d.next_block : 2;
    uint32_t p = d.pos;
    const Parse r = parse_block(b < 2 ? mdec.q_chroma : mdec.q_luma, &p, end, final, coef);
    if (r == Parse::kMore) break;
    if (r == Parse::kNone) {
      mdec.decode_stop_reason = 2 + b;
      break;
    }
    count_block();
    d.pos = p;
    idct_block_sse2(coef, &s_idct_tables, mdec.scale, d.blocks[b]);
    if (!colour) {
      end_recount();
      append_mono_block(d.blocks[2]);
      mdec.decode_macroblocks++;
      mdec.decode_input_pos = d.pos;
      continue;
    }
    d.next_block = (b + 1) % 6;
    mdec.current_block = kBlockCode[d.next_block];
    if (d.next_block == 0) {
      end_recount();
      const uint32_t mb_bytes = (mdec.output_depth & 3) == 2 ? 768 : 512;
      if (uint8_t* dst = output_slot(mb_bytes)) {
        convert_macroblock(d.blocks, dst);
        mdec.output_size += mb_bytes;
      }
      mdec.decode_macroblocks++;
      mdec.decode_input_pos = d.pos;
      mdec_last_color_decode_cycle = static_cast<int64_t>(psx_cycle_count);
    }
  }
  d.attempted = end;
  mdec.decode_input_end = end;
  if (!final) return;
  output_slot(0);  // a decode that produced nothing still empties the output
  mdec.decode_input_pos = d.pos;
  if (colour) mdec_last_color_decode_cycle = static_cast<int64_t>(psx_cycle_count);
}

void begin_decode() {
  g_mdec_decode_count++;
  mdec.decode_macroblocks = 0;
  mdec.decode_blocks = 0;
  mdec.decode_stop_reason = 0;
  mdec.decode_input_pos = 0;
  mdec.decode_input_end = 0;
  s_decode.pos = 0;
  s_decode.next_block = 0;
  s_decode.attempted = 0xFFFFFFFFu;
  s_decode.uncounted = 0;
  s_decode.owns_output = false;
  s_decode.recounting = false;
  idct_prepare(mdec.scale, &s_idct_tables);
}

// After a snapshot restore in the middle of a decode command: the decode
// carries on at the macroblock it was working on (decode_input_pos, with
// stop reason 0 while a decode runs), decoding its blocks received so far
// again without counting them. A section without that position (written
// before decodes ran as their data arrived) decodes from the start.
void resume_decode() {
  if (!decode_running()) return;
  const bool placed = mdec.decode_stop_reason == 0 && mdec.decode_input_pos <= mdec.input_count;
  s_decode.pos = placed ? mdec.decode_input_pos : 0;
  s_decode.next_block = 0;
  s_decode.attempted = 0xFFFFFFFFu;
  s_decode.uncounted = 0;
  s_decode.owns_output = placed && mdec.decode_macroblocks > 0;
  s_decode.recounting = placed;
  if (!placed) {
    mdec.decode_macroblocks = 0;
    mdec.decode_blocks = 0;
    mdec.decode_stop_reason = 0;
  }
  idct_prepare(mdec.scale, &s_idct_tables);
  decode_available(false);
  // The blocks it decoded again were counted before the snapshot.
  s_decode.uncounted = 0;
  s_decode.recounting = false;
}

inline uint8_t param_byte(uint32_t i) {
  return static_cast<uint8_t>(static_cast<uint16_t>(mdec.params[i >> 1]) >> ((i & 1) * 8));
}

void execute_command() {
  switch (mdec.command >> 29) {
    case 1:
      decode_available(true);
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

// After parameters arrived: runs the command when they are complete, and
// otherwise decodes what a decode command can already decode.
void parameters_arrived() {
  if (mdec.input_count == mdec.expected_halfwords)
    execute_command();
  else if (decode_running())
    decode_available(false);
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
    return;
  }
  if ((word >> 29) == 1) begin_decode();
}

void write_data(uint32_t word) {
  if (mdec.busy && mdec.input_count < mdec.expected_halfwords) {
    append_param_word(word);
    parameters_arrived();
    return;
  }
  start_command(word);
}

// Whether the decoder takes a word of input: a command's parameters while
// some are missing, or a command word while it is idle, both only once the
// output of an earlier command has been read. A decode's own output, handed
// out while its data still comes, does not hold its data back.
bool input_accepted() {
  const bool missing = mdec.busy && mdec.input_count < mdec.expected_halfwords;
  if (!output_pending()) return !mdec.busy || missing;
  return missing && decode_running() && s_decode.owns_output;
}

uint32_t status_word() {
  const bool pending = output_pending();
  const bool missing = mdec.busy && mdec.input_count < mdec.expected_halfwords;
  const bool accepted = input_accepted();
  uint32_t s = missing ? ((mdec.expected_halfwords - mdec.input_count + 1) / 2 - 1) & 0xFFFF : 0xFFFF;
  s |= (output_block() & 7u) << 16;
  s |= (mdec.output_bit15 & 1u) << 23;
  s |= (mdec.output_signed & 1u) << 24;
  s |= (mdec.output_depth & 3u) << 25;
  if (pending && mdec.enable_dma_out) s |= 1u << 27;
  if (accepted && mdec.enable_dma_in) s |= 1u << 28;
  if (mdec.busy) s |= 1u << 29;
  if (!accepted) s |= 1u << 30;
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
  // The document's two passes, dst[x + y * 8] = sum over z of
  // src[y + z * 8] * table[x + z * 8], rounded, with src and dst swapped in
  // between. src starts as the coefficients in natural order (x holds them
  // transposed) and table is the scale table as uploaded (S holds it
  // transposed), both already divided by 8 in S.
  int16_t src[64], dst[64];
  for (int y = 0; y < 8; ++y)
    for (int z = 0; z < 8; ++z) src[y + z * 8] = x[y * 8 + z];
  for (int pass = 0; pass < 2; ++pass) {
    for (int col = 0; col < 8; ++col)
      for (int y = 0; y < 8; ++y) {
        uint32_t sum = 0;
        for (int z = 0; z < 8; ++z) sum += static_cast<uint32_t>(wrap_mul(src[y + z * 8], S[col * 8 + z]));
        dst[col + y * 8] = pass_round(sum);
      }
    std::memcpy(src, dst, sizeof src);
  }
  std::memcpy(out, src, sizeof src);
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
  alignas(16) int16_t rt[4], gt[4], bt[4];
  chroma_terms(cr, cb, 4, rt, gt, bt);
  encode_row24(y, rt, gt, bt, out_signed, out);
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

int mdec_dma_write_ready(void) { return input_accepted() ? 1 : 0; }

void mdec_dma_write_word(uint32_t word) { write_data(word); }

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t n) {
  uint32_t used = 0;
  while (used < n && input_accepted()) {
    if (!mdec.busy) {
      write_data(words[used++]);
      continue;
    }
    uint32_t missing = (mdec.expected_halfwords - mdec.input_count + 1) / 2;
    uint32_t take = n - used < missing ? n - used : missing;
    for (uint32_t i = 0; i < take; ++i) append_param_word(words[used + i]);
    used += take;
    parameters_arrived();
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
  resume_decode();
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
