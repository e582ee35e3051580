// Lockstep record and replay: the shadow protocol with its mismatch kinds,
// and the function verifier: its replay reporting a leftover trace or a
// wrong register, the calls it skips and counts, and nested calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "interp/dirty_ram_interp.h"
#include "interp/lockstep.h"
#include "interp/precise_slice.h"
#include "support/frame_count.h"

namespace {

class Lockstep : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_cpu_state_reset(&ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_write_word(0x80001000u, 0x1234);
  }
  CPUState ctx{};
};

TEST_F(Lockstep, ShadowReplayFeedsReadsAndChecksWrites) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  EXPECT_EQ(ls_shadow_record_begin(), 0) << "one recording at a time";
  EXPECT_EQ(psx_read_word(0x80001000u), 0x1234u);
  psx_write_word(0x80001004u, 7);
  int ops = 0, exc = 1;
  ASSERT_EQ(ls_shadow_record_end(&ops, &exc), 1);
  EXPECT_EQ(ops, 2);
  EXPECT_EQ(exc, 0);
  psx_write_word(0x80001000u, 0x9999);
  psx_write_word(0x80001004u, 0);
  // A faithful replay: the read yields the recorded value, the write does
  // not reach memory.
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  EXPECT_EQ(psx_read_word(0x80001000u), 0x1234u);
  psx_write_word(0x80001004u, 7);
  int index = -1, kind = -1;
  EXPECT_EQ(ls_shadow_replay_end(&index, &kind, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(psx_read_word(0x80001004u), 0u);
  // Mismatches: read address (1), write address (2), write value (3), and a
  // replay that stops short.
  const struct {
    int kind;
    void (*run)();
  } rows[] = {
      {1, [] { psx_read_word(0x80001008u); }},
      {2, [] {
         psx_read_word(0x80001000u);
         psx_write_word(0x80001008u, 7);
       }},
      {3, [] {
         psx_read_word(0x80001000u);
         psx_write_word(0x80001004u, 8);
       }},
      {0, [] { psx_read_word(0x80001000u); }},
  };
  for (const auto& r : rows) {
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    r.run();
    EXPECT_EQ(ls_shadow_replay_end(&index, &kind, nullptr, nullptr, nullptr, nullptr), 0) << r.kind;
    EXPECT_EQ(kind, r.kind);
  }
}

TEST_F(Lockstep, AnOverflowedOrUnreplayableTraceIsRefused) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  ls_shadow_record_unreplayable();
  EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);
  EXPECT_EQ(ls_shadow_replay_begin(), 0);
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  for (int i = 0; i < 65537; ++i) psx_read_word(0x80001000u);
  int ops = 0;
  EXPECT_EQ(ls_shadow_record_end(&ops, nullptr), 0);
  EXPECT_EQ(ops, 65536);
  ls_shadow_abort();
}

TEST_F(Lockstep, TheFunctionVerifierReportsALeftoverTrace) {
  // The interpreted function: lw v0, 0(a0); jr ra; nop.
  const uint32_t words[] = {0x8C820000u, 0x03E00008u, 0};
  std::memcpy(memory_get_ram_ptr() + 0x40000, words, sizeof words);
  ls_func_set_window(0, 1000);
  frame_count_restore(3);
  ctx.gpr[4] = 0x80001000u;
  ctx.gpr[31] = 0x80050000u;
  ls_func_enter(0x80040000u, 1);
  ls_at_leader(0x80040000u, &ctx);
  // The "compiled" run read one word more than the code does.
  ctx.gpr[2] = psx_read_word(0x80001000u);
  psx_read_word(0x80001000u);
  ctx.pc = 0x80050000u;
  ls_func_exit(0x80040000u, &ctx, 1);
  char b[2048];
  ls_get_func_json(b, sizeof b);
  EXPECT_EQ(std::string(b).rfind("{\"found\":1,\"kind\":\"trace-leftover\",\"frame\":3,\"entry\":\"0x80040000\",", 0),
            0u)
      << b;
  EXPECT_NE(std::string(b).find("\"segments_checked\":1,"), std::string::npos);
  EXPECT_NE(std::string(b).find("\"trace_ops\":2,\"replay_ops\":1,"), std::string::npos) << b;
  EXPECT_NE(std::string(b).find("\"trace\":[\"R4:80001000=00001234\",\"R4:80001000=00001234\"]}"), std::string::npos)
      << b;
  for (int size : {0, 1, 2, 60}) {
    char small[80];
    std::memset(small, '#', sizeof small);
    const int n = ls_get_func_json(small, size);
    EXPECT_LE(n, size > 0 ? size - 1 : 0);
    EXPECT_EQ(small[size], '#');
  }
  ls_get_diverge_json(b, sizeof b);
  EXPECT_EQ(std::string(b).rfind("{\"found\":0,\"kind\":\"none\",", 0), 0u) << b;
}

TEST_F(Lockstep, AFaithfulRunHasNoDivergence) {
  const uint32_t words[] = {0x8C820000u, 0x03E00008u, 0};
  std::memcpy(memory_get_ram_ptr() + 0x40000, words, sizeof words);
  ls_func_set_window(0, 1000);
  ctx.gpr[4] = 0x80001000u;
  ctx.gpr[31] = 0x80050000u;
  ls_func_enter(0x80040000u, 1);
  ls_at_leader(0x80040000u, &ctx);
  ctx.gpr[2] = psx_read_word(0x80001000u);
  ctx.pc = 0x80050000u;
  ls_func_exit(0x80040000u, &ctx, 1);
  char b[2048];
  ls_get_func_json(b, sizeof b);
  EXPECT_EQ(std::string(b).rfind("{\"found\":0,", 0), 0u) << b;
}

TEST_F(Lockstep, TheFunctionVerifierCountsWhatItSkipsAndComparesRegisters) {
  const uint32_t words[] = {0x8C820000u, 0x03E00008u, 0};
  std::memcpy(memory_get_ram_ptr() + 0x40000, words, sizeof words);
  ls_func_set_window(0, 1000);
  ctx.gpr[4] = 0x80001000u;
  ctx.gpr[31] = 0x80050000u;
  const auto compiled_run = [this](uint32_t v0) {
    ls_at_leader(0x80040000u, &ctx);
    ctx.gpr[2] = psx_read_word(0x80001000u) + v0;
    ctx.pc = 0x80050000u;
  };
  // Compiled code that did not run, and an entry that does not arm. While
  // the verifier is armed the shadow comparison cannot take the trace.
  ls_func_enter(0x80040000u, 1);
  EXPECT_EQ(ls_shadow_record_begin(), 0);
  compiled_run(0);
  ls_func_exit(0x80040000u, &ctx, 0);
  ls_func_enter(0x80040000u, 0);
  EXPECT_EQ(g_ls_mode, 0);
  ls_at_leader(0x80040000u, &ctx);
  EXPECT_EQ(g_ls_mode, 0) << "not armed, nothing records";
  ls_func_exit(0x80040000u, &ctx, 1);
  // Calls entered while the verified call runs belong to it: their exits
  // do not end it.
  ls_func_enter(0x80040000u, 1);
  compiled_run(0);
  ls_func_enter(0x80060000u, 1);
  ls_func_enter(0x80060000u, 1);
  ls_func_exit(0x80060000u, &ctx, 1);
  ls_func_exit(0x80060000u, &ctx, 1);
  EXPECT_EQ(g_ls_mode, 1);
  ls_func_exit(0x80040000u, &ctx, 1);
  EXPECT_EQ(g_ls_mode, 0);
  char b[2048];
  ls_get_func_json(b, sizeof b);
  EXPECT_EQ(std::string(b).rfind("{\"found\":0,", 0), 0u) << b;
  EXPECT_NE(std::string(b).find("\"segments_checked\":1,\"skipped_irq\":0,\"skipped_overflow\":0,"
                                "\"skipped_unhandled\":1,\"skipped_conflict\":0,"),
            std::string::npos)
      << b;
  // A register the compiled run got wrong.
  ls_func_enter(0x80040000u, 1);
  compiled_run(1);
  ls_func_exit(0x80040000u, &ctx, 1);
  ls_get_func_json(b, sizeof b);
  EXPECT_EQ(std::string(b).rfind("{\"found\":1,\"kind\":\"gpr\",\"frame\":0,\"entry\":\"0x80040000\",\"pc\":\"0x80050000\","
                                 "\"addr\":\"0x00000000\",\"interp_expected\":\"0x00001234\","
                                 "\"compiled_actual\":\"0x00001235\",\"reg\":2,\"segments_checked\":2,",
                                 0),
            0u)
      << b;
}

}  // namespace
