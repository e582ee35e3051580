// Mod spans: interpreted runs confined to an address range, with calls out
// that return into the span, and the refusals with their codes.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "interp/dirty_ram_interp.h"
#include "interp/precise_slice.h"

namespace {

// Each test builds or names a guest address range, runs it with dirty_ram_run_span, and checks
// registers on success or the recorded failure code on refusal. Guest code goes straight into main
// RAM through code(), and the main span sits at 0x80100000 with outside code at 0x80180000.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
// A jump holds only the word index within its 256 MB region: 0x80180000 becomes 0x00060000, and
// the top four bits come from the program counter. Opcode 3 also links, opcode 2 does not.
uint32_t j_type(uint32_t op, uint32_t target) { return (op << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t kJrRa = 0x03E00008u;

class Span : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    psx_icache_reset();
    psx_cpu_state_reset(&ctx);
    // With the enable bit clear, no interrupt can divert a span.
    ctx.cop0[PSX_COP0_SR] = 0;
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_bios_activate(psx_bios_bundled());
    dirty_ram_mark_executable_range(0x10000, g_psx_ram_size - 0x10000);
    ctx.gpr[29] = 0x801FFF00u;
  }
  static void code(uint32_t addr, std::initializer_list<uint32_t> words) {
    // Drops the segment bits and keeps the offset within 2 MB: 0x80180000 gives 0x180000.
    uint32_t off = addr & 0x1FFFFFu;
    for (uint32_t w : words) {
      std::memcpy(memory_get_ram_ptr() + off, &w, 4);
      off += 4;
    }
  }
  static uint32_t failure() {
    DirtyRamSpanFailure f{};
    dirty_ram_span_last_failure(&f);
    return f.code;
  }
  CPUState ctx{};
};

TEST_F(Span, RunsToTheEndAndClearsTheSpan) {
  code(0x80100000u, {i_type(9, 2, 2, 1), i_type(9, 2, 2, 1), 0});
  ctx.gpr[2] = 5;
  // The end address is exclusive: the run stops on reaching 0x80100008, after two increments take
  // 5 to 7.
  EXPECT_TRUE(dirty_ram_run_span(&ctx, 0x80100000u, 0x80100008u, 1000));
  EXPECT_EQ(ctx.gpr[2], 7u);
  // Nonzero starting values make sure the zeros below were written by the call.
  uint32_t lo = 1, hi = 1;
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
}

TEST_F(Span, ACallOutThatReturnsContinues) {
  // The jal links to 0x80100008, past its delay slot and still inside the span, so the callee's jr
  // ra lands on the increment.
  code(0x80100000u, {j_type(3, 0x80180000u), 0, i_type(9, 2, 2, 1), 0});
  code(0x80180000u, {kJrRa, i_type(9, 0, 3, 5)});
  ctx.gpr[2] = 0;
  EXPECT_TRUE(dirty_ram_run_span(&ctx, 0x80100000u, 0x8010000Cu, 1000)) << failure();
  EXPECT_EQ(ctx.gpr[3], 5u);
  EXPECT_EQ(ctx.gpr[2], 1u);
}

TEST_F(Span, AJumpOutFailsWithCode2) {
  code(0x80100000u, {j_type(2, 0x80180000u), 0});
  // The target holds runnable nops, so the refusal comes from leaving the span and not from bad
  // code there.
  code(0x80180000u, {0, 0});
  EXPECT_FALSE(dirty_ram_run_span(&ctx, 0x80100000u, 0x80100010u, 1000));
  DirtyRamSpanFailure f{};
  dirty_ram_span_last_failure(&f);
  EXPECT_EQ(f.code, 2u);
  EXPECT_EQ(f.addr, 0x80180000u);
  EXPECT_EQ(f.span_lo, 0x80100000u);
  EXPECT_EQ(f.span_hi, 0x80100010u);
}

TEST_F(Span, ACallBailFailsWithCode3) {
  code(0x80100000u, {0, 0, 0, 0});
  g_psx_call_bail = 1;
  EXPECT_FALSE(dirty_ram_run_span(&ctx, 0x80100000u, 0x80100010u, 1000));
  // The flag is global, so it goes back to 0 before another span runs.
  g_psx_call_bail = 0;
  EXPECT_EQ(failure(), 3u);
}

TEST_F(Span, BadArgumentsAndSpansOutsideMainRamGiveCode6) {
  // In order: misaligned start, misaligned end, empty, reversed, ends in different segments, an
  // address outside main RAM, and a range that crosses 0x80800000.
  const struct {
    uint32_t start, end;
  } rows[] = {
      {0x80100002u, 0x80100010u}, {0x80100000u, 0x80100012u}, {0x80100010u, 0x80100010u},
      {0x80100010u, 0x80100000u}, {0x00100000u, 0x80100010u}, {0x9F800000u, 0x9F800100u},
      {0x807FFF00u, 0x80800100u},
  };
  for (const auto& r : rows) {
    EXPECT_FALSE(dirty_ram_run_span(&ctx, r.start, r.end, 1000)) << std::hex << r.start;
    EXPECT_EQ(failure(), 6u) << std::hex << r.start;
  }
  EXPECT_FALSE(dirty_ram_run_span(nullptr, 0x80100000u, 0x80100010u, 1000));
  EXPECT_EQ(failure(), 6u);
}

}  // namespace
