// State digests: each part over the right bytes (checked against zlib's
// CRC-32), the parts a change reaches and the ones it must not.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

#include "state/netplay_state_digest.h"
#include "tests/state/machine_fixture.h"

using namespace state_test;

namespace {

uint32_t zcrc(const void* p, size_t n) { return uint32_t(crc32(0, static_cast<const Bytef*>(p), uInt(n))); }

// Builds the byte string that a digest of digests is taken over. Each word goes in low byte first
// on any host, so 0x11223344 becomes 44 33 22 11, and the order of the list changes the result.
uint32_t zcrc_words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
  return zcrc(b.data(), b.size());
}

std::vector<uint8_t> sio_bytes() {
  std::vector<uint8_t> b(sio_snapshot_bytes());
  sio_snapshot_write(b.data());
  return b;
}

}  // namespace

// The combined digests are checked against the part digests the module itself returned, so those
// lines test how parts are joined and in what order. The lines that take a snapshot or a memory
// pointer test the parts against real bytes.
TEST_F(MachineTest, DigestPartsCoverTheirBytes) {
  fill_machine(&ctx, 5);
  NetplayCoreDigestParts p;
  netplay_core_digest_parts(&ctx, &p);
  EXPECT_EQ(p.ram, zcrc(memory_get_ram_ptr(), memory_get_ram_bytes()));
  EXPECT_EQ(p.mod, 0u);
  // The core digest is a CRC over 20 bytes, the five part digests in this order. The mod part is
  // left out of it.
  EXPECT_EQ(p.core, zcrc_words({p.cpu, p.clk, p.tim, p.ram, p.dirty}));
  EXPECT_EQ(netplay_core_digest(&ctx), p.core);
  EXPECT_EQ(netplay_spad_digest(), zcrc(memory_get_scratchpad_ptr(), 1024));
  std::vector<uint8_t> dma(dma_snapshot_bytes());
  dma_snapshot_write(dma.data());
  EXPECT_EQ(netplay_dma_digest(), zcrc(dma.data(), dma.size()));
  std::vector<uint8_t> cd(cdrom_snapshot_bytes());
  cdrom_snapshot_write(cd.data());
  EXPECT_EQ(netplay_cdrom_digest(), zcrc(cd.data(), cd.size()));
  EXPECT_EQ(netplay_master_digest(&ctx), zcrc_words({p.core, netplay_cdrom_digest()}));
  std::vector<uint8_t> spu(spu_snapshot_bytes());
  spu_snapshot_write(spu.data());
  const uint32_t regs = zcrc(spu.data(), spu.size());
  EXPECT_EQ(netplay_spu_regs_digest(), regs);
  // The SPU digest is chained: the register digest goes in first as four bytes, low byte first,
  // and the SPU RAM follows in the same CRC run.
  std::vector<uint8_t> chain = {uint8_t(regs), uint8_t(regs >> 8), uint8_t(regs >> 16), uint8_t(regs >> 24)};
  chain.insert(chain.end(), spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
  EXPECT_EQ(netplay_spu_digest(), zcrc(chain.data(), chain.size()));
  EXPECT_EQ(netplay_aux_digest(), zcrc_words({netplay_spu_digest(), netplay_mdec_digest()}));
  EXPECT_EQ(netplay_baseline_ext_digest(),
            zcrc_words({netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                        netplay_sio_digest()}));
  // The cpu part: registers, pc, hi, lo, SR, Cause, EPC, GTE data and control.
  std::vector<uint8_t> cpu(reinterpret_cast<uint8_t*>(ctx.gpr), reinterpret_cast<uint8_t*>(ctx.gpr) + 140);
  // The 140 bytes taken above are 35 words, the 32 registers and then pc, hi and lo, so those
  // three must lie directly behind gpr in CPUState.
  for (int r : {12, 13, 14})
    for (int i = 0; i < 4; ++i) cpu.push_back(uint8_t(ctx.cop0[r] >> (8 * i)));
  // 256 bytes are 32 data and 32 control words, which holds as long as the control registers
  // directly follow cop2_data.
  const uint8_t* gte = reinterpret_cast<const uint8_t*>(ctx.cop2_data);
  cpu.insert(cpu.end(), gte, gte + 256);
  EXPECT_EQ(p.cpu, zcrc(cpu.data(), cpu.size()));
  // A null context leaves every part zero.
  netplay_core_digest_parts(nullptr, &p);
  // p still holds the values of the filled machine, so this passes if the call clears each part
  // and fails if it merely returns early.
  EXPECT_EQ(p.cpu | p.clk | p.tim | p.ram | p.dirty | p.mod | p.core, 0u);
  EXPECT_EQ(netplay_master_digest(nullptr), 0u);
}

TEST_F(MachineTest, VblankDistanceChangesClockAndCoreOnly) {
  fill_machine(&ctx, 6);
  NetplayCoreDigestParts a, b;
  netplay_core_digest_parts(&ctx, &a);
  interrupts_set_cycles_since_vblank(interrupts_get_cycles_since_vblank() + 1);
  netplay_core_digest_parts(&ctx, &b);
  EXPECT_EQ(a.cpu, b.cpu);
  EXPECT_EQ(a.tim, b.tim);
  EXPECT_EQ(a.ram, b.ram);
  EXPECT_NE(a.clk, b.clk);
  EXPECT_NE(a.core, b.core);
  // A RAM byte reaches ram and core, not cpu or clk.
  memory_get_ram_ptr()[12345] ^= 1;
  // a is taken again here while b stays as the state before the flip, so the two now differ by the
  // RAM byte alone.
  netplay_core_digest_parts(&ctx, &a);
  EXPECT_NE(a.ram, b.ram);
  EXPECT_EQ(a.clk, b.clk);
  EXPECT_NE(a.core, b.core);
}

TEST_F(MachineTest, AvDigestIgnoresTheGpuRecordTail) {
  fill_machine(&ctx, 7);
  const uint32_t before = netplay_av_digest();
  std::vector<uint8_t> rec(gpu_snapshot_bytes());
  gpu_snapshot_write(rec.data());
  // XOR with a non-zero value changes each of the last 12 bytes for certain, whatever they held.
  for (size_t i = rec.size() - 12; i < rec.size(); ++i) rec[i] ^= 0x5A;
  ASSERT_EQ(gpu_snapshot_read(rec.data(), unsigned(rec.size())), 1);
  EXPECT_EQ(netplay_av_digest(), before);
  uint16_t px = 0x1234;
  // fill_machine left (3 * 1024 + 3) * 31 + 7, cut to 16 bits 0x7464, in this pixel, so writing
  // 0x1234 is a real change.
  gr_vram_transfer_in(3, 3, 1, 1, &px);
  EXPECT_NE(netplay_av_digest(), before);
}

TEST_F(MachineTest, SioTailReachesOnlyTheFifthPart) {
  fill_machine(&ctx, 8);
  // The ends are running offsets: part i covers ends[i - 1] up to ends[i], and part 0 starts at 0.
  // The whole digest stops at ends[3].
  uint32_t ends[5];
  sio_snapshot_section_ends(ends);
  ASSERT_EQ(ends[4], sio_snapshot_bytes());
  uint32_t a[5], b[5];
  netplay_sio_digest_parts(a);
  const uint32_t whole = netplay_sio_digest();
  std::vector<uint8_t> s = sio_bytes();
  EXPECT_EQ(whole, zcrc(s.data(), ends[3]));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], zcrc(s.data() + (i ? ends[i - 1] : 0), ends[i] - (i ? ends[i - 1] : 0)));
  // Change one byte of the tail and find where it lands.
  bool changed = false;
  for (uint32_t off = ends[3]; off < ends[4] && !changed; ++off) {
    std::vector<uint8_t> t = s;
    t[off] ^= 1;
    // Not every tail byte can be flipped freely. A record the reader refuses, or one that does not
    // come back byte for byte, proves nothing, so the search goes on from a fresh copy of s.
    if (sio_snapshot_read(t.data(), uint32_t(t.size())) != 1) continue;
    if (sio_bytes() != t) continue;
    changed = true;
    netplay_sio_digest_parts(b);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], b[i]);
    EXPECT_NE(a[4], b[4]);
    EXPECT_EQ(netplay_sio_digest(), whole);
  }
  // Without this the test would also pass when no tail byte could be changed and nothing had been
  // compared.
  EXPECT_TRUE(changed);
}

struct SpuEnvCase {
  const char* value;
  bool regs_only;
};
class SpuDigestEnv : public MachineTest, public ::testing::WithParamInterface<SpuEnvCase> {};

TEST_P(SpuDigestEnv, SpuRamInOrOut) {
  setenv("PSX_RB_SPU_DIG_REGS_ONLY", GetParam().value, 1);
  fill_machine(&ctx, 9);
  const uint32_t spu = netplay_spu_digest(), aux = netplay_aux_digest(), base = netplay_baseline_ext_digest();
  spu_get_ram_ptr()[777] ^= 0x80;
  // Comparing the equality itself with regs_only lets one body check both directions. The "10" row
  // shows that the value has to be exactly "1", not just begin with it.
  EXPECT_EQ(netplay_spu_digest() == spu, GetParam().regs_only);
  EXPECT_EQ(netplay_aux_digest() == aux, GetParam().regs_only);
  EXPECT_EQ(netplay_baseline_ext_digest() == base, GetParam().regs_only);
  // The environment belongs to the whole process, so the variable is removed before other tests
  // take digests.
  unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
}
INSTANTIATE_TEST_SUITE_P(Values, SpuDigestEnv,
                         ::testing::Values(SpuEnvCase{"1", true}, SpuEnvCase{"10", false}, SpuEnvCase{"0", false}));
