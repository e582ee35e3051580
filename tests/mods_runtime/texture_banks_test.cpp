// Texture banks and texture packets: definition rules and the byte limit,
// the first-use resolver, batching, packet arenas, bank ids and the "1PTH"
// precision extension read from guest memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "mods/mod_runtime.h"
#include "mods/mod_texture_banks.h"

namespace {

// Defines texture banks, allocates packet memory and checks what the lookups return for good and
// bad input. A bank keeps its first pixels, and a lookup of an undefined bank may call a resolver
// that defines it on the spot. A packet yields a bank id or precision data only if it lies fully
// inside an allocated arena. Bank bytes and arenas have fixed limits that the tests use up, so
// each test relies on starting with none in use. This counter is global so that the resolver, a
// lambda without captures, can reach it.
int s_resolver_calls = 0;

void put_float(uint32_t address, float f) {
  uint32_t w;
  // Copies the bits unchanged, since guest memory is written here as words; a cast would convert
  // the value.
  std::memcpy(&w, &f, 4);
  psx_host_write_word(address, w);
}

// The nine words of a shaded textured triangle carrying bank id.
std::vector<uint32_t> packet(uint32_t bank) {
  std::vector<uint32_t> w(9, 0);
  w[0] = 0x34000000u;
  // The id is split over two words: 0x1234 puts 0x34 in the top byte of word 3 and 0x12 in the top
  // byte of word 6.
  w[3] = (bank & 0xFFu) << 24;
  w[6] = ((bank >> 8) & 0xFFu) << 24;
  return w;
}

}  // namespace

TEST(TextureBanks, DefinedOnceAndSelectedByTheLow16Bits) {
  std::vector<uint16_t> px(64, 0x1234);
  EXPECT_EQ(psx_mod_define_texture_bank(7, 8, 8, px.data()), 1);
  EXPECT_EQ(psx_mod_define_texture_bank(7 + 65536, 8, 8, px.data()), 1) << "the same bank, the same pixels";
  std::vector<uint16_t> other = px;
  other[63] = 0;
  EXPECT_EQ(psx_mod_define_texture_bank(7, 8, 8, other.data()), 0);
  // 4 by 16 is also 64 pixels with the same contents, so only the changed shape can cause the
  // refusal.
  EXPECT_EQ(psx_mod_define_texture_bank(7, 4, 16, px.data()), 0);
  int w = 0, h = 0;
  const uint16_t* p = mod_texture_bank_pixels(7 + 65536, &w, &h);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  EXPECT_EQ(p[63], 0x1234) << "the first pixels stay";
  const struct {
    uint32_t bank, w, h;
    bool pixels;
  } refused[] = {{65536, 8, 8, true}, {8, 0, 8, true}, {8, 1025, 8, true}, {8, 8, 0, true}, {8, 8, 513, true},
                 {8, 8, 8, false}};
  for (const auto& r : refused) {
    // px holds just 64 pixels while a row such as 1025 by 8 claims 8200, so the size must be
    // refused before any pixel is read. Bank 65536 fails because its low 16 bits are 0.
    EXPECT_EQ(psx_mod_define_texture_bank(r.bank, r.w, r.h, r.pixels ? px.data() : nullptr), 0) << r.bank;
  }
  EXPECT_EQ(mod_texture_bank_pixels(0, &w, &h), nullptr);
  EXPECT_EQ(mod_texture_bank_pixels(9, &w, &h), nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(mod_texture_bank_pixels(7, nullptr, &h), nullptr);
}

TEST(TextureBanks, The257thWholeVramBankIsRefused) {
  // 1024 by 512 pixels of two bytes make 1 MiB, so 256 such banks reach the limit of 256 MiB.
  std::vector<uint16_t> px(1024 * 512, 1);
  for (uint32_t id = 1; id <= 256; ++id) ASSERT_EQ(psx_mod_define_texture_bank(id, 1024, 512, px.data()), 1) << id;
  EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, px.data()), 0);
  EXPECT_EQ(psx_mod_define_texture_bank(258, 1, 1, px.data()), 0) << "no byte left";
  // Redefining an existing bank with equal pixels takes no new bytes, so it works even when the
  // limit is reached.
  EXPECT_EQ(psx_mod_define_texture_bank(1, 1024, 512, px.data()), 1) << "an equal redefinition still passes";
}

TEST(TextureBanks, ResolverDefinesOnFirstUseWithoutReentering) {
  psx_mod_set_texture_bank_resolver([](uint32_t bank, int* w, int* h) {
    ++s_resolver_calls;
    int iw = 0, ih = 0;
    // The lookup inside the resolver must fail at once; calling the resolver again would recurse
    // without end.
    EXPECT_EQ(mod_texture_bank_pixels(bank, &iw, &ih), nullptr) << "nested lookup while resolving";
    // A local array that is gone once the resolver returns, so the bank must hold its own copy for
    // the check of p[3] below.
    const uint16_t px[4] = {1, 2, 3, 4};
    if (bank == 5) psx_mod_define_texture_bank(bank, 2, 2, px);
    (void)w;
    (void)h;
  });
  int w = 0, h = 0;
  const uint16_t* p = mod_texture_bank_pixels(5, &w, &h);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[3], 4);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(s_resolver_calls, 1);
  mod_texture_bank_pixels(5, &w, &h);
  EXPECT_EQ(s_resolver_calls, 1) << "defined: no second call";
  // The resolver runs for bank 6 but defines nothing, so the lookup still fails.
  EXPECT_EQ(mod_texture_bank_pixels(6, &w, &h), nullptr);
  EXPECT_EQ(s_resolver_calls, 2);
}

TEST(TextureBanks, Batching) {
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0) << "batching off";
  psx_mod_set_texture_bank_batching(5);
  for (uint32_t mode : {0u, 1u, 3u}) EXPECT_EQ(mod_texture_bank_batchable(1, 0, mode), 1) << mode;
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 2), 0);
  EXPECT_EQ(mod_texture_bank_batchable(0, 0, 0), 0);
  EXPECT_EQ(mod_texture_bank_batchable(1, 1, 0), 0);
}

TEST(TexturePackets, ArenasAndBankIds) {
  // 40 bytes is the smallest arena, as the loop below shows: one leading word and the nine words
  // of a packet.
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
  const uint32_t a = psx_mod_alloc_texture_packet_memory(256, 16);
  ASSERT_NE(a, 0u);
  const auto w = packet(0x1234);
  EXPECT_EQ(mod_texture_packet_bank(a + 4, w.data(), 9), 0x1234);
  // 220 + 36 = 256, exactly the end of the arena.
  EXPECT_EQ(mod_texture_packet_bank(a + 220, w.data(), 9), 0x1234) << "the nine words just fit";
  EXPECT_EQ(mod_texture_packet_bank(a + 248, w.data(), 9), 0) << "8 bytes before the end";
  EXPECT_EQ(mod_texture_packet_bank(0x80010000u, w.data(), 9), 0) << "outside every arena";
  EXPECT_EQ(mod_texture_packet_bank(a + 4, w.data(), 8), 0);
  EXPECT_EQ(mod_texture_packet_bank(a + 4, nullptr, 9), 0);
  auto flat = w;
  flat[0] = 0x30000000u;
  EXPECT_EQ(mod_texture_packet_bank(a + 4, flat.data(), 9), 0) << "not a shaded textured triangle";
  // Starts at 1 because the arena allocated above is the first of the 16; the refused request for
  // 39 bytes took no place.
  for (int i = 1; i < 16; ++i) ASSERT_NE(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << i;
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << "the 17th arena";
}

TEST(TexturePackets, PrecisionExtension) {
  const uint32_t a = psx_mod_alloc_texture_packet_memory(128, 16);
  ASSERT_NE(a, 0u);
  const uint32_t cmd = a + 4;
  auto fill = [&](float weight0, float x0) {
    // The extension follows the nine command words: one marker word at 36, three weights from 40
    // and six coordinates from 52, ending at 76.
    psx_host_write_word(cmd + 36, 0x48545031u);
    const float weights[3] = {weight0, 0.5f, 1.0f};
    const float xy[6] = {x0, -2048.0f, 10.25f, 20.5f, 30.0f, 40.0f};
    for (int k = 0; k < 3; ++k) put_float(cmd + 40 + 4 * k, weights[k]);
    for (int k = 0; k < 6; ++k) put_float(cmd + 52 + 4 * k, xy[k]);
  };
  float xy[6] = {}, w[3] = {};
  // 2048 and -2048 are the outermost coordinates and must still be accepted.
  fill(0.25f, 2048.0f);
  ASSERT_EQ(mod_texture_packet_precision(cmd, xy, w), 1);
  EXPECT_FLOAT_EQ(w[0], 0.25f);
  EXPECT_FLOAT_EQ(w[2], 1.0f);
  EXPECT_FLOAT_EQ(xy[0], 2048.0f);
  EXPECT_FLOAT_EQ(xy[3], 20.5f);
  // Weights must be above 0 and at most 1, and coordinates finite and in range. NaN makes every
  // ordered comparison false, so a test for "too small or too large" alone would let it pass.
  const struct {
    float weight, x;
  } refused[] = {{0.0f, 1.0f}, {1.5f, 1.0f}, {0.5f, 3000.0f}, {NAN, 1.0f}, {0.5f, INFINITY}};
  for (const auto& r : refused) {
    fill(r.weight, r.x);
    EXPECT_EQ(mod_texture_packet_precision(cmd, xy, w), 0) << r.weight << " " << r.x;
  }
  // Restores valid values first, so the wrong marker word is the only reason left to refuse.
  fill(0.5f, 1.0f);
  psx_host_write_word(cmd + 36, 0x48545032u);
  EXPECT_EQ(mod_texture_packet_precision(cmd, xy, w), 0) << "no magic";
  // 56 + 76 = 132, past the 128 bytes of the arena.
  EXPECT_EQ(mod_texture_packet_precision(a + 56, xy, w), 0) << "the extension does not fit";
}
