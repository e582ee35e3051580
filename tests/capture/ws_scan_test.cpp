// Draw-distance clamp sites and the interpreter's backdrop scanner: site
// installation and lookup, the parallax pattern, the two backward searches,
// the per-address cache and the rewrite.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "interp/draw_distance.h"
#include "interp/ws_backdrop_scan.h"
#include "interp/ws_interp.h"

// Declared by hand with C linkage, so the linker won't notice if these parameter types stop
// matching the definition.
extern "C" int ws_backdrop_verdict(uint32_t pc, int* kind, int* magnitude);

namespace {

// Packs a MIPS I-type word: opcode from bit 26, rs from 21, rt from 16, immediate in the low half.
// The mask stops a negative immediate from overwriting the upper fields: -1 becomes 0xFFFF.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFF);
}
// R-type words have opcode 0, so the function code in the low six bits selects the operation.
uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
uint32_t lui(uint32_t rt, int imm) { return i_type(0x0F, 0, rt, imm); }
// These helpers take the destination first, as assembly does, while i_type() takes rs before rt.
// Hence the swapped arguments.
uint32_t ori(uint32_t rt, uint32_t rs, int imm) { return i_type(0x0D, rs, rt, imm); }
uint32_t addiu(uint32_t rt, uint32_t rs, int imm) { return i_type(0x09, rs, rt, imm); }
uint32_t lh(uint32_t rt, uint32_t base, int off) { return i_type(0x21, base, rt, off); }
uint32_t mult(uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, 0x18); }
uint32_t mfhi(uint32_t rd) { return r_type(0, 0, rd, 0, 0x10); }
uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x03); }
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x21); }
// The word holds bits 2 to 27 of the target; the top four come from the program counter at run
// time. For 0x80001000 the field is 0x400 and the word 0x0C000400.
uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x03FFFFFFu); }
constexpr uint32_t kNop = 0;

// The game's parallax computation: x = (camera * 0x66666667) >> 32 >> 5,
// then two uses of x with immediates a1 and a2.
std::vector<uint32_t> parallax(int a1, int a2) {
  // Words 0 and 1 build the constant, 2 and 3 load the halfword at 0x1F800176, 4 multiplies, 6 and
  // 7 take the high half and shift it, and 8 and 9 are the two uses. Tests patch words by these
  // indices. The arithmetic divides by 80: a camera value of 800 gives 320 in HI and 10 after the
  // shift.
  return {lui(8, 0x6666), ori(8, 8, 0x6667), lui(9, 0x1F80), lh(10, 9, 0x0176), mult(8, 10), kNop, mfhi(11),
          sra(12, 11, 5), addiu(13, 12, a1), addiu(14, 12, a2), kNop};
}

}  // namespace

TEST(DrawDistanceClamp, InstallsAtMost256SitesWithOneMessage) {
  std::vector<PsxDrawDistanceClamp> sites;
  // Addresses run downwards, from 0x800204AC to 0x80020000, so the list arrives in reverse order.
  for (uint32_t i = 0; i < 300; ++i) sites.push_back({0x80020000u + 4 * (299 - i), 0x24420001u, 2, 100});
  testing::internal::CaptureStderr();
  psx_draw_distance_set_clamp_sites(sites.data(), static_cast<int>(sites.size()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velkarion: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
  EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0) << "the switch is off";
  // The live flag needs both the switch and installed sites. It goes to 1 here because 256 sites
  // are present, and a null list clears it again below although the switch stays on.
  psx_mod_set_draw_distance_clamp(1);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
  psx_draw_distance_set_clamp_sites(nullptr, 5);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
}

TEST(DrawDistanceClamp, SitesInAnyOrderAreFoundByPhysicalAddressAndWord) {
  // The sites use three address forms, 0x80, 0xA0 and plain physical, and are not sorted. Lookups
  // use a different form from the one installed: 0x00030010 has to find 0x80030010, as both name
  // physical 0x30010.
  const PsxDrawDistanceClamp sites[] = {{0x80030010u, 0x11111111u, 2, 5},
                                        {0xA0010000u, 0x22222222u, 3, 6},
                                        {0x00020000u, 0x33333333u, 4, 7}};
  psx_draw_distance_set_clamp_sites(sites, 3);
  const PsxDrawDistanceClamp* a = psx_draw_distance_clamp_find(0x00030010u, 0x11111111u);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->max, 5);
  ASSERT_NE(psx_draw_distance_clamp_find(0x80010000u, 0x22222222u), nullptr);
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80010000u, 0x22222223u), nullptr) << "a different word: no clamp";
  ASSERT_NE(psx_draw_distance_clamp_find(0x80020000u, 0x33333333u), nullptr);
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80020004u, 0x33333333u), nullptr);
}

TEST(BackdropScan, ParallaxPatternGivesKindsAndMagnitude) {
  const auto words = parallax(100, 160);
  BackdropSite sites[kBackdropMaxSites];
  // Addresses are the base plus four bytes per word, so word 8 lies at 0x1020. Both sites get the
  // same magnitude, the difference of the immediates: 160 - 100 = 60.
  ASSERT_EQ(ws_backdrop_scan(words.data(), static_cast<int>(words.size()), 0x1000, sites), 2);
  EXPECT_EQ(sites[0].address, 0x1000u + 8 * 4);
  EXPECT_EQ(sites[0].kind, 1);
  EXPECT_EQ(sites[1].address, 0x1000u + 9 * 4);
  EXPECT_EQ(sites[1].kind, 2);
  EXPECT_EQ(sites[0].magnitude, 60);
  EXPECT_EQ(sites[1].magnitude, 60);

  const auto swapped = parallax(160, 100);
  ASSERT_EQ(ws_backdrop_scan(swapped.data(), static_cast<int>(swapped.size()), 0, sites), 2);
  EXPECT_EQ(sites[0].kind, 2) << "the larger immediate gets kind 2";
  EXPECT_EQ(sites[1].kind, 1);
}

TEST(BackdropScan, NearMissesAreNotRecognised) {
  BackdropSite sites[kBackdropMaxSites];
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
  };
  std::vector<Case> cases;
  cases.push_back({"equal immediates", parallax(100, 100)});
  auto c = parallax(100, 160);
  c[1] = ori(8, 8, 0x6668);
  cases.push_back({"another constant", c});
  c = parallax(100, 160);
  c[3] = lh(10, 9, 0x0178);
  cases.push_back({"not the camera halfword", c});
  c = parallax(100, 160);
  c[7] = sra(12, 11, 4);
  cases.push_back({"shift by 4", c});
  c = parallax(100, 160);
  // This BEQ always branches. From word 5 it lands on 5 + 1 + 2 = 8, past the SRA in word 7.
  c[5] = i_type(4, 0, 0, 2);
  cases.push_back({"a branch before the SRA", c});
  c = parallax(100, 160);
  // The call goes between loading r8 and the multiply. By the MIPS calling convention a callee may
  // overwrite r8, so its constant is no longer known there.
  c.insert(c.begin() + 2, jal(0x80001000u));
  cases.push_back({"a call clobbers the constant register", c});
  for (const auto& k : cases) {
    EXPECT_EQ(ws_backdrop_scan(k.words.data(), static_cast<int>(k.words.size()), 0, sites), 0) << k.what;
  }
  // A call does not clobber a preserved register.
  c = parallax(100, 160);
  // r16 is a register that a callee has to preserve, so the constant survives the call. The words
  // are patched before the insert, which moves everything from index 2 up by one.
  c[0] = lui(16, 0x6666);
  c[1] = ori(16, 16, 0x6667);
  c[4] = mult(16, 10);
  c.insert(c.begin() + 2, jal(0x80001000u));
  EXPECT_EQ(ws_backdrop_scan(c.data(), static_cast<int>(c.size()), 0, sites), 2);
}

TEST(BackdropScan, BackwardSearches) {
  // r8 is 0x12340000, r9 is one less, 0x1233FFFF, and r10 copies it. The ORI into r11 changes
  // nothing, since those bits are set already. r13 to r15 form a separate chain that starts at the
  // camera halfword.
  const std::vector<uint32_t> w = {lui(8, 0x1234), addiu(9, 8, -1), addu(10, 0, 9), ori(11, 10, 0x00F0),
                                   lui(12, 0x1F80), lh(13, 12, 0x0176), addiu(14, 13, 4), addu(15, 14, 3), kNop};
  ws_backdrop_set_window(w.data(), static_cast<int>(w.size()));
  int v = 0;
  ASSERT_EQ(psx_ws_bd_constant(8, 0, 11, 4, &v), 1);
  EXPECT_EQ(static_cast<uint32_t>(v), 0x1233FFFFu);
  EXPECT_EQ(psx_ws_bd_constant(8, 0, 11, 2, &v), 0) << "deeper than allowed";
  // With low at 2 the search can't reach the LUI and ADDIU in words 0 and 1.
  EXPECT_EQ(psx_ws_bd_constant(8, 2, 11, 4, &v), 0) << "the writer lies below low";
  // Register 0 is always zero, so it resolves even with no depth left.
  ASSERT_EQ(psx_ws_bd_constant(8, 0, 0, 0, &v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(psx_ws_bd_camera(8, 0, 15, 8), 1) << "ADDU follows rs, ADDIU follows rs to the LH";
  // r11 comes from the constant chain and meets no camera load.
  EXPECT_EQ(psx_ws_bd_camera(8, 0, 11, 8), 0);
}

TEST(BackdropScan, WalkThroughAJumpFollowsTheBranchToItsTarget) {
  // 0: lui r8   1: beq r0,r0 -> 5   2: nop   3: j   4: nop (delay)   5: ori r8 (consumer at 6)
  const std::vector<uint32_t> w = {lui(8, 0x6666), i_type(4, 0, 0, 3), kNop, (2u << 26), kNop,
                                   ori(9, 8, 0x6667), kNop};
  // The jump in word 3 never falls through to word 5, so plain backward stepping would follow a
  // path that can't run. Word 5 is reached from the BEQ in word 1, as 1 + 1 + 3 = 5, and from
  // there the search finds the LUI in word 0.
  ws_backdrop_set_window(w.data(), static_cast<int>(w.size()));
  int v = 0;
  ASSERT_EQ(psx_ws_bd_constant(6, 0, 9, 4, &v), 1);
  EXPECT_EQ(static_cast<uint32_t>(v), 0x66666667u);
}

class BackdropRam : public ::testing::Test {
 protected:
  void SetUp() override { memory_init("/dev/zero"); }
  static void place(uint32_t addr, const std::vector<uint32_t>& words) {
    // The mask turns an address into an offset within 2 MiB of RAM: 0x80100020 becomes 0x100020.
    // Nothing checks the length, so the words have to fit behind that offset.
    std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), words.data(), words.size() * 4);
  }
};

TEST_F(BackdropRam, VerdictIsCachedAndRewrittenCodeRescans) {
  place(0x80100000u, parallax(100, 160));
  const uint32_t site1 = 0x80100000u + 8 * 4;
  const uint32_t site2 = 0x80100000u + 9 * 4;
  int kind = 0, mag = 0;
  EXPECT_EQ(ws_backdrop_verdict(site1, &kind, &mag), 1);
  EXPECT_EQ(mag, 60);
  EXPECT_EQ(ws_backdrop_verdict(site2, &kind, &mag), 2);
  // The word before the first use is the SRA, which belongs to the pattern but isn't a site.
  EXPECT_EQ(ws_backdrop_verdict(site1 - 4, &kind, &mag), 0);

  // The second use changes: its own word differs, so it rescans at once.
  place(site2, {addiu(14, 12, 200)});
  EXPECT_EQ(ws_backdrop_verdict(site2, &kind, &mag), 2);
  EXPECT_EQ(mag, 100);
  // The first site's word is unchanged: its verdict stands until the code
  // generation moves on, as the code tracker does for rewritten pages.
  ws_backdrop_verdict(site1, &kind, &mag);
  EXPECT_EQ(mag, 60);
  // Stands in for the tracker. The next lookup of the first site rescans and sees immediates 100
  // and 200, hence magnitude 100.
  g_dirty_ram_code_gen += 1;
  ws_backdrop_verdict(site1, &kind, &mag);
  EXPECT_EQ(mag, 100);
}

TEST_F(BackdropRam, RewriteWritesTheHookValueAndSkipsTheInstruction) {
  place(0x80100000u, parallax(100, 160));
  CPUState ctx{};
  ctx.gpr[12] = 40;
  // A marker value, so that a rewrite which never writes r13 can't pass for a correct one.
  ctx.gpr[13] = 0xDEAD;
  const uint32_t site1 = 0x80100000u + 8 * 4;
  ASSERT_EQ(ws_backdrop_interp_rewrite(&ctx, site1, addiu(13, 12, 100)), 1);
  // Widescreen is off here, so the hook returns its input: rs + imm.
  EXPECT_EQ(ctx.gpr[13], 140u);
  // Two words on is the closing NOP. It isn't a site, so the result is 0.
  EXPECT_EQ(ws_backdrop_interp_rewrite(&ctx, site1 + 8, kNop), 0);
}
