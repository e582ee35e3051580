// The sector codes checked against their definitions rather than against
// the table-driven code: every P and Q codeword of a finished sector has
// zero syndromes in GF(2^8) (x^8+x^4+x^3+x^2+1), and the EDC leaves a zero
// CRC remainder over the protected bytes followed by it.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/cd_ecc.h"
#include "tests/support/disc_builder.h"

namespace {

using namespace disc_builder;

uint8_t gf_mul_alpha(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1D : 0)); }

// Syndromes of one codeword c[0..n-1]: S0 = sum c_k, S1 = sum c_k a^(n-1-k).
bool zero_syndromes(const std::vector<uint8_t>& c) {
  uint8_t s0 = 0, s1 = 0;
  for (uint8_t b : c) {
    s0 ^= b;
    s1 = gf_mul_alpha(s1) ^ b;
  }
  return s0 == 0 && s1 == 0;
}

// Checks the 86 P and 52 Q codewords over bytes 12..2351 of a sector.
void expect_valid_parity(const uint8_t* sector) {
  const uint8_t* s = sector + 12;
  for (int col = 0; col < 86; ++col) {
    std::vector<uint8_t> cw;
    for (int k = 0; k < 26; ++k) cw.push_back(s[col + 86 * k]);
    EXPECT_TRUE(zero_syndromes(cw)) << "P column " << col;
  }
  for (int row = 0; row < 52; ++row) {
    std::vector<uint8_t> cw;
    uint32_t index = uint32_t(row >> 1) * 86 + (row & 1);
    for (int k = 0; k < 43; ++k) {
      cw.push_back(s[index]);
      index += 88;
      if (index >= 2236) index -= 2236;
    }
    cw.push_back(s[2236 + row]);
    cw.push_back(s[2236 + 52 + row]);
    EXPECT_TRUE(zero_syndromes(cw)) << "Q row " << row;
  }
}

TEST(CdEcc, Mode1SectorCodes) {
  const Bytes user = pattern(2048, 11);
  uint8_t sector[2352];
  make_mode1_sector(sector, 4321, user.data());
  expect_valid_parity(sector);
  EXPECT_EQ(cd_edc_update(0, sector, 2064 + 4), 0u);  // data then its EDC
  // One changed byte breaks its codewords.
  sector[100] ^= 1;
  uint8_t fixed[2352];
  std::memcpy(fixed, sector, sizeof(fixed));
  cd_ecc_generate(fixed);
  EXPECT_NE(0, std::memcmp(fixed + 0x81C, sector + 0x81C, 276));
}

TEST(CdEcc, Mode2Form1SectorCodesUseAZeroHeader) {
  const Bytes user = pattern(2048, 12);
  uint8_t sector[2352];
  make_mode2_form1_sector(sector, 150, user.data());
  EXPECT_EQ(sector[15], 2);
  EXPECT_EQ(sector[12], 0x00);  // 00:04:00 in BCD
  EXPECT_EQ(sector[13], 0x04);
  EXPECT_EQ(sector[14], 0x00);
  EXPECT_EQ(cd_edc_update(0, sector + 16, 2056 + 4), 0u);
  uint8_t zeroed[2352];
  std::memcpy(zeroed, sector, sizeof(zeroed));
  std::memset(zeroed + 12, 0, 4);
  expect_valid_parity(zeroed);
  EXPECT_EQ(0, std::memcmp(sector + 24, user.data(), 2048));
}

}  // namespace
