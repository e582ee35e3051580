/*
 * Checks the lookup of screen kinds by name and the colour tables that turn 15-bit pixels into
 * 8-bit red, green and blue. Each table is made by color_lut_create, read through color_lut_map555
 * and released with color_lut_destroy.
 */
#include <gtest/gtest.h>

#include "gpu/color_lut.h"

TEST(ColorLut, ScreenKindNames) {
  // 9 is none of the kinds, so it shows that a failed lookup leaves the output alone. "CRT" fails
  // because case matters.
  int kind = 9;
  EXPECT_EQ(screen_kind_from_name("CRT", &kind), 0);
  EXPECT_EQ(kind, 9);
  EXPECT_EQ(screen_kind_from_name(nullptr, &kind), 0);
  EXPECT_EQ(screen_kind_from_name("raw", nullptr), 0);
  const char* names[] = {"raw", "crt", "composite", "trinitron"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(screen_kind_from_name(names[i], &kind), 1);
    EXPECT_EQ(kind, i);
  }
}

TEST(ColorLut, RawTable) {
  for (const ColorLutParams* p : {static_cast<const ColorLutParams*>(nullptr)}) {
    ColorLut* lut = color_lut_create(p);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(lut), 1);
    uint8_t r, g, b;
    color_lut_map555(lut, 0x7FFF, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(b, 255);
    // Red 16 and green 1 agree with scaling 5 bits to 8: 16 * 255 / 31 is about 131.6, and 255 /
    // 31 about 8.2.
    color_lut_map555(lut, 16 | 1 << 5, &r, &g, &b);
    EXPECT_EQ(r, 132);
    EXPECT_EQ(g, 8);
    EXPECT_EQ(b, 0);
    color_lut_destroy(lut);
  }
  EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
}

TEST(ColorLut, TelevisionModels) {
  // In all three models white stays below 255 and black above 0, unlike in the raw table.
  struct Case {
    int kind;
    double amount;
    uint8_t white, black;
  } cases[] = {{1, -1.0, 246, 13}, {2, -1.0, 244, 29}, {3, -1.0, 249, 7}};
  for (const Case& c : cases) {
    const ColorLutParams p = {c.kind, c.amount, 0};
    ColorLut* lut = color_lut_create(&p);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(lut), 0);
    uint8_t r, g, b;
    color_lut_map555(lut, 0x7FFF, &r, &g, &b);
    EXPECT_EQ(r, c.white) << c.kind;
    EXPECT_EQ(g, c.white);
    EXPECT_EQ(b, c.white);
    color_lut_map555(lut, 0x8000, &r, &g, &b);  // bit 15 ignored
    EXPECT_EQ(r, c.black) << c.kind;
    EXPECT_EQ(g, c.black);
    EXPECT_EQ(b, c.black);
    // A neutral grey stays neutral.
    color_lut_map555(lut, 12 | 12 << 5 | 12 << 10, &r, &g, &b);
    EXPECT_EQ(r, g);
    EXPECT_EQ(g, b);
    color_lut_destroy(lut);
  }
}

TEST(ColorLut, GammaAmountSaturatesAtOne) {
  const ColorLutParams one = {1, 1.0, 0}, three = {1, 3.0, 0}, zero = {1, 0.0, 0};
  ColorLut* a = color_lut_create(&one);
  ColorLut* b = color_lut_create(&three);
  ColorLut* c = color_lut_create(&zero);
  uint8_t ra, rb, rc, g, bl;
  // Only red is compared; g and bl just take the outputs that are not needed.
  color_lut_map555(a, 16, &ra, &g, &bl);
  color_lut_map555(b, 16, &rb, &g, &bl);
  color_lut_map555(c, 16, &rc, &g, &bl);
  EXPECT_EQ(ra, rb);
  EXPECT_LT(ra, rc);  // a higher gamma darkens mid tones
  color_lut_destroy(a);
  color_lut_destroy(b);
  color_lut_destroy(c);
}
