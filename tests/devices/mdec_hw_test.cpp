// Motion decoder cases from the MDEC document that the guest program of
// tests/guest/hw_mdec.c does not reach: filler after the last block, and
// the raw mode of scale 0 (every value v * 2, placed in row order).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/psx_cycles.h"
#include "devices/mdec.h"

namespace {

constexpr uint32_t kData = 0x1F801820;

void send_halfwords(const std::vector<uint16_t>& h) {
  for (size_t i = 0; i < h.size(); i += 2)
    mdec_write(kData, h[i] | static_cast<uint32_t>(i + 1 < h.size() ? h[i + 1] : 0xFE00) << 16);
}

std::vector<int16_t> mono_samples() {
  std::vector<int16_t> out;
  while (mdec_dma_read_ready()) {
    const uint32_t w = mdec_dma_read_word();
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<int8_t>(w >> (8 * i)));
  }
  return out;
}

class MdecDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycle_count = 0;
    mdec_init();
    // A scale table that keeps every coefficient apart: 0x7FF8 on the diagonal.
    mdec_write(kData, 0x60000000);
    std::vector<uint16_t> m(64, 0);
    for (int k = 0; k < 8; ++k) m[k * 8 + k] = 0x7FF8;
    send_halfwords(m);
    for (int k = 0; k < 64; ++k) scale_[k] = m[k] ? static_cast<int16_t>(0x7FF8 >> 3) : 0;
  }
  int16_t scale_[64] = {};
};

TEST_F(MdecDocument, FillerAfterTheLastBlockIsIgnored) {
  mdec_write(kData, 0x2C000000 | 2);  // 8-bit signed, 2 words
  send_halfwords({static_cast<uint16_t>((1 << 10) | 3), 0xFE00, 0xFE00, 0xFE00});
  MdecDebugState s;
  mdec_debug_get_state(&s);
  EXPECT_EQ(s.decode_blocks, 1u);
  EXPECT_EQ(s.decode_stop_reason, 1u);
  EXPECT_EQ(mono_samples().size(), 64u);
}

TEST_F(MdecDocument, ScaleZeroStoresDoubledValuesInRowOrder) {
  // DC 100 and AC 60 at n = 1 and 10 with scale 0 and quantisation 1: the
  // values are 200 and 120 at row-order positions 0, 1 and 10 (stored
  // transposed: 0, 8, 17), not v * q and not at the zig-zag positions.
  mdec_write(kData, 0x2C000000 | 2);
  send_halfwords({100, 60, static_cast<uint16_t>((8 << 10) | 60), 0xFE00});
  int16_t coef[64] = {}, want[64];
  coef[0] = 200;
  coef[8] = 120;
  coef[17] = 120;
  mdec_idct_reference(coef, scale_, want);
  const std::vector<int16_t> got = mono_samples();
  ASSERT_EQ(got.size(), 64u);
  for (int i = 0; i < 64; ++i) {
    const int nine = (want[i] & 0x1FF) >= 0x100 ? (want[i] & 0x1FF) - 0x200 : (want[i] & 0x1FF);
    EXPECT_EQ(got[i], std::clamp(nine, -128, 127)) << i;
  }
}

}  // namespace
