// BIOS call emulation and the boot skip, in process on the BIOS's
// compiled image: the plan, the event calls served on synthetic event
// tables in RAM (results, block changes, cycles), the calls passed on, the
// ring and its folding, and a whole boot of the events program with the
// emulation on, the boot skip on or off.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_hle.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "interp/fntrace.h"
#include "tests/support/bios_boot.h"
#include "tests/support/disc_builder.h"

namespace {

constexpr uint32_t kTable = 0x80100000u;
constexpr uint32_t kAnchor = 0xBFC00210u;  // the BIOS's DeliverEvent anchor
constexpr uint32_t kShell = 0x00030000u;

// ---------------------------------------------------------------------------
// The plan
// ---------------------------------------------------------------------------

struct PlanCase {
  const char* name;
  int request, keep_intro, force, kernel_anchor, shell_anchor, entry;
  int kernel_calls, boot_skip, warn_kernel, warn_shell;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }
class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, FollowsRequestAnchorsAndEntry) {
  const PlanCase& c = GetParam();
  const PsxBiosHlePlan p =
      psx_bios_hle_plan(c.request, c.keep_intro, c.force, c.kernel_anchor, c.shell_anchor, c.entry);
  EXPECT_EQ(p.kernel_calls, c.kernel_calls);
  EXPECT_EQ(p.boot_skip, c.boot_skip);
  EXPECT_EQ(p.warn_no_kernel_anchor, c.warn_kernel);
  EXPECT_EQ(p.warn_no_shell_anchor, c.warn_shell);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Plan,
    ::testing::Values(
        //          name                          req keep frc kA sA ent  kc bs wk ws
        PlanCase{"nothing asked", 0, 0, 0, 1, 1, 1, 0, 0, 0, 0},
        PlanCase{"request, both anchors", 1, 0, 0, 1, 1, 1, 1, 1, 0, 0},
        PlanCase{"request, OpenBIOS-like image", 1, 0, 0, 0, 1, 1, 0, 1, 1, 0},
        PlanCase{"request, no anchors", 1, 0, 0, 0, 0, 1, 0, 0, 1, 1},
        PlanCase{"request, keep the intro", 1, 1, 0, 1, 1, 1, 1, 0, 0, 0},
        PlanCase{"keep the intro, no shell anchor", 1, 1, 0, 1, 0, 1, 1, 0, 0, 0},
        PlanCase{"request, no game entry", 1, 0, 0, 1, 1, 0, 1, 0, 0, 0},
        PlanCase{"no game entry, no shell anchor", 1, 0, 0, 1, 0, 0, 1, 0, 0, 0},
        PlanCase{"force alone", 0, 0, 1, 1, 1, 1, 0, 1, 0, 0},
        PlanCase{"force beats keep the intro", 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
        PlanCase{"force, no shell anchor", 0, 0, 1, 1, 0, 1, 0, 0, 0, 1},
        PlanCase{"force, no game entry", 0, 0, 1, 0, 1, 0, 0, 0, 0, 0},
        PlanCase{"keep the intro without a request", 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}));

// ---------------------------------------------------------------------------
// The console with the BIOS's image active
// ---------------------------------------------------------------------------

class Hle : public ::testing::Test {
 protected:
  CPUState ctx{};

  void SetUp() override {
    bios_boot::power_on(&ctx, nullptr);
    fntrace_restore_game_started(0);
  }

  uint32_t rd(uint32_t a) { return psx_read_word(a); }
  void wr(uint32_t a, uint32_t v) { psx_write_word(a, v); }

  // A table of n blocks at kTable, all free, published at 0x120/0x124.
  void make_table(uint32_t n, uint32_t size_bytes = 0) {
    for (uint32_t i = 0; i < n * 7; ++i) wr(kTable + 4 * i, 0);
    wr(0xA0000120u, kTable);
    wr(0xA0000124u, size_bytes != 0 ? size_bytes : n * 28);
  }
  void set_block(uint32_t i, uint32_t cls, uint32_t status, uint32_t spec, uint32_t mode, uint32_t handler) {
    const uint32_t b = kTable + 28 * i;
    wr(b, cls);
    wr(b + 4, status);
    wr(b + 8, spec);
    wr(b + 12, mode);
    wr(b + 16, handler);
  }
  uint32_t status(uint32_t i) { return rd(kTable + 28 * i + 4); }

  struct Served {
    int result;
    uint32_t v0;
    uint64_t cycles;
  };
  // One B0 call through the hook.
  Served b0(uint32_t fn, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    ctx.gpr[9] = fn;
    ctx.gpr[PSX_REG_A0] = a0;
    ctx.gpr[PSX_REG_A1] = a1;
    ctx.gpr[PSX_REG_A2] = a2;
    ctx.gpr[PSX_REG_A3] = a3;
    ctx.gpr[PSX_REG_V0] = 0xDEADBEEFu;
    ctx.gpr[PSX_REG_RA] = 0x80010040u;
    const uint64_t before = psx_get_cycle_count();
    const int r = bios_hle_dispatch(&ctx, 0xB0);
    return {r, ctx.gpr[PSX_REG_V0], psx_get_cycle_count() - before};
  }
  const PsxHleRecord& newest() {
    const PsxHleRecord* r = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    EXPECT_NE(r, nullptr);
    static PsxHleRecord none{};
    return r != nullptr ? *r : none;
  }
};

TEST_F(Hle, ConfigureFollowsTheImageAnchorsAndActivationSwitchesOff) {
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr) << "activation leaves both off";
  EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
  psx_bios_hle_configure(1, 1);
  EXPECT_EQ(psx_bios_hle_enabled(), 1);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
  EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
  fntrace_restore_game_started(1);
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0) << "no turbo once the game runs";
  fntrace_restore_game_started(0);

  psx_bios_hle_configure(0, 1);
  EXPECT_EQ(psx_bios_hle_enabled(), 0);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
  EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
  psx_bios_hle_configure(0, 0);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);

  // An image without anchors cannot have either.
  PsxBiosImage bare = *psx_bios_bundled()->image;
  bare.deliver_event_ret = 0;
  bare.shell_entry_phys = 0;
  PsxBiosBackend backend = *psx_bios_bundled();
  backend.image = &bare;
  ASSERT_EQ(psx_bios_activate(&backend), 1);
  psx_bios_hle_configure(1, 1);
  EXPECT_EQ(psx_bios_hle_enabled(), 0);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);

  psx_bios_activate(psx_bios_bundled());
  psx_bios_hle_configure(1, 1);
  ASSERT_NE(g_psx_bios_hle_hook, nullptr);
  psx_bios_activate(psx_bios_bundled());
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr) << "activating a backend switches both off";
}

TEST_F(Hle, OpenEventTakesTheFirstFreeBlockOrFails) {
  psx_bios_hle_configure(1, 0);
  make_table(16);
  for (uint32_t i = 0; i < 16; ++i) set_block(i, 1, 0x2000, 1, 0x2000, 0);
  Served s = b0(8, 0xF0000003u, 0x0020, 0x2000, 0);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.v0, 0xFFFFFFFFu);
  EXPECT_EQ(s.cycles, 136u);
  EXPECT_EQ(newest().how, PSX_HLE_SERVED);
  EXPECT_EQ(newest().result, 0xFFFFFFFFu);

  set_block(2, 0x77, 0, 0x77, 0x77, 0x77);
  s = b0(8, 0xF0000003u, 0x0020, 0x1000, 0x80012340u);
  EXPECT_EQ(s.v0, 0xF1000002u);
  EXPECT_EQ(s.cycles, 58u);
  EXPECT_EQ(rd(kTable + 56), 0xF0000003u);
  EXPECT_EQ(rd(kTable + 56 + 4), 0x1000u);
  EXPECT_EQ(rd(kTable + 56 + 8), 0x20u);
  EXPECT_EQ(rd(kTable + 56 + 12), 0x1000u);
  EXPECT_EQ(rd(kTable + 56 + 16), 0x80012340u);
  EXPECT_EQ(newest().function, 8u);
  EXPECT_EQ(newest().vector, 0xB0u);
  EXPECT_EQ(newest().a[3], 0x80012340u);
  EXPECT_EQ(newest().ra, 0x80010040u);
}

struct StatusCase {
  const char* name;
  uint32_t fn, before;
  uint32_t v0, after, cycles;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
class HleStatus : public Hle, public ::testing::WithParamInterface<StatusCase> {};

// Test, Enable, Disable and Close on block 3 (descriptor 0xF1000003: only
// the low 16 bits pick the block).
TEST_P(HleStatus, ChangesTheBlockAndCharges) {
  const StatusCase& c = GetParam();
  psx_bios_hle_configure(1, 0);
  make_table(8);
  set_block(3, 0xF0000001u, c.before, 2, 0x2000, 0);
  set_block(2, 0xF0000001u, 0x4000, 2, 0x2000, 0);
  const Served s = b0(c.fn, 0xF1000003u);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.v0, c.v0);
  EXPECT_EQ(status(3), c.after);
  EXPECT_EQ(s.cycles, c.cycles);
  EXPECT_EQ(status(2), 0x4000u) << "other blocks stay";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HleStatus,
    ::testing::Values(StatusCase{"Test arrived", 11, 0x4000, 1, 0x2000, 40},
                      StatusCase{"Test enabled", 11, 0x2000, 0, 0x2000, 40},
                      StatusCase{"Test free", 11, 0, 0, 0, 40},
                      StatusCase{"Enable waiting", 12, 0x1000, 1, 0x2000, 40},
                      StatusCase{"Enable free", 12, 0, 1, 0, 40},
                      StatusCase{"Disable enabled", 13, 0x2000, 1, 0x1000, 40},
                      StatusCase{"Disable arrived", 13, 0x4000, 1, 0x1000, 40},
                      StatusCase{"Disable free", 13, 0, 1, 0, 40},
                      StatusCase{"Close", 9, 0x2000, 1, 0, 36}));

TEST_F(Hle, DeliverMarksArrivalsRunsHandlersAndSkipsTheRest) {
  psx_bios_hle_configure(1, 0);
  // A handler in RAM: stores 0x55 at 0x80100800, counts in 0x80100804.
  const uint32_t handler = 0x80100400u;
  const uint32_t code[] = {
      0x3C088010,  // lui t0, 0x8010
      0x24090055,  // li t1, 0x55
      0xAD090800,  // sw t1, 0x800(t0)
      0x8D0A0804,  // lw t2, 0x804(t0)
      0x00000000,  // nop
      0x254A0001,  // addiu t2, t2, 1
      0x03E00008,  // jr ra
      0xAD0A0804,  //  sw t2, 0x804(t0)
  };
  for (uint32_t i = 0; i < 8; ++i) wr(handler + 4 * i, code[i]);
  wr(0x80100800u, 0);
  wr(0x80100804u, 0);
  make_table(6);
  set_block(0, 0xF0000009u, 0x2000, 0x20, 0x2000, 0);        // mark
  set_block(1, 0xF0000009u, 0x2000, 0x20, 0x1000, handler);  // call
  set_block(2, 0xF0000009u, 0x2000, 0x20, 0x1000, 0);        // call, no handler
  set_block(3, 0xF0000009u, 0x1000, 0x20, 0x2000, 0);        // disabled
  set_block(4, 0xF0000009u, 0x2000, 0x21, 0x2000, 0);        // other spec
  set_block(5, 0xF000000Au, 0x2000, 0x20, 0x2000, 0);        // other class
  ctx.gpr[PSX_REG_SP] = 0x801FFF00u;
  const uint32_t sp = ctx.gpr[PSX_REG_SP];
  const Served s = b0(7, 0xF0000009u, 0x20);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.v0, 0u);
  EXPECT_EQ(status(0), 0x4000u);
  EXPECT_EQ(status(1), 0x2000u);
  EXPECT_EQ(status(2), 0x2000u);
  EXPECT_EQ(status(3), 0x1000u);
  EXPECT_EQ(status(4), 0x2000u);
  EXPECT_EQ(status(5), 0x2000u);
  EXPECT_EQ(rd(0x80100800u), 0x55u) << "the handler ran";
  EXPECT_EQ(rd(0x80100804u), 1u) << "once";
  EXPECT_EQ(ctx.gpr[PSX_REG_RA], 0x80010040u) << "ra is the caller's again";
  EXPECT_EQ(ctx.gpr[PSX_REG_SP], sp);
  EXPECT_GE(s.cycles, 12u * 6 + 36) << "the charge plus the handler's own time";

  // Without the handler the charge is exactly 12 per block plus 36.
  set_block(1, 0xF0000009u, 0x2000, 0x20, 0x1000, 0);
  const Served again = b0(7, 0xF0000009u, 0x20);
  EXPECT_EQ(again.cycles, 12u * 6 + 36);
  EXPECT_EQ(rd(0x80100804u), 1u);
}

TEST_F(Hle, WaitEventAndOtherCallsArePassedOn) {
  psx_bios_hle_configure(1, 0);
  make_table(4);
  set_block(0, 1, 0x4000, 1, 0x2000, 0);
  for (uint32_t fn : {10u, 0u, 0x3Du, 14u}) {
    const Served s = b0(fn, 0xF1000000u);
    EXPECT_EQ(s.result, 0) << fn;
    EXPECT_EQ(s.v0, 0xDEADBEEFu) << fn;
    EXPECT_EQ(s.cycles, 0u) << fn;
    EXPECT_EQ(newest().how, PSX_HLE_PASSED);
    EXPECT_EQ(newest().function, fn);
    EXPECT_EQ(newest().result, 0u);
  }
  EXPECT_EQ(status(0), 0x4000u) << "WaitEvent left to the compiled BIOS";
  for (uint32_t v : {0xA0u, 0xC0u}) {
    ctx.gpr[9] = 0x12;
    EXPECT_EQ(bios_hle_dispatch(&ctx, v), 0);
    EXPECT_EQ(newest().vector, v);
  }
}

struct TableCase {
  const char* name;
  uint32_t base, size;
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }
class HleTable : public Hle, public ::testing::WithParamInterface<TableCase> {};

// A missing or implausible table passes every event call on.
TEST_P(HleTable, ImplausibleTablePassesCallsOn) {
  const TableCase& c = GetParam();
  psx_bios_hle_configure(1, 0);
  make_table(4);
  wr(0xA0000120u, c.base);
  wr(0xA0000124u, c.size);
  for (uint32_t fn : {7u, 8u, 9u, 11u, 12u, 13u}) {
    const Served s = b0(fn, 0xF1000000u);
    EXPECT_EQ(s.result, 0) << fn;
    EXPECT_EQ(newest().how, PSX_HLE_PASSED);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, HleTable,
                         ::testing::Values(TableCase{"no address", 0, 112}, TableCase{"size 0", kTable, 0},
                                           TableCase{"smaller than a block", kTable, 27},
                                           TableCase{"more than 4096 blocks", kTable, 114716}));

TEST_F(Hle, EmulationOffPassesEventCallsOn) {
  psx_bios_hle_configure(0, 1);
  make_table(4);
  const Served s = b0(8, 1, 1, 0x2000, 0);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(status(0), 0u);
}

TEST_F(Hle, IdenticalCallsFoldIntoOneRecord) {
  psx_bios_hle_configure(1, 0);
  const uint64_t start = psx_hle_ring_seq();
  auto c0 = [&](uint32_t fn, uint32_t a0) {
    ctx.gpr[9] = fn;
    ctx.gpr[PSX_REG_A0] = a0;
    ctx.gpr[PSX_REG_A1] = 7;
    ctx.gpr[PSX_REG_RA] = 0x80010100u;
    bios_hle_dispatch(&ctx, 0xC0);
  };
  for (int i = 0; i < 50; ++i) {
    c0(0x12, 3);
    psx_cpu_charge(10);
  }
  ASSERT_EQ(psx_hle_ring_seq(), start + 1);
  const PsxHleRecord* r = psx_hle_ring_entry(start);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->repeats, 50u);
  EXPECT_EQ(r->vector, 0xC0u);
  EXPECT_EQ(r->function, 0x12u);
  EXPECT_EQ(r->seq, start);
  EXPECT_EQ(r->last_cycle - r->first_cycle, 490u);
  EXPECT_EQ(r->thread, 0u) << "no thread pointer in RAM";

  // Within the newest eight records a repeat still folds; further back it
  // does not.
  for (uint32_t i = 0; i < 7; ++i) c0(0x20, i);
  c0(0x12, 3);
  EXPECT_EQ(psx_hle_ring_seq(), start + 8);
  EXPECT_EQ(r->repeats, 51u);
  for (uint32_t i = 0; i < 8; ++i) c0(0x21, i);
  c0(0x20, 0);
  EXPECT_EQ(psx_hle_ring_seq(), start + 17);

  EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq()), nullptr);
}

TEST_F(Hle, RecordsTheCurrentThread) {
  psx_bios_hle_configure(1, 0);
  wr(0xA0000108u, 0x80100100u);
  wr(0xA0100100u, 0x80100200u);
  ctx.gpr[9] = 1;
  bios_hle_dispatch(&ctx, 0xA0);
  EXPECT_EQ(newest().thread, 0x80100200u);
  wr(0xA0000108u, 0x9F000000u);  // outside RAM
  bios_hle_dispatch(&ctx, 0xA0);
  EXPECT_EQ(newest().thread, 0u);
}

TEST_F(Hle, ShellIsSkippedOnceAndNeverAfterGameStart) {
  psx_bios_hle_configure(0, 1);
  ctx.gpr[PSX_REG_V0] = 9;
  EXPECT_EQ(bios_hle_dispatch(&ctx, kShell), 1);
  EXPECT_EQ(ctx.gpr[PSX_REG_V0], 0u);
  EXPECT_EQ(newest().how, PSX_HLE_BOOT_SKIP);
  EXPECT_EQ(newest().vector, kShell);
  EXPECT_EQ(newest().function, 0u);
  EXPECT_EQ(bios_hle_dispatch(&ctx, kShell), 0) << "the second call runs the shell";
  EXPECT_EQ(bios_hle_dispatch(&ctx, kShell + 4), 0);

  psx_bios_hle_configure(0, 1);  // a new configuration may skip again
  fntrace_restore_game_started(1);
  EXPECT_EQ(bios_hle_dispatch(&ctx, kShell), 0) << "never once the game runs";
  fntrace_restore_game_started(0);
  EXPECT_EQ(bios_hle_dispatch(&ctx, kShell), 1);
  psx_bios_hle_configure(1, 0);
  EXPECT_EQ(bios_hle_dispatch(&ctx, kShell), 0) << "boot skip off";
}

// ---------------------------------------------------------------------------
// A whole boot of the events program
// ---------------------------------------------------------------------------

struct BootRun {
  std::string console;
  uint32_t a0;
  uint32_t marker;
  uint32_t thread;  // the first thread control block (the boot program's)
  std::vector<PsxHleRecord> records;
};

BootRun boot_events(int emulation, int boot_skip) {
  disc_builder::TempDir dir;
  const std::string disc = disc_builder::write_exe_disc(dir.path(), std::string(VELK_GUEST_DIR) + "/events.exe");
  CPUState ctx{};
  bios_boot::power_on(&ctx, disc.c_str());
  psx_bios_hle_configure(emulation, boot_skip);
  const uint64_t first = psx_hle_ring_seq();
  bios_boot::run(&ctx);
  BootRun r;
  r.console = bios_boot::console_text();
  r.a0 = ctx.gpr[PSX_REG_A0];
  r.marker = psx_read_word(0x8000DFFCu);
  r.thread = psx_read_word(0x80000110u);
  for (uint64_t s = first; s < psx_hle_ring_seq(); ++s) r.records.push_back(*psx_hle_ring_entry(s));
  return r;
}

size_t count(const BootRun& r, uint32_t vector, uint32_t fn, uint8_t how) {
  size_t n = 0;
  for (const PsxHleRecord& x : r.records) {
    if (x.vector == vector && x.function == fn && x.how == how) n += x.repeats;
  }
  return n;
}

TEST(HleBoot, EventsProgramServedWithTheShellSkipped) {
  const BootRun r = boot_events(1, 1);
  EXPECT_EQ(r.console, "ok\n");
  EXPECT_EQ(r.a0, 0u);
  EXPECT_NE(r.marker, 0x494E5452u) << "the intro did not run";
  ASSERT_FALSE(r.records.empty());
  EXPECT_EQ(r.records.front().how, PSX_HLE_BOOT_SKIP) << "the shell is the first call";
  EXPECT_EQ(r.records.front().vector, kShell);
  EXPECT_EQ(count(r, kShell, 0, PSX_HLE_BOOT_SKIP), 1u);
  EXPECT_EQ(count(r, 0xB0, 8, PSX_HLE_SERVED), 3u);   // OpenEvent
  EXPECT_EQ(count(r, 0xB0, 12, PSX_HLE_SERVED), 2u);  // EnableEvent
  EXPECT_EQ(count(r, 0xB0, 11, PSX_HLE_SERVED), 3u);  // TestEvent
  EXPECT_EQ(count(r, 0xB0, 7, PSX_HLE_SERVED), 4u);   // DeliverEvent
  EXPECT_EQ(count(r, 0xB0, 13, PSX_HLE_SERVED), 1u);  // DisableEvent
  EXPECT_EQ(count(r, 0xB0, 9, PSX_HLE_SERVED), 2u);   // CloseEvent
  EXPECT_EQ(count(r, 0xB0, 10, PSX_HLE_PASSED), 1u);  // WaitEvent
  EXPECT_EQ(count(r, 0xB0, 0x3D, PSX_HLE_PASSED), 3u) << "putchar of \"ok\\n\"";
  EXPECT_EQ(count(r, 0xA0, 0x3A, PSX_HLE_PASSED), 1u);
  for (const PsxHleRecord& x : r.records) {
    if (x.how == PSX_HLE_SERVED) EXPECT_EQ(x.thread, r.thread) << "the boot program's thread block";
  }
}

TEST(HleBoot, KeepingTheIntroRunsTheShell) {
  const BootRun r = boot_events(1, 0);
  EXPECT_EQ(r.console, "ok\n");
  EXPECT_EQ(r.marker, 0x494E5452u);
  EXPECT_EQ(count(r, kShell, 0, PSX_HLE_BOOT_SKIP), 0u);
  EXPECT_EQ(count(r, 0xB0, 7, PSX_HLE_SERVED), 4u);
}

TEST(HleBoot, WithoutEmulationTheBootRomServesTheSameCalls) {
  const BootRun r = boot_events(0, 0);
  EXPECT_EQ(r.console, "ok\n");
  EXPECT_EQ(r.a0, 0u);
  EXPECT_EQ(r.marker, 0x494E5452u);
  EXPECT_TRUE(r.records.empty()) << "no hook installed";
}

}  // namespace
