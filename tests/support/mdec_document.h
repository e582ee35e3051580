// The MDEC document's decoding (macroblockdecodermdec.md in the hardware
// documentation) written out for the tests, apart from the decoder in
// devices/mdec: rl_decode_block over the document's zig-zag table,
// real_idct_core with its (sum + 0FFFh) / 2000h rounding in both passes,
// y_to_mono with its 9-bit cut, and yuv_to_rgb with its factors 1.402,
// -0.3437, -0.7143 and 1.772, evaluated exactly with the fraction dropped
// toward minus infinity. The output forms follow the decoder's: 8-bit
// samples, 4-bit as the upper four bits of two samples per byte (the first
// in the low nibble), 24-bit as R, G, B bytes, 15-bit with each channel
// reduced to 5 bits as min(((c & 0xFC) + 4) >> 3, 31).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace mdec_document {

using Block = std::array<int32_t, 64>;  // natural order, row-major

inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}
inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int32_t signed10(uint32_t v) { return (v & 0x200) ? static_cast<int32_t>(v) - 0x400 : static_cast<int32_t>(v); }

// zigzag[natural index] = position in the run-length sequence.
constexpr uint8_t kZigzag[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                 3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// The scale table as uploaded by command 3 (64 halfwords, row-major).
using Scale = std::array<int16_t, 64>;

// real_idct_core: two passes of dst[x + y * 8] = sum over z of
// src[y + z * 8] * (scale[x + z * 8] / 8), each rounded (sum + 0FFFh) / 2000h;
// the division by 8 keeps the table's upper 13 bits.
inline Block idct(const Block& blk, const Scale& scale) {
  Block src = blk, dst{};
  for (int pass = 0; pass < 2; ++pass) {
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 8; ++y) {
        int64_t sum = 0;
        for (int z = 0; z < 8; ++z) sum += static_cast<int64_t>(src[y + z * 8]) * floor_div(scale[x + z * 8], 8);
        dst[x + y * 8] = static_cast<int32_t>(floor_div(sum + 0xFFF, 0x2000));
      }
    src = dst;
  }
  return src;
}

// rl_decode_block then the transform: one block from the halfwords at *at.
// Filler (FE00h) before the first entry is skipped; FE00h after it ends the
// block, and so does a run past index 63; a block defined up to blk[63]
// needs no end code.
inline Block decode_block(const std::vector<uint16_t>& in, size_t* at, const uint8_t* qt, const Scale& scale) {
  int zagzig[64];
  for (int i = 0; i < 64; ++i) zagzig[kZigzag[i]] = i;
  Block blk{};
  size_t i = *at;
  uint16_t n = in[i++];
  while (n == 0xFE00) n = in[i++];
  int k = 0;
  const int q_scale = (n >> 10) & 0x3F;
  int32_t val = signed10(n & 0x3FF) * qt[k];
  for (;;) {
    if (q_scale == 0) val = signed10(n & 0x3FF) * 2;
    val = clamp(val, -0x400, 0x3FF);
    if (q_scale > 0)
      blk[zagzig[k]] = val;
    else
      blk[k] = val;
    if (k == 63 || i >= in.size()) break;
    n = in[i++];
    k += ((n >> 10) & 0x3F) + 1;
    if (k > 63) break;
    val = static_cast<int32_t>(floor_div(static_cast<int64_t>(signed10(n & 0x3FF)) * qt[k] * q_scale + 4, 8));
  }
  *at = i;
  return idct(blk, scale);
}

// y_to_mono: the sample's low 9 bits as a signed value, clamped; unsigned
// output adds 128.
inline uint8_t mono(int32_t y, bool is_signed) {
  int32_t v = y & 0x1FF;
  if (v & 0x100) v -= 0x200;
  v = clamp(v, -128, 127);
  return static_cast<uint8_t>(is_signed ? v : v ^ 0x80);
}

struct Rgb {
  int32_t r, g, b;  // -128..127
};

// yuv_to_rgb for one pixel.
inline Rgb rgb(int32_t y, int32_t cr, int32_t cb) {
  const int32_t r = static_cast<int32_t>(floor_div(1402LL * cr, 1000));
  const int32_t g = static_cast<int32_t>(floor_div(-3437LL * cb - 7143LL * cr, 10000));
  const int32_t b = static_cast<int32_t>(floor_div(1772LL * cb, 1000));
  return {clamp(y + r, -128, 127), clamp(y + g, -128, 127), clamp(y + b, -128, 127)};
}

// A decoded macroblock: Cr, Cb, Y1, Y2, Y3, Y4.
struct Macroblock {
  Block blocks[6];
};

inline Macroblock decode_macroblock(const std::vector<uint16_t>& in, size_t* at, const uint8_t* luma,
                                    const uint8_t* chroma, const Scale& scale) {
  Macroblock mb;
  for (int b = 0; b < 6; ++b) mb.blocks[b] = decode_block(in, at, b < 2 ? chroma : luma, scale);
  return mb;
}

// The macroblock's 16 x 16 pixels in picture order (Y1 top left, Y2 top
// right, Y3 bottom left, Y4 bottom right; each chroma sample under 2 x 2).
inline std::vector<Rgb> pixels(const Macroblock& mb) {
  std::vector<Rgb> px(256);
  for (int yy = 0; yy < 16; yy += 8)
    for (int xx = 0; xx < 16; xx += 8) {
      const Block& y = mb.blocks[2 + (yy / 8) * 2 + xx / 8];
      for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) {
          const int c = (col + xx) / 2 + ((row + yy) / 2) * 8;
          px[(col + xx) + (row + yy) * 16] = rgb(y[col + row * 8], mb.blocks[0][c], mb.blocks[1][c]);
        }
    }
  return px;
}

inline std::vector<uint8_t> bytes24(const Macroblock& mb, bool is_signed) {
  std::vector<uint8_t> out;
  for (const Rgb& p : pixels(mb))
    for (int32_t c : {p.r, p.g, p.b}) out.push_back(static_cast<uint8_t>(is_signed ? c : c ^ 0x80));
  return out;
}

inline std::vector<uint8_t> bytes15(const Macroblock& mb, bool is_signed, bool bit15) {
  auto five = [](int32_t c) {
    const int32_t u = c + 128;
    const int32_t v = ((u & 0xFC) + 4) >> 3;
    return v > 31 ? 31 : v;
  };
  std::vector<uint8_t> out;
  for (const Rgb& p : pixels(mb)) {
    uint16_t h = static_cast<uint16_t>(five(p.r) | five(p.g) << 5 | five(p.b) << 10 | (bit15 ? 0x8000 : 0));
    if (is_signed) h ^= 0x4210;
    out.push_back(static_cast<uint8_t>(h));
    out.push_back(static_cast<uint8_t>(h >> 8));
  }
  return out;
}

inline std::vector<uint8_t> bytes8(const Block& y, bool is_signed) {
  std::vector<uint8_t> out;
  for (int32_t v : y) out.push_back(mono(v, is_signed));
  return out;
}

inline std::vector<uint8_t> bytes4(const Block& y, bool is_signed) {
  const std::vector<uint8_t> b8 = bytes8(y, is_signed);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < 64; i += 2) out.push_back(static_cast<uint8_t>((b8[i] >> 4) | (b8[i + 1] & 0xF0)));
  return out;
}

}  // namespace mdec_document
