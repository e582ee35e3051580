// Display colour tables: every 15-bit colour mapped to the 8-bit red, green
// and blue a monitor must show to imitate a television set (or the raw
// expansion of the 5-bit channels).
#pragma once

#include <cstdint>

// Screen kinds: 0 raw, 1 crt, 2 composite, 3 trinitron.
struct ColorLutParams {
  int kind;
  double gamma_amount;  // 0..1 raises the CRT gamma 2.4 -> 2.8; negative: the kind's default
  int gamut;            // 1 Display P3, otherwise sRGB
};

// 98,305 bytes: entry c at 3c (red, green, blue), then the passthrough flag.
struct ColorLut;

inline constexpr int kColorLutBytes = 98305;

// 1 and the kind for "raw", "crt", "composite" or "trinitron" (exact);
// 0 otherwise, leaving *kind untouched.
int screen_kind_from_name(const char* name, int* kind);
// Null only when the table cannot be allocated; a null request or kind 0
// gives the raw table.
ColorLut* color_lut_create(const ColorLutParams* params);
void color_lut_destroy(ColorLut* lut);
int color_lut_is_passthrough(const ColorLut* lut);
void color_lut_map555(const ColorLut* lut, unsigned colour, uint8_t* r, uint8_t* g, uint8_t* b);
