// The dispatch fallback's chain loop with the decoded step (which goes on at
// taken branches' targets by itself while the loop would only continue
// there) against the reference step, on an image with static overlay
// tables: branch targets without an overlay row (remembered after one
// lookup), a listed target whose variant is refused every time (never
// remembered), two unlisted targets sharing a memo slot, a listed target
// whose variant matches (the chain hands over), targets on other pages, in
// the kernel area, at the stop address or holding a word the reference step
// runs, and a loop long enough to meet the debug server's turns. Registers,
// pc, guest cycles, the instructions counted, the overlay lookup counters and
// the interrupt check counters must come out the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/psx_exceptions.h"
#include "core/psx_icache.h"
#include "core/psx_overlay_static.h"
#include "tests/interp/child_run.h"
#include "tests/interp/interp_fixture.h"

extern "C" int g_test_overlay_calls[3];

namespace {

constexpr uint32_t kT0 = 8, kT1 = 9, kRa = 31;
constexpr uint32_t kNop = 0;

struct Block {
  uint32_t addr;
  std::vector<uint32_t> words;
};

struct ChainCase {
  const char* name;
  uint32_t entry;
  std::vector<Block> blocks;
  std::vector<std::pair<uint32_t, uint32_t>> regs;  // register, value
  uint32_t stop_pc;
};

std::string run_case(const ChainCase& c) {
  CPUState ctx{};
  fresh_guest(&ctx);
  psx_icache_reset();
  for (const Block& b : c.blocks) place_words(b.addr, b.words);
  for (const auto& [r, v] : c.regs) ctx.gpr[r] = v;
  const uint64_t insns_before = g_dirty_ram_insns_run;
  const int served = dirty_ram_dispatch(&ctx, c.entry, c.stop_pc);
  std::string out;
  char buf[128];
  for (uint32_t i = 0; i < 32; ++i) {
    std::snprintf(buf, sizeof buf, "%08X ", ctx.gpr[i]);
    out += buf;
  }
  uint64_t ov[4];
  psx_overlay_static_get_stats(&ov[0], &ov[1], &ov[2], &ov[3]);
  uint64_t path[6];
  psx_interrupt_check_path_diag(path);
  std::snprintf(buf, sizeof buf, "pc %08X served %d cycles %llu overlay %llu %llu %llu %llu calls %d %d %d ", ctx.pc,
                served, static_cast<unsigned long long>(psx_get_cycle_count()), static_cast<unsigned long long>(ov[0]),
                static_cast<unsigned long long>(ov[1]), static_cast<unsigned long long>(ov[2]),
                static_cast<unsigned long long>(ov[3]), g_test_overlay_calls[0], g_test_overlay_calls[1],
                g_test_overlay_calls[2]);
  out += buf;
  std::snprintf(buf, sizeof buf, "checks %llu %llu %llu %llu fast %llu insns %llu blocks %llu",
                static_cast<unsigned long long>(path[0]), static_cast<unsigned long long>(path[2]),
                static_cast<unsigned long long>(path[3]), static_cast<unsigned long long>(path[4]),
                static_cast<unsigned long long>(psx_interrupt_fast_maintenance()),
                static_cast<unsigned long long>(g_dirty_ram_insns_run - insns_before),
                static_cast<unsigned long long>(g_dirty_ram_blocks_run));
  out += buf;
  return out;
}

// A countdown loop at addr: t0 counts down, the branch goes back to addr.
Block countdown_loop(uint32_t addr) {
  return {addr,
          {i_type(9, kT0, kT0, 0xFFFF),  // addiu t0, t0, -1
           i_type(9, kT1, kT1, 3),       // addiu t1, t1, 3
           i_type(5, kT0, 0, 0xFFFD),    // bnez t0, addr
           kNop,
           r_type(kRa, 0, 0, 0, 8),      // jr ra
           kNop}};
}

const ChainCase kCases[] = {
    // The loop's target starts no overlay row.
    {"unlisted_target", 0x80030000, {countdown_loop(0x80030000)}, {{kT0, 300}, {kRa, 0xBFC00000}}, 0},
    // 0x80050000 is listed, but its only variant's range runs past the end of
    // RAM: refused at every lookup, without an address miss.
    {"listed_target_refused", 0x80050000, {countdown_loop(0x80050000)}, {{kT0, 300}, {kRa, 0xBFC00000}}, 0},
    // 12,000 instructions: the debug server's turn every 4,096.
    {"long_loop", 0x80030000, {countdown_loop(0x80030000)}, {{kT0, 3000}, {kRa, 0xBFC00000}}, 0},
    // The loop's target is the stop address.
    {"target_at_stop_address", 0x80030000, {countdown_loop(0x80030000)}, {{kT0, 300}, {kRa, 0xBFC00000}},
     0x80030000},
    // Jumps between two pages.
    {"targets_on_two_pages",
     0x80030000,
     {{0x80030000, {i_type(9, kT0, kT0, 0xFFFF), j_type(2, 0x80032000), kNop}},
      {0x80032000,
       {i_type(9, kT1, kT1, 1),             // addiu t1, t1, 1
        i_type(5, kT0, 0, 0xF800 - 2),      // bnez t0, 0x80030000
        kNop,
        r_type(kRa, 0, 0, 0, 8),            // jr ra
        kNop}}},
     {{kT0, 100}, {kRa, 0xBFC00000}},
     0},
    // The target's word (MFC0) is run by the reference step.
    {"target_word_for_the_reference_step",
     0x80030000,
     {{0x80030000,
       {0x40026000,                          // mfc0 v0, SR
        i_type(9, kT0, kT0, 0xFFFF),         // addiu t0, t0, -1
        i_type(5, kT0, 0, 0xFFFD),           // bnez t0, 0x80030000
        kNop,
        r_type(kRa, 0, 0, 0, 8),             // jr ra
        kNop}}},
     {{kT0, 50}, {kRa, 0xBFC00000}},
     0},
    // A jump into the kernel area ends the chain there.
    {"target_in_kernel_area",
     0x80030000,
     {{0x80030000, {i_type(9, kT0, kT0, 1), j_type(2, 0x80008000), kNop}},
      {0x80008000, {i_type(9, kT1, kT1, 1), r_type(kRa, 0, 0, 0, 8), kNop}}},
     {{kRa, 0xBFC00000}},
     0},
    // Two unlisted targets on one memo slot, entered in turn.
    {"targets_sharing_a_slot",
     0x80030000,
     {{0x80030000,
       {i_type(9, kT0, kT0, 0xFFFF),  // addiu t0, t0, -1
        j_type(2, 0x80030400),        // j 0x80030400
        kNop}},
      {0x80030400,
       {i_type(9, kT1, kT1, 1),       // addiu t1, t1, 1
        i_type(5, kT0, 0, 0xFF00 - 2),  // bnez t0, 0x80030000
        kNop,
        r_type(kRa, 0, 0, 0, 8),      // jr ra
        kNop}}},
     {{kT0, 200}, {kRa, 0xBFC00000}},
     0},
    // A jump to 0x80040000 while RAM holds the words of its first variant:
    // the chain stops there for the static variant.
    {"listed_target_matching",
     0x80030000,
     {{0x80030000, {i_type(9, kT0, kT0, 1), j_type(2, 0x80040000), kNop}},
      {0x80040000, {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}}},
     {{kRa, 0xBFC00000}},
     0},
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class ChainFastPath : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainFastPath, DecodedChainEqualsTheReferenceChain) {
  const ChainCase& c = GetParam();
  const std::string reference = in_child(0, [&]() { return run_case(c); });
  const std::string decoded = in_child(1, [&]() { return run_case(c); });
  EXPECT_EQ(decoded, reference);
  EXPECT_EQ(reference.find("child failed"), std::string::npos);
  EXPECT_NE(reference.find("served 1"), std::string::npos) << reference;
}

INSTANTIATE_TEST_SUITE_P(All, ChainFastPath, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

}  // namespace
