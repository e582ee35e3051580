// Guest calls (registers kept, charged and uncharged time), RAM writes and
// their ranges, sound RAM upload and the VRAM image upload, on the real
// interpreter, SPU and GPU.
#include <gtest/gtest.h>

#include <vector>

#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "mods/mod_guest_services.h"
#include "tests/interp/interp_fixture.h"

namespace {

// The test routines lie 0x1000 apart, so none overwrites another. kRet holds one nop and is the
// address the called routine returns to through jr ra.
constexpr uint32_t kFn = 0x80040000u;
constexpr uint32_t kLoop = 0x80041000u;
constexpr uint32_t kRet = 0x80042000u;

class GuestCall : public GuestFixture {
 protected:
  void SetUp() override {
    GuestFixture::SetUp();
    // Must follow the base SetUp. A failure is fatal, so no guest call is tried without a BIOS.
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
    // v0 = a0 + a1 + a2 + a3; s0 = 7; v1 = 9; mult (hi/lo change); jr ra
    code(kFn, {r_type(4, 5, 2, 0, 0x21), r_type(2, 6, 2, 0, 0x21), r_type(2, 7, 2, 0, 0x21),
               i_type(9, 0, 16, 7), i_type(9, 0, 3, 9), r_type(2, 2, 0, 0, 0x18), r_type(31, 0, 0, 0, 8), kNop});
    // t0 = 10000 (past the core's service horizon, where limits are checked); loop: t0 -= 1; bne t0, 0, loop; nop; v0 = 5; jr ra
    code(kLoop, {i_type(9, 0, 8, 10000), i_type(9, 8, 8, 0xFFFF), i_type(5, 8, 0, 0xFFFE), kNop, i_type(9, 0, 2, 5),
                 r_type(31, 0, 0, 0, 8), kNop});
    code(kRet, {kNop});
    // Gives the guest a stack 0x100 bytes below the end of the 2 MB RAM.
    ctx.gpr[29] = 0x801FFF00u;
  }
};

}  // namespace

// The routine returns 1 + 2 + 3 + 4 = 10 but also overwrites s0, v1, hi and lo, and the call
// itself needs a0 and ra. Each of these starts with a value of its own, so a register that is not
// put back shows up.
TEST_F(GuestCall, OnlyV0CarriesAResult) {
  ctx.gpr[16] = 0x1111;
  ctx.gpr[3] = 0x3333;
  ctx.gpr[4] = 0x4444;
  ctx.gpr[31] = 0x80012340u;
  ctx.hi = 1;
  ctx.lo = 2;
  ctx.pc = 0x80012000u;
  EXPECT_EQ(psx_mod_call_guest(&ctx, kFn, kRet, 1, 2, 3, 4), 10u);
  EXPECT_EQ(ctx.gpr[16], 0x1111u);
  EXPECT_EQ(ctx.gpr[3], 0x3333u);
  EXPECT_EQ(ctx.gpr[4], 0x4444u);
  EXPECT_EQ(ctx.gpr[31], 0x80012340u);
  EXPECT_EQ(ctx.pc, 0x80012000u);
  EXPECT_EQ(ctx.hi, 1u);
  EXPECT_EQ(ctx.lo, 2u);
  EXPECT_EQ(psx_mod_call_guest(nullptr, kFn, kRet, 1, 2, 3, 4), 0u);
}

TEST_F(GuestCall, UnchargedWindows) {
  const uint64_t before = psx_get_cycle_count();
  // Neither 0 nor 1, so the check below also proves that the call writes the flag.
  int charged = -1;
  uint64_t cycles = 0;
  // The limit is 0 here, which means no limit. The loop runs 10000 rounds of three instructions,
  // about 30000 in all, so 20000 cycles is a loose lower bound.
  EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&ctx, kLoop, kRet, 0, 0, 0, 0, 0, &charged, &cycles), 5u);
  EXPECT_EQ(charged, 0);
  EXPECT_GT(cycles, 20000u);
  EXPECT_EQ(psx_get_cycle_count(), before) << "a call that stayed frozen cost no guest time";

  // The same loop with a limit of 100 still finishes and returns 5; passing the limit changes how
  // time is counted, not the result.
  EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&ctx, kLoop, kRet, 0, 0, 0, 0, 100, &charged, &cycles), 5u);
  EXPECT_EQ(charged, 1);
  EXPECT_GT(cycles, 100u);
  EXPECT_GT(psx_get_cycle_count(), before) << "past its limit the call runs on guest time";

  const uint64_t charged_start = psx_get_cycle_count();
  EXPECT_EQ(psx_mod_call_guest(&ctx, kLoop, kRet, 0, 0, 0, 0), 5u);
  EXPECT_GT(psx_get_cycle_count(), charged_start + 20000u);
}

TEST_F(GuestCall, HostAndDmaRamWrites) {
  const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
  // Starts off a word boundary and has an odd length, so the write must handle partial words at
  // its edges.
  EXPECT_EQ(psx_mod_host_write_ram(0x80030002u, seven, 7), 1);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(psx_read_byte(0x80030002u + i), i + 1);
  EXPECT_EQ(psx_mod_host_write_ram(0x80030000u, nullptr, 0), 1);
  // Null is accepted only with a length of zero, as in the call before.
  EXPECT_EQ(psx_mod_host_write_ram(0x80030000u, nullptr, 4), 0);
  // Only four bytes remain from 0x801FFFFC to the end at 0x80200000, so a write of seven is
  // refused whole.
  EXPECT_EQ(psx_mod_host_write_ram(0x801FFFFCu, seven, 7), 0) << "past the end of RAM";
  EXPECT_EQ(psx_mod_host_write_ram(0xC0000000u, seven, 1), 0);
  EXPECT_EQ(psx_mod_host_write_ram(0x80200000u, seven, 1), 0);
  const uint32_t words[2] = {0xAABBCCDDu, 0x11223344u};
  EXPECT_EQ(psx_mod_dma_write_ram(0x80031000u, words, 8, -1), 1);
  EXPECT_EQ(psx_read_word(0x80031004u), 0x11223344u);
  // Unlike the host write, which took an address ending in 2, the DMA write needs a word-aligned
  // one.
  EXPECT_EQ(psx_mod_dma_write_ram(0x80031002u, words, 8, -1), 0);
}

TEST_F(GuestCall, SoundRamUpload) {
  spu_init();
  // Stored low byte first, so byte i of the block has the value i, and a swapped or shifted upload
  // fails the loop below.
  const uint32_t words[4] = {0x03020100u, 0x07060504u, 0x0B0A0908u, 0x0F0E0D0Cu};
  place_words(0x80050000u, words);
  EXPECT_EQ(psx_mod_spu_upload(0x1000, 0x80050000u, 16, 1), 1);
  const uint8_t* ram = spu_get_ram_ptr();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ram[0x1000 + i], i);
  EXPECT_EQ(spu_read(0x1F801DAAu) & 0x30u, 0u) << "stopped after";
  // An upload of zero bytes still sets the transfer address, which the SPU register holds in units
  // of 8: 0x2000 / 8 = 0x400. The last argument, 0 here and 1 above, decides whether the transfer
  // mode is cleared afterwards.
  EXPECT_EQ(psx_mod_spu_upload(0x2000, 0x80050000u, 0, 0), 1);
  EXPECT_EQ(spu_read(0x1F801DA6u), 0x2000u / 8);
  EXPECT_EQ(spu_read(0x1F801DAAu) & 0x30u, 0x20u) << "left in manual write";
  // In order: a destination off the 8-byte grid, one at the end of the 512 KB sound RAM, a
  // misaligned source, a length that is not whole words, one larger than sound RAM, and a source
  // running 8 bytes past main RAM.
  const struct {
    uint32_t spu, guest, bytes;
  } refused[] = {{0x1004, 0x80050000u, 16}, {0x80000, 0x80050000u, 16}, {0x1000, 0x80050002u, 16},
                 {0x1000, 0x80050000u, 6},  {0x1000, 0x80050000u, 0x80004}, {0x1000, 0x801FFFF8u, 16}};
  for (const auto& r : refused) EXPECT_EQ(psx_mod_spu_upload(r.spu, r.guest, r.bytes, 1), 0) << r.spu;
}

TEST_F(GuestCall, VramImageUpload) {
  gpu_init();
  // Three pixels (two words) at (10, 20).
  const uint32_t words[2] = {0x22221111u, 0x44443333u};
  place_words(0x80060000u, words);
  EXPECT_EQ(psx_mod_psyq_load_image(10, 20, 3, 1, 0x80060000u), 1);
  EXPECT_EQ(gpu_vram_peek(10, 20), 0x1111u);
  EXPECT_EQ(gpu_vram_peek(11, 20), 0x2222u);
  EXPECT_EQ(gpu_vram_peek(12, 20), 0x3333u);
  EXPECT_EQ(gpu_vram_peek(13, 20), 0u) << "the fourth half-word is not drawn";
  // VRAM is 1024 by 512, so x = 1024, y = 512 and h = 513 are each one too far. The full-screen
  // case needs 1 MB but starts 0x100 bytes before the end of RAM. The others have a zero width, a
  // misaligned source, or a source outside main RAM.
  const struct {
    uint32_t x, y, w, h, a;
  } refused[] = {{1024, 0, 1, 1, 0x80060000u}, {0, 0, 0, 1, 0x80060000u},  {0, 512, 1, 1, 0x80060000u},
                 {0, 0, 1, 513, 0x80060000u},  {0, 0, 1, 1, 0x80060002u},  {0, 0, 1, 1, 0xC0060000u},
                 {0, 0, 1024, 512, 0x801FFF00u}, {0, 0, 1, 1, 0x1F800000u}};
  for (const auto& r : refused) EXPECT_EQ(psx_mod_psyq_load_image(r.x, r.y, r.w, r.h, r.a), 0) << r.x << "," << r.w;
}

// Most refused values sit just past a limit: bank 0 and 32, voice 24 and -1, and 15 bytes where a
// sample block has 16. The one accepted sample bank shows that the block and the bank call are
// otherwise valid.
TEST(SpuPrivateVoices, ArgumentRangesAreRefusedBeforeTheSpu) {
  spu_init();
  const uint8_t block[16] = {};
  const uint16_t regs[8] = {};
  EXPECT_EQ(psx_mod_spu_sample_bank(0, block, 16), 0);
  EXPECT_EQ(psx_mod_spu_sample_bank(32, block, 16), 0);
  EXPECT_EQ(psx_mod_spu_sample_bank(1, block, 15), 0);
  EXPECT_EQ(psx_mod_spu_sample_bank(1, nullptr, 16), 0);
  EXPECT_EQ(psx_mod_spu_sample_bank(1, block, 16), 1);
  EXPECT_EQ(psx_mod_spu_bind_voice_bank(24, 1), 0);
  EXPECT_EQ(psx_mod_spu_bind_voice_bank(0, 32), 0);
  EXPECT_EQ(psx_mod_spu_private_voice_play(24, 1, regs, 0), 0);
  EXPECT_EQ(psx_mod_spu_private_voice_play(0, 1, regs, 4), 0);
  EXPECT_EQ(psx_mod_spu_private_voice_play(0, 1, nullptr, 0), 0);
  EXPECT_EQ(psx_mod_spu_private_voice_volume(-1, 0, 0), 0);
}
