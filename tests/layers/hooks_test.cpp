// The machine's hooks into the upper layers: with nothing registered the
// machine behaves as without them (no safe-point poll, netplay off, no mod
// hook, no render-pass gate, a plain disc), a registered hook is what the
// machine's own paths call, and the upper layers' start-up registrations
// install their real services.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/fn_hooks.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/run_mode.h"
#include "core/safe_point_hook.h"
#include "devices/disc_sector_hooks.h"
#include "devices/iso_reader_c.h"
#include "gpu/gpu.h"
#include "gpu/gpu_mod_hooks.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "state/machine_hooks.h"
#include "state/netplay.h"
#include "state/netplay_run_mode.h"
#include "state/safe_points.h"
#include "tests/interp/interp_fixture.h"
#include "tests/mods_runtime/runtime_test_util.h"
#include "tests/support/disc_builder.h"
#include "tests/support/work_dir.h"

namespace {

// What the fakes saw.
struct Seen {
  std::vector<uint32_t> entries;  // function-entry pcs
  int polls = 0;
  int vblanks = 0;
  int gate_reads = 0;
  int game_starts = 0;
};
// The hooks are plain function pointers and carry no state of their own, so the fakes count into
// this one record; SetUp starts it afresh for each test.
Seen s_seen;

// Returns 0, which tells the dispatcher that the hook has not finished the function, so the guest
// code still runs after it.
int fake_entry(CPUState*, uint32_t entry) {
  s_seen.entries.push_back(entry);
  return 0;
}
void fake_poll(CPUState*, uint32_t) { ++s_seen.polls; }
void fake_vblank(void) { ++s_seen.vblanks; }
// A 0 from the gate refuses the read; the guest then gets 0 in place of the register's value.
int fake_refusing_gate(uint32_t, uint32_t) {
  ++s_seen.gate_reads;
  return 0;
}
void fake_game_start(CPUState*) { ++s_seen.game_starts; }
int fake_netplay_on(void) { return 1; }

// The hook tables are global to the process, so they are emptied on both sides of each test:
// before it because loading the runtime has already registered real services, after it so that no
// fake outlives its test. They are left empty, not put back, so a test that needs a real service
// has to register it itself.
class Hooks : public GuestFixture {
 protected:
  void SetUp() override {
    GuestFixture::SetUp();
    s_seen = Seen{};
    clear();
  }
  void TearDown() override { clear(); }
  // Nothing registered (the layers register theirs when the runtime loads).
  static void clear() {
    psx_fn_hooks_set(nullptr);
    psx_safe_point_set_hooks(nullptr);
    psx_run_mode_set(nullptr);
    gpu_set_mod_hooks(nullptr);
    iso_set_disc_sector_hooks(nullptr);
    mmio_set_render_pass_read_gate(nullptr);
    fntrace_set_game_start_hook(nullptr);
    // These two globals stand apart from the hook tables: the count decides whether the dispatcher
    // asks the entry hook, the flag whether MMIO reads ask the gate. Left set, they would change
    // the paths the next test takes.
    g_psx_mod_function_entry_hooks = 0;
    g_psx_render_pass_active = 0;
  }
  // add t0,t0,1 ; jr ra ; nop at 0x80030000, returning to the scratchpad,
  // where no code runs: the interpretation ends there.
  void place_function() {
    // The nop fills the delay slot of jr. Register 8 is t0, so t0 goes up by one for each run of
    // the body and the tests read it as a run counter.
    code(0x80030000, {i_type(9, 8, 8, 1), r_type(31, 0, 0, 0, 8), kNop});
    ctx.gpr[31] = 0x1F800000u;
  }
};

// ---------------------------------------------------------------------------
// Nothing registered: the machine as without the upper layers.

TEST_F(Hooks, WithNothingRegisteredEveryHookAnswersNeutrally) {
  EXPECT_EQ(psx_run_mode_netplay_active(), 0);
  EXPECT_EQ(psx_run_mode_netplay_resimulating(), 0);
  EXPECT_EQ(psx_run_mode_netplay_sim_tick(), 0u);
  EXPECT_EQ(psx_run_mode_netplay_cd_trace_active(), 0);
  EXPECT_EQ(psx_run_mode_netplay_sticky_block_pc(), 0u);
  EXPECT_FALSE(psx_safe_point_selfcheck_enabled());
  EXPECT_EQ(psx_fn_hook_function_entry(&ctx, 0x80030000u), 0);
  EXPECT_EQ(psx_fn_hook_dispatch_guest_function(&ctx, 0x80030000u), 0);
  EXPECT_FALSE(psx_fn_hook_function_entry_active());
  FunctionEntryContext saved;
  // Filled with a nonzero pattern first, so the comparison with zero holds only if the save really
  // wrote the record; a save that did nothing would leave 0xA5 bytes.
  std::memset(&saved, 0xA5, sizeof saved);
  psx_fn_hook_context_save(&saved);
  const FunctionEntryContext zero{};
  EXPECT_EQ(std::memcmp(&saved, &zero, sizeof saved), 0) << "no hook running, no plugin";
  // These last two calls give no result to compare; the test only needs them to return with empty
  // slots.
  psx_fn_hook_context_restore(&saved);
  psx_fn_hook_instruction(&ctx, 0x80030000u, 0);
}

TEST_F(Hooks, AFunctionEntryCountWithoutARegisteredHookStillRunsTheFunction) {
  place_function();
  // The count claims a hook while the slot is null, so the dispatcher gets as far as asking and
  // has to take the empty slot as "not finished".
  g_psx_mod_function_entry_hooks = 1;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80030000u, 0), 1);
  EXPECT_EQ(ctx.gpr[8], 1u);
  EXPECT_EQ(ctx.pc, 0x1F800000u);
}

TEST_F(Hooks, ADiscWithoutSectorHooksReadsAsTheImage) {
  work_dir::ScopedWorkDir dir;
  const disc_builder::Bytes image = disc_builder::build_iso(disc_builder::default_spec());
  // The stream is a temporary, closed at the end of this statement, so the whole image is on disk
  // before iso_open reads it.
  std::ofstream(dir.path() / "d.iso", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  void* disc = iso_open((dir.path() / "d.iso").c_str());
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(iso_sector_count(disc), uint32_t(image.size() / 2048));
  EXPECT_EQ(iso_track_count(disc), 1);
  char sector[2048];
  // Sector 16 starts at byte 16 * 2048 = 32768, where ISO 9660 puts the first volume descriptor.
  // Its first byte is a type number, not a letter, so the 'X' read further down can come only from
  // the patch.
  ASSERT_EQ(iso_read_sector(disc, 16, sector, sizeof sector), 1);
  EXPECT_EQ(std::memcmp(sector, image.data() + 16 * 2048, sizeof sector), 0);

  // A registered source is asked, and its patch lands in the sector read.
  DiscSectorHooks hooks{};
  hooks.disc_sector_count = [](uint32_t n) { return n + 100; };
  hooks.patch_disc_sector = [](int32_t lba, int32_t, char* data, int32_t) {
    if (lba == 16) data[0] = 'X';
  };
  // Set while the disc is already open: the hooks are consulted at each count and read, not just
  // at iso_open.
  iso_set_disc_sector_hooks(&hooks);
  EXPECT_EQ(iso_sector_count(disc), uint32_t(image.size() / 2048) + 100);
  ASSERT_EQ(iso_read_sector(disc, 16, sector, sizeof sector), 1);
  EXPECT_EQ(sector[0], 'X');
  iso_close(disc);
}

TEST_F(Hooks, DuringARenderPassReadsPassWithoutAGateAndAskTheGateOnceRegistered) {
  gpu_init();
  g_psx_render_pass_active = 1;
  // GPUSTAT has to be nonzero here, since a refused read gives 0 and the two could not be told
  // apart otherwise.
  const uint32_t open = mmio_read32(0x1F801814u);
  EXPECT_NE(open, 0u) << "GPUSTAT reads through";
  mmio_set_render_pass_read_gate(fake_refusing_gate);
  EXPECT_EQ(mmio_read32(0x1F801814u), 0u);
  EXPECT_EQ(s_seen.gate_reads, 1);
  // The gate stays registered and only the flag drops, so an unchanged gate_reads shows that the
  // flag alone decides.
  g_psx_render_pass_active = 0;
  EXPECT_EQ(mmio_read32(0x1F801814u), open) << "the gate is asked only during a pass";
  EXPECT_EQ(s_seen.gate_reads, 1);
}

// ---------------------------------------------------------------------------
// Registered hooks on the machine's own paths.

TEST_F(Hooks, TheDispatcherRunsTheRegisteredFunctionEntryHookAtEntry) {
  place_function();
  PsxFnHooks fn{};
  fn.function_entry = fake_entry;
  psx_fn_hooks_set(&fn);
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80030000u, 0), 1);
  EXPECT_TRUE(s_seen.entries.empty()) << "a zero count skips the hook";
  g_psx_mod_function_entry_hooks = 1;
  // The first run left pc at the return address 0x1F800000; it is cleared before the function is
  // dispatched again.
  ctx.pc = 0;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80030000u, 0), 1);
  EXPECT_EQ(s_seen.entries, (std::vector<uint32_t>{0x80030000u}));
  // One from the run with a zero count and one from the run with the hook; had the hook's answer
  // ended the function, t0 would have stayed at 1.
  EXPECT_EQ(ctx.gpr[8], 2u) << "the hook did not finish the function";
}

TEST_F(Hooks, SafePointsPollTheRegisteredHooks) {
  PsxSafePointHooks polls{};
  polls.savestate_poll = fake_poll;
  psx_safe_point_set_hooks(&polls);
  // A single check need not poll, so the loop goes on until the first poll. The bound of four
  // periods makes a missing poll fail the test instead of hanging it.
  for (uint32_t i = 0; i < 4 * PSX_CHECK_POLL_PERIOD && s_seen.polls == 0; ++i) psx_check_interrupts(&ctx);
  EXPECT_GT(s_seen.polls, 0);
}

TEST_F(Hooks, TheVBlankRunsTheRegisteredModHook) {
  gpu_init();
  // A tick with no hook registered must pass and count nothing: of the three ticks only the last
  // two are seen.
  gpu_vblank_tick();
  GpuModHooks gpu{};
  gpu.on_vblank = fake_vblank;
  gpu_set_mod_hooks(&gpu);
  gpu_vblank_tick();
  gpu_vblank_tick();
  EXPECT_EQ(s_seen.vblanks, 2);
}

TEST_F(Hooks, TheGameStartRunsTheRegisteredHookOnce) {
  fntrace_set_game_start_hook(fake_game_start);
  fntrace_mark_game_started(&ctx);
  fntrace_mark_game_started(&ctx);
  EXPECT_EQ(s_seen.game_starts, 1);
}

TEST_F(Hooks, TheQuietCheckSeesNetplayThroughTheRunMode) {
  // g_psx_check_netplay is refreshed by the check itself, so it is read after a check each time;
  // registering the run mode alone would not show in it.
  psx_check_interrupts(&ctx);
  EXPECT_EQ(g_psx_check_netplay, 0);
  PsxRunMode mode{};
  mode.netplay_active = fake_netplay_on;
  psx_run_mode_set(&mode);
  psx_check_interrupts(&ctx);
  EXPECT_EQ(g_psx_check_netplay, 1);
}

// ---------------------------------------------------------------------------
// The upper layers' start-up registrations.

TEST_F(Hooks, StateAndNetplayStartUpRegisterTheirServices) {
  // SetUp has emptied the tables, so the addresses found below were put there by this call and not
  // when the runtime loaded.
  state_register_machine_hooks();
  EXPECT_EQ(g_psx_safe_point_hooks.savestate_poll, &savestate_poll);
  EXPECT_EQ(g_psx_safe_point_hooks.rewind_poll, &psx_rewind_poll);
  EXPECT_EQ(g_psx_safe_point_hooks.selfcheck_enabled, &psx_selfcheck_enabled);
  EXPECT_EQ(g_psx_safe_point_hooks.netplay_recover_null_pc, &psx_netplay_rb_recover_null_pc);
  netplay_run_mode_register();
  EXPECT_EQ(g_psx_run_mode.netplay_active, &psx_netplay_active);
  EXPECT_EQ(g_psx_run_mode.netplay_resimulating, &psx_netplay_is_resimulating);
  // This build's netplay is never in a match: core reads what netplay answers.
  EXPECT_EQ(psx_run_mode_netplay_active(), psx_netplay_active());
}

TEST_F(Hooks, TheModRuntimesInitRegistersAndItsHooksFireInTheDispatcher) {
  work_dir::ScopedWorkDir dir;
  std::string error;
  VelkarionV4::mod_runtime_initialize((dir.path() / "mods").string(), "SCES_000.00", 0x80010000u, "", &error);
  EXPECT_EQ(g_psx_fn_hooks.function_entry, &psx_mod_function_entry);
  EXPECT_EQ(g_psx_fn_hooks.context_save, &mod_runtime_function_entry_context_save);

  // Static because a lambda that becomes a plain function pointer cannot capture a local; it is
  // cleared since it keeps its contents when the test is repeated in one process.
  static std::vector<uint32_t> s_plugin_hook;
  s_plugin_hook.clear();
  ASSERT_TRUE(VelkarionV4::mod_register_function_entry_plugin(
      "layers.plugin", 0x80030000u, [](CPUState*, uint32_t e) { s_plugin_hook.push_back(e); }));
  VelkarionV4::ModResolution plan;
  plan.plugins.push_back(runtime_test::plugin("layers.plugin"));
  // The plugin is registered by name first, then the plan naming it is committed, and activation
  // turns the pair into a live hook, which raises the count to 1.
  runtime_test::commit(plan);
  mod_runtime_activate_plugins();
  ASSERT_EQ(g_psx_mod_function_entry_hooks, 1u);
  place_function();
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80030000u, 0), 1);
  EXPECT_EQ(s_plugin_hook, (std::vector<uint32_t>{0x80030000u}));
  EXPECT_EQ(ctx.gpr[8], 1u);
  // The fixture's clear() resets the count and the tables but does not call into the mod runtime,
  // so the entry hook is dropped there by hand.
  VelkarionV4::clear_function_entry_hooks();
}

}  // namespace
