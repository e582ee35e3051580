// The motion decoder measured by a guest program as a hardware test program
// measures it (tests/guest/hw_mdec.c), run interpreted and compiled. The
// block's expected samples follow the MDEC document's dequantisation (DC
// v * q, AC (v * q * scale + 4) / 8, saturated to 11 bits) through the
// decoder's transform; 4-bit output holds the upper four bits of two
// samples per byte, the first in the low nibble; reads of the data register
// deliver colour macroblocks block by block as the status register reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "devices/mdec.h"
#include "tests/bios_kernel/kernel_run.h"

namespace {

const uint16_t kScale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707,
    0xB8E3, 0x9592, 0x8275, 0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641, 0x6A6D, 0xE707,
    0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592, 0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D,
    0x5A82, 0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3, 0x30FB, 0x89BE, 0x7641, 0xCF04,
    0xCF04, 0x7641, 0x89BE, 0x30FB, 0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707,
};

// The guest's block: scale 4, quantisation 1, DC 37 and AC 11, -7, 5, -9, 3
// at zig-zag positions 1-5 (stored transposed: 8, 1, 2, 9, 16).
std::string expected_console() {
  int16_t scale[64], coef[64] = {}, out[64];
  for (int k = 0; k < 64; ++k) scale[(k % 8) * 8 + k / 8] = static_cast<int16_t>(static_cast<int16_t>(kScale[k]) >> 3);
  const int q = 1, s = 4;
  coef[0] = static_cast<int16_t>(37 * q * 16);
  const int ac[5] = {11, -7, 5, -9, 3}, at[5] = {8, 1, 2, 9, 16};
  for (int i = 0; i < 5; ++i) coef[at[i]] = static_cast<int16_t>(((ac[i] * q * s + 4) >> 3) * 16);
  mdec_idct_reference(coef, scale, out);
  uint8_t b8[64];
  for (int i = 0; i < 64; ++i) b8[i] = static_cast<uint8_t>(out[i]) ^ 0x80;
  std::string text = "mono 8-bit:";
  char item[16];
  for (uint8_t b : b8) {
    std::snprintf(item, sizeof item, " %02X", b);
    text += item;
  }
  text += "\nmono 4-bit:";
  for (int w = 0; w < 8; ++w) {
    uint32_t word = 0;
    for (int j = 0; j < 4; ++j) {
      const int i = 4 * w + j;
      word |= static_cast<uint32_t>((b8[2 * i] >> 4) | (b8[2 * i + 1] & 0xF0)) << (8 * j);
    }
    std::snprintf(item, sizeof item, " %08X", word);
    text += item;
  }
  text += " (8 words)\n"
          "dma: output left 0\n"
          "pio: 256 words, status block mismatches 0, picture mismatches 0, idle block 4\n";
  return text;
}

TEST(HardwareMdec, OutputMatchesTheConsoleInterpretedAndCompiled) {
  const kernel_run::Run run = kernel_run::boot_both("hw_mdec");
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(run.console, expected_console());
}

}  // namespace
