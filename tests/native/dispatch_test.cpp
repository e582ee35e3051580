// Native overlay dispatch and the run of native functions, on real
// libraries in temporary caches: segments, revalidation, the delay-slot
// check, the write check, the miss cache, nesting, interrupt checks made by
// native code, escapes, the native ring and the fingerprint log.
#include <gtest/gtest.h>

#include <csetjmp>

#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "interp/overlay_exec.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_loader_internal.h"
#include "interp/overlay_shadow.h"
#include "tests/native/native_fixture.h"

namespace {

namespace li = overlay_loader_internal;

// Gives the number of dispatches run natively for 0 and of those left to the interpreter
// otherwise. The counters are running totals, so tests that need a difference take a reading
// first.
uint64_t disp(int which) {
  uint64_t native = 0, interp = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, &interp, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
  return which == 0 ? native : interp;
}

// The base fixture has to be set up first; its helpers for placing libraries and starting the
// loader are what the functions here build on.
class Dispatch : public Loader {
 protected:
  void SetUp() override {
    Loader::SetUp();
    g_psx_cps_mode = 1;
  }
  // The overlay (two functions) loaded from the gcc tier.
  void load_ovl() {
    store_overlay_bytes();
    place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000001", ovl_manifest());
    init();
  }
  // A hand-written library with the given manifest, loaded directly.
  int load_contract(const char* variant, const std::string& manifest, const char* sub = "") {
    // n_ gives each library of a test its own file name, _00000001, then _00000002, so a later one
    // does not land on an earlier one. The loader is started just once, before the first library,
    // and the result is that of load_one_dll.
    const fs::path so = place(contract_lib(variant), tier("gcc", sub), "00100000_0000000" + std::to_string(++n_), manifest);
    if (!overlay_loader_is_active()) init();
    return load_one_dll(so.c_str(), nullptr);
  }
  // Builds the F and R lines for one function: entry 0x80100AB0 with length 8 gives "F 80100AB0
  // <crc>" and "R 80100AB0 8". The CRC is taken from RAM as it is now, so code bytes must be
  // stored before this is called. The R address is in KSEG0 even for a KSEG1 entry; head puts
  // lines such as the segment in front.
  static std::string entry_manifest(uint32_t entry, uint32_t len, const char* head = "") {
    const uint32_t off = entry & 0x7FFFFFu;
    char line[128];
    std::snprintf(line, sizeof line, "%sF %08X %08X\nR %08X %X\n", head, entry,
                  crc32_compute(memory_get_ram_ptr() + (off & g_psx_ram_mask), len), 0x80000000u | off, len);
    return line;
  }
  int n_ = 0;
};

TEST_F(Dispatch, InactiveLoaderServesNothingAndCountsNothing) {
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100000u), 0);
  EXPECT_EQ(disp(0) + disp(1), 0u);
  EXPECT_EQ(overlay_loader_call_native(&ctx, 0x80100000u, 0), 0);
}

TEST_F(Dispatch, TheOverlayRunsNativelyFunctionByFunctionAndAtItsResumePoint) {
  load_ovl();
  // f0: t0 = [a0]; v0 = t0 + a1; [a0 + 4] = v0; jal f1 (return to 0x80100014).
  psx_write_word(0x80001000u, 40);
  ctx.gpr[4] = 0x80001000u;
  ctx.gpr[5] = 2;
  ctx.pc = 0;
  // The native function does not call f1 itself. It returns at the jal with pc set to the callee
  // and ra to the resume point, and the test dispatches each next address in turn.
  ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x80100000u), 1);
  EXPECT_EQ(ctx.pc, 0x8010001Cu);
  EXPECT_EQ(ctx.gpr[31], 0x80100014u);
  EXPECT_EQ(psx_read_word(0x80001004u), 42u);
  ctx.pc = 0;
  ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x8010001Cu), 1);
  EXPECT_EQ(ctx.gpr[3], 7u);
  EXPECT_EQ(ctx.pc, 0x80100014u);
  // The return lands inside f0: served by range.
  ctx.gpr[31] = 0x80000500u;
  ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x80100014u), 1);
  EXPECT_EQ(ctx.pc, 0x80000500u);
  // One native run each for f0, f1 and the rest of f0.
  EXPECT_EQ(disp(0), 3u);
  EXPECT_EQ(overlay_loader_native_inprogress(), 0u);
}

TEST_F(Dispatch, OtherSegmentsAreNeverServedAndKseg1IsApart) {
  load_ovl();
  EXPECT_EQ(try_load_region(0x80000000u, 0x100000u), 1);
  // These addresses all have the physical part 0x00100000, the same as the loaded function, so
  // only a check of the segment bits can refuse them.
  for (uint32_t a : {0xC0100000u, 0xE0100000u, 0x20100000u, 0x60100000u}) {
    EXPECT_EQ(overlay_loader_dispatch(&ctx, a), 0) << std::hex << a;
  }
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0xA0100000u), 0) << "a KSEG0 function does not serve KSEG1";
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x00100000u), 0) << "nor KUSEG";
  uint64_t native = 0;
  // A KSEG1 function of the same physical entry serves only KSEG1.
  ASSERT_EQ(load_contract("good", entry_manifest(0xA0100AB0u, 8, "S A0000000\n"), "seg-kseg1"), 1);
  // Both libraries are the same build and export both functions. The manifest decides which one is
  // registered, and v0 tells which one ran: 0xA0 for KSEG1, 0xAB0 for KSEG0.
  ASSERT_EQ(load_contract("good", entry_manifest(0x80100AB0u, 8)), 1);
  ctx.gpr[2] = 0;
  ASSERT_EQ(overlay_loader_dispatch(&ctx, 0xA0100AB0u), 1);
  EXPECT_EQ(ctx.gpr[2], 0xA0u);
  ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 1);
  EXPECT_EQ(ctx.gpr[2], 0xAB0u);
  (void)native;
}

TEST_F(Dispatch, AFunctionEndingInABranchIsRefusedDespiteItsCrc) {
  psx_write_word(0x80100AB4u, 0x03E00008u);  // jr ra as the last word: its delay slot lies outside
  // The range of 8 bytes ends with the word at 0x80100AB4, while the delay slot is at 0x80100AB8.
  // The CRC is computed after the jump was stored and so matches, which leaves the branch as the
  // reason for the refusal. Loading still reports 1 function although none counts as registered.
  ASSERT_EQ(load_contract("good", entry_manifest(0x80100AB0u, 8)), 1);
  EXPECT_EQ(overlay_loader_registered_count(), 0);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 0);
  // With the delay slot inside the range it runs.
  ASSERT_EQ(load_contract("good", entry_manifest(0x80100AB0u, 12)), 1);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 1);
}

TEST_F(Dispatch, AStoreIntoRunningCodeBlacklistsItAndAReturnedFunctionTurnsStale) {
  ASSERT_EQ(load_contract("good", entry_manifest(0x80100AB0u, 8) + entry_manifest(0x80100AC0u, 8)), 2);
  // The storing function writes into its own code while it runs.
  ctx.gpr[4] = 0x80100AC4u;
  ctx.gpr[5] = 0x12;
  ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x80100AC0u), 1);
  EXPECT_EQ(memory_get_ram_ptr()[0x100AC4], 0x12) << "the store itself proceeds";
  EXPECT_EQ(overlay_loader_last_msg(), std::string("blacklist self-mod entry 0x00100AC0 (write 0x00100AC4)"));
  // State 2 is the blacklisted one. No later byte change leads out of it, as the dispatches below
  // show.
  EXPECT_EQ(li::candidate(li::index_first(0x100AC0u))->state, 2);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100AC0u), 0) << "blacklisted for good";
  // Restored bytes do not bring a blacklisted function back.
  psx_write_byte(0x80100AC4u, 0);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100AC0u), 0);
  // A store into a function that is not running only makes it stale; the
  // bytes restored make it valid again with one revalidation.
  const int ab0 = li::index_first(0x100AB0u);
  psx_write_byte(0x80100AB0u, 0x55);
  EXPECT_EQ(li::candidate(ab0)->state, 0) << "not running: not blacklisted";
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 0);
  // The store alone left state 0. It is the dispatch that compares the bytes, finds the 0x55 and
  // moves the function to state 1.
  EXPECT_EQ(li::candidate(ab0)->state, 1);
  const uint32_t revalidations = li::revalidations();
  psx_write_byte(0x80100AB0u, 0);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 1);
  // The first dispatch after the restored byte checks the code again. The second finds no code
  // write since then and runs without another check, so the count stays.
  EXPECT_EQ(li::revalidations(), revalidations + 1);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 1);
  EXPECT_EQ(li::revalidations(), revalidations + 1);
}

// Each step dispatches first to put the miss into the cache, then moves one thing that can make
// code appear: the dirty-RAM generation, a noted code write, and an explicit clear. A forgotten
// invalidation would leave new code at that address unserved.
TEST_F(Dispatch, MissesAreForgottenWhenAnyGenerationMoves) {
  load_ovl();
  const uint32_t a = 0x80100800u;  // in the region, no code
  EXPECT_EQ(overlay_loader_dispatch(&ctx, a), 0);
  EXPECT_TRUE(li::miss_cached(a));
  ++g_dirty_ram_code_gen;
  EXPECT_FALSE(li::miss_cached(a));
  EXPECT_EQ(overlay_loader_dispatch(&ctx, a), 0);
  EXPECT_TRUE(li::miss_cached(a));
  overlay_loader_note_code_write();
  EXPECT_FALSE(li::miss_cached(a));
  EXPECT_EQ(overlay_loader_dispatch(&ctx, a), 0);
  overlay_loader_clear_lazy_miss();
  EXPECT_FALSE(li::miss_cached(a));
  // Game text below the region floor never enters the miss cache.
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80020000u), 0);
  EXPECT_FALSE(li::miss_cached(0x80020000u));
}

TEST_F(Dispatch, NativeOffAndTheBlockListLeaveTheInterpreterTheCall) {
  ASSERT_EQ(load_contract("good", entry_manifest(0x80100AB0u, 8)), 1);
  overlay_loader_set_native_exec(0);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 0);
  overlay_loader_set_native_exec(1);
  // The block is entered with the KSEG1 address and still stops the KSEG0 dispatch, so the list
  // goes by physical address.
  overlay_loader_native_block_add(0xA0100AB0u);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 0);
  // Only the one refused dispatch counts; the earlier refusal through the native switch does not.
  EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
  overlay_loader_native_block_clear();
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 1);
}

// Stands in for the flush hook of a calling library. It appends to the same log as the contract
// library, so a single file shows the order of both.
void flush_a() {
  if (const char* p = std::getenv("VELK_CONTRACT_LOG")) {
    FILE* f = std::fopen(p, "ab");
    std::fputs("caller:flush\n", f);
    std::fclose(f);
  }
}

TEST_F(Dispatch, NestedLibrariesHandTheirCyclesOverInOrder) {
  const fs::path log = tmp / "log";
  setenv("VELK_CONTRACT_LOG", log.c_str(), 1);
  ASSERT_EQ(load_contract("good", entry_manifest(0x80100AB0u, 8)), 1);
  // A caller's library is running: its hook is flushed before the callee
  // runs, the callee's after it returns, and the caller's is back after.
  g_overlay_flush_pending_cycles = flush_a;
  // Set to a recognisable value, so the check after the dispatch shows that the caller's phase is
  // put back.
  g_exec_phase = 2;
  ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 1);
  // The caller's pending cycles go in before the callee starts, so the callee runs on an
  // up-to-date clock; its own are handed over before control returns.
  EXPECT_EQ(slurp(log), "caller:flush\ngood:run\ngood:flush\n");
  EXPECT_EQ(g_overlay_flush_pending_cycles, &flush_a);
  EXPECT_EQ(g_exec_phase, 2);
  // The hook is global and would otherwise still be called in later tests.
  g_overlay_flush_pending_cycles = nullptr;
}

TEST_F(Dispatch, ABadResumeTokenIsNotServed) {
  ASSERT_EQ(load_contract("good", entry_manifest(0x80100AB0u, 8)), 1);
  OverlayCandidate* c = li::candidate(li::index_first(0x100AB0u));
  // Replaces the loaded function by one that only reports a resume token it does not know, here
  // 0x80100AB4 for the owner 0x80100AB0.
  c->fn = [](CPUState* ctx) { psx_native_bad_entry(ctx, 0x80100AB0u, 0x80100AB4u); };
  const uint64_t native = disp(0), interp = disp(1);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 0);
  // pc holds the rejected token, so the interpreter can carry on from exactly that address after
  // the 0 result.
  EXPECT_EQ(ctx.pc, 0x80100AB4u);
  // The attempt counts as an interpreter dispatch and not as a native one, although the native
  // function was entered.
  EXPECT_EQ(disp(0), native);
  EXPECT_EQ(disp(1), interp + 1);
  uint32_t owner = 0, token = 0;
  uint64_t count = 0;
  overlay_loader_bad_entry_stats(&owner, &token, &count);
  EXPECT_EQ(owner, 0x80100AB0u);
  EXPECT_EQ(token, 0x80100AB4u);
  EXPECT_EQ(count, 1u);
  // The flag is consumed by the dispatcher; left set, it would make the next native run look like
  // a bad entry too.
  EXPECT_EQ(g_native_bad_entry, 0);
}

// 65 functions nested: each calls the next through the dispatcher, the 64th
// stores into its own code after the 65th returned.
int g_depth = 0;
// Function i runs at depth i + 1. At depth d it dispatches 0x80200000 + 8 * d, the next function,
// until depth 65 ends the chain. At depth 64 the store into 0x802001F8, the function's own code,
// comes after the 65th has been popped. The depth is kept in d because the nested calls change
// g_depth.
void nest(CPUState* ctx) {
  const int d = ++g_depth;
  if (d < 65) overlay_loader_dispatch(ctx, 0x80200000u + 8u * uint32_t(d));
  if (d == 64) psx_write_byte(0x80200000u + 8u * 63u, 0x11);
  --g_depth;
  ctx->pc = 0x80000500u;
}

TEST_F(Dispatch, SixtyFiveNestedCallsKeepTheActiveStackRight) {
  std::string m;
  // The 65 ranges lie side by side, 8 bytes each, so a store into one touches no neighbour.
  for (int i = 0; i < 65; ++i) m += entry_manifest(0x80200000u + 8u * uint32_t(i), 8);
  const fs::path dir = tmp / "bulk";
  mkdir(dir);
  fs::create_symlink(VELK_BULK_LIB, dir / "00200000_00000001.so");
  write_text(dir / "00200000_00000001.ranges", m);
  init();
  ASSERT_EQ(load_one_dll((dir / "00200000_00000001.so").c_str(), nullptr), 65) << overlay_loader_last_msg();
  // Candidates are numbered in manifest order, which makes candidate(63) the 64th function. The
  // library's own functions are never run, just the nesting one.
  for (int i = 0; i < 65; ++i) li::candidate(i)->fn = nest;
  ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x80200000u), 1);
  EXPECT_EQ(li::candidate(63)->state, 2) << "the running 64th function wrote its code";
  // The 63 outer functions were running too when the store came, but their ranges were not
  // written. Blacklisting goes by the range hit, not by being active.
  for (int i = 0; i < 65; ++i) {
    if (i != 63) EXPECT_NE(li::candidate(i)->state, 2) << i;
  }
  int depth = -1;
  overlay_loader_native_nesting(&depth, nullptr);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(overlay_loader_native_inprogress(), 0u);
}

// An escape from inside nested runs: the run that began inside the escape
// target's handler is unwound, the outer one stays.
jmp_buf g_escape;
// The jump skips whatever the dispatcher does after a native call, so the fixup has to take this
// run off the active stack before longjmp.
void escape_inner(CPUState*) {
  overlay_loader_shadow_escape_fixup(g_exc_target_epoch);
  std::longjmp(g_escape, 1);
}
// Plays a running function that has set up a handler. The raised epoch separates runs begun before
// the handler, such as this one, from those begun after it, such as escape_inner. The fixup drops
// only the latter, so depth 1 and this function's entry must remain.
void escape_outer(CPUState* ctx) {
  const uint64_t saved = g_exc_target_epoch;
  g_exc_target_epoch = ++g_exc_setjmp_epoch;  // a handler's escape target
  // After the longjmp setjmp returns 1, so the dispatch is not repeated. saved and ctx are not
  // changed in between and therefore keep their values.
  if (setjmp(g_escape) == 0) overlay_loader_dispatch(ctx, 0x80200008u);
  int depth = -1;
  uint32_t entry = 0;
  overlay_loader_native_nesting(&depth, &entry);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(entry, 0x00200000u);
  g_exc_target_epoch = saved;
  ctx->pc = 0x80000500u;
}

TEST_F(Dispatch, AnEscapeUnwindsTheRunsItLeaves) {
  std::string m = entry_manifest(0x80200000u, 8) + entry_manifest(0x80200008u, 8);
  const fs::path dir = tmp / "bulk";
  mkdir(dir);
  fs::create_symlink(VELK_BULK_LIB, dir / "00200000_00000001.so");
  write_text(dir / "00200000_00000001.ranges", m);
  init();
  ASSERT_EQ(load_one_dll((dir / "00200000_00000001.so").c_str(), nullptr), 2) << overlay_loader_last_msg();
  // candidate(0) is the function at 0x80200000 dispatched below; candidate(1), at 0x80200008, is
  // the one it dispatches in turn.
  li::candidate(0)->fn = escape_outer;
  li::candidate(1)->fn = escape_inner;
  ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x80200000u), 1);
  int depth = -1;
  overlay_loader_native_nesting(&depth, nullptr);
  EXPECT_EQ(depth, 0);
  char buf[4096];
  overlay_loader_dump_native_ring(buf, sizeof buf);
  // The run left by the jump must be closed in the ring as well, or it would look like a native
  // call that never came back.
  EXPECT_EQ(std::string(buf).find("\"returned\":0"), std::string::npos) << buf;
}

TEST_F(Dispatch, RateLimitBudgetAndUnitDeferOfNativeInterruptChecks) {
  init();
  uint64_t unit, supp, none, sr, deliv, enter;
  // With an interval of 3, nine checks give 3 that pass and 6 that are suppressed. The passing
  // ones find no interrupt pending and land in the "none" counter.
  overlay_loader_set_irq_suppress(1, 3);
  for (int i = 0; i < 9; ++i) overlay_ci_wrapper(&ctx);
  overlay_loader_get_ci_skip_diag(&unit, &supp, &none, &sr, &deliv, &enter);
  EXPECT_EQ(supp, 6u) << "only every third check passes";
  EXPECT_EQ(none, 3u);
  uint64_t suppressed = 0;
  overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
  EXPECT_EQ(suppressed, 6u);
  // The rate limit is switched off so that it cannot swallow the checks that follow.
  overlay_loader_set_irq_suppress(0, 0);
  // Inside a unit call a check is put off whatever is pending; it has a counter of its own. The
  // depth goes back to 0 for the masked case below.
  g_call_unit_depth = 1;
  overlay_ci_at_wrapper(&ctx, 0x80100000u);
  g_call_unit_depth = 0;
  overlay_loader_get_ci_skip_diag(&unit, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(unit, 1u);
  // A pending interrupt with SR masking it: counted as masked.
  i_mask = 1;
  i_stat = 1;
  overlay_ci_wrapper(&ctx);
  overlay_loader_get_ci_skip_diag(nullptr, nullptr, nullptr, &sr, nullptr, nullptr);
  EXPECT_EQ(sr, 1u);
}

// Does not use the fixture, because the budget has to be in the environment when
// overlay_loader_init runs.
TEST(DispatchBudget, ChecksFiveHundredCyclesApartPassOnceInAThousand) {
  setenv("PSX_OVERLAY_IRQ_BUDGET", "1000", 1);
  disc_builder::TempDir t;
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  overlay_loader_init(t.path().c_str(), "G", 1);
  EXPECT_EQ(overlay_loader_last_msg(), std::string("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 1000 guest cycle(s)"));
  CPUState ctx{};
  psx_cpu_state_reset(&ctx);
  uint64_t supp = 0, none = 0;
  overlay_ci_wrapper(&ctx);
  // Checks fall at about 0, 500 and 1100 cycles. The first passes, the second is within 1000
  // cycles of it and is suppressed, and the third is past the budget and passes.
  psx_advance_cycles(500);
  overlay_ci_wrapper(&ctx);
  psx_advance_cycles(600);
  overlay_ci_wrapper(&ctx);
  overlay_loader_get_ci_skip_diag(nullptr, &supp, &none, nullptr, nullptr, nullptr);
  EXPECT_EQ(none, 2u);
  EXPECT_EQ(supp, 1u);
}

TEST_F(Dispatch, UnitCallsNeedKnownCodeAndDeferChecks) {
  ASSERT_EQ(load_contract("good", entry_manifest(0x80100AB0u, 8)), 1);
  // The library does export a function at this address, but the manifest does not list it, so the
  // loader does not know it.
  EXPECT_EQ(overlay_loader_call_native(&ctx, 0x80100AC0u, 0), 0) << "no code known there";
  EXPECT_EQ(overlay_loader_call_native(&ctx, 0xC0100AB0u, 0), 0);
  EXPECT_EQ(overlay_loader_call_native(&ctx, 0x80100AB0u, 0), 1);
  // The unit depth must be back at 0 after the served call; otherwise later interrupt checks would
  // go on being deferred.
  EXPECT_EQ(g_call_unit_depth, 0);
}

TEST_F(Dispatch, NativeRingJsonStaysWithinItsBuffer) {
  ASSERT_EQ(load_contract("good", entry_manifest(0x80100AB0u, 8)), 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 1);
  char buf[1024];
  const int n = overlay_loader_dump_native_ring(buf, sizeof buf);
  EXPECT_EQ(n, int(std::strlen(buf)));
  char want[512];
  const uint32_t crc = li::candidate(0)->crc;
  // The whole text is compared, which fixes field order and spacing too. Calls are listed newest
  // first, from seq 3 down to 1, with physical addresses.
  std::snprintf(want, sizeof want,
                "{\"native_exec\":1,\"calls_total\":3,\"would_run\":0,\"in_progress\":\"0x00000000\",\"recent\":["
                "{\"addr\":\"0x00100AB0\",\"crc\":\"0x%08X\",\"frame\":0,\"seq\":3,\"returned\":1},"
                "{\"addr\":\"0x00100AB0\",\"crc\":\"0x%08X\",\"frame\":0,\"seq\":2,\"returned\":1},"
                "{\"addr\":\"0x00100AB0\",\"crc\":\"0x%08X\",\"frame\":0,\"seq\":1,\"returned\":1}]}",
                crc, crc, crc);
  EXPECT_EQ(std::string(buf), want);
  // The sizes cut the text at different places. The eight '#' bytes behind the given size must
  // stay, and the text must end in a terminator inside it; size 0 may write nothing at all.
  for (int size : {0, 1, 2, 50, 150, 300}) {
    std::vector<char> b(size_t(size) + 8, '#');
    const int w = overlay_loader_dump_native_ring(b.data(), size);
    EXPECT_LE(w, size > 0 ? size - 1 : 0) << size;
    for (size_t i = size_t(size); i < b.size(); ++i) ASSERT_EQ(b[i], '#') << size;
    if (size > 0) EXPECT_EQ(b[size_t(w)], '\0') << size;
  }
  char cand[64];
  for (int size : {0, 1, 10}) {
    std::memset(cand, '#', sizeof cand);
    const int w = overlay_loader_dump_candidates(cand, size);
    EXPECT_LE(w, size > 0 ? size - 1 : 0);
    EXPECT_EQ(cand[size], '#');
  }
}

}  // namespace

namespace {

TEST_F(Dispatch, FingerprintLogOfUnitCallsAsJson) {
  // Has to be set before the log is first asked whether it is enabled, on the next line.
  setenv("PSX_OVERLAY_FP_LOG", "1", 1);
  ASSERT_EQ(overlay_fp_enabled(), 1);
  ASSERT_EQ(load_contract("good", entry_manifest(0x80100AB0u, 8)), 1);
  // A value in register 1 makes the register arrays recognisable: it appears in both, while v0
  // differs between them.
  ctx.gpr[1] = 0x11;
  ctx.gpr[31] = 0x80010000u;
  ASSERT_EQ(overlay_loader_call_native(&ctx, 0x80100AB0u, 0), 1);
  EXPECT_EQ(ctx.gpr[2], 0xAB0u);
  const fs::path out = tmp / "fp.json";
  EXPECT_EQ(overlay_loader_write_fp_file(out.c_str()), 1);
  const std::string j = slurp(out);
  EXPECT_EQ(j.rfind("[{\"seq\":1,\"cycle\":", 0), 0u) << j;
  EXPECT_NE(j.find("\"addr\":\"0x00100AB0\""), std::string::npos);
  char crcs[64];
  // Of the general registers the function changes only v0, from 0 to 0xAB0. Clearing it in a copy
  // of the exit state therefore gives back the entry registers for the "in" CRC.
  CPUState before = ctx;
  before.gpr[2] = 0;
  std::snprintf(crcs, sizeof crcs, "\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":1", overlay_regs_crc(&before),
                overlay_regs_crc(&ctx));
  EXPECT_NE(j.find(crcs), std::string::npos) << j;
  EXPECT_NE(j.find("\"in_regs\":[\"0x00000000\",\"0x00000011\","), std::string::npos);
  EXPECT_NE(j.find("\"out_regs\":[\"0x00000000\",\"0x00000011\",\"0x00000AB0\","), std::string::npos);
  EXPECT_EQ(j.substr(j.size() - 3), "}]\n");
  // The parent folder does not exist, so the file cannot be opened and the result is -1 instead of
  // 1.
  EXPECT_EQ(overlay_loader_write_fp_file((tmp / "missing" / "fp.json").c_str()), -1);
}

}  // namespace

namespace {

TEST_F(Dispatch, CandidateAndLazyDumpsNameTheirFields) {
  store_overlay_bytes();
  place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000001", ovl_manifest());
  init();
  std::vector<char> b(4096);
  // Taken before the region is loaded, so the entry is known from its manifest with both functions
  // indexed but still shows loaded 0.
  overlay_loader_dump_lazy_at(0x80100000u, b.data(), int(b.size()));
  std::string j = b.data();
  EXPECT_EQ(j.rfind("{\"recovered_region\":\"0x00100000\",\"entries\":[{\"li\":", 0), 0u) << j;
  EXPECT_NE(j.find("\"entry\":\"0x80100000\",\"file\":\"00100000_00000001.so\",\"funcs\":2,\"indexed\":2,\"loaded\":0,"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"match\":1,\"contains\":1}"), std::string::npos) << j;
  // The candidate dump needs the library loaded; until then its functions are only in the lazy
  // index.
  ASSERT_EQ(try_load_region(0x80000000u, 0x100000u), 1);
  overlay_loader_dump_candidates_at(0x80100000u, b.data(), int(b.size()));
  j = b.data();
  EXPECT_EQ(j.rfind("[{\"index\":0,\"addr\":\"0x00100000\",\"seg\":\"0x80000000\",\"state\":0,\"nranges\":1,", 0), 0u) << j;
  EXPECT_NE(j.find("\"dll\":0,\"diff_passes\":0,\"device_touch\":0}]"), std::string::npos) << j;
  for (int size : {0, 1, 2, 100, 170, 400}) {
    std::vector<char> s(size_t(size) + 4, '#');
    EXPECT_LE(overlay_loader_dump_candidates_at(0x80100000u, s.data(), size), size > 0 ? size - 1 : 0);
    EXPECT_EQ(s[size_t(size)], '#');
    // The buffer is refilled so that the guard byte is checked afresh for the second dump.
    std::fill(s.begin(), s.end(), '#');
    EXPECT_LE(overlay_loader_dump_lazy_at(0x80100000u, s.data(), size), size > 0 ? size - 1 : 0);
    EXPECT_EQ(s[size_t(size)], '#');
  }
}

}  // namespace
