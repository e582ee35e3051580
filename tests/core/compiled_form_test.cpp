// The per-instruction step, the load-latency scoreboard and a function in the
// compiled-function form running against the real timing services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "tests/core/fake_neighbours.h"

namespace {

// MIPS register numbers. They serve three ways here: as index into gpr, as bit position in a
// dependency mask (1u << kT1), and as slot number in load_countdown.
constexpr uint32_t kT0 = 8, kT1 = 9, kV0 = 2, kA0 = 4;

// Drives the per-instruction timing helpers directly and checks both the cycles charged and the
// load bookkeeping left in ctx. Every derived fixture and re-run case relies on SetUp to start
// from a clock with no load in flight.
class Scoreboard : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycles_reset_for_boot();
    psx_devices_service_to_now();  // deadline 0x4000 ahead: charges batch
    // Forced on for each test: LoadDelayOffChargesNothing leaves the setting at 0 and
    // PSX_LOAD_DELAY=0 in the process environment, so relying on the default would make later
    // tests charge nothing.
    g_psx_load_delay = 1;
    // Must be set by hand, because a zeroed CPUState would name slot 0 as a pending load.
    ctx.pending_load_reg = PSX_LOAD_SLOT_NONE;
    ctx.last_retired_load = PSX_LOAD_SLOT_NONE;
    ctx.read_word = psx_read_word;
    ctx.write_word = psx_write_word;
    put_word(0x1000, 0x11223344u);
  }
  // Copies straight into host RAM, so it costs no guest cycles. off is a physical offset: 0x1000
  // is what guest address 0x80001000 reads.
  static void put_word(uint32_t off, uint32_t v) { std::memcpy(memory_get_ram_ptr() + off, &v, 4); }
  uint64_t charged(void (*body)(CPUState*)) {
    const uint64_t before = psx_get_cycle_count();
    body(&ctx);
    return psx_get_cycle_count() - before;
  }
  CPUState ctx{};
};

// The 7 is the RAM latency of 5 plus 2 further cycles that are due when the preceding step retired
// no load. Only the 5 is remembered as the latency later instructions can absorb.
TEST_F(Scoreboard, IdleRamLoadCostsStepPlusSeven) {
  uint32_t v = 0;
  const uint64_t before = psx_get_cycle_count();
  v = psx_cyc_load_word(&ctx, 0x80001000u, kT1, 1u << kA0);
  EXPECT_EQ(v, 0x11223344u);
  EXPECT_EQ(psx_get_cycle_count() - before, 1u + 7u);
  EXPECT_EQ(ctx.pending_load_reg, kT1);
  EXPECT_EQ(ctx.pending_load_latency, 5u);
  EXPECT_EQ(ctx.last_retired_load, PSX_LOAD_SLOT_NONE);
}

// The second load's step finds t1 pending and retires it, so last_retired_load is no longer NONE
// and the 2 extra cycles of an idle load fall away: 1 + 5 instead of 1 + 7. Since the same
// register is being reloaded, the first load's countdown is dropped and slot 0 is recorded.
TEST_F(Scoreboard, LoadAfterLoadToTheSameRegisterRetiresSlotZero) {
  psx_cyc_load_word(&ctx, 0x80001000u, kT1, 0);
  const uint64_t before = psx_get_cycle_count();
  psx_cyc_load_word(&ctx, 0x80001000u, kT1, 0);
  EXPECT_EQ(psx_get_cycle_count() - before, 1u + 5u);
  EXPECT_EQ(ctx.last_retired_load, 0u);
  EXPECT_EQ(ctx.load_countdown[kT1], 0u);
}

// The expected costs fix the order inside a step: charge or absorb one cycle, clear the countdowns
// named by the mask, then retire the pending load. A touch at the third step is therefore still
// free itself and only later steps pay, while a touch in the retiring step is cleared too early to
// remove the latency written after it.
TEST_F(Scoreboard, FollowingInstructionsAbsorbTheLatencyUntilTheDestinationIsTouched) {
  struct Case {
    const char* name;
    uint32_t masks[7];      // steps after the load
    uint32_t charged[7];    // cycles each step costs
  };
  const Case cases[] = {
      // The first step retires the load; five steps run free, then charging resumes.
      {"independent", {0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 1}},
      // Touching the destination ends the refund.
      {"touch at third", {0, 0, 1u << kT1, 0, 0, 0, 0}, {1, 0, 0, 1, 1, 1, 1}},
      // Touching it in the retiring step leaves nothing to absorb.
      {"touch at once", {1u << kT1, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    // SetUp restarts the clock but leaves load_countdown and absorb_index alone, so the record is
    // wiped as well; otherwise free cycles left by one case would leak into the next.
    SetUp();
    ctx = CPUState{};
    ctx.pending_load_reg = PSX_LOAD_SLOT_NONE;
    psx_cyc_load_word(&ctx, 0x80001000u, kT1, 0);
    for (int i = 0; i < 7; ++i) {
      const uint64_t before = psx_get_cycle_count();
      psx_cyc_step(&ctx, c.masks[i]);
      EXPECT_EQ(psx_get_cycle_count() - before, c.charged[i]) << c.name << " step " << i;
    }
  }
}

// The "none" value indexes a real entry, load_countdown[32], so the array must reach past the 32
// registers. Retiring nothing writes there and must not move absorb_index, or a load still being
// absorbed would lose its remaining free cycles.
TEST_F(Scoreboard, RetireWithoutPendingLoadWritesSlot32) {
  ctx.absorb_index = 3;
  ctx.pending_load_latency = 0x1234;
  psx_cyc_step(&ctx, 0);
  EXPECT_EQ(ctx.load_countdown[32], 0x34u) << "only the low byte is copied";
  EXPECT_EQ(ctx.absorb_index, 3u);
  EXPECT_EQ(ctx.last_retired_load, PSX_LOAD_SLOT_NONE);
  EXPECT_EQ(ctx.pending_load_reg, PSX_LOAD_SLOT_NONE);
}

// Register zero never creates a dependency. The step absorbs one cycle, taking slot 0 from 2 to 1;
// if bit 0 of the mask were honoured, the slot would be cleared to 0 instead.
TEST_F(Scoreboard, MaskBitZeroIsIgnored) {
  ctx.absorb_index = 0;
  ctx.load_countdown[0] = 2;
  psx_cyc_step(&ctx, 1u);
  EXPECT_EQ(ctx.load_countdown[0], 1u);
}

TEST_F(Scoreboard, LoadDelayOffChargesNothing) {
  setenv("PSX_LOAD_DELAY", "0", 1);
  // A setting of -1 means undecided: the next load reads the environment variable and stores the
  // answer, which is why it ends at 0. With the model off the loads still return correct data,
  // such as 0x1122 for the upper half of the little-endian word.
  g_psx_load_delay = -1;
  const uint64_t before = psx_get_cycle_count();
  EXPECT_EQ(psx_cyc_load_word(&ctx, 0x80001000u, kT1, 0), 0x11223344u);
  EXPECT_EQ(psx_cyc_load_half(&ctx, 0x80001002u, kT1, 0), 0x1122u);
  EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0x80001000u, kT1, 0), 0x11223344u);
  EXPECT_EQ(psx_get_cycle_count(), before);
  EXPECT_EQ(g_psx_load_delay, 0);
}

// Outside the scratchpad each total is 1 for the step, the region's latency, and the 2 extra
// cycles of an idle load. The scratchpad has neither latency nor extra, so it costs the step
// alone. The mirror case drops the segment bits of 0xA0201000 and wraps at 2 MiB to the same RAM
// word at 0x1000.
TEST_F(Scoreboard, LoadCostsByRegion) {
  struct Case {
    const char* name;
    uint32_t addr;
    int width;  // 4 word slow path, 2 half, 1 byte
    uint32_t total;     // step + memory cost after an idle instruction
    uint32_t latency;
  };
  const Case cases[] = {
      {"RAM word, slow path", 0x80001000u, 4, 1 + 7, 5},
      {"RAM mirror byte", 0xA0201000u, 1, 1 + 7, 5},
      {"scratchpad", 0x1F800010u, 4, 1, 0},
      {"I_STAT", 0x1F801070u, 4, 1 + 3 + 2, 3},
      {"SPU word", 0x1F801C00u, 4, 1 + 38 + 2, 38},
      {"SPU half", 0x1F801C00u, 2, 1 + 18 + 2, 18},
      {"CD-ROM byte", 0x1F801800u, 1, 1 + 8 + 2, 8},
      {"BIOS ROM", 0xBFC00000u, 4, 1 + 2 + 2, 2},
      {"unlisted register", 0x1F801500u, 4, 1 + 2 + 2, 2},
  };
  for (const Case& c : cases) {
    ctx = CPUState{};
    // This is what makes the preceding instruction count as idle: the load's own step retires
    // "none", which brings in the 2 extra cycles.
    ctx.pending_load_reg = PSX_LOAD_SLOT_NONE;
    ctx.last_retired_load = PSX_LOAD_SLOT_NONE;
    const uint64_t before = psx_get_cycle_count();
    if (c.width == 4) psx_cyc_load_word_slow(&ctx, c.addr, kT1, 0);
    if (c.width == 2) psx_cyc_load_half_slow(&ctx, c.addr, kT1, 0);
    if (c.width == 1) psx_cyc_load_byte(&ctx, c.addr, kT1, 0);
    EXPECT_EQ(psx_get_cycle_count() - before, c.total) << c.name;
    EXPECT_EQ(ctx.pending_load_latency, c.latency) << c.name;
    EXPECT_EQ(ctx.pending_load_reg, kT1) << c.name;
  }
}

// The loaded value goes to the GTE, not to a general register, so there is no destination to mark
// pending. The latency field is still overwritten, with 4 rather than the 5 of an ordinary RAM
// load.
TEST_F(Scoreboard, Lwc2HasMemoryTimingOnly) {
  const uint64_t before = psx_get_cycle_count();
  EXPECT_EQ(psx_cyc_lwc2_read(&ctx, 0x80001000u), 0x11223344u);
  EXPECT_EQ(psx_get_cycle_count() - before, 4u + 2u) << "base 1 on the RAM cost, no step";
  EXPECT_EQ(ctx.pending_load_reg, PSX_LOAD_SLOT_NONE);
  EXPECT_EQ(ctx.pending_load_latency, 4u);
}

// Little-endian merges. At offset 1, lwl moves bytes 0 and 1 into the top of the register
// (0x2211CCDD) and lwr moves bytes 1 to 3 into the bottom (0xAA443322). The stores mirror this:
// swl at offset 1 writes the register's top two bytes to bytes 0 and 1 of the word.
TEST_F(Scoreboard, PartialWordLoadsAndStoresMerge) {
  put_word(0x2000, 0x44332211u);
  struct Case {
    uint32_t off;
    uint32_t lwl, lwr;  // merged into 0xAABBCCDD
  };
  const Case cases[] = {
      {0, 0x11BBCCDDu, 0x44332211u},
      {1, 0x2211CCDDu, 0xAA443322u},
      {2, 0x332211DDu, 0xAABB4433u},
      {3, 0x44332211u, 0xAABBCC44u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(psx_lwl(&ctx, 0x80002000u + c.off, 0xAABBCCDDu, kT0, 0), c.lwl) << c.off;
    EXPECT_EQ(psx_lwr(&ctx, 0x80002000u + c.off, 0xAABBCCDDu, kT0, 0), c.lwr) << c.off;
  }
  struct StoreCase {
    uint32_t off;
    uint32_t swl, swr;  // register 0xAABBCCDD stored over 0x44332211
  };
  const StoreCase stores[] = {
      {0, 0x443322AAu, 0xAABBCCDDu},
      {1, 0x4433AABBu, 0xBBCCDD11u},
      {2, 0x44AABBCCu, 0xCCDD2211u},
      {3, 0xAABBCCDDu, 0xDD332211u},
  };
  for (const StoreCase& c : stores) {
    put_word(0x2000, 0x44332211u);
    psx_swl(&ctx, 0x80002000u + c.off, 0xAABBCCDDu);
    EXPECT_EQ(psx_read_word(0x80002000u), c.swl) << c.off;
    // The memory word is put back before each store, because a partial store keeps the bytes it
    // does not cover and would otherwise merge with the previous result.
    put_word(0x2000, 0x44332211u);
    psx_swr(&ctx, 0x80002000u + c.off, 0xAABBCCDDu);
    EXPECT_EQ(psx_read_word(0x80002000u), c.swr) << c.off;
  }
}

// ---------------------------------------------------------------------------
// A game function written by hand in the form the recompiler emits:
//
//   80010000  addiu t0, zero, 3
//   80010004  lw    t1, 0(a0)
//   80010008  addiu t0, t0, -1        <- loop head (resume label)
//   8001000C  bne   t0, zero, 80010008
//   80010010  addu  v0, v0, t1        (delay slot)
//   80010014  jr    ra                <- continuation (resume label)
//   80010018  nop
// ---------------------------------------------------------------------------
void func_80010000(CPUState* ctx) {
  // While this counter is above zero, charges stay in the batch until a block boundary flushes it.
  // The decrement on the last line of the function is its counterpart.
  ++g_psx_cyc_bb_defer;
  const uint32_t token = ctx->pc;
  if (token != 0) {
    // The token is consumed before running, so it cannot select a label again. A token that
    // matches no label falls through to the normal entry.
    ctx->pc = 0;
    if (token == 0x80010008u) goto L_80010008;
    if (token == 0x80010014u) goto L_80010014;
  }
  g_psx_last_fn_entry = 0x80010000u;
  psx_icache_fetch(ctx, 0x80010000u);
  psx_cyc_step(ctx, 1u << kT0);
  ctx->gpr[kT0] = 3;
  // The load helper performs the instruction's own step, so no separate psx_cyc_step precedes it.
  // The mask names the base register a0, and the destination is passed on its own.
  ctx->gpr[kT1] = psx_cyc_load_word(ctx, ctx->gpr[kA0] + 0, kT1, 1u << kA0);
L_80010008:
  psx_icache_fetch(ctx, 0x80010008u);
  psx_cyc_step(ctx, 1u << kT0);
  ctx->gpr[kT0] -= 1;
  {
    // The condition is latched before the delay slot, which runs on both paths and may in general
    // change the registers the branch compared.
    const bool taken = ctx->gpr[kT0] != 0;
    psx_cyc_step(ctx, 1u << kT0);
    psx_icache_fetch(ctx, 0x80010010u);
    psx_cyc_step(ctx, (1u << kV0) | (1u << kT1));
    ctx->gpr[kV0] += ctx->gpr[kT1];
    // Flushed before the check so that devices are serviced and the check sees the true time. The
    // address passed to the check is where execution would continue: the loop head if taken, the
    // continuation if not.
    psx_cyc_batch_flush();
    if (taken) {
      psx_check_interrupts_at(ctx, 0x80010008u);
      goto L_80010008;
    }
    psx_check_interrupts_at(ctx, 0x80010014u);
  }
L_80010014:
  psx_icache_fetch(ctx, 0x80010014u);
  {
    psx_cyc_step(ctx, 1u << PSX_REG_RA);
    // Read before the delay slot for the same reason as a branch condition: the slot may overwrite
    // ra.
    const uint32_t target = ctx->gpr[PSX_REG_RA];
    psx_cyc_step(ctx, 0);
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, target);
    ctx->pc = target;
  }
  // The test for a positive value matters because psx_cycles_resync_after_restore can zero the
  // counter while a frame is open; a plain decrement would then go negative. Only the outermost
  // frame flushes here.
  if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

// What every interrupt check saw of the clock.
struct SeenCheck {
  uint32_t resume_pc;
  uint64_t cycle_count;
  uint32_t batch;
  int defer;
};
// Global because the observer below is a lambda without captures and has no other way to reach its
// storage.
std::vector<SeenCheck> g_fake_checks;

class CompiledForm : public Scoreboard {
 protected:
  void SetUp() override {
    Scoreboard::SetUp();
    // Loaded into t1 and added once per iteration, so three iterations give v0 = 15.
    put_word(0x1000, 5);
    ctx.gpr[kA0] = 0x80001000u;
    ctx.gpr[PSX_REG_RA] = 0x80020000u;
    g_fake_checks.clear();
    // Instruction fetches cost nothing here: the cycle figures are those of
    // the scoreboard alone.
    g_psx_icache_active = 0;
    // Records the raw count and the batch separately, which lets the tests prove that nothing was
    // left in the batch at a check. The observer outlives the test unless TearDown removes it.
    psx_check_interrupts_set_observer([](CPUState*, uint32_t resume_pc) {
      g_fake_checks.push_back({resume_pc, psx_cycle_count, g_psx_cyc_batch, g_psx_cyc_bb_defer});
    });
  }
  void TearDown() override { psx_check_interrupts_set_observer(nullptr); }
};

TEST_F(CompiledForm, RunsFromEntryAndExitsThroughPc) {
  const uint64_t before = psx_get_cycle_count();
  func_80010000(&ctx);
  EXPECT_EQ(ctx.gpr[kV0], 15u);
  EXPECT_EQ(ctx.gpr[kT0], 0u);
  EXPECT_EQ(ctx.pc, 0x80020000u);
  EXPECT_EQ(g_psx_last_fn_entry, 0x80010000u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  // 1 (addiu) + 1 + 7 (idle load) + 1 (first iteration; the load's latency
  // absorbs the branch and the delay slot until it reads t1) + 3 + 3 + 2.
  EXPECT_EQ(psx_get_cycle_count() - before, 18u);
  ASSERT_EQ(g_fake_checks.size(), 4u);
  // Two taken branches report the loop head, the third pass falls through to the continuation, and
  // the return reports ra.
  const uint32_t want[] = {0x80010008u, 0x80010008u, 0x80010014u, 0x80020000u};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g_fake_checks[i].resume_pc, want[i]);
    EXPECT_EQ(g_fake_checks[i].batch, 0u) << "the batch is flushed before every check";
    EXPECT_EQ(g_fake_checks[i].defer, 1) << "inside the compiled frame";
  }
  // The entry announces its first fetch to the instruction cache.
  psx_icache_reset();
  g_psx_icache_active = 1;
  ctx.gpr[PSX_REG_RA] = 0x80020000u;
  // pc still holds 0x80020000 from the first run. It matches no resume label, so this call also
  // starts at the entry.
  func_80010000(&ctx);
  EXPECT_EQ(g_psx_icache_tv[0], 0x80010000u);
}

TEST_F(CompiledForm, TimeMovesInWholeBlocks) {
  // Inside the frame every charge waits in the batch; each block boundary
  // moves the block's cycles into the count at once.
  const uint64_t before = psx_get_cycle_count();
  func_80010000(&ctx);
  ASSERT_EQ(g_fake_checks.size(), 4u);
  // The first block holds the entry code and the first iteration. Each later iteration adds three
  // steps, and jr with its delay slot adds two.
  const uint64_t want[] = {10, 13, 16, 18};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(g_fake_checks[i].cycle_count - before, want[i]) << i;
}

TEST_F(CompiledForm, ResumeTokensSelectTheirLabel) {
  struct Case {
    uint32_t token;
    uint32_t t0;
    uint32_t v0;
    size_t checks;
    uint64_t cycles;
  };
  const Case cases[] = {
      {0x80010014u, 7, 0, 1, 2},    // continuation: return only
      {0x80010008u, 1, 10, 2, 5},   // loop head: one last iteration
      {0x80010004u, 0, 15, 4, 18},  // no such label: start at the entry
  };
  for (const Case& c : cases) {
    // Wiped before SetUp, not after, since SetUp fills in fields of ctx but never clears the
    // general registers; v0 would otherwise carry over between cases.
    ctx = CPUState{};
    SetUp();
    ctx.gpr[kT0] = c.t0;
    // Differs from the 5 in memory, so v0 shows whether the load ran: resuming at the loop head
    // adds 10 once, while starting at the entry reloads 5 and adds it three times.
    ctx.gpr[kT1] = 10;
    // Cleared so that a resumed call, which must leave it untouched, can be told from one that
    // went through the entry.
    g_psx_last_fn_entry = 0;
    ctx.pc = c.token;
    const uint64_t before = psx_get_cycle_count();
    func_80010000(&ctx);
    EXPECT_EQ(ctx.pc, 0x80020000u) << std::hex << c.token;
    EXPECT_EQ(ctx.gpr[kV0], c.v0) << std::hex << c.token;
    EXPECT_EQ(g_fake_checks.size(), c.checks) << std::hex << c.token;
    EXPECT_EQ(psx_get_cycle_count() - before, c.cycles) << std::hex << c.token;
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_last_fn_entry, c.token == 0x80010004u ? 0x80010000u : 0u)
        << "resume labels do not record the entry";
  }
}

}  // namespace
