// The scheduler, thread control blocks and ChangeThread in both modes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/psx_bios_registry.h"
#include "core/psx_exceptions.h"
#include "core/scheduler.h"
#include "tests/core/test_image.h"
#include "tests/core/threads_fixture.h"

namespace {

constexpr uint32_t kRa = 0x80001234u;
constexpr uint32_t kS0 = 16;

class Sched : public ThreadsFixture {
 protected:
  void SetUp() override {
    ThreadsFixture::SetUp();
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
    g_image_calls.clear();
    g_image_body = nullptr;
    s_fallback.clear();
    g_fake.fallback = [](CPUState* c, uint32_t a, uint32_t) {
      s_fallback.push_back(a);
      c->pc = 0;
      return 1;
    };
  }
  std::vector<uint32_t> rows() const {
    std::vector<uint32_t> out;
    for (const ImageCall& c : g_image_calls) out.push_back(c.row);
    return out;
  }
  static std::vector<uint32_t> s_fallback;
};
std::vector<uint32_t> Sched::s_fallback;

// The kernel function asks to switch to B, returning to kRa.
void switch_to_b(CPUState* c, uint32_t row) {
  if (row != kImgKernelFn) return;
  c->gpr[PSX_REG_A0] = 3;
  c->gpr[PSX_REG_A1] = ThreadsFixture::kB;
  c->gpr[PSX_REG_RA] = kRa;
  c->gpr[kS0] = 0x5A5A;
  c->pc = kImgKernelFn + 0x10;
  const int r = psx_syscall(c, 0);
  c->pc = r == 0 ? 0 : c->pc;
}

TEST_F(Sched, TcbSaveAndRestore) {
  for (uint32_t n = 1; n < 32; ++n) ctx.gpr[n] = 0x100 + n;
  ctx.hi = 7;
  ctx.lo = 8;
  ctx.cop0[PSX_COP0_SR] = 0x405;
  ctx.cop0[PSX_COP0_CAUSE] = 0x20;
  psx_save_context_to_tcb(&ctx, kB, 0x80010000u);
  EXPECT_EQ(peek(kB + 8 + 4 * 26), 0u) << "k0 is not saved";
  EXPECT_EQ(peek(kB + 8 + 4 * 31), 0x11Fu);
  EXPECT_EQ(peek(kB + 136), 0x80010000u);
  EXPECT_EQ(peek(kB + 148), 0x414u) << "the mode/interrupt stack is pushed";
  ctx = CPUState{};
  ctx.read_word = psx_read_word;
  ctx.write_word = psx_write_word;
  EXPECT_EQ(psx_restore_context_from_tcb(&ctx, kB), 0x80010000u);
  EXPECT_EQ(ctx.gpr[5], 0x105u);
  EXPECT_EQ(ctx.gpr[26], 0x80010000u) << "k0 holds the resume pc";
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x405u);
  EXPECT_EQ(ctx.hi, 7u);
  EXPECT_EQ(psx_tcb_valid(&ctx, kB), 1);
  EXPECT_EQ(psx_tcb_valid(&ctx, kB + 1), 0) << "off the 192-byte grid";
  EXPECT_EQ(psx_tcb_valid(&ctx, kBase + 192 * 4), 0) << "past the table";
  EXPECT_EQ(psx_tcb_state(&ctx, kB + 1), 0u);
  EXPECT_EXIT(psx_save_context_to_tcb(&ctx, kB, PSX_EXCEPTION_SENTINEL), ::testing::ExitedWithCode(1),
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x800020C0 resume PC \\(save_context_to_tcb\\)");
}

TEST_F(Sched, ChangeThreadToSelfDeterministic) {
  ctx.gpr[PSX_REG_A0] = 3;
  ctx.gpr[PSX_REG_A1] = kA;
  ctx.pc = 0x80010000u;
  const uint32_t saves = g_thread_ctx_ring_seq;
  EXPECT_EQ(psx_syscall(&ctx, 0), 0);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_thread_ctx_ring_seq, saves) << "no context saved";
}

TEST_F(Sched, ChangeThreadOffTheGridTakesTheFallback) {
  poke(kA + 136, 0x80012000u);
  poke(kA + 8 + 4 * 2, 0xABCD);
  ctx.gpr[PSX_REG_A0] = 3;
  ctx.gpr[PSX_REG_A1] = kB + 1;
  EXPECT_EQ(psx_syscall(&ctx, 0), 1);
  EXPECT_EQ(ctx.pc, 0x80012000u) << "the current thread resumes at its saved pc";
  EXPECT_EQ(ctx.gpr[2], 0xABCDu);
}

TEST_F(Sched, DeterministicSwitchAndReturn) {
  poke(kA + 136, kImgKernelFn);    // A starts in the kernel function
  poke(kB + 136, kImgKernelResume);
  g_image_body = switch_to_b;
  psx_scheduler_run(&ctx);
  EXPECT_EQ(rows(), (std::vector<uint32_t>{kImgKernelFn, kImgKernelResume}));
  EXPECT_EQ(peek(kA + 136), kRa) << "A was saved with ra as its pc";
  EXPECT_EQ(peek(kA + 8 + 4 * kS0), 0x5A5Au);
  EXPECT_EQ(s_fallback, (std::vector<uint32_t>{kRa})) << "A resumed at ra once B's flow ended";
  EXPECT_EQ(peek(kPcb), kA);
  EXPECT_EQ(g_sched_escape.kind, 3u);
  EXPECT_EQ(g_in_scheduler_run, 0);
  EXPECT_EQ(g_sched_escape_seq, 2u) << "the switch and the switch back";
}

TEST_F(Sched, FiberSwitchAndReturn) {
  setenv("PSX_HLE_SCHEDULER", "0", 1);
  poke(kB + 136, kImgKernelResume);
  ctx.gpr[PSX_REG_A0] = 3;
  ctx.gpr[PSX_REG_A1] = kB;
  ctx.gpr[PSX_REG_RA] = kRa;
  ctx.gpr[kS0] = 0x77;
  g_image_body = [](CPUState* c, uint32_t) { c->gpr[kS0] = 0x99; };
  EXPECT_EQ(psx_syscall(&ctx, 0), 0);
  EXPECT_EQ(rows(), (std::vector<uint32_t>{kImgKernelResume})) << "B ran on its fiber";
  EXPECT_EQ(peek(kPcb), kA);
  EXPECT_EQ(ctx.gpr[kS0], 0x77u) << "A's context is back";
  EXPECT_EQ(g_pc0_reason, 2u);
  EXPECT_EQ(ctx.pc, 0u);
  // To the running thread.
  ctx.gpr[PSX_REG_A1] = kA;
  EXPECT_EQ(psx_syscall(&ctx, 0), 0);
  EXPECT_EQ(g_pc0_reason, 1u);
}

TEST(SchedResume, NonDispatchableResumeIsFatal) {
  EXPECT_EXIT(psx_scheduler_resume_at(PSX_EXCEPTION_SENTINEL), ::testing::ExitedWithCode(1),
              "savestate restore: non-dispatchable resume PC 0x80000048");
  EXPECT_EQ(psx_is_dispatchable(0), 0);
  EXPECT_EQ(psx_is_dispatchable(0x80010000u), 1);
}

TEST(FiberStack, DefaultIsOneMebibyte) {
  unsetenv("PSX_FIBER_STACK_KB");
  EXPECT_EQ(psx_fiber_stack_bytes(), 1024u * 1024u);
}

TEST(FiberStack, SmallValuesBecome256KiB) {
  setenv("PSX_FIBER_STACK_KB", "100", 1);
  EXPECT_EQ(psx_fiber_stack_bytes(), 256u * 1024u);
}

TEST(FiberStack, LargerValuesAreKept) {
  setenv("PSX_FIBER_STACK_KB", "2048", 1);
  EXPECT_EQ(psx_fiber_stack_bytes(), 2048u * 1024u);
}

}  // namespace
