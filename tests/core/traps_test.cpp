// Traps: SYSCALL, the fatal reports, dispatches without code and the bail
// ledger.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "core/psx_bios_registry.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "tests/core/core_fixture.h"
#include "tests/core/test_image.h"

namespace {

std::vector<uint32_t> g_fallback_seen;

class Traps : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
    g_fallback_seen.clear();
    g_fake.fallback = [](CPUState* c, uint32_t a, uint32_t) {
      g_fallback_seen.push_back(a);
      c->pc = 0;
      return 1;
    };
  }
};

// A private working directory for the reports the traps write: made by the
// test itself (not the death-test child, which never returns to clean up)
// and removed with its content when the test ends.
class ReportDir {
 public:
  ReportDir() {
    char dir[] = "/tmp/velk_trap_XXXXXX";
    if (mkdtemp(dir) != nullptr) path_ = dir;
  }
  ~ReportDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  void enter() const { ASSERT_EQ(chdir(path_.c_str()), 0); }

 private:
  std::string path_;
};

std::string crash_text() {
  std::ifstream f("psx_crash.txt");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST_F(Traps, CriticalSectionSyscalls) {
  ctx.cop0[PSX_COP0_SR] = 0x401;
  ctx.gpr[PSX_REG_A0] = 1;
  ctx.pc = 0x80010040u;
  EXPECT_EQ(psx_syscall(&ctx, 0), 0);
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x400u);
  EXPECT_EQ(ctx.gpr[PSX_REG_V0], 1u);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 3u);
  EXPECT_EQ(psx_syscall(&ctx, 0), 0);
  EXPECT_EQ(ctx.gpr[PSX_REG_V0], 0u) << "interrupts were already off";
  ctx.gpr[PSX_REG_A0] = 2;
  ctx.cop0[PSX_COP0_SR] = 0x40000000u;
  EXPECT_EQ(psx_syscall(&ctx, 0), 0);
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x40000401u);
}

TEST_F(Traps, OtherSyscallsRaiseTheException) {
  struct Case {
    uint32_t sr, handler, sr_after;
  } const cases[] = {
      {0x00000401u, 0x80000080u, 0x00000404u},
      {0x00400401u, 0xBFC00180u, 0x00400404u},  // BEV: the ROM vector
  };
  poke(0x80000080u, 0x3C1A8000u);  // a handler is installed
  for (const Case& c : cases) {
    g_fallback_seen.clear();
    ctx.cop0[PSX_COP0_SR] = c.sr;
    ctx.cop0[PSX_COP0_CAUSE] = 0x7Cu;
    ctx.gpr[PSX_REG_A0] = 7;
    ctx.pc = 0x80010040u;
    EXPECT_EQ(psx_syscall(&ctx, 0), 1);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80010040u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x7Cu, 0x20u) << "exception code 8";
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], c.sr_after);
    EXPECT_EQ(g_fallback_seen, (std::vector<uint32_t>{c.handler}));
  }
}

TEST_F(Traps, SyscallWithoutHandlerStops) {
  ctx.gpr[PSX_REG_A0] = 7;
  ctx.pc = 0x80010040u;
  const ReportDir dir;
  EXPECT_EXIT(
      {
        dir.enter();
        psx_syscall(&ctx, 0);
      },
      ::testing::ExitedWithCode(1), "SYSCALL 7 with no handler @ PC=0x80010040");
}

TEST_F(Traps, FatalReportsAreWrittenToTheCrashFile) {
  const ReportDir dir;
  dir.enter();
  ctx.pc = 0x80012340u;
  EXPECT_EXIT(psx_break(&ctx, 0x12345, 0x80010000u), ::testing::ExitedWithCode(1),
              "BREAK @ PC=0x80010000, code=0x12345");
  EXPECT_EQ(crash_text(), "BREAK @ PC=0x80010000, code=0x12345\n");
  EXPECT_EXIT(psx_arith_overflow(&ctx), ::testing::ExitedWithCode(1), "OVERFLOW @ PC=0x80012340");
  EXPECT_EQ(crash_text(), "OVERFLOW @ PC=0x80012340\n") << "each report replaces the last";
  ctx.gpr[PSX_REG_RA] = 0x80020000u;
  EXPECT_EXIT(psx_unaligned_access(&ctx, 0x80001001u, 0x80010000u), ::testing::ExitedWithCode(1),
              "ADEL: addr=0x80001001 PC=0x80010000 ra=0x80020000 .*\\(hit #1\\)\n  Callback table at 0x800DFEE0: "
              "\\[0\\]=0x00000000.* \\[10\\]=0x00000000\n  Mask=0x00000000");
}

TEST_F(Traps, UnknownDispatchFollowsTrampolines) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t pc;
  } const cases[] = {
      {"jr t1", {0x01200008u}, 0x80044444u},
      {"j", {0x08004000u}, 0x80010000u},
      {"li t1 / jr t1 / li a0", {0x24098123u, 0x01200008u, 0x24040007u}, 0xFFFF8123u},
      {"lui t1 / addiu t1 / jr t1", {0x3C098001u, 0x25291234u, 0x01200008u}, 0x80011234u},
      {"lui t1 / ori t1 / jr t1", {0x3C098001u, 0x3529F234u, 0x01200008u}, 0x8001F234u},
      // lui t1 / addiu t1 / sll t2, a1, 2 / addu t1, t1, t2 / lw t1, 8(t1) / nop / jr t1
      {"jump table", {0x3C098006u, 0x25290000u, 0x00055080u, 0x012A4821u, 0x8D290008u, 0, 0x01200008u}, 0x80077777u},
  };
  poke(0x80060010u, 0x80077777u);  // table word 2 + offset 8: 0x80060000 + 2*4 + 8
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.words.size(); ++i) poke(0x80050000u + 4 * uint32_t(i), c.words[i]);
    ctx.gpr[9] = 0x80044444u;
    ctx.gpr[PSX_REG_A1] = 2;
    ctx.gpr[PSX_REG_A0] = 0;
    ctx.pc = 0;
    psx_unknown_dispatch(&ctx, 0x80050000u, 0x50000u);
    EXPECT_EQ(ctx.pc, c.pc) << c.name;
    if (c.pc != 0x80044444u) {
      EXPECT_EQ(ctx.gpr[9], 0x80044444u) << c.name << ": the jump register is not written";
    }
  }
  EXPECT_EQ(ctx.gpr[PSX_REG_A0], 0u);
  poke(0x80050000u, 0x24098123u);
  poke(0x80050004u, 0x01200008u);
  poke(0x80050008u, 0x24040007u);
  psx_unknown_dispatch(&ctx, 0x80050000u, 0x50000u);
  EXPECT_EQ(ctx.gpr[PSX_REG_A0], 7u) << "the li in the delay slot is applied";
  EXPECT_TRUE(fake_calls("psx_unknown_dispatch_record").empty());
}

TEST_F(Traps, UnknownDispatchSpecialAddresses) {
  ctx.pc = 0x1234;
  psx_unknown_dispatch(&ctx, 0, 0);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 4u);
  ctx.pc = 0x1234;
  g_pc0_reason = 0;
  psx_unknown_dispatch(&ctx, 0x80000E10u, 0xE10u);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 0u) << "the 0xE10 key ends silently";
  EXPECT_TRUE(fake_calls("psx_unknown_dispatch_record").empty());
  // The sentinel outside a handler is counted and then treated like any
  // address: the NOP stored there is no trampoline.
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
  psx_unknown_dispatch(&ctx, PSX_EXCEPTION_SENTINEL, 0x48u);
  EXPECT_EQ(g_sentinel_reach_traps, 1u);
  EXPECT_EQ(fake_calls("psx_unknown_dispatch_record"),
            (std::vector<std::string>{"psx_unknown_dispatch_record(80000048,00000048)"}));
  EXPECT_EQ(g_pc0_reason, 4u);
}

TEST_F(Traps, UnknownDispatchFailsFastByDefault) {
  ctx.gpr[PSX_REG_RA] = 0x80012345u;
  const ReportDir dir;
  EXPECT_EXIT(
      {
        dir.enter();
        psx_unknown_dispatch(&ctx, 0x80050000u, 0x50000u);
      },
      ::testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch: addr=0x80050000 phys=0x00050000 ra=0x80012345");
  EXPECT_EXIT(psx_unknown_dispatch(&ctx, 0x80050002u, 0x50002u), ::testing::ExitedWithCode(1),
              "DISPATCH FATAL: misaligned target 0x80050002\n  aligned form: 0x80050000");
}

TEST_F(Traps, MisalignedReportScansRam) {
  poke(0x80001000u, 0x80050002u);
  poke(0x80002000u, 0x80050000u);
  EXPECT_EXIT(psx_unknown_dispatch(&ctx, 0x80050002u, 0x50002u), ::testing::ExitedWithCode(1),
              "RAM scan for 0x80050002:\n    RAM\\[0x80001000\\] = 0x80050002\n\n  RAM scan for 0x80050000:\n    "
              "RAM\\[0x80002000\\] = 0x80050000");
}

TEST(BailLedger, CountsSitesAndKeepsTheFirst) {
  psx_bail_record(0x80010000u, 0x801FFF00u, 0x80020000u, 0x801FFE00u);
  psx_bail_record(0x80010000u, 0x801FFF00u, 0x80020000u, 0x801FFE00u);
  psx_bail_record(0x80030000u, 0x801FFF00u, 0x80040000u, 0x801FFE00u);
  EXPECT_EQ(g_bail_first_site_ra, 0x80010000u);
  EXPECT_EQ(g_bail_first_wild_pc, 0x80020000u);
  uint32_t site = 0, wild = 0, distinct = 0;
  uint64_t count = 0;
  EXPECT_EQ(psx_bail_ledger_top(&site, &wild, nullptr, nullptr, &count, &distinct), 2u);
  EXPECT_EQ(site, 0x80010000u);
  EXPECT_EQ(wild, 0x80020000u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 2u) << "the largest count";
}

}  // namespace
