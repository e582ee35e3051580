// Interrupt delivery: exception entry, the handler vector, the resume
// address, the restore modes, cooldowns and the check's fast paths.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/interrupts.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "core/scheduler.h"
#include "interp/dirty_ram_interp.h"
#include "tests/core/test_image.h"
#include "tests/core/threads_fixture.h"

namespace {

// What the default handler body sees while it runs. It is copied there because the check pops SR
// and may put registers back before it returns, so ctx read afterwards no longer shows the state
// inside the exception.
struct Seen {
  uint32_t row, sr, k0, epc;
  bool in_exception;
};
std::vector<Seen> g_seen;
// Addresses handed to the fake's fallback, in order, so a test can tell a dispatch that went there
// from one that ran the image body.
std::vector<uint32_t> g_fallback;

class Delivery : public ThreadsFixture {
 protected:
  void SetUp() override {
    ThreadsFixture::SetUp();
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
    g_seen.clear();
    g_fallback.clear();
    // The default handler acknowledges nothing and does not set pc to EPC. It changes v0 from
    // 0x1111 to 0xDEAD, so v0 after the check tells whether the registers of entry were put back.
    g_image_body = [](CPUState* c, uint32_t row) {
      g_seen.push_back({row, c->cop0[PSX_COP0_SR], c->gpr[26], c->cop0[PSX_COP0_EPC], psx_get_in_exception() != 0});
      c->gpr[PSX_REG_V0] = 0xDEAD;
    };
    g_fake.fallback = [](CPUState* c, uint32_t a, uint32_t) {
      g_fallback.push_back(a);
      c->pc = 0;
      return 1;
    };
    // RAM vector: lui k0, 0x8000 / addiu k0, k0, 0x540 -> the kernel row.
    poke(0x80000080u, 0x3C1A8000u);
    poke(0x80000084u, 0x275A0540u);
    // Delivery needs a pending bit that i_mask enables, plus IEc (bit 0) and IM2 (bit 10) in SR;
    // 0x401 sets both SR bits.
    i_mask = 1;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    ctx.gpr[PSX_REG_V0] = 0x1111;
  }
};

TEST_F(Delivery, EntersAndLeavesTheException) {
  psx_irq_raise(0, 0);
  psx_check_interrupts_at(&ctx, 0x80010000u);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].row, kImgKernelFn);
  // Entry shifts the low SR bits left by two and leaves IM2 alone: 0x01 becomes 0x04, so 0x401
  // turns into 0x404.
  EXPECT_EQ(g_seen[0].sr, 0x404u) << "IEc off, previous IE on";
  EXPECT_EQ(g_seen[0].k0, 0x80000540u) << "k0 holds the handler address";
  EXPECT_EQ(g_seen[0].epc, 0x80010000u);
  EXPECT_TRUE(g_seen[0].in_exception);
  EXPECT_FALSE(psx_get_in_exception());
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u) << "a handler ending without RFE has the stack popped";
  // 0x7C covers the exception code in bits 2 to 6, where zero stands for an interrupt.
  EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x7Cu, 0u);
  EXPECT_EQ(psx_interrupt_last_outcome(), 0x100u);
  EXPECT_EQ(ctx.gpr[PSX_REG_V0], 0xDEADu) << "not back at EPC: the handler's registers stay";

  // The handler acknowledged nothing: no delivery for 8192 cycles.
  psx_check_interrupts_at(&ctx, 0x80010000u);
  EXPECT_EQ(psx_interrupt_last_outcome(), 0x202u);
  EXPECT_EQ(g_seen.size(), 1u);
  psx_advance_cycles(8192);
  psx_check_interrupts_at(&ctx, 0x80010000u);
  EXPECT_EQ(g_seen.size(), 2u);
}

TEST_F(Delivery, BlockedBySr) {
  psx_irq_raise(0, 0);
  // 0x400 is IM2 without IEc and 0x001 is the reverse; either missing bit blocks delivery by
  // itself.
  for (uint32_t sr : {0x400u, 0x001u}) {
    ctx.cop0[PSX_COP0_SR] = sr;
    psx_check_interrupts_at(&ctx, 0x80010000u);
    EXPECT_TRUE(g_seen.empty()) << std::hex << sr;
  }
  uint64_t path[6];
  psx_interrupt_check_path_diag(path);
  EXPECT_EQ(path[1], 2u) << "both took the SR fast path";
}

TEST_F(Delivery, HandlerVectors) {
  // The first row checks sign extension: lui gives 0x80010000 and the immediate 0xFFF0 counts as
  // -16, so the handler is 0x8000FFF0 and not 0x8001FFF0. The second keeps a valid RAM vector but
  // sets SR bit 22, which must win over it.
  struct Case {
    uint32_t w0, w1, sr, handler;
  } const cases[] = {
      {0x3C018001u, 0x2421FFF0u, 0x401u, 0x8000FFF0u},  // lui at / addiu at, -16
      {0x3C1A8000u, 0x275A0540u, 0x00400401u, 0xBFC00180u},  // BEV: the ROM vector
  };
  for (const Case& c : cases) {
    g_fallback.clear();
    poke(0x80000080u, c.w0);
    poke(0x80000084u, c.w1);
    ctx.cop0[PSX_COP0_SR] = c.sr;
    psx_irq_raise(0, 0);
    // The first case leaves its interrupt unacknowledged, which holds back delivery for 8192
    // cycles; without this step the second case would see no handler at all.
    psx_advance_cycles(10000);  // past any cooldown
    psx_check_interrupts_at(&ctx, 0x80010000u);
    // Both handlers end up in the fallback, and comparing the whole list also proves that each was
    // dispatched exactly once.
    EXPECT_EQ(g_fallback, (std::vector<uint32_t>{c.handler})) << std::hex << c.handler;
    if (c.handler == 0x8000FFF0u) {
      EXPECT_EQ(ctx.gpr[1], c.handler) << "the vector's rt register holds the handler";
    }
  }
}

TEST_F(Delivery, NoResumeAddressUsesTheSentinel) {
  // A nonzero word is planted first, so reading 0 later proves that the delivery wrote the NOP.
  poke(PSX_EXCEPTION_SENTINEL, 0x12345678u);
  ctx.pc = 0x1F801000u;  // neither RAM nor ROM
  psx_irq_raise(0, 0);
  // This form takes no address, so the resume address has to come from ctx.pc, which is unusable
  // here.
  psx_check_interrupts(&ctx);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].epc, PSX_EXCEPTION_SENTINEL);
  EXPECT_EQ(psx_read_word(PSX_EXCEPTION_SENTINEL), 0u) << "a NOP at the sentinel";
  EXPECT_EQ(ctx.gpr[PSX_REG_V0], 0x1111u) << "registers put back";
  EXPECT_EQ(ctx.gpr[26], 0u);
}

TEST_F(Delivery, ControllerAckAllowsAnImmediateDelivery) {
  i_mask = 0x81;
  g_image_body = [](CPUState*, uint32_t row) {
    g_seen.push_back({row, 0, 0, 0, true});
    i_stat &= ~0x80u;  // acknowledge the controller port
  };
  psx_irq_raise(7, 0);
  psx_check_interrupts_at(&ctx, 0x80010000u);
  psx_irq_raise(7, 0);
  psx_check_interrupts_at(&ctx, 0x80010000u);
  EXPECT_EQ(g_seen.size(), 2u);
}

TEST_F(Delivery, DispatchEntryChecksOncePerCycleAndAddress) {
  psx_irq_raise(0, 0);
  psx_check_interrupts_dispatch_entry(&ctx, 0x80010000u);
  // 0x80010000, 0x00010000 and 0xA0010000 are the same physical address through different
  // segments, so this second call counts no new check. An address 4 bytes further on does, even in
  // the same cycle.
  psx_check_interrupts_dispatch_entry(&ctx, 0x00010000u);
  EXPECT_EQ(psx_interrupt_total_checks(), 1u);
  EXPECT_TRUE(psx_interrupts_checked_at_current_cycle(0xA0010000u));
  psx_check_interrupts_dispatch_entry(&ctx, 0x80010004u);
  EXPECT_EQ(psx_interrupt_total_checks(), 2u);
}

TEST_F(Delivery, RfeEscapeEndsTheHandlerAtTheNextDispatch) {
  g_image_body = [](CPUState* c, uint32_t row) {
    g_seen.push_back({row, 0, 0, 0, true});
    c->gpr[PSX_REG_V0] = 0xDEAD;
    c->pc = c->cop0[PSX_COP0_EPC];
    // Performs RFE's pop by hand: 0x404 shifted right by two leaves 1 in the low four bits, giving
    // 0x401.
    c->cop0[PSX_COP0_SR] = (c->cop0[PSX_COP0_SR] & ~0xFu) | ((c->cop0[PSX_COP0_SR] >> 2) & 0xFu);
    // Only marks the escape; the body still returns normally, and the handler ends when the next
    // dispatch finds the mark.
    psx_rfe_mark_escape();
  };
  psx_irq_raise(0, 0);
  psx_check_interrupts_at(&ctx, 0x80010000u);
  EXPECT_EQ(g_seen.size(), 1u);
  EXPECT_TRUE(g_fallback.empty()) << "the escape left before dispatching the EPC";
  EXPECT_EQ(ctx.gpr[PSX_REG_V0], 0x1111u) << "back at EPC: the registers of entry are put back";
  // Also shows that the stack is popped once only: a second pop of 0x401 would clear IEc and leave
  // 0x400.
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
}

// Restore modes: each runs in its own process (the setting is read once).
struct ModeCase {
  const char* mode;
  bool to_epc;   // the handler returns (RFE) to EPC or elsewhere
  bool same;     // the handler leaves the same thread current
  // True when v0 must be back at its entry value 0x1111, false when the handler's 0xDEAD must
  // survive.
  bool restored;
};
// GoogleTest finds this overload by argument type and uses it to describe the parameter in its
// output instead of dumping bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << "mode " << c.mode << (c.to_epc ? ", to EPC" : ", elsewhere") << (c.same ? ", same thread" : ", thread gone");
}
class RestoreMode : public Delivery, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RestoreMode, PutsBackTheEntryRegistersWhenItShould) {
  const ModeCase& c = GetParam();
  // Has to come before the first check, since a setting that has already been read would ignore
  // the new value.
  setenv("PSX_SAME_THREAD_RESTORE", c.mode, 1);
  // The handler lambda captures nothing, so it reads the case through statics. They are assigned
  // separately because a static initializer would run only once per process.
  static bool to_epc, same;
  to_epc = c.to_epc;
  same = c.same;
  g_image_body = [](CPUState* cp, uint32_t) {
    cp->gpr[PSX_REG_V0] = 0xDEAD;
    cp->pc = to_epc ? cp->cop0[PSX_COP0_EPC] : 0x80020000u;
    // The word at 0x80001000 leads to the current thread; clearing it makes the thread differ from
    // the one at entry.
    if (!same) psx_write_word(0x80001000u, 0);  // no current thread any more
    psx_rfe_mark_escape();
  };
  psx_irq_raise(0, 0);
  psx_check_interrupts_at(&ctx, 0x80010000u);
  EXPECT_EQ(ctx.gpr[PSX_REG_V0], c.restored ? 0x1111u : 0xDEADu);
}

// The rows separate the two conditions: mode 1 looks at the address alone and restores even with
// the thread gone, mode 3 looks at the thread alone, and mode 2 needs both.
INSTANTIATE_TEST_SUITE_P(Modes, RestoreMode,
                         ::testing::Values(ModeCase{"0", true, true, false},     // never
                                           ModeCase{"1", true, false, true},     // back at EPC
                                           ModeCase{"1", false, true, false},
                                           ModeCase{"2", true, true, true},      // same thread and at EPC
                                           ModeCase{"2", true, false, false},
                                           ModeCase{"3", false, true, true},     // same thread, left by RFE
                                           ModeCase{"3", true, false, false}));

TEST_F(Delivery, ThreadChangedByTheHandlerSwitchesThroughTheScheduler) {
  // The handler makes B current; the outermost delivery then escapes to the
  // scheduler, which runs B from its saved pc.
  setenv("PSX_DEFER_SWITCH", "0", 1);
  // Offset 136 in a thread block holds the saved pc, right after the 32 registers that start at
  // offset 8. Pointing A's at the resume row makes the scheduler start there, and that row then
  // interrupts itself.
  poke(kA + 136, kImgKernelResume);
  poke(kB + 136, 0x80030000u);  // the shell entry
  poke(kA + 148, 0x404);        // A runs with interrupts on (saved pushed)
  static std::vector<uint32_t> rows;
  rows.clear();
  g_image_body = [](CPUState* c, uint32_t row) {
    rows.push_back(row);
    if (row == kImgKernelResume) {
      psx_irq_raise(0, 0);
      psx_check_interrupts_at(c, 0x80010000u);
      // Reaching this line would mean the check returned to A's old host frame instead of
      // unwinding to the scheduler.
      ADD_FAILURE() << "the switch does not come back here";
    } else if (row == kImgKernelFn) {
      psx_write_word(0x80001000u, ThreadsFixture::kB);
    }
  };
  psx_scheduler_run(&ctx);
  EXPECT_EQ(rows, (std::vector<uint32_t>{kImgKernelResume, kImgKernelFn, kImgShell}));
  EXPECT_EQ(psx_read_word(0x80001000u), kB);
  EXPECT_FALSE(psx_get_in_exception());
}

TEST_F(Delivery, SwitchInsideNestedCodeIsDeferredToTheNextCheck) {
  // The interrupted code runs inside a dispatch (depth 1) at a game address:
  // the switch waits, the old thread stays current with its registers back,
  // and the next full check at a dispatchable address saves A there and
  // switches to B.
  poke(kA + 136, kImgKernelResume);
  poke(kB + 136, 0x80030000u);
  poke(kA + 148, 0x404);
  static std::vector<uint32_t> rows;
  static uint32_t current_after_first;
  static uint32_t v0_after_first, pc_after_first;
  rows.clear();
  g_image_body = [](CPUState* c, uint32_t row) {
    rows.push_back(row);
    if (row == kImgKernelResume) {
      // A value of A's own, different from the 0x1111 of SetUp and the handler's 0xDEAD, so the
      // later comparison shows whose registers came back.
      c->gpr[PSX_REG_V0] = 0x2222;
      psx_irq_raise(0, 0);
      psx_check_interrupts_at(c, 0x80010000u);
      // The state between the two checks is kept in statics, because the second check does not
      // return and B's run follows it.
      current_after_first = psx_read_word(0x80001000u);
      v0_after_first = c->gpr[PSX_REG_V0];
      pc_after_first = c->pc;
      // Uses another address than the first check, so the pc saved for A tells which of the two
      // made the switch.
      psx_check_interrupts_at(c, 0x80010008u);
      ADD_FAILURE() << "the deferred switch does not come back here";
    } else if (row == kImgKernelFn) {
      c->gpr[PSX_REG_V0] = 0xDEAD;
      psx_write_word(0x80001000u, ThreadsFixture::kB);
    }
  };
  psx_scheduler_run(&ctx);
  EXPECT_EQ(current_after_first, kA);
  EXPECT_EQ(v0_after_first, 0x2222u);
  EXPECT_EQ(pc_after_first, 0x80010000u) << "pc is the EPC";
  // The kernel row appears once: the second check completes the waiting switch without running the
  // handler again.
  EXPECT_EQ(rows, (std::vector<uint32_t>{kImgKernelResume, kImgKernelFn, kImgShell}));
  EXPECT_EQ(psx_read_word(kA + 136), 0x80010008u) << "A resumes where the switch was made";
  EXPECT_EQ(psx_read_word(0x80001000u), kB);
}

TEST_F(Delivery, ChangeThreadInsideTheHandlerResumesTheCurrentThread) {
  poke(kA + 136, 0x80010000u);
  // A decoy in A's saved v0. Ending with 0x1111 and not 0x3333 proves that the registers come from
  // the interrupted context, not from the thread block.
  poke(kA + 8 + 4 * PSX_REG_V0, 0x3333);
  g_image_body = [](CPUState* c, uint32_t) {
    // Selects the ChangeThread system call through a0, with B's thread block in a1.
    c->gpr[PSX_REG_A0] = 3;
    c->gpr[PSX_REG_A1] = ThreadsFixture::kB;
    psx_syscall(c, 0);
    ADD_FAILURE() << "the fallback leaves the handler";
  };
  psx_irq_raise(0, 0);
  psx_check_interrupts_at(&ctx, 0x80010000u);
  EXPECT_EQ(ctx.gpr[PSX_REG_V0], 0x1111u) << "left through the kernel's return: back at EPC, registers of entry";
  EXPECT_FALSE(psx_get_in_exception());
  // A stays current even though the call named B.
  EXPECT_EQ(psx_read_word(0x80001000u), kA);
}

TEST_F(Delivery, KernelRestoreEscapeDispatchesAfreshAtPc) {
  static std::vector<uint32_t> rows;
  rows.clear();
  g_image_body = [](CPUState* c, uint32_t row) {
    rows.push_back(row);
    if (row == kImgKernelFn) {
      // pc must be set before the escape, since the escape does not return and dispatch goes on
      // from whatever pc holds.
      c->pc = kImgKernelResume;
      psx_restore_state_escape();
      ADD_FAILURE() << "the escape unwinds this frame";
    }
  };
  psx_restore_state_escape();  // no delivery open: nothing happens
  psx_irq_raise(0, 0);
  psx_check_interrupts_at(&ctx, 0x80010000u);
  EXPECT_EQ(rows, (std::vector<uint32_t>{kImgKernelFn, kImgKernelResume}));
  EXPECT_FALSE(psx_get_in_exception());
  // The escape skips the normal returns of the frames it unwinds, so the dispatch depth has to be
  // brought back explicitly; a leftover count would make later code look nested.
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Delivery, SnapshotSafetyAndTheDeliveryPredicate) {
  EXPECT_TRUE(psx_irq_resume_context_snapshot_safe_at(0)) << "no interpreter pump site";
  psx_snapshot_host_call_begin();
  EXPECT_FALSE(psx_irq_resume_context_snapshot_safe_at(0x80010000u)) << "a mod host call is open";
  psx_snapshot_host_call_end();
  psx_snapshot_host_call_end();
  EXPECT_EQ(psx_snapshot_host_call_depth(), 0u) << "never below 0";
  g_dirty_safe_resume_pc = 0x80010000u;
  // A snapshot needs both an accepted pump site and a pc equal to g_dirty_safe_resume_pc. The
  // segment bits do not matter, so 0x00010000 matches 0x80010000, while 0x80010004 and 0 do not.
  struct Case {
    int site;
    uint32_t pc;
    bool safe;
  } const cases[] = {
      {1, 0x80010000u, true}, {1, 0x00010000u, true}, {6, 0x80010000u, true},
      {5, 0x80010000u, false},  // site 5 is never safe
      {1, 0x80010004u, false}, {1, 0, false}, {7, 0x80010000u, false},
  };
  for (const Case& c : cases) {
    g_cosim_dirty_pump_site = c.site;
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(c.pc), c.safe) << c.site << " " << std::hex << c.pc;
  }
  // These are globals, so they are cleared to keep the pump site out of the tests that follow.
  g_cosim_dirty_pump_site = 0;
  g_dirty_safe_resume_pc = 0;

  EXPECT_FALSE(psx_interrupt_delivery_needed(&ctx)) << "nothing pending";
  psx_irq_raise(0, 0);
  EXPECT_TRUE(psx_interrupt_delivery_needed(&ctx));
  ctx.cop0[PSX_COP0_SR] = 0x001;
  EXPECT_FALSE(psx_interrupt_delivery_needed(&ctx)) << "IM2 clear";
}

// The inline form compiled code uses: where the predicate holds, the call
// would only have counted itself, so counting inline leaves every counter,
// the last-check record and the outcome as the call leaves them.
TEST_F(Delivery, QuietPredicateHoldsOnlyWhereTheCheckWouldOnlyCountItself) {
  struct Case {
    const char* name;
    // Brings about the one condition under test, starting from a state in which the check would be
    // quiet.
    void (*set)(CPUState*);
    bool quiet;
  } const cases[] = {
      {"nothing pending", [](CPUState*) {}, true},
      {"interrupt pending", [](CPUState*) { psx_irq_raise(0, 0); }, false},
      {"pending but masked", [](CPUState*) { i_mask = 0; psx_irq_raise(0, 0); }, true},
      {"software interrupt", [](CPUState* c) { c->cop0[PSX_COP0_CAUSE] |= 0x100u; c->cop0[PSX_COP0_SR] |= 0x100u; }, false},
      {"delivery open", [](CPUState*) { psx_exceptions_set_in_exception_for_tests(true); }, false},
      {"poll due", [](CPUState*) { g_psx_check_fast_count = PSX_CHECK_POLL_PERIOD - 1; }, false},
      {"idle skip on", [](CPUState*) { g_idle_skip_enabled = 1; }, false},
      {"cycles batched", [](CPUState*) { g_psx_cyc_batch = 3; }, false},
      {"observer", [](CPUState*) { psx_check_interrupts_set_observer([](CPUState*, uint32_t) {}); }, false},
  };
  (void)psx_idle_skip_is_enabled();  // the switch is read once, by the first check
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Run by hand so that each case starts from fresh fixture state instead of what the previous
    // case left.
    SetUp();
    i_stat = 0;
    g_idle_skip_enabled = 0;
    // Gives the last-check record and the counters a settled starting point before the condition
    // is applied.
    psx_check_interrupts_at(&ctx, 0x80010000u);  // a check that looks at everything
    c.set(&ctx);
    // Asked before the real call, because that call moves the counters and could change the
    // answer.
    const bool quiet = psx_check_interrupts_quiet(&ctx);
    EXPECT_EQ(quiet, c.quiet);
    uint64_t path[6], path_after[6];
    psx_interrupt_check_path_diag(path);
    const uint64_t fast = psx_interrupt_fast_maintenance(), cycle = psx_last_irq_check_cycle();
    const uint32_t last_pc = psx_last_irq_check_pc(), outcome = psx_interrupt_last_outcome();
    // The address differs from the baseline check's 0x80010000, so an unchanged last pc proves
    // that the quiet path recorded nothing.
    psx_check_interrupts_at(&ctx, 0x80010040u);
    if (quiet) {
      psx_interrupt_check_path_diag(path_after);
      EXPECT_EQ(path_after[0], path[0] + 1);
      EXPECT_EQ(path_after[2], path[2] + 1);
      for (int i : {1, 3, 4, 5}) EXPECT_EQ(path_after[i], path[i]) << i;
      EXPECT_EQ(psx_interrupt_fast_maintenance(), fast + 1);
      EXPECT_EQ(psx_last_irq_check_pc(), last_pc);
      EXPECT_EQ(psx_last_irq_check_cycle(), cycle);
      EXPECT_EQ(psx_interrupt_last_outcome(), outcome);
      EXPECT_TRUE(g_seen.empty());
    }
    // The observer, the open delivery and the batched cycles are global state set by single cases;
    // left in place, they would make later cases fail the predicate for the wrong reason.
    psx_check_interrupts_set_observer(nullptr);
    psx_exceptions_set_in_exception_for_tests(false);
    g_psx_cyc_batch = 0;
  }
}

}  // namespace
