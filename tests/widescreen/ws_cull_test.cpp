// Widescreen cull sites and the widened compare hooks: the site lists
// (cap, warning, masking, sorting), the hooks at margins 0 and 54, the record
// sites, the automatic recognition, the interpreter hook switch, and
// interpreted guest runs (decoded and reference step) in which each kind of
// site changes the guest's result only while widescreen widens.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "interp/dirty_ram_interp.h"
#include "interp/ws_interp.h"
#include "support/frame_count.h"
#include "tests/interp/child_run.h"

namespace {

// Builds a MIPS immediate instruction. The immediate is cut to 16 bits, so a negative one cannot
// spill into the register fields; the other fields are not masked and must be in range.
uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
// Builds a register instruction with primary opcode 0; fn selects the operation, for example 0x2A
// for SLT.
uint32_t rtype(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}

// MIPS register numbers of t0, t1, t2, a0 and a1.
constexpr uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kA0 = 4, kA1 = 5;

// Fixture for the cull hooks. The display mode is left as gpu_init sets it, because these tests
// fix the margin through the override.
class Cull : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    frame_count_restore(100);
    gpu_init();
  }
  // Sets the margin outright, so expected values do not depend on the aspect or on whether the
  // frame is shown wide.
  static void margin(int m) { gpu_ws_set_margin_override(m); }
};

// ---------------------------------------------------------------------------
// Site lists
// ---------------------------------------------------------------------------

TEST_F(Cull, AddressListsAreCappedMaskedAndSorted) {
  std::vector<uint32_t> sites;
  // Descending input shows two things at once: lookups need the list sorted, and the cap has to be
  // applied before sorting, or the lowest 256 addresses would survive.
  for (uint32_t i = 0; i < 300; ++i) sites.push_back(0x80100000 + 4 * (299 - i));  // descending
  testing::internal::CaptureStderr();
  gpu_ws_set_explicit_cull_sites(nullptr, 0, sites.data(), 300, nullptr, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[widescreen] slti_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay vanilla in "
            "interpreted code\n");
  // The first 256 given (the highest addresses) are sites.
  EXPECT_EQ(psx_ws_is_cull_slti_site(0x80100000 + 4 * 299), 1);
  // The 256th entry given is 299 - 255 = 44, the last one kept; 43 is the first one past the cap.
  EXPECT_EQ(psx_ws_is_cull_slti_site(0x80100000 + 4 * 44), 1);
  EXPECT_EQ(psx_ws_is_cull_slti_site(0x80100000 + 4 * 43), 0);
  EXPECT_EQ(psx_ws_is_cull_slti_site(0xA0100000 + 4 * 100), 1) << "KSEG1 view";
  EXPECT_EQ(psx_ws_is_cull_slti_site(0x00100000 + 4 * 100), 1) << "KUSEG view";
  // KSEG0 and KSEG1 of one instruction: one site; an unsorted bias-lower list
  // (capped without a message).
  const uint32_t dup[] = {0xA0200010, 0x80200010, 0x80200004};
  gpu_ws_set_negsub_cull_sites(dup, 3);
  EXPECT_EQ(psx_ws_is_cull_negsub_site(0x80200010), 1);
  EXPECT_EQ(psx_ws_is_cull_negsub_site(0x80200004), 1);
  EXPECT_EQ(psx_ws_is_cull_negsub_site(0x80200008), 0);
  const uint32_t unsorted[] = {0x80300040, 0x80300000, 0x80300020, 0x80300010};
  testing::internal::CaptureStderr();
  std::vector<uint32_t> many(400, 0x80300000);
  gpu_ws_set_bias_lower_cull_sites(many.data(), 400);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A new call replaces the list set before it. Four addresses out of order must all be found,
  // which a sorted lookup misses if the setter does not sort.
  gpu_ws_set_bias_lower_cull_sites(unsorted, 4);
  for (uint32_t a : unsorted) EXPECT_EQ(psx_ws_is_cull_bias_lower_site(a), 1) << std::hex << a;
  // Null or negative empties a list.
  gpu_ws_set_bias_lower_cull_sites(unsorted, -1);
  EXPECT_EQ(psx_ws_is_cull_bias_lower_site(0x80300000), 0);
  // Every kind has its own list.
  const uint32_t one[] = {0x80400000};
  // The same address goes into the BLTZ and branch-keep lists but not into the BGEZ list, so a
  // mix-up between them shows.
  gpu_ws_set_branch_cull_sites(one, 1, nullptr, 0, one, 1);
  gpu_ws_set_clip_edge_x_load_sites(one, 1, 0);
  EXPECT_EQ(psx_ws_is_cull_bltz_site(0x80400000), 1);
  EXPECT_EQ(psx_ws_is_cull_bgez_site(0x80400000), 0);
  EXPECT_EQ(psx_ws_is_cull_branch_keep_site(0x80400000), 1);
  EXPECT_EQ(psx_ws_is_cull_clip_edge_x_load_site(0x80400000), 1);
  EXPECT_EQ(psx_ws_clip_edge_width(), 320) << "0 gives 320";
}

TEST_F(Cull, ScreenImmediatesKeepTheListNotGiven) {
  const uint32_t h[] = {200, 208, 216};
  // The width count is 0, so the widths in force (320 and 321) stay while the heights are
  // replaced.
  gpu_ws_set_cull_imms(h, 0, h, 3);
  EXPECT_EQ(psx_ws_is_cull_w_imm(320), 1);
  EXPECT_EQ(psx_ws_is_cull_w_imm(321), 1);
  EXPECT_EQ(psx_ws_is_cull_w_imm(200), 0);
  const uint32_t words[] = {itype(0x0A, kT0, kT1, 320), itype(0x0B, kT0, kT1, 208)};
  // A function qualifies when it compares with a listed width and a listed height: SLTI with 320
  // and SLTIU with 208.
  EXPECT_EQ(psx_ws_func_has_screen_cull(words, 2), 1);
  EXPECT_EQ(psx_ws_func_has_screen_cull(words, 1), 0) << "a width without a height";
  EXPECT_EQ(psx_ws_func_has_screen_cull(words, 0), 0);
  const uint32_t w[] = {256, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Eight of the ten widths are kept, 256 and 1 to 7. Replacing the list also removes 320.
  gpu_ws_set_cull_imms(w, 10, nullptr, 0);
  EXPECT_EQ(psx_ws_is_cull_w_imm(7), 1);
  EXPECT_EQ(psx_ws_is_cull_w_imm(8), 0) << "at most 8";
  EXPECT_EQ(psx_ws_is_cull_w_imm(320), 0);
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

TEST_F(Cull, HooksAtMarginZeroGiveTheGuestsResult) {
  margin(0);
  EXPECT_EQ(psx_ws_cull_slti(320, 321), 1);
  EXPECT_EQ(psx_ws_cull_slti(321, 321), 0);
  EXPECT_EQ(psx_ws_cull_bltz(-1), 1);
  EXPECT_EQ(psx_ws_xclip_bound(300), 300);
  EXPECT_EQ(psx_ws_clip_edge_x(0, 320), 0);
  EXPECT_EQ(psx_ws_activation_margin(), 0u);
  // The guest's SLTI/SLTIU compare with the sign-extended immediate, also
  // for values beyond 16 bits.
  EXPECT_EQ(psx_ws_cull_slti(-40, 0xFFE0), 1);
  EXPECT_EQ(psx_ws_cull_slti(-20, 0xFFE0), 0);
  // Cut to 16 bits the value would be 5 and the result 1.
  EXPECT_EQ(psx_ws_cull_sltiu(0x10005, 10), 0) << "no truncation of the value to 16 bits";
  // The comparison is unsigned, so the extended 0xFFFFFFF0 is a very large bound and 5 is below
  // it.
  EXPECT_EQ(psx_ws_cull_sltiu(5, 0xFFF0), 1) << "the immediate is sign-extended";
  // This hook takes the whole instruction word and picks the immediate out of its low 16 bits.
  EXPECT_EQ(psx_ws_cull_vxrange(0x10005, static_cast<int>(itype(0x0B, kT0, kT1, 10))), 0);
  EXPECT_EQ(psx_ws_cull_vxrange(5, static_cast<int>(itype(0x0B, kT0, kT1, 10))), 1);
  EXPECT_EQ(psx_ws_player_x_bound(320), 320);
  EXPECT_EQ(psx_ws_screen_x_bound(-160), -160);
  EXPECT_EQ(psx_ws_cull_scale(-100, 160), -100);
  EXPECT_EQ(psx_ws_cull_keep_result(0, 1), 0);
  EXPECT_EQ(psx_ws_masked_reject(3, 4), 1);
  EXPECT_EQ(psx_ws_cull_lui_hi(0xFFFF), static_cast<int>(0xFFFF0000u));
}

TEST_F(Cull, HooksAtMargin54Widen) {
  margin(54);
  gpu_ws_set_activation_guard_pixels(6);
  // The activation margin adds its own guard to the cull margin, 54 + 6.
  EXPECT_EQ(psx_ws_activation_margin(), 60u);
  // The bound grows to 321 + 54 = 375: 370 is now inside, and 375 itself stays out.
  EXPECT_EQ(psx_ws_cull_slti(370, 321), 1);
  EXPECT_EQ(psx_ws_cull_slti(375, 321), 0);
  // For a left edge the bound moves down instead: -10 - 54 = -64, so -60 is no longer below it and
  // -65 still is.
  EXPECT_EQ(psx_ws_cull_slti_lower(-60, 0xFFF6), 0);
  EXPECT_EQ(psx_ws_cull_slti_lower(-65, 0xFFF6), 1);
  // The test against zero becomes a test against -54. BGEZ has to remain the exact opposite of
  // BLTZ at both values.
  EXPECT_EQ(psx_ws_cull_bltz(-54), 0);
  EXPECT_EQ(psx_ws_cull_bltz(-55), 1);
  EXPECT_EQ(psx_ws_cull_bgez(-54), 1);
  EXPECT_EQ(psx_ws_cull_bgez(-55), 0);
  // The coordinate is in the upper half of the word, so the margin is shifted by 16 bits; a single
  // unit below -54 * 65536 already counts as outside.
  EXPECT_EQ(psx_ws_cull_bltz_hi(-54 * 65536), 0);
  EXPECT_EQ(psx_ws_cull_bltz_hi(-54 * 65536 - 1), 1);
  // Only values on an edge move, 0 to -54 and 320 to 374. The interior value 100 must stay, or
  // clipped shapes would be distorted.
  EXPECT_EQ(psx_ws_clip_edge_x(0, 320), -54);
  EXPECT_EQ(psx_ws_clip_edge_x(320, 320), 374);
  EXPECT_EQ(psx_ws_clip_edge_x(100, 320), 100);
  // While widened this bound becomes the largest signed value, so a compare against it does not
  // clip on the right.
  EXPECT_EQ(psx_ws_xclip_bound(300), 0x7FFFFFFF);
  // The bound moves away from zero by the margin, and 0 has no side to move to.
  EXPECT_EQ(psx_ws_screen_x_bound(-160), -214);
  EXPECT_EQ(psx_ws_screen_x_bound(0), 0);
  // Grows by both sides together, 320 + 2 * 54.
  EXPECT_EQ(psx_ws_player_x_bound(320), 428);
  // -100 * (160 + 54) / 160 = -133.75, cut toward zero to -133. A half width of 0 would divide by
  // zero, so the next line expects the value back unchanged.
  EXPECT_EQ(psx_ws_cull_scale(-100, 160), -133);
  EXPECT_EQ(psx_ws_cull_scale(-100, 0), -100);
  // SLTIU window: (s16(v) + M) <u (imm + 2M).
  EXPECT_EQ(psx_ws_cull_sltiu(-50, 320), 1);
  EXPECT_EQ(psx_ws_cull_sltiu(-55, 320), 0);
  EXPECT_EQ(psx_ws_cull_sltiu(370, 320), 1);
  EXPECT_EQ(psx_ws_cull_sltiu(374, 320), 0);
  // 0xFFFF is read as -1, which gives 53 and falls inside the window.
  EXPECT_EQ(psx_ws_cull_vxrange(0xFFFF, static_cast<int>(itype(0x0B, kT0, kT1, 320))), 1);
  EXPECT_EQ(psx_ws_cull_keep_result(0, 1), 1);
  EXPECT_EQ(psx_ws_masked_reject(3, 4), 0);
  margin(10);
  // The immediate counts as a signed whole number and moves away from zero: -1 becomes -11, 5
  // becomes 15, and 0 stays.
  EXPECT_EQ(psx_ws_cull_lui_hi(0xFFFF), static_cast<int>(static_cast<uint32_t>(-11) << 16));
  EXPECT_EQ(psx_ws_cull_lui_hi(5), 15 << 16);
  EXPECT_EQ(psx_ws_cull_lui_hi(0), 0);
}

TEST_F(Cull, DepthAndPlaneFollowTheAspect) {
  // The aspect supplies the factor, while the margin override just below decides whether it is
  // applied at all.
  gpu_ws_configure(16, 9, 0, 0, 1);
  margin(54);
  // Depth grows by 4/3 and rounds to the nearest whole number on either side of zero: 2.67 gives
  // 3, and 1.33 gives 1.
  EXPECT_EQ(psx_ws_depth_bound(300), 400);
  EXPECT_EQ(psx_ws_depth_bound(2), 3);
  EXPECT_EQ(psx_ws_depth_bound(-2), -3);
  EXPECT_EQ(psx_ws_depth_bound(1), 1);
  // The plane's x component shrinks by 3/4, the inverse of the depth factor: 4096 gives 3072, and
  // -2.25 gives -2.
  EXPECT_EQ(psx_ws_plane_nx(4096), 3072);
  EXPECT_EQ(psx_ws_plane_nx(-3), -2);
  margin(0);
  EXPECT_EQ(psx_ws_depth_bound(300), 300);
  EXPECT_EQ(psx_ws_plane_nx(4096), 4096);
}

TEST_F(Cull, RecordSites) {
  margin(54);
  const uint32_t slt = rtype(kT0, kT1, kT2, 0, 0x2A), sltu = rtype(kT0, kT1, kT2, 0, 0x2B);
  const uint32_t addr[] = {0x80500000, 0x80500004};
  // A record site matches on address and instruction word together, so other code loaded at the
  // same address is left alone.
  const uint32_t words[] = {slt, sltu};
  const uint32_t keep[] = {7, 0};
  gpu_ws_set_cull_keep_sites(addr, words, keep, 2);
  int out = -1;
  EXPECT_EQ(psx_ws_cull_keep_site(0x80500000, slt, 0, nullptr), 1) << "null out: found, nothing written";
  EXPECT_EQ(psx_ws_cull_keep_site(0x80500000, slt, 0, &out), 1);
  EXPECT_EQ(out, 1) << "normalised to 0/1";
  EXPECT_EQ(psx_ws_cull_keep_site(0x80500000, sltu, 0, &out), 0) << "the word must match";
  // The site is still found without a margin, but the result written is the guest's own, passed as
  // the third argument.
  margin(0);
  EXPECT_EQ(psx_ws_cull_keep_site(0x80500000, slt, 0, &out), 1);
  EXPECT_EQ(out, 0) << "vanilla without a margin";
  margin(54);
  // Cull scale: rt rescaled by (h + M) / h, signed or unsigned compare.
  const uint32_t ops[] = {1, 0};
  const int32_t half[] = {160, 160};
  gpu_ws_set_cull_scale_sites(addr, words, ops, half, 2);
  EXPECT_EQ(psx_ws_cull_scale_site(0x80500000, slt, 200, 160, &out), 1);
  EXPECT_EQ(out, 1) << "200 < 213";
  EXPECT_EQ(psx_ws_cull_scale_site(0x80500004, sltu, 160, 200, &out), 1);
  EXPECT_EQ(out, 0) << "213 <u 200 is false";
  // Masked reject: mask 0x4 and rs 3 while widened: not taken.
  const uint32_t bne = itype(5, kT0, 0, 8);
  const uint32_t mask[] = {4};
  gpu_ws_set_masked_reject_sites(addr, &bne, mask, 1);
  // rs 3 is nonzero, so the guest's BNE would branch; with mask 4 the test is 3 & 4 = 0 and the
  // branch is not taken. For rs 4 the masked bit is set and the branch is taken.
  EXPECT_EQ(psx_ws_masked_reject_site(0x80500000, bne, 3, 1), 0);
  EXPECT_EQ(psx_ws_masked_reject_site(0x80500000, bne, 4, 0), 1);
  EXPECT_EQ(psx_ws_masked_reject_site(0x80500008, bne, 3, 1), 1) << "no site: the vanilla decision";
  // Signed x bounds need address and word.
  const uint32_t lui = itype(0x0F, 0, kT0, 0x0140);
  gpu_ws_set_signed_x_bound_sites(addr, &lui, 1);
  // The address may come from another segment, but the word must be identical: one added to the
  // immediate is enough to miss.
  EXPECT_EQ(psx_ws_is_signed_x_bound_site(0xA0500000, lui), 1);
  EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x80500000, lui + 1), 0);
  // NCLIP sites accept only the four branch forms; no precise sign: taken.
  const uint32_t nclip_words[] = {itype(1, kT0, 0, 4), itype(4, kT0, kT1, 4)};
  psx_mod_set_native_wide_nclip_sites(addr, nclip_words, 2);
  psx_mod_set_native_wide_nclip_previous_site(0x80500000, nclip_words[0]);
  // Without a precise sign for this triangle the guest's decision, the last argument, is returned
  // and the rescue counter stays at 0.
  EXPECT_EQ(psx_ws_nclip_branch(0x80500000, nclip_words[0], -5, 1), 1);
  EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
}

TEST(CullFatal, TooManyMaskedRejectSitesEndTheProcess) {
  std::vector<uint32_t> a(257, 0x80000000), w(257, 0), m(257, 1);
  // 257 is one above the limit. The address lists drop the surplus, but this list ends the process
  // with exit code 1; the death test runs it in a child, so the other tests go on.
  EXPECT_EXIT(gpu_ws_set_masked_reject_sites(a.data(), w.data(), m.data(), 257), testing::ExitedWithCode(1),
              "velkarion: invalid masked reject site count 257");
}

TEST_F(Cull, BltzRecognition) {
  const uint32_t addu = rtype(kA0, kA1, kT0, 0, 0x21);  // t0 = a0 + a1
  const uint32_t bltz = itype(1, kT0, 0, 8);
  const uint32_t subu = rtype(kA0, kA1, kT1, 0, 0x23);  // t1 = a0 - a1
  const uint32_t sltiu = itype(0x0B, kT1, kT1, 320);
  const uint32_t seq[] = {addu, bltz, 0, subu, sltiu};
  // The third argument is the index of the BLTZ to judge. It qualifies because the ADDU before it
  // and the SUBU after it use the same pair of registers, and the difference is then compared with
  // a width.
  EXPECT_EQ(psx_ws_cull_bltz_at(seq, 5, 1), 1);
  // Same instructions, but the SUBU stands at index 6 and the BLTZ at 1, which is too far apart
  // for the search.
  const uint32_t far[] = {addu, bltz, 0, 0, 0, 0, subu, sltiu};
  EXPECT_EQ(psx_ws_cull_bltz_at(far, 8, 1), 0) << "the SUBU five words after the BLTZ";
  const uint32_t slot[] = {bltz, itype(0x0A, kT0, kT1, 321)};
  EXPECT_EQ(psx_ws_cull_bltz_at(slot, 2, 0), 1) << "a width compare in the delay slot";
  EXPECT_EQ(psx_ws_cull_bltz_at(slot, 2, 1), 0) << "not a BLTZ";
  // An index past the end of the words must give 0 without reading there.
  EXPECT_EQ(psx_ws_cull_bltz_at(slot, 2, 5), 0);
  // The ADDU writes t2 while the BLTZ tests t0, so the two are unrelated.
  const uint32_t other_rd[] = {rtype(kA0, kA1, kT2, 0, 0x21), bltz, 0, subu, sltiu};
  EXPECT_EQ(psx_ws_cull_bltz_at(other_rd, 5, 1), 0) << "the ADDU must write the tested register";
}

// ---------------------------------------------------------------------------
// The interpreter hook switch
// ---------------------------------------------------------------------------

struct LiveCase {
  const char* name;
  // Called with 1 and then 0. Most cases pass this straight on as the list's count, so 0 empties
  // the list.
  std::function<void(int on)> set;
};

TEST_F(Cull, EverySiteListAndSwitchRaisesTheHookSwitch) {
  const uint32_t a[] = {0x80600000};
  const uint32_t w[] = {0};
  const int32_t h[] = {160};
  const LiveCase cases[] = {
      {"bias", [&](int on) { gpu_ws_set_explicit_cull_sites(a, on, nullptr, 0, nullptr, 0); }},
      {"slti", [&](int on) { gpu_ws_set_explicit_cull_sites(nullptr, 0, a, on, nullptr, 0); }},
      {"range", [&](int on) { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, a, on); }},
      {"slti_lower", [&](int on) { gpu_ws_set_slti_lower_cull_sites(a, on); }},
      {"bias_lower", [&](int on) { gpu_ws_set_bias_lower_cull_sites(a, on); }},
      {"negsub", [&](int on) { gpu_ws_set_negsub_cull_sites(a, on); }},
      {"vxrange", [&](int on) { gpu_ws_set_vxrange_cull_sites(a, on); }},
      {"depth", [&](int on) { gpu_ws_set_depth_cull_sites(a, on); }},
      {"plane_nx", [&](int on) { gpu_ws_set_plane_nx_sites(a, on); }},
      {"xclip_load", [&](int on) { gpu_ws_set_xclip_load_sites(a, on); }},
      {"bltz", [&](int on) { gpu_ws_set_branch_cull_sites(a, on, nullptr, 0, nullptr, 0); }},
      {"bgez", [&](int on) { gpu_ws_set_branch_cull_sites(nullptr, 0, a, on, nullptr, 0); }},
      {"branch_keep", [&](int on) { gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, a, on); }},
      {"clip_edge", [&](int on) { gpu_ws_set_clip_edge_x_load_sites(a, on, 320); }},
      {"keep", [&](int on) { gpu_ws_set_cull_keep_sites(a, w, w, on); }},
      {"scale", [&](int on) { gpu_ws_set_cull_scale_sites(a, w, w, h, on); }},
      {"masked", [&](int on) { gpu_ws_set_masked_reject_sites(a, w, w, on); }},
      {"signed_bound", [&](int on) { gpu_ws_set_signed_x_bound_sites(a, w, on); }},
      {"width_sites", [&](int on) { gpu_ws_set_local_viewport_width_sites(a, on); }},
      {"angle", [&](int on) { gpu_ws_set_angle_sites(a, w, on); }},
      {"aspect_cone",
       [&](int on) {
         // Only the address and a few constants are filled in, because registration alone must
         // raise the switch; nothing is run.
         const GpuWsAspectConeSite site{a[0], 0, 724, 0, 0, 0, 0, 1};
         gpu_ws_set_aspect_cone(&site, on, nullptr);
       }},
      {"auto_cull", [&](int on) { gpu_ws_set_auto_hooks(on, 0); }},
      {"auto_backdrop", [&](int on) { gpu_ws_set_auto_hooks(0, on); }},
      {"margin", [&](int on) { gpu_ws_set_margin_override(on ? 30 : -1); }},
      {"scaled_16_9", [&](int on) { gpu_ws_configure(on ? 16 : 4, on ? 9 : 3, 0, 0, on ? 1 : 0); }},
  };
  for (const LiveCase& c : cases) {
    // A setter that left something behind would make the next case pass for the wrong reason, so
    // the switch must be down before each case and the test stops if it is not.
    ASSERT_EQ(g_psx_ws_interp_live, 0) << c.name;
    c.set(1);
    EXPECT_NE(g_psx_ws_interp_live, 0) << c.name;
    c.set(0);
    EXPECT_EQ(g_psx_ws_interp_live, 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Interpreted guest runs
// ---------------------------------------------------------------------------

struct GuestCase {
  // Becomes part of the test name, so it must be unique and consist of letters, digits and
  // underscores.
  const char* name;
  // Without the return: run_case appends the jump and its delay slot.
  std::vector<uint32_t> words;  // at 0x80030000; the first word is the site
  uint32_t a0, a1;
  std::function<void()> configure;  // sites of the case
  uint32_t want_off, want_on;       // t0 after the run
};

constexpr uint32_t kCode = 0x80030000, kData = 0x80040000;
// At namespace scope, so the captureless configure functions below can use it.
const uint32_t kSite[] = {kCode};

// The widened results use margin 53. In slti_site 350 < 321 is false, but 350 < 374 is true; in
// slti_lower_site -30 is below -10 but not below -63; in sltiu_range_site 330 + 53 = 383 is below
// 320 + 106. The start values lie between the two bounds, so the outcome flips.
const GuestCase kCases[] = {
    {"slti_site", {itype(0x0A, kA0, kT0, 321)}, 350, 0, [] { gpu_ws_set_explicit_cull_sites(nullptr, 0, kSite, 1, nullptr, 0); }, 0, 1},
    {"slti_lower_site", {itype(0x0A, kA0, kT0, 0xFFF6)}, static_cast<uint32_t>(-30), 0,
     [] { gpu_ws_set_slti_lower_cull_sites(kSite, 1); }, 1, 0},
    {"sltiu_range_site", {itype(0x0B, kA0, kT0, 320)}, 330, 0,
     [] { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, kSite, 1); }, 0, 1},
    {"bias_site", {itype(0x09, kA0, kT0, 5)}, 10, 0, [] { gpu_ws_set_explicit_cull_sites(kSite, 1, nullptr, 0, nullptr, 0); }, 15, 15 + 53},
    {"negsub_site", {rtype(0, kA0, kT0, 0, 0x23)}, 10, 0, [] { gpu_ws_set_negsub_cull_sites(kSite, 1); }, static_cast<uint32_t>(-10),
     static_cast<uint32_t>(-63)},
    // bltz a0 over "addiu t0, zero, 1": taken (skip) unless widened.
    {"bltz_site", {itype(1, kA0, 0, 2), 0, itype(0x09, 0, kT0, 1)}, static_cast<uint32_t>(-20), 0,
     [] { gpu_ws_set_branch_cull_sites(kSite, 1, nullptr, 0, nullptr, 0); }, 0, 1},
    // beq zero, zero: always taken, except at a branch-keep site while widened.
    {"branch_keep_site", {itype(4, 0, 0, 2), 0, itype(0x09, 0, kT0, 1)}, 0, 0,
     [] { gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, kSite, 1); }, 0, 1},
    {"clip_edge_load_site", {itype(0x23, kA1, kT0, 0)}, 0, kData, [] { gpu_ws_set_clip_edge_x_load_sites(kSite, 1, 320); }, 320,
     320 + 53},
    {"xclip_load_site", {itype(0x23, kA1, kT0, 0)}, 0, kData, [] { gpu_ws_set_xclip_load_sites(kSite, 1); }, 320, 0x7FFFFFFF},
    {"cull_keep_site", {rtype(kA0, kA1, kT0, 0, 0x2A)}, 5, 3,
     [] {
       // 5 < 3 is false for the guest; the keep value 1 replaces that result while the picture is
       // widened.
       const uint32_t w = rtype(kA0, kA1, kT0, 0, 0x2A), keep = 1;
       gpu_ws_set_cull_keep_sites(kSite, &w, &keep, 1);
     },
     0, 1},
    {"signed_bound_site", {itype(0x09, 0, kT0, 0xFF60)}, 0, 0,
     [] {
       // 0xFF60 is -160, a left bound; the margin moves it out to -213. The registered word has to
       // equal the one in the program, or the site does not match.
       const uint32_t w = itype(0x09, 0, kT0, 0xFF60);
       gpu_ws_set_signed_x_bound_sites(kSite, &w, 1);
     },
     static_cast<uint32_t>(-160), static_cast<uint32_t>(-213)},
    {"angle_site", {itype(0x09, 0, kT0, 512)}, 0, 0,
     [] {
       // The loaded angle is larger while widened, 604 instead of 512, so the guest's own
       // comparison admits more.
       const uint32_t w = itype(0x09, 0, kT0, 512);
       gpu_ws_set_angle_sites(kSite, &w, 1);
     },
     512, 604},
    // slti t0, zero, 1 (the guest rejects); the object at x = a0, z = a1
    // lies inside the cone widened by the margin.
    {"aspect_cone_site", {itype(0x0A, 0, kT0, 1)}, 1200, 1000,
     [] {
       // Guest memory is written here because run_case calls configure after memory_init; anything
       // written sooner would be lost.
       psx_write_half(kData + 0x100, 0);
       psx_write_half(kData + 0x102, 4096);
       psx_write_half(kData + 0x104, 0);
       // kA0 and kA1 are register numbers: the hook reads the object's x and z from those
       // registers when the site executes. The compare itself gives 0 < 1 = 1, which the hook
       // turns into 0 for an object inside the widened cone.
       GpuWsAspectConeSite site{kCode, itype(0x0A, 0, kT0, 1), 724, 0, kA0, kA1, 0, 0};
       GpuWsAspectConeValues v{};
       v.forward_addr = kData + 0x100;
       gpu_ws_set_aspect_cone(&site, 1, &v);
     },
     1, 0},
    // Automatic recognition: a function comparing with 320 and 224.
    {"auto_slti", {itype(0x0A, kA0, kT0, 320), itype(0x0B, kA1, kT1, 224)}, 340, 0, [] { gpu_ws_set_auto_hooks(1, 0); }, 0, 1},
};

// Resets the machine, places the case's code in RAM, runs it and returns the outcome as text, the
// form in which in_child hands a result back to the parent.
std::string run_case(const GuestCase& c, bool widen) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  interrupts_init();
  psx_icache_reset();
  frame_count_restore(100);
  gpu_init();
  CPUState ctx{};
  psx_cpu_state_reset(&ctx);
  // Memory and interrupt code work on the status and cause registers through these pointers, so
  // they must refer to this ctx before any guest code runs.
  memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
  // Drops a pending delayed load, which could otherwise write a register during the run.
  dirty_ram_ld_delay_discard();
  // Marks the whole RAM as executable, so the dispatcher accepts the code copied below.
  dirty_ram_mark_executable_range(0, g_psx_ram_size);
  std::vector<uint32_t> words = c.words;
  // Ends the program with jr ra, and the zero word after it is a NOP in the delay slot.
  words.push_back(rtype(31, 0, 0, 0, 8));
  words.push_back(0);
  // Copies straight into host memory; the mask turns the KSEG0 address into an offset within 2 MB.
  std::memcpy(memory_get_ram_ptr() + (kCode & 0x1FFFFF), words.data(), words.size() * 4);
  // The word read by the two load sites, a right edge of 320.
  const uint32_t edge = 320;
  std::memcpy(memory_get_ram_ptr() + (kData & 0x1FFFFF), &edge, 4);
  ctx.gpr[kA0] = c.a0;
  ctx.gpr[kA1] = c.a1;
  // The closing jump leaves RAM for this address, which ends the guest program.
  ctx.gpr[31] = 0xBFC00000;
  // Comes after the resets and before the switches, so the sites are in place in both runs,
  // widened or not.
  c.configure();
  // Widened: scaled 16:9 shown wide (margin 53). Not widened: widescreen off.
  if (widen) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
  }
  // Taken before the run, so the text shows the state in which the guest code started.
  const int live = g_psx_ws_interp_live;
  const int m = psx_ws_x_margin();
  dirty_ram_dispatch(&ctx, kCode, 0);
  char buf[96];
  std::snprintf(buf, sizeof buf, "t0 %08X margin %d live %d", ctx.gpr[kT0], m, live != 0);
  return buf;
}

// The parameters are an index into kCases and the interpreter path, 1 for decoded and 0 for the
// reference step.
class GuestSites : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(GuestSites, SitesActOnlyWhileWidened) {
  const GuestCase& c = kCases[std::get<0>(GetParam())];
  const int decoded = std::get<1>(GetParam());
  char off[96], on[96];
  // The hook switch is up even at margin 0, because registered sites raise it by themselves. The
  // run without widening therefore passes through the hooks and must still give the guest's own
  // result.
  std::snprintf(off, sizeof off, "t0 %08X margin 0 live 1", c.want_off);
  std::snprintf(on, sizeof on, "t0 %08X margin 53 live 1", c.want_on);
  // The two runs use separate child processes, so settings made for one cannot reach the other.
  EXPECT_EQ(in_child(decoded, [&] { return run_case(c, false); }), off) << c.name;
  EXPECT_EQ(in_child(decoded, [&] { return run_case(c, true); }), on) << c.name;
}

// The range is computed from kCases, so a row added there is run on both interpreter paths without
// a change here.
INSTANTIATE_TEST_SUITE_P(Kinds, GuestSites,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(sizeof kCases / sizeof kCases[0])),
                                            ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& i) {
                           return std::string(kCases[std::get<0>(i.param)].name) +
                                  (std::get<1>(i.param) ? "_decoded" : "_reference");
                         });

}  // namespace
