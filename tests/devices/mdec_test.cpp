#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/psx_cycles.h"
#include "devices/mdec.h"

namespace {

constexpr uint32_t kData = 0x1F801820;
constexpr uint32_t kCtrl = 0x1F801824;

void send(uint32_t w) { mdec_write(kData, w); }
void send_halfwords(const std::vector<uint16_t>& h) {
  for (size_t i = 0; i < h.size(); i += 2) {
    uint32_t hi = i + 1 < h.size() ? h[i + 1] : 0xFE00;
    send(h[i] | (hi << 16));
  }
}
// The output as DMA channel 1 reads it (colour macroblocks in picture order).
std::vector<uint8_t> read_output() {
  std::vector<uint8_t> out;
  while (mdec_dma_read_ready()) {
    uint32_t w = mdec_dma_read_word();
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}
MdecDebugState state() {
  MdecDebugState s;
  mdec_debug_get_state(&s);
  return s;
}
std::vector<uint8_t> snapshot() {
  std::vector<uint8_t> b(mdec_snapshot_bytes());
  mdec_snapshot_write(b.data());
  return b;
}

// Uploads M (row-major) with command 3 and returns the table as the decoder
// stores it: S[j][k] = M[k][j] >> 3.
std::vector<int16_t> upload_scale(const int16_t M[64]) {
  send(0x60000000);
  std::vector<uint16_t> h(M, M + 64);
  send_halfwords(h);
  std::vector<int16_t> S(64);
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 8; ++j) S[j * 8 + k] = static_cast<int16_t>(M[k * 8 + j] >> 3);
  return S;
}

uint16_t dc(int scale, int v) { return static_cast<uint16_t>((scale << 10) | (v & 0x3FF)); }
uint16_t ac(int run, int v) { return static_cast<uint16_t>((run << 10) | (v & 0x3FF)); }

class MdecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycle_count = 0;
    mdec_init();
  }
};

TEST_F(MdecTest, InitPassesSelfTestAndIdles) {
  EXPECT_EQ(mdec_read(kCtrl), 0x8604FFFFu);  // no output, block 4, depth 3, nothing expected
  EXPECT_EQ(mdec_dma_write_ready(), 1);
  EXPECT_EQ(mdec_dma_read_ready(), 0);
  EXPECT_EQ(mdec_get_decode_count(), 0u);
  // The scale table is left zero: every pixel of a colour decode is 0.
  send(0x30000000 | 2);  // 24-bit, unsigned: Cr and Cb only
  send_halfwords({dc(1, 5), 0xFE00, dc(1, 5), 0xFE00});
  EXPECT_EQ(state().decode_stop_reason, 4u);  // the Y1 block found no data
  send(0x30000000 | 6);
  send_halfwords({dc(1, 5), 0xFE00, dc(1, 5), 0xFE00, dc(1, 5), 0xFE00, dc(1, 5), 0xFE00,
                  dc(1, 5), 0xFE00, dc(1, 5), 0xFE00});
  std::vector<uint8_t> out = read_output();
  ASSERT_EQ(out.size(), 768u);
  for (uint8_t b : out) ASSERT_EQ(b, 0x80);
}

TEST_F(MdecTest, FastTransformEqualsReferenceOnRandomBlocks) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> any16(-32768, 32767), small(-600, 600), pick(0, 9);
  for (int iter = 0; iter < 4000; ++iter) {
    int16_t S[64], X[64], a[64], b[64];
    bool extreme = iter % 4 == 0;  // full-range tables exercise the wrapping sums
    for (auto& s : S) s = static_cast<int16_t>(extreme ? any16(rng) : small(rng) * 8);
    for (int i = 0; i < 64; ++i) {
      int kind = pick(rng);
      // Mostly sparse rows, as in real streams; some dense and some extreme.
      X[i] = kind < 6 ? 0 : static_cast<int16_t>(kind == 9 ? any16(rng) : small(rng));
    }
    if (iter % 7 == 0) std::memset(X + 8, 0, sizeof(int16_t) * 56);  // DC-only and one-row blocks
    mdec_idct_reference(X, S, a);
    mdec_idct_fast(X, S, b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "block " << iter;
  }
}

TEST_F(MdecTest, ColourRowsEqualReference) {
  std::mt19937 rng(777);
  std::uniform_int_distribution<int> v(-128, 127);
  for (int iter = 0; iter < 20000; ++iter) {
    int16_t y[8], cr[4], cb[4];
    for (auto& x : y) x = static_cast<int16_t>(v(rng));
    for (auto& x : cr) x = static_cast<int16_t>(v(rng));
    for (auto& x : cb) x = static_cast<int16_t>(v(rng));
    uint8_t a[24], b[24];
    int sign = iter & 1;
    mdec_encode_row24_reference(y, cr, cb, sign, a);
    mdec_encode_row24_sse2(y, cr, cb, sign, b);
    ASSERT_EQ(0, std::memcmp(a, b, 24)) << iter;
  }
}

TEST_F(MdecTest, MonochromeSamplesWrapInNineBitsColourSamplesClamp) {
  // Rows 0 and 1 of the scale table 0x7FF8 (4095 once divided by 8), the
  // rest 0; raw-mode values 600 at natural positions 0 and 8 (row 1): the
  // first pass gives (2 x 600 x 4095 + 0xFFF) >> 13 = 600 along row 0, the
  // second (600 x 4095 + 0xFFF) >> 13 = 300 in every sample. A monochrome
  // sample keeps 9 bits, so 300 is -212 and clamps to -128; a colour sample
  // (no chroma) clamps to 127.
  int16_t M[64] = {};
  for (int j = 0; j < 16; ++j) M[j] = 0x7FF8;
  upload_scale(M);
  const std::vector<uint16_t> y300 = {dc(0, 300), ac(7, 300), 0xFE00, 0xFE00};
  send(0x28000000 | 2);  // 8-bit, unsigned
  send_halfwords(y300);
  std::vector<uint8_t> mono = read_output();
  ASSERT_EQ(mono.size(), 64u);
  for (uint8_t b : mono) EXPECT_EQ(b, 0x00);
  std::vector<uint16_t> mb = {dc(0, 0), 0xFE00, dc(0, 0), 0xFE00};
  for (int i = 0; i < 4; ++i) mb.insert(mb.end(), y300.begin(), y300.end());
  send(0x30000000 | static_cast<uint32_t>(mb.size() / 2));  // 24-bit, unsigned
  send_halfwords(mb);
  std::vector<uint8_t> colour = read_output();
  ASSERT_EQ(colour.size(), 768u);
  for (uint8_t b : colour) EXPECT_EQ(b, 0xFF);
}

// A macroblock whose six blocks differ: flat luma blocks of four levels and a
// chroma block that varies by row and column, checked pixel by pixel against
// the reference transform and colour formulas in both output forms.
class MdecMacroblockTest : public MdecTest, public ::testing::WithParamInterface<int> {};

TEST_P(MdecMacroblockTest, LayoutAndColourMatchReference) {
  int depth = GetParam();  // 2: 24-bit, 3: 15-bit
  int16_t M[64] = {};
  for (int j = 0; j < 8; ++j) M[j] = 0x7FF8;
  for (int j = 0; j < 8; ++j) M[8 + j] = static_cast<int16_t>(j < 4 ? 0x7FF8 : -0x7FF8);
  std::vector<int16_t> S = upload_scale(M);

  // Quantisation tables stay 1. DC v -> v; AC v=60 with scale 8 ->
  // (60 * 8 + 4) >> 3 = 60, at zig-zag 1 (X[1][0]) and zig-zag 2 (X[0][1]).
  auto coef_dc = [](int v) { return v; };
  std::vector<uint16_t> in = {
      dc(8, 20), ac(0, 60), ac(0, 60), 0xFE00,  // Cr
      dc(8, -30), 0xFE00,           // Cb
      dc(8, 40), 0xFE00,            // Y1
      dc(8, -40), 0xFE00,           // Y2
      dc(8, 10), 0xFE00,            // Y3
      dc(8, -90), 0xFE00,           // Y4
  };
  int16_t blocks[6][64];
  int dcs[6] = {20, -30, 40, -40, 10, -90};
  for (int b = 0; b < 6; ++b) {
    int16_t X[64] = {};
    X[0] = static_cast<int16_t>(coef_dc(dcs[b]));
    if (b == 0) X[8] = X[1] = 60;
    mdec_idct_reference(X, S.data(), blocks[b]);
  }
  uint32_t cmd = 0x20000000u | (static_cast<uint32_t>(depth) << 27) | (1u << 25) |
                 static_cast<uint32_t>((in.size() + 1) / 2);
  send(cmd);
  send_halfwords(in);
  std::vector<uint8_t> out = read_output();
  ASSERT_EQ(out.size(), depth == 2 ? 768u : 512u);
  for (int row = 0; row < 16; ++row) {
    for (int half = 0; half < 2; ++half) {
      int16_t y[8], cr[4], cb[4];
      for (int x = 0; x < 8; ++x) y[x] = blocks[2 + (row / 8) * 2 + half][(row % 8) * 8 + x];
      for (int x = 0; x < 4; ++x) {
        cr[x] = blocks[0][(row / 2) * 8 + half * 4 + x];
        cb[x] = blocks[1][(row / 2) * 8 + half * 4 + x];
      }
      uint8_t rgb[24];
      mdec_encode_row24_reference(y, cr, cb, 0, rgb);
      for (int x = 0; x < 8; ++x) {
        int px = half * 8 + x;
        if (depth == 2) {
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(out[row * 48 + px * 3 + c], rgb[x * 3 + c]) << row << "," << px;
        } else {
          auto five = [](uint8_t c) { return std::min(((c & 0xFC) + 4) >> 3, 31); };
          uint16_t h = static_cast<uint16_t>(five(rgb[x * 3]) | five(rgb[x * 3 + 1]) << 5 |
                                             five(rgb[x * 3 + 2]) << 10 | 0x8000);
          uint16_t got = static_cast<uint16_t>(out[row * 32 + px * 2] | out[row * 32 + px * 2 + 1] << 8);
          ASSERT_EQ(got, h) << row << "," << px;
        }
      }
    }
  }
  EXPECT_EQ(state().decode_macroblocks, 1u);
  EXPECT_EQ(state().decode_blocks, 6u);
  EXPECT_EQ(state().decode_stop_reason, 1u);
}

INSTANTIATE_TEST_SUITE_P(Depths, MdecMacroblockTest, ::testing::Values(2, 3));

TEST_F(MdecTest, DecodeEdgeCases) {
  // A word count of 0 leaves the decoder idle with nothing decoded.
  send(0x30000000);
  EXPECT_EQ(state().busy, 0u);
  EXPECT_EQ(mdec_dma_read_ready(), 0);
  EXPECT_EQ(mdec_get_decode_count(), 0u);

  // Input ending after the Cb block of the second macroblock: stop reason 4,
  // only the first macroblock is output.
  std::vector<uint16_t> mb = {dc(1, 1), 0xFE00, dc(1, 1), 0xFE00, dc(1, 1), 0xFE00,
                              dc(1, 1), 0xFE00, dc(1, 1), 0xFE00, dc(1, 1), 0xFE00};
  std::vector<uint16_t> in = mb;
  in.insert(in.end(), {dc(1, 1), 0xFE00, dc(1, 1), 0xFE00});
  send(0x30000000 | static_cast<uint32_t>(in.size() / 2));
  send_halfwords(in);
  EXPECT_EQ(state().decode_stop_reason, 4u);
  EXPECT_EQ(state().decode_macroblocks, 1u);
  EXPECT_EQ(read_output().size(), 768u);

  // A run that passes index 63 ends the block on that halfword; filler
  // 0xFE00 halfwords before the next DC are skipped.
  std::vector<uint16_t> mono = {dc(1, 3), ac(61, 1), ac(1, 1), 0xFE00, 0xFE00, 0xFE00, dc(1, 3), 0xFE00};
  send(0x28000000 | static_cast<uint32_t>(mono.size() / 2));  // depth 1
  send_halfwords(mono);
  EXPECT_EQ(state().decode_blocks, 2u);
  EXPECT_EQ(state().decode_stop_reason, 1u);
  EXPECT_EQ(state().decode_input_pos, 8u);
  EXPECT_EQ(read_output().size(), 128u);

  // Depth 0 packs the upper four bits of two depth-1 samples into a byte,
  // the first in the low nibble.
  std::vector<uint16_t> one = {dc(1, 3), ac(0, 40), ac(2, -25), 0xFE00};
  send(0x2C000000 | 2);  // depth 1, signed
  send_halfwords(one);
  std::vector<uint8_t> d1 = read_output();
  send(0x24000000 | 2);  // depth 0, signed
  send_halfwords(one);
  std::vector<uint8_t> d0 = read_output();
  ASSERT_EQ(d1.size(), 64u);
  ASSERT_EQ(d0.size(), 32u);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(d0[i], (d1[2 * i] >> 4) | (d1[2 * i + 1] & 0xF0)) << i;

}

TEST_F(MdecTest, TablesAndControlReset) {
  // Luma and chroma from one command: bytes in stream order, low byte first.
  send(0x40000001);
  std::vector<uint16_t> q(64);
  for (int i = 0; i < 64; ++i) q[i] = static_cast<uint16_t>((2 * i) | ((2 * i + 1) << 8));
  send_halfwords(q);
  std::vector<uint8_t> s = snapshot();
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(s[68 + i], i);
    EXPECT_EQ(s[132 + i], 64 + i);
  }
  // Luma only: chroma becomes a copy.
  send(0x40000000);
  send_halfwords(std::vector<uint16_t>(q.begin(), q.begin() + 32));
  s = snapshot();
  EXPECT_EQ(0, std::memcmp(&s[68], &s[132], 64));

  int16_t M[64];
  for (int k = 0; k < 64; ++k) M[k] = static_cast<int16_t>(k * 100 - 3000);
  std::vector<int16_t> S = upload_scale(M);
  s = snapshot();
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(static_cast<int16_t>(s[196 + 2 * i] | s[197 + 2 * i] << 8), S[i]) << i;

  // A reset keeps the tables and returns the registers to their start values.
  send(0x30000000 | 4);
  mdec_write(kCtrl, 0xE0000000);
  std::vector<uint8_t> after = snapshot();
  EXPECT_EQ(0, std::memcmp(&s[68], &after[68], 256));
  EXPECT_EQ(state().busy, 0u);
  EXPECT_EQ(mdec_read(kCtrl), 0x9604FFFFu);  // plus data-in request: DMA in enabled
}

TEST_F(MdecTest, StatusBitsFollowTheCommand) {
  mdec_write(kCtrl, 0x60000000);  // both DMA directions enabled
  send(0x30000000 | 6);           // 12 halfwords expected
  uint32_t st = mdec_read(kCtrl);
  EXPECT_EQ(st & 0xFFFF, 5u);       // words still needed minus one
  EXPECT_TRUE(st & (1u << 29));     // busy
  EXPECT_TRUE(st & (1u << 28));     // wants input
  EXPECT_FALSE(st & (1u << 30));
  EXPECT_EQ(state().last_status, st);
  send(dc(1, 2) | 0xFE00u << 16);
  EXPECT_EQ(mdec_read(kCtrl) & 0xFFFF, 4u);
  for (int i = 0; i < 5; ++i) send(dc(1, 2) | 0xFE00u << 16);
  st = mdec_read(kCtrl);
  EXPECT_FALSE(st & (1u << 29));
  EXPECT_TRUE(st & (1u << 27));   // output waiting, DMA out enabled
  EXPECT_TRUE(st & (1u << 30));   // input refused while output is pending
  EXPECT_FALSE(st & (1u << 31));
  EXPECT_FALSE(st & (1u << 28));
  EXPECT_EQ(mdec_dma_write_ready(), 0);
  read_output();
  EXPECT_TRUE(mdec_read(kCtrl) & (1u << 31));
  // Reading with nothing pending gives 0 and counts an underflow.
  uint32_t before = state().dma_read_underflows;
  EXPECT_EQ(mdec_read(kData), 0u);
  EXPECT_EQ(state().dma_read_underflows, before + 1);
}

// One macroblock of six DC-only blocks (12 halfwords, 6 words).
std::vector<uint16_t> flat_macroblock(int v) {
  std::vector<uint16_t> h;
  for (int b = 0; b < 6; ++b) h.insert(h.end(), {dc(1, v + b), 0xFE00});
  return h;
}
uint32_t status_block() { return (mdec_read(kCtrl) >> 16) & 7; }
// A scale table whose first row passes DC values on (0x5A82, 2896 once
// divided by 8): flat blocks of different DC values give different pixels.
void upload_dc_scale() {
  int16_t M[64] = {};
  for (int j = 0; j < 8; ++j) M[j] = 0x5A82;
  upload_scale(M);
}

TEST_F(MdecTest, MacroblocksAreHandedOutAsTheirDataArrives) {
  upload_dc_scale();
  mdec_write(kCtrl, 0x60000000);
  // 24-bit, room for three macroblocks; only two arrive, block by block.
  send(0x30000000 | 18);
  const std::vector<uint16_t> a = flat_macroblock(3), b = flat_macroblock(9);
  const uint32_t receiving[6] = {5, 0, 1, 2, 3, 4};  // after Cr, Cb, Y1, ..., Y4
  for (int blk = 0; blk < 5; ++blk) {
    send(a[2 * blk] | static_cast<uint32_t>(a[2 * blk + 1]) << 16);
    EXPECT_EQ(status_block(), receiving[blk]) << blk;
    EXPECT_TRUE(mdec_read(kCtrl) & (1u << 31)) << blk;  // nothing to read yet
  }
  send(a[10] | static_cast<uint32_t>(a[11]) << 16);
  uint32_t st = mdec_read(kCtrl);
  EXPECT_FALSE(st & (1u << 31));  // the first macroblock is out
  EXPECT_TRUE(st & (1u << 27));
  EXPECT_EQ((st >> 16) & 7, 0u);  // Y1 first
  EXPECT_TRUE(st & (1u << 29));   // still collecting
  EXPECT_TRUE(st & (1u << 28));   // and still taking its own data
  EXPECT_FALSE(st & (1u << 30));
  EXPECT_EQ(st & 0xFFFF, 11u);
  EXPECT_EQ(mdec_dma_write_ready(), 1);
  EXPECT_EQ(state().decode_macroblocks, 1u);
  EXPECT_EQ(state().decode_stop_reason, 0u);  // the decode is still running
  // Its data by DMA while its first macroblock waits to be read.
  std::vector<uint32_t> words;
  for (size_t i = 0; i < b.size(); i += 2) words.push_back(b[i] | static_cast<uint32_t>(b[i + 1]) << 16);
  EXPECT_EQ(mdec_dma_write_words(words.data(), static_cast<uint32_t>(words.size())), words.size());
  const std::vector<uint8_t> streamed = read_output();
  EXPECT_EQ(streamed.size(), 2u * 768);
  EXPECT_EQ(state().busy, 1u);
  EXPECT_EQ(status_block(), 4u);  // waiting for the third macroblock's Cr

  // The same two macroblocks in a decode of exactly their size give the
  // same pixels.
  mdec_write(kCtrl, 0xE0000000);
  send(0x30000000 | 12);
  std::vector<uint16_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  send_halfwords(both);
  EXPECT_EQ(read_output(), streamed);
  EXPECT_EQ(state().decode_stop_reason, 1u);
}

TEST_F(MdecTest, AnEarlierCommandsOutputHoldsTheNextCommandsData) {
  upload_dc_scale();
  send(0x30000000 | 6);
  send_halfwords(flat_macroblock(3));
  ASSERT_EQ(mdec_dma_read_ready(), 1);
  // The next decode's command word goes in; its data waits for the output.
  std::vector<uint32_t> words = {0x30000000 | 6};
  const std::vector<uint16_t> b = flat_macroblock(40);
  for (size_t i = 0; i < b.size(); i += 2) words.push_back(b[i] | static_cast<uint32_t>(b[i + 1]) << 16);
  EXPECT_EQ(mdec_dma_write_words(words.data(), 7), 0u);
  EXPECT_EQ(mdec_dma_write_ready(), 0);
  mdec_write(kData, words[0]);
  EXPECT_EQ(mdec_dma_write_ready(), 0);
  EXPECT_TRUE(mdec_read(kCtrl) & (1u << 30));
  const std::vector<uint8_t> first = read_output();
  EXPECT_EQ(first.size(), 768u);
  EXPECT_EQ(mdec_dma_write_words(words.data() + 1, 6), 6u);
  const std::vector<uint8_t> second = read_output();
  EXPECT_EQ(second.size(), 768u);
  EXPECT_NE(second, first);
  // Written through the data register regardless, a new decode's first
  // macroblock takes the output over: the unread rest is dropped.
  send(0x30000000 | 6);
  send_halfwords(flat_macroblock(3));
  mdec_read(kData);
  send(0x30000000 | 6);
  send_halfwords(b);
  EXPECT_EQ(read_output(), second);
}

TEST_F(MdecTest, SnapshotBetweenMacroblocksResumesWithTheSameCounts) {
  int16_t M[64];
  for (int k = 0; k < 64; ++k) M[k] = static_cast<int16_t>((k % 9) * 700 - 2000);
  upload_scale(M);
  std::vector<uint16_t> in = flat_macroblock(5);
  const std::vector<uint16_t> second = {dc(2, 7), ac(3, 9), 0xFE00, dc(2, -7), 0xFE00, dc(2, 70), 0xFE00,
                                        dc(2, 1), 0xFE00, dc(2, 2),  0xFE00, dc(2, 3), 0xFE00, 0xFE00};
  in.insert(in.end(), second.begin(), second.end());
  const uint32_t cmd = 0x38000000 | static_cast<uint32_t>(in.size() / 2);
  send(cmd);
  send_halfwords(in);
  const MdecDebugState whole_state = state();
  const std::vector<uint8_t> whole = read_output();
  ASSERT_EQ(whole.size(), 1024u);

  // Stopped after the first macroblock, two words of whose output were
  // read, and the second macroblock's Cr and Cb blocks.
  const size_t cut = 12 + 6;
  send(cmd);
  send_halfwords(std::vector<uint16_t>(in.begin(), in.begin() + cut));
  std::vector<uint8_t> got;
  for (int i = 0; i < 2; ++i) {
    const uint32_t w = mdec_dma_read_word();
    for (int j = 0; j < 4; ++j) got.push_back(static_cast<uint8_t>(w >> (8 * j)));
  }
  const uint32_t block = status_block();
  const std::vector<uint8_t> snap = snapshot();
  mdec_init();  // lose everything
  ASSERT_EQ(mdec_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
  EXPECT_EQ(snapshot(), snap);
  EXPECT_EQ(status_block(), block);
  send_halfwords(std::vector<uint16_t>(in.begin() + cut, in.end()));
  const std::vector<uint8_t> rest = read_output();
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, whole);
  const MdecDebugState s = state();
  EXPECT_EQ(s.decode_blocks, whole_state.decode_blocks);
  EXPECT_EQ(s.decode_macroblocks, whole_state.decode_macroblocks);
  EXPECT_EQ(s.decode_stop_reason, 1u);
  EXPECT_EQ(s.decode_input_pos, whole_state.decode_input_pos);
}

TEST_F(MdecTest, SnapshotWithoutTheDecodePositionDecodesFromTheStart) {
  // A section written while a decode collected its data, before decodes ran
  // as their data arrived: the stop reason and position are the previous
  // decode's. The held parameters are decoded from the start.
  upload_dc_scale();
  send(0x30000000 | 6);
  send_halfwords(flat_macroblock(20));
  read_output();
  std::vector<uint16_t> in = flat_macroblock(5);
  const std::vector<uint16_t> more = flat_macroblock(11);
  in.insert(in.end(), more.begin(), more.end());
  send(0x30000000 | 12);
  send_halfwords(in);
  const std::vector<uint8_t> expected = read_output();
  ASSERT_EQ(expected.size(), 2u * 768);

  send(0x30000000 | 12);
  std::vector<uint8_t> snap(340 + 2 * 12);
  mdec_snapshot_write(snap.data());
  snap[24] = 1;   // the previous decode's stop reason
  snap[28] = 24;  // and read position
  snap[324] = 12;  // the first macroblock's halfwords held
  for (int i = 0; i < 12; ++i) {
    snap[340 + 2 * i] = static_cast<uint8_t>(in[i]);
    snap[341 + 2 * i] = static_cast<uint8_t>(in[i] >> 8);
  }
  mdec_init();
  ASSERT_EQ(mdec_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
  std::vector<uint8_t> got = read_output();
  EXPECT_EQ(got.size(), 768u);
  send_halfwords(more);
  const std::vector<uint8_t> rest = read_output();
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(state().decode_macroblocks, 2u);
  EXPECT_EQ(state().decode_blocks, 12u);
  EXPECT_EQ(state().decode_stop_reason, 1u);
}

// Random streams of blocks with filler, raw-mode blocks, runs past index
// 63 and a cut-off end, at every depth: decoded from one block transfer,
// word by word through the data register, and word by word with a snapshot
// and restore after every word, the output and the decode's counts agree.
TEST_F(MdecTest, StreamedDecodesEqualWholeOnes) {
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> val(-512, 511), run(0, 63), pick(0, 15);
  int16_t M[64];
  for (int k = 0; k < 64; ++k) M[k] = static_cast<int16_t>(((k * 37) % 61 - 30) * 700);
  upload_scale(M);
  for (int iter = 0; iter < 40; ++iter) {
    std::vector<uint16_t> h;
    const int blocks = 1 + pick(rng) * 3;
    for (int b = 0; b < blocks; ++b) {
      while (pick(rng) < 3) h.push_back(0xFE00);
      h.push_back(dc(pick(rng) < 2 ? 0 : 1 + pick(rng), val(rng)));
      int n = 0;
      while (n < 63 && pick(rng) < 12) {
        const int r = pick(rng) < 13 ? pick(rng) % 4 : run(rng);
        h.push_back(ac(r, val(rng)));
        n += r + 1;
      }
      if (n <= 63 && pick(rng) < 14) h.push_back(0xFE00);
    }
    if (h.size() % 2) h.push_back(0xFE00);
    const size_t cut = 2 * (1 + pick(rng) % 3);
    if (pick(rng) < 4 && h.size() > cut + 2) h.resize(h.size() - cut);
    std::vector<uint32_t> words;
    for (size_t i = 0; i < h.size(); i += 2) words.push_back(h[i] | static_cast<uint32_t>(h[i + 1]) << 16);
    const uint32_t depth = static_cast<uint32_t>(iter % 4);
    const uint32_t cmd = 0x20000000u | depth << 27 | (iter & 4 ? 1u << 26 : 0) | static_cast<uint32_t>(words.size());

    mdec_dma_write_word(cmd);
    ASSERT_EQ(mdec_dma_write_words(words.data(), static_cast<uint32_t>(words.size())), words.size());
    const MdecDebugState whole_state = state();
    const std::vector<uint8_t> whole = read_output();

    for (int restore = 0; restore < 2; ++restore) {
      send(cmd);
      std::vector<uint8_t> got;
      for (uint32_t w : words) {
        send(w);
        if (restore) {
          const std::vector<uint8_t> snap = snapshot();
          ASSERT_EQ(mdec_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
        }
        // Read what is out already, as a program streaming the frame does.
        const std::vector<uint8_t> part = read_output();
        got.insert(got.end(), part.begin(), part.end());
      }
      const MdecDebugState s = state();
      EXPECT_EQ(got, whole) << iter << " restore " << restore;
      EXPECT_EQ(s.decode_blocks, whole_state.decode_blocks) << iter;
      EXPECT_EQ(s.decode_macroblocks, whole_state.decode_macroblocks) << iter;
      EXPECT_EQ(s.decode_stop_reason, whole_state.decode_stop_reason) << iter;
      EXPECT_EQ(s.decode_input_pos, whole_state.decode_input_pos) << iter;
      EXPECT_EQ(s.busy, 0u);
    }
  }
}

TEST_F(MdecTest, BlockDmaStopsAtPendingOutput) {
  std::vector<uint32_t> words = {0x38000000 | 6};
  for (int i = 0; i < 6; ++i) words.push_back(dc(1, 1) | 0xFE00u << 16);
  words.push_back(0x38000000 | 1);
  EXPECT_EQ(mdec_dma_write_words(words.data(), 8), 7u);  // the decode ran; its output blocks the rest
  EXPECT_EQ(mdec_dma_read_ready(), 1);
  uint32_t buf[16];
  EXPECT_EQ(mdec_dma_read_words(buf, 0), 0u);
  EXPECT_EQ(mdec_dma_read_words(buf, 16), 16u);
  EXPECT_EQ(state().dma_out_words, 16u);
  mdec_debug_dma_in_end(0, 3);
  EXPECT_EQ(state().dma_in_words, 3u);
}

TEST_F(MdecTest, RecentColourDecodeMarksVideo) {
  psx_cycle_count = 1000000;
  EXPECT_EQ(mdec_recently_active(0), 0);
  EXPECT_EQ(mdec_color_age_cycles(), -1);
  send(0x28000000 | 1);  // monochrome never counts
  send_halfwords({dc(1, 3), 0xFE00});
  read_output();
  EXPECT_EQ(mdec_recently_active(100), 0);
  send(0x38000000 | 6);  // colour
  send_halfwords({dc(1, 1), 0xFE00, dc(1, 1), 0xFE00, dc(1, 1), 0xFE00, dc(1, 1), 0xFE00, dc(1, 1),
                  0xFE00, dc(1, 1), 0xFE00});
  psx_cycle_count += 169344;
  EXPECT_EQ(mdec_recently_active(0), 1);
  EXPECT_EQ(mdec_color_age_cycles(), 169344);
  psx_cycle_count += 1;
  EXPECT_EQ(mdec_recently_active(0), 0);
  EXPECT_EQ(mdec_recently_active(1), 1);
  EXPECT_EQ(mdec_get_decode_count(), 2u);
}

TEST_F(MdecTest, SnapshotMidCommandContinues) {
  std::vector<uint16_t> in = {dc(1, 7), ac(3, 9), 0xFE00, dc(1, -7), 0xFE00, dc(1, 70), 0xFE00,
                              dc(1, 1), 0xFE00, dc(1, 2),  0xFE00, dc(1, 3), 0xFE00, 0xFE00};
  int16_t M[64];
  for (int k = 0; k < 64; ++k) M[k] = static_cast<int16_t>((k % 9) * 700 - 2000);
  upload_scale(M);
  // Uninterrupted decode.
  send(0x38000000 | 7);
  send_halfwords(in);
  std::vector<uint8_t> whole = read_output();
  ASSERT_EQ(whole.size(), 512u);

  send(0x38000000 | 7);
  send_halfwords(std::vector<uint16_t>(in.begin(), in.begin() + 6));
  std::vector<uint8_t> snap = snapshot();
  EXPECT_EQ(snap.size(), 340u + 2 * 6);
  EXPECT_EQ(snap[0], 2);
  mdec_init();  // lose everything
  psx_cycle_count = 50;
  ASSERT_EQ(mdec_snapshot_validate(snap.data(), static_cast<uint32_t>(snap.size())), 1);
  ASSERT_EQ(mdec_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
  send_halfwords(std::vector<uint16_t>(in.begin() + 6, in.end()));
  EXPECT_EQ(read_output(), whole);
}

TEST_F(MdecTest, SnapshotVersionsAndRefusals) {
  send(0x30000000 | 6);
  send_halfwords({dc(1, 1), 0xFE00, dc(1, 1), 0xFE00, dc(1, 1), 0xFE00, dc(1, 1), 0xFE00, dc(1, 1),
                  0xFE00, dc(1, 1), 0xFE00});
  mdec_read(kData);
  std::vector<uint8_t> good = snapshot();
  ASSERT_EQ(good.size(), 340u + 768u);
  const uint32_t n = static_cast<uint32_t>(good.size());
  auto with32 = [&](size_t off, uint32_t v) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> buf;
    uint32_t len;
    int ok;
  } cases[] = {
      {"current", good, n, 1},
      {"version 1", with32(0, 1), n, 1},
      {"version 3", with32(0, 3), n, 0},
      {"short", good, n - 1, 0},
      {"header only", good, 339, 0},
      {"output_pos past size", with32(48, 769), n, 0},
      {"output too large", with32(328, 8388609), n, 0},
      {"input count too large", with32(324, 4194305), n, 0},
      {"input count past the buffer", with32(324, 10), n, 0},
      {"expected past any command", with32(8, 0x40000000), n, 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(mdec_snapshot_validate(c.buf.data(), c.len), c.ok) << c.what;
    EXPECT_EQ(mdec_snapshot_read(c.buf.data(), c.len), c.ok) << c.what;
  }
  EXPECT_EQ(mdec_snapshot_validate(nullptr, 400), 0);

  // Version 1 with the old "no decode" age of 1000.
  psx_cycle_count = 5000;
  std::vector<uint8_t> v1 = with32(0, 1);
  for (int i = 0; i < 8; ++i) v1[332 + i] = static_cast<uint8_t>(1000ull >> (8 * i));
  ASSERT_EQ(mdec_snapshot_read(v1.data(), n), 1);
  EXPECT_EQ(mdec_color_age_cycles(), -1);
  std::vector<uint8_t> v2 = good;
  for (int i = 0; i < 8; ++i) v2[332 + i] = static_cast<uint8_t>(1000ull >> (8 * i));
  ASSERT_EQ(mdec_snapshot_read(v2.data(), n), 1);
  EXPECT_EQ(mdec_color_age_cycles(), 1000);
  EXPECT_EQ(state().output_pos, 4u);
}

TEST_F(MdecTest, RestoredParameterCountIsHonouredWithoutOverrun) {
  // A section saved just after a decode command of 0xFFFF words (no
  // parameters held yet), restored into a decoder whose parameter buffer was
  // never grown: the guest then sends all the parameters.
  std::vector<uint8_t> snap = snapshot();
  ASSERT_EQ(snap.size(), 340u);
  const uint32_t cmd = 0x38000000 | 0xFFFF, expected = 2 * 0xFFFF;
  for (int i = 0; i < 4; ++i) {
    snap[4 + i] = static_cast<uint8_t>(cmd >> (8 * i));
    snap[8 + i] = static_cast<uint8_t>(expected >> (8 * i));
  }
  snap[64] = 1;  // busy
  ASSERT_EQ(mdec_snapshot_read(snap.data(), 340), 1);
  EXPECT_EQ(mdec_read(kCtrl) & 0xFFFF, 0xFFFEu);
  std::vector<uint32_t> words(0xFFFF, 0xFE00FE00u);
  EXPECT_EQ(mdec_dma_write_words(words.data(), 0xFFFF), 0xFFFFu);
  EXPECT_EQ(state().busy, 0u);
}

}  // namespace
