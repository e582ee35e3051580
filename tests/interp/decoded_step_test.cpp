// The decoded interpreter step against the reference step: every guest
// program, and a table of short sequences for the paths the programs do not
// reach (kernel-area load delays, delay-slot exceptions, stop addresses,
// page ends, code changed behind the decode cache, uncached and aliased
// code, stores clearing the execution bits of the running page, a fused
// compare and branch whose delay slot raises an exception, a loop of
// multiplies and divides). Both steps
// must leave the same registers, RAM, CPU timing state, TTY, guest cycles,
// execution bitmaps, instruction-cache tags and check counters, also with
// the widescreen hooks live.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

#include "core/psx_exceptions.h"
#include "core/psx_icache.h"
#include "core/psx_overlay_static.h"
#include "support/crc32.h"
#include "enhance/widescreen.h"
#include "interp/decode_cache.h"
#include "interp/interp_internal.h"
#include "tests/interp/child_run.h"
#include "tests/interp/interp_fixture.h"
#include "tests/recomp/harness.h"

namespace {

// ---------------------------------------------------------------------------
// Guest programs
// ---------------------------------------------------------------------------

struct Program {
  const char* name;
  uint64_t max_cycles;  // frame_bench is cut after a slice of its frames
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class GuestProgram : public ::testing::TestWithParam<Program> {};

// The execution bitmaps and the instruction-cache tags, which the decoded
// step leaves alone for a word it found marked and cached since the fetch
// state last changed.
std::string fetch_state_crcs() {
  char buf[64];
  std::snprintf(buf, sizeof buf, " exec %08X %08X tags %08X",
                crc32_compute(reinterpret_cast<const uint8_t*>(g_dirty_ram_exec_pc_bitmap),
                              sizeof g_dirty_ram_exec_pc_bitmap),
                crc32_compute(reinterpret_cast<const uint8_t*>(g_dirty_ram_exec_page_bitmap),
                              sizeof g_dirty_ram_exec_page_bitmap),
                crc32_compute(reinterpret_cast<const uint8_t*>(g_psx_icache_tv), sizeof g_psx_icache_tv));
  return buf;
}

// What the interrupt checks and the static overlay lookups counted, and
// where the last full check stood: the chain loop's quiet polls and its memo
// of branch targets without an overlay row must leave these as the full
// calls do.
std::string check_counters() {
  uint64_t path[6];
  psx_interrupt_check_path_diag(path);
  uint64_t ov[4];
  psx_overlay_static_get_stats(&ov[0], &ov[1], &ov[2], &ov[3]);
  std::string out = "checks";
  char buf[64];
  for (uint64_t v : path) {
    std::snprintf(buf, sizeof buf, " %llu", static_cast<unsigned long long>(v));
    out += buf;
  }
  std::snprintf(buf, sizeof buf, " total %llu fast %llu last %08X@%llu",
                static_cast<unsigned long long>(psx_interrupt_total_checks()),
                static_cast<unsigned long long>(psx_interrupt_fast_maintenance()), psx_last_irq_check_pc(),
                static_cast<unsigned long long>(psx_last_irq_check_cycle()));
  out += buf;
  std::snprintf(buf, sizeof buf, " pumps %llu gap %llu rfe %llu overlay",
                static_cast<unsigned long long>(g_dirty_pump_count),
                static_cast<unsigned long long>(g_dirty_pump_max_gap_insns),
                static_cast<unsigned long long>(g_async_rfe_fire_count));
  out += buf;
  for (uint64_t v : ov) {
    std::snprintf(buf, sizeof buf, " %llu", static_cast<unsigned long long>(v));
    out += buf;
  }
  return out + fetch_state_crcs();
}

TEST_P(GuestProgram, DecodedStepEqualsTheReferenceStep) {
  const Program p = GetParam();
  const std::string exe = std::string(VELK_GUEST_DIR) + "/" + p.name + ".exe";
  // ws_live: the widescreen hooks are called (the decoded step skips them
  // while no hook can change anything).
  auto run = [&](int ws_live) {
    return [&, ws_live]() {
      g_psx_ws_interp_live = ws_live;
      // The steps themselves are compared: the fast-forward of polling
      // loops, which only the decoded step's loads offer their address to,
      // accounts for skipped rounds in the counters but not in the
      // served interpretation's own instruction count (its guard and the
      // budget stop this run ends at), and has its own tests.
      setenv("PSX_POLL_FORWARD", "0", 1);
      const std::string line = harness_format(harness_run_interpreted(exe, p.max_cycles));
      return line + "\t" + check_counters();
    };
  };
  auto split = [](const std::string& line, GuestRun* r, std::string* counters) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    *counters = line.substr(tab + 1);
    return harness_parse(line.substr(0, tab), r);
  };
  GuestRun reference, decoded, decoded_ws;
  std::string reference_counters, decoded_counters, decoded_ws_counters;
  ASSERT_TRUE(split(in_child(0, run(0)), &reference, &reference_counters));
  ASSERT_TRUE(split(in_child(1, run(0)), &decoded, &decoded_counters));
  ASSERT_TRUE(split(in_child(1, run(1)), &decoded_ws, &decoded_ws_counters));
  EXPECT_EQ(harness_compare(reference, decoded), "");
  EXPECT_EQ(reference.interpreted, decoded.interpreted) << "instructions counted";
  EXPECT_EQ(decoded_counters, reference_counters);
  EXPECT_EQ(harness_compare(reference, decoded_ws), "") << "widescreen hooks live";
  EXPECT_EQ(decoded_ws.interpreted, reference.interpreted) << "widescreen hooks live";
  EXPECT_EQ(decoded_ws_counters, reference_counters) << "widescreen hooks live";
  EXPECT_GT(decoded.interpreted, 100u);
  if (p.max_cycles == ~0ull) {
    EXPECT_EQ(decoded.exit_code, 0) << decoded.error;
  }
}

INSTANTIATE_TEST_SUITE_P(All, GuestProgram,
                         ::testing::Values(Program{"alu", ~0ull}, Program{"insn", ~0ull}, Program{"exc", ~0ull},
                                           Program{"gte", ~0ull}, Program{"syscall", ~0ull}, Program{"irq", ~0ull},
                                           Program{"dma_otc", ~0ull}, Program{"crc_bench", ~0ull},
                                           Program{"branch_loops", ~0ull},
                                           Program{"frame_bench", 40000000ull}),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Short sequences through the dispatch fallback
// ---------------------------------------------------------------------------

struct Snippet {
  const char* name;
  uint32_t addr;                // where the code is placed and entered
  std::vector<uint32_t> words;
  std::vector<std::pair<uint32_t, uint32_t>> regs;  // register, value
  std::vector<std::pair<uint32_t, uint32_t>> data;  // RAM address, word
  uint32_t stop_pc;
  // Rewrites a word behind the decode cache after a first run and runs
  // again from addr (0 = one run only).
  uint32_t patch_addr;
  uint32_t patch_word;
};

// Everything a run leaves that a step could change.
std::string run_snippet(const Snippet& s) {
  CPUState ctx{};
  fresh_guest(&ctx);
  psx_icache_reset();
  uint8_t* ram = memory_get_ram_ptr();
  place_words(s.addr, s.words);
  for (const auto& [a, w] : s.data) std::memcpy(ram + (a & 0x1FFFFFu), &w, 4);
  for (const auto& [r, v] : s.regs) ctx.gpr[r] = v;
  const uint64_t insns_before = g_dirty_ram_insns_run;
  int served = dirty_ram_dispatch(&ctx, s.addr, s.stop_pc);
  if (s.patch_addr != 0) {
    std::memcpy(ram + (s.patch_addr & 0x1FFFFFu), &s.patch_word, 4);
    served = served * 2 + dirty_ram_dispatch(&ctx, s.addr, s.stop_pc);
  }
  std::string out;
  char buf[64];
  for (uint32_t i = 0; i < 32; ++i) {
    std::snprintf(buf, sizeof buf, "%08X ", ctx.gpr[i]);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "pc %08X hi %08X lo %08X ", ctx.pc, ctx.hi, ctx.lo);
  out += buf;
  uint32_t crc = crc32_update(0xFFFFFFFFu, ctx.cop0, sizeof ctx.cop0);
  crc = crc32_update(crc, &ctx.muldiv_ready_cycle, sizeof(CPUState) - offsetof(CPUState, muldiv_ready_cycle));
  DirtyRamLdDelayRecord ld{};
  dirty_ram_ld_delay_save(&ld);
  std::snprintf(buf, sizeof buf, "cpu %08X ram %08X ", ~crc, crc32_compute(ram, g_psx_ram_size));
  out += buf;
  std::snprintf(buf, sizeof buf, "cycles %llu insns %llu served %d ",
                static_cast<unsigned long long>(psx_get_cycle_count()),
                static_cast<unsigned long long>(g_dirty_ram_insns_run - insns_before), served);
  out += buf;
  std::snprintf(buf, sizeof buf, "ld %u %08X %u %u unsupported %d %08X %s", ld.target, ld.value, ld.age, ld.armed,
                g_unsupported_seen, g_unsupported_pc, g_unsupported_reason != nullptr ? g_unsupported_reason : "-");
  out += buf;
  return out + fetch_state_crcs();
}

constexpr uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11, kA0 = 4, kSp = 29;

const Snippet kSnippets[] = {
    // A loop of ALU, load and store words on one page, left by a JR.
    {"loop",
     0x80030000,
     {i_type(0x23, kA0, kT1, 0),            // lw t1, 0(a0)
      r_type(kT1, kT0, kT0, 0, 0x21),       // addu t0, t1, t0
      r_type(0, kT0, kT2, 3, 0x00),         // sll t2, t0, 3
      i_type(0x2B, kA0, kT2, 4),            // sw t2, 4(a0)
      i_type(0x24, kA0, kT3, 5),            // lbu t3, 5(a0)
      i_type(9, kT1, kT1, 0xFFFF),          // addiu t1, t1, -1
      i_type(5, kT1, 0, 0xFFF9),            // bnez t1, loop (to the addu)
      i_type(0x28, kA0, kT1, 8),            // sb t1, 8(a0) (delay slot)
      r_type(kT3 + 20, 0, 0, 0, 8),         // jr s7
      kNop},
     {{kA0, 0x80040000}, {kT3 + 20, 0xBFC00000}},
     {{0x80040000, 40}},
     0, 0, 0},
    // Kernel area: a load's value arrives one word late; LWL and LWR merge.
    {"kernel_load_delay",
     0x80001000,
     {i_type(0x23, kA0, kT0, 0),       // lw t0, 0(a0)
      r_type(kT0, 0, kT1, 0, 0x21),    // addu t1, t0, zero (old t0)
      r_type(kT0, 0, kT2, 0, 0x21),    // addu t2, t0, zero (loaded t0)
      i_type(0x22, kA0, kT3, 7),       // lwl t3, 7(a0)
      i_type(0x26, kA0, kT3, 4),       // lwr t3, 4(a0)
      r_type(kT3, 0, kT0, 0, 0x21),    // addu t0, t3, zero
      i_type(0x21, kA0, kT1, 2),       // lh t1, 2(a0)
      r_type(31, 0, 0, 0, 8),          // jr ra
      kNop},
     {{kA0, 0x80002000}, {kT0, 0x11111111}, {31, 0xBFC00000}},
     {{0x80002000, 0x8765CAFE}, {0x80002004, 0x44332211}},
     0, 0, 0},
    // A misaligned load in a delay slot names the branch as EPC.
    {"delay_slot_exception",
     0x80030000,
     {i_type(4, 0, 0, 4),             // b +4
      i_type(0x23, kA0, kT0, 1),      // lw t0, 1(a0)
      kNop},
     {{kA0, 0x80040000}},
     {},
     0, 0, 0},
    // A branch in a delay slot is refused; the first branch still sets pc.
    {"branch_in_delay_slot",
     0x80030000,
     {i_type(9, 0, kT0, 7), j_type(2, 0x80030100), i_type(4, 0, 0, 8), kNop},
     {},
     {},
     0, 0, 0},
    // The stop address ends interpretation inside a straight run.
    {"stop_address",
     0x80030000,
     {i_type(9, kT0, kT0, 1), i_type(9, kT0, kT0, 2), i_type(9, kT0, kT0, 3), i_type(9, kT0, kT0, 4)},
     {},
     {},
     0x8003000C, 0, 0},
    // A straight run over the end of a page goes on to the next page.
    {"page_end",
     0x80030FF8,
     {i_type(9, kT0, kT0, 1), i_type(9, kT0, kT0, 2), i_type(9, kT0, kT0, 3), r_type(31, 0, 0, 0, 8), kNop},
     {{31, 0xBFC00000}},
     {},
     0, 0, 0},
    // Multiply, divide and their stalls; GTE and COP0 words go to the
    // reference step between decoded ones.
    {"muldiv_and_coprocessors",
     0x80030000,
     {r_type(kT0, kT1, 0, 0, 0x18),        // mult t0, t1
      r_type(0, 0, kT2, 0, 0x12),          // mflo t2
      r_type(kT2, kT1, 0, 0, 0x1A),        // div t2, t1
      r_type(0, 0, kT3, 0, 0x10),          // mfhi t3
      0x40026000,                          // mfc0 v0, SR
      0x48C40800,                          // ctc2 a0, 1
      0x48400800 | (kT2 << 16),            // cfc2 t2, 1
      i_type(9, kT2, kT2, 1),              // addiu t2, t2, 1
      r_type(31, 0, 0, 0, 8),              // jr ra
      kNop},
     {{kT0, 0xFFFF1234}, {kT1, 77}, {kA0, 0x12345678}, {31, 0xBFC00000}},
     {},
     0, 0, 0},
    // Code rewritten behind the decode cache (a host copy, no bus store)
    // runs in its new form.
    {"rewritten_by_host",
     0x80030000,
     {i_type(9, kT0, kT0, 1), i_type(9, kT0, kT0, 2), r_type(31, 0, 0, 0, 8), kNop},
     {{31, 0xBFC00000}},
     {},
     0, 0x80030004, i_type(9, kT0, kT0, 0x40)},
    // An uncached loop (KSEG1): every fetch is charged, none is cached.
    {"uncached_loop",
     0xA0030000,
     {i_type(9, kT0, kT0, 0xFFFF),  // addiu t0, t0, -1
      i_type(9, kT1, kT1, 3),       // addiu t1, t1, 3
      i_type(5, kT0, 0, 0xFFFD),    // bnez t0, the start
      kNop,
      r_type(31, 0, 0, 0, 8),       // jr ra
      kNop},
     {{kT0, 40}, {31, 0xBFC00000}},
     {},
     0, 0, 0},
    // The same words run through KSEG0 and KSEG1 in turn.
    {"cached_and_uncached_aliases",
     0x80030000,
     {i_type(9, kT0, kT0, 0xFFFF),  // 0x00 addiu t0, t0, -1
      r_type(16, 0, 0, 0, 8),       // 0x04 jr s0 (the words at 0x10 through KSEG1)
      kNop,
      kNop,
      i_type(9, kT1, kT1, 1),       // 0x10 addiu t1, t1, 1
      i_type(4, kT0, 0, 3),         // 0x14 beqz t0, 0x24
      kNop,
      r_type(17, 0, 0, 0, 8),       // 0x1C jr s1 (back to 0x80030000)
      kNop,
      r_type(31, 0, 0, 0, 8),       // 0x24 jr ra
      kNop},
     {{kT0, 20}, {16, 0xA0030010}, {17, 0x80030000}, {31, 0xBFC00000}},
     {},
     0, 0, 0},
    // A loop storing into its own page: each store clears the page's
    // execution bits, which the next words set again.
    {"stores_into_the_running_page",
     0x80030000,
     {i_type(9, kT0, kT0, 0xFFFF),    // addiu t0, t0, -1
      i_type(0x2B, 18, kT0, 0x100),   // sw t0, 0x100(s2)
      i_type(5, kT0, 0, 0xFFFD),      // bnez t0, the start
      kNop,
      r_type(31, 0, 0, 0, 8),         // jr ra
      kNop},
     {{kT0, 30}, {18, 0x80030000}, {31, 0xBFC00000}},
     {},
     0, 0, 0},
    // A loop whose compare and branch run as one operation once its run's
    // timing is taken at once; on the last round the delay slot's store is
    // misaligned, so the slot of the fused pair raises an address error
    // (the vector's words return through ra).
    {"fused_compare_slot_fault",
     0x80030000,
     {i_type(9, kT0, kT0, 0xFFFF),      // addiu t0, t0, -1
      i_type(0x0B, kT0, kT2, 1),        // sltiu t2, t0, 1 (the last round)
      r_type(kA0, kT2, kT3, 0, 0x21),   // addu t3, a0, t2 (misaligned then)
      r_type(0, kT0, kT1, 0, 0x2B),     // sltu t1, zero, t0
      i_type(5, kT1, 0, 0xFFFB),        // bnez t1, the start
      i_type(0x2B, kT3, kT0, 0),        // sw t0, 0(t3) (delay slot)
      r_type(31, 0, 0, 0, 8),           // jr ra
      kNop},
     {{kT0, 60}, {kA0, 0x80040000}, {31, 0xBFC00000}},
     {{0x80000080, r_type(31, 0, 0, 0, 8)}, {0x80000084, kNop}},
     0, 0, 0},
    // A loop of multiplies, divides, the reads of their results, a load and
    // a store between them, each word with its timing in line once its run
    // is checked, ended by a compare and the branch testing it.
    {"muldiv_loop",
     0x80030000,
     {r_type(kT0, kT1, 0, 0, 0x18),     // mult t0, t1
      i_type(0x23, kA0, kT3, 0),        // lw t3, 0(a0)
      r_type(0, 0, kT2, 0, 0x12),       // mflo t2
      r_type(kT2, kT3, 0, 0, 0x1B),     // divu t2, t3
      r_type(0, 0, kT2, 0, 0x10),       // mfhi t2
      i_type(0x2B, kA0, kT2, 4),        // sw t2, 4(a0)
      r_type(kT2, kT3, kT3, 0, 0x21),   // addu t3, t2, t3
      i_type(9, kT0, kT0, 0xFFFF),      // addiu t0, t0, -1
      i_type(0x0A, kT0, kT2, 1),        // slti t2, t0, 1
      i_type(4, kT2, 0, 0xFFF6),        // beqz t2, the start
      i_type(0x2B, kA0, kT3, 0),        // sw t3, 0(a0) (delay slot)
      r_type(31, 0, 0, 0, 8),           // jr ra
      kNop},
     {{kT0, 50}, {kT1, 0x12345}, {kA0, 0x80040000}, {31, 0xBFC00000}},
     {{0x80040000, 77}},
     0, 0, 0},
    // A store that rewrites the next word of the same straight run.
    {"rewritten_by_store",
     0x80030000,
     {i_type(0x2B, kSp, kT1, 0),      // sw t1, 0(sp) -- sp points at the next word
      i_type(9, kT0, kT0, 1),         // addiu t0, t0, 1 (replaced by t1's word)
      r_type(31, 0, 0, 0, 8),         // jr ra
      kNop},
     {{kSp, 0x80030004}, {kT1, i_type(9, kT0, kT0, 0x55)}, {31, 0xBFC00000}},
     {},
     0, 0, 0},
};

void PrintTo(const Snippet& s, std::ostream* os) { *os << s.name; }

class SnippetTest : public ::testing::TestWithParam<Snippet> {};

TEST_P(SnippetTest, DecodedStepEqualsTheReferenceStep) {
  const Snippet& s = GetParam();
  const std::string reference = in_child(0, [&]() { return run_snippet(s); });
  const std::string decoded = in_child(1, [&]() { return run_snippet(s); });
  const std::string decoded_ws = in_child(1, [&]() {
    g_psx_ws_interp_live = 1;
    return run_snippet(s);
  });
  EXPECT_EQ(decoded, reference);
  EXPECT_EQ(decoded_ws, reference) << "widescreen hooks live";
  EXPECT_EQ(reference.find("child failed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(All, SnippetTest, ::testing::ValuesIn(kSnippets),
                         [](const ::testing::TestParamInfo<Snippet>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The decode cache itself
// ---------------------------------------------------------------------------

TEST(DecodeCache, RamWordsOnlyAndDecodedAfreshWhenTheWordChanges) {
  memory_init("/dev/zero");
  decode_cache_reset();
  uint8_t* ram = memory_get_ram_ptr();
  const uint32_t addiu = i_type(9, kT0, kT1, 0xFFFE);
  std::memcpy(ram + 0x30000, &addiu, 4);
  const uint32_t sw = i_type(0x2B, kA0, kT0, 4);
  std::memcpy(ram + 0x30FFC, &sw, 4);
  const InterpDecoded* e = decode_cache_lookup(0x80030000);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, IK_ADDIU);
  EXPECT_EQ(e->imm, 0xFFFFFFFEu);
  EXPECT_EQ(decode_cache_page_count(), 1u);
  // The whole page was decoded with it: every entry describes its word.
  EXPECT_EQ(e[1023].word, sw);
  EXPECT_EQ(e[1023].kind, IK_SW);
  EXPECT_EQ(e[1].word, 0u);
  EXPECT_EQ(e[1].kind, IK_SLL);
  // The same word seen through another segment shares the entry.
  EXPECT_EQ(decode_cache_lookup(0xA0030000), e);
  const uint32_t lw = i_type(0x23, kA0, kT0, 8);
  std::memcpy(ram + 0x30000, &lw, 4);
  e = decode_cache_lookup(0x80030000);
  EXPECT_EQ(e->kind, IK_LW);
  EXPECT_EQ(e->word, lw);
  // Not served: misaligned, the ROM, the scratchpad and RAM mirrors above
  // the RAM size.
  EXPECT_EQ(decode_cache_lookup(0x80030002), nullptr);
  EXPECT_EQ(decode_cache_lookup(0xBFC00000), nullptr);
  EXPECT_EQ(decode_cache_lookup(0x1F800000), nullptr);
  EXPECT_EQ(decode_cache_lookup(0x80200000 + 0x30000), nullptr);
  decode_cache_reset();
  EXPECT_EQ(decode_cache_page_count(), 0u);
}

TEST(DecodeCache, KindsAndScoreboardSlotsFollowTheRoleTables) {
  struct Case {
    uint32_t word;
    uint8_t kind;
    bool control;
  };
  const Case cases[] = {
      {r_type(kT0, kT1, kT2, 0, 0x21), IK_ADDU, false},
      {r_type(kT0, 0, 0, 0, 0x08), IK_JR, true},
      {r_type(kT0, 0, 31, 0, 0x09), IK_CALL_CONTROL, true},  // JALR
      {j_type(3, 0x80030000), IK_CALL_CONTROL, true},        // JAL
      {i_type(1, kT0, 0x11, 4), IK_BGEZAL, true},
      {0x0000000C, IK_OTHER, false},                     // SYSCALL
      {0x4A000001, IK_GTE_CMD, false},                   // a GTE command
      // Words that raise Reserved Instruction go to the reference step, and
      // a REGIMM form that is no branch is no control transfer.
      {i_type(1, kT0, 0x05, 4), IK_OTHER, false},
      {0xFC000000, IK_OTHER, false},
      {r_type(0, 0, 0, 0, 0x05), IK_OTHER, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const InterpDecoded d = interp_decode(c.word);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(interp_kind_is_control(d.kind), c.control);
    uint32_t mask = 0;
    for (uint32_t i = 0; i < d.clear_count; ++i) mask |= 1u << d.clear[i];
    for (uint32_t i = d.clear_count; i < 3 && d.clear_count != 0; ++i) mask |= 1u << d.clear[i];
    EXPECT_EQ(mask, interp_role_mask(c.word));
  }
}

}  // namespace
