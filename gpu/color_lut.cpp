/*
 * Turns a request into a finished table in one pass: each 5-bit channel level goes through a
 * tube's gamma and gain, a 3x3 matrix from the tube's primaries to the display's, a black lift and
 * the sRGB curve. The raw kinds skip all that and only widen the channels. After creation a lookup
 * is plain indexing, with no floating point. The table is one malloc block that the caller owns
 * and gives back through color_lut_destroy.
 */
#include "gpu/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

struct ColorLut {
  uint8_t bytes[kColorLutBytes];
};

namespace {

struct Xy {
  double x, y;
};

using Mat3 = double[3][3];

constexpr Xy kWhite = {0.3127, 0.329};

// RGB-to-XYZ matrix of a primary set with white D65.
void rgb_to_xyz(const Xy prim[3], Mat3 out) {
  // Each primary as XYZ with Y = 1; sRGB red (0.64, 0.33) gives about (1.939, 1, 0.091).
  double cols[3][3];
  for (int i = 0; i < 3; ++i) {
    cols[i][0] = prim[i].x / prim[i].y;
    cols[i][1] = 1.0;
    cols[i][2] = (1.0 - prim[i].x - prim[i].y) / prim[i].y;
  }
  const double w[3] = {kWhite.x / kWhite.y, 1.0, (1.0 - kWhite.x - kWhite.y) / kWhite.y};
  // Solve P * S = w where P has the columns above (Cramer's rule).
  Mat3 p;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p[r][c] = cols[c][r];
  auto det = [](const Mat3 m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det(p);
  double s[3];
  // Replacing column c by the white point gives the scale of primary c. With these scales RGB (1,
  // 1, 1) lands exactly on white, which needs primaries that do not lie on one line (d != 0).
  for (int c = 0; c < 3; ++c) {
    Mat3 q;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) q[r][k] = k == c ? w[r] : p[r][k];
    s[c] = det(q) / d;
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = p[r][c] * s[c];
}

// Adjugate divided by the determinant, so m must not be singular. The nine inputs are copied
// first, so out may be the same matrix as m.
void invert(const Mat3 m, Mat3 out) {
  const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2],
               g = m[2][0], h = m[2][1], i = m[2][2];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  out[0][0] = (e * i - f * h) / det;
  out[0][1] = (c * h - b * i) / det;
  out[0][2] = (b * f - c * e) / det;
  out[1][0] = (f * g - d * i) / det;
  out[1][1] = (a * i - c * g) / det;
  out[1][2] = (c * d - a * f) / det;
  out[2][0] = (d * h - e * g) / det;
  out[2][1] = (b * g - a * h) / det;
  out[2][2] = (a * e - b * d) / det;
}

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

// Rounds half up: 0.5 gives 127.5 + 0.5 = 128.
uint8_t to_byte(double v) {
  if (v < 0) return 0;
  return static_cast<uint8_t>(std::trunc(std::min(1.0, v) * 255.0 + 0.5));
}

}  // namespace

int screen_kind_from_name(const char* name, int* kind) {
  if (name == nullptr || kind == nullptr) return 0;
  static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(name, kNames[i]) == 0) {
      *kind = i;
      return 1;
    }
  }
  return 0;
}

ColorLut* color_lut_create(const ColorLutParams* params) {
  auto* lut = static_cast<ColorLut*>(std::malloc(sizeof(ColorLut)));
  if (lut == nullptr) return nullptr;
  uint8_t* t = lut->bytes;
  const int kind = params != nullptr ? params->kind : 0;
  // Null parameters always leave through this branch, so params can be read freely below it.
  if (kind < 1 || kind > 3) {
    for (int c = 0; c < 32768; ++c) {
      const int ch[3] = {c & 31, (c >> 5) & 31, (c >> 10) & 31};
      // Repeating the top bits at the bottom reaches full range: 31 gives 255, 16 gives 132.
      for (int k = 0; k < 3; ++k) t[3 * c + k] = static_cast<uint8_t>((ch[k] << 3) | (ch[k] >> 2));
    }
    t[98304] = 1;
    return lut;
  }
  const Xy smpte[3] = {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}};
  const Xy trinitron[3] = {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}};
  const Xy srgb[3] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
  const Xy p3[3] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
  double amount = params->gamma_amount;
  // Composite defaults to 0.25, a gamma of 2.5; the trinitron kind ignores the amount.
  if (amount < 0) amount = kind == 2 ? 0.25 : 0.0;
  double gamma, gain, black;
  if (kind == 3) {
    gamma = 2.35;
    gain = 0.95;
    black = 0.002;
  } else {
    gamma = 2.4 + 0.4 * std::min(1.0, amount);
    gain = kind == 1 ? 0.92 : 0.90;
    black = kind == 1 ? 0.004 : 0.012;
  }
  // Both matrices share one white, so each row of T sums to 1 and greys stay grey.
  Mat3 in_m, out_m, out_inv, T;
  rgb_to_xyz(kind == 3 ? trinitron : smpte, in_m);
  rgb_to_xyz(params->gamut == 1 ? p3 : srgb, out_m);
  invert(out_m, out_inv);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      T[r][c] = 0;
      for (int k = 0; k < 3; ++k) T[r][c] += out_inv[r][k] * in_m[k][c];
    }
  double level[32];
  for (int v = 0; v < 32; ++v) level[v] = std::min(1.0, gain * std::pow(v / 31.0, gamma));
  for (int c = 0; c < 32768; ++c) {
    const double L[3] = {level[c & 31], level[(c >> 5) & 31], level[(c >> 10) & 31]};
    for (int r = 0; r < 3; ++r) {
      double o = T[r][0] * L[0] + T[r][1] * L[1] + T[r][2] * L[2];
      // Colours outside the display's gamut are clipped before the black lift, which maps 0 to
      // black and keeps 1 at 1.
      o = std::clamp(o, 0.0, 1.0);
      o = o * (1.0 - black) + black;
      t[3 * c + r] = to_byte(srgb_encode(o));
    }
  }
  t[98304] = 0;
  return lut;
}

void color_lut_destroy(ColorLut* lut) { std::free(lut); }

int color_lut_is_passthrough(const ColorLut* lut) { return lut != nullptr ? lut->bytes[98304] : 0; }

void color_lut_map555(const ColorLut* lut, unsigned colour, uint8_t* r, uint8_t* g, uint8_t* b) {
  // Dropping bit 15 keeps the index below the flag byte at 98304.
  const unsigned c = colour & 0x7FFF;
  if (lut == nullptr) return;
  if (r) *r = lut->bytes[3 * c];
  if (g) *g = lut->bytes[3 * c + 1];
  if (b) *b = lut->bytes[3 * c + 2];
}
