// Plugin activation and the hook entries: table order and keys, finishing
// and vetoing functions, instruction hooks and their guards, callable guest
// functions, the game's netplay hooks, the hook context and VBlank calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/launch_timing.h"
#include "mods/mod_hooks.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "tests/mods_runtime/runtime_test_util.h"

using namespace VelkarionV4;

namespace {

// Callbacks are lambdas without captures, so they report through this shared list. Tests that
// compare the whole list rely on it being empty when they start.
std::vector<std::string> s_log;

// Adds the plugin id found in the call context, so each log check also proves that the runtime set
// the right plugin before calling. "-" means that no plugin is current, as for the game's own
// netplay hooks.
void note(const std::string& what) {
  const auto* p = runtime_mods().call_context.plugin;
  s_log.push_back(what + "@" + (p != nullptr ? p->id : "-"));
}

// Keeps the order of ids, which is the order activation must follow. "a.plugin" gets the package
// "a.plugin.pkg", the name the timing entries show.
ModResolution plan_of(const std::vector<std::string>& ids) {
  ModResolution plan;
  for (const auto& id : ids) plan.plugins.push_back(runtime_test::plugin(id, id + ".pkg"));
  return plan;
}

// Plugins must be registered before this, because activation builds the hook tables from the
// registrations that the plan names.
void activate(const std::vector<std::string>& ids) {
  runtime_test::commit(plan_of(ids));
  mod_runtime_activate_plugins();
}

// Room for 256 entries is offered, then the vector is cut to the number the snapshot returns, so
// size() is the count of recorded entries.
std::vector<HostLaunchTimingEntry> timing() {
  std::vector<HostLaunchTimingEntry> out(256);
  out.resize(host_launch_timing_snapshot(out.data(), 256, nullptr, nullptr));
  return out;
}

}  // namespace

TEST(Activation, PlanWithoutPluginsRecordsOneEntryAndNoHooks) {
  // Registered outside any plugin and before activation, to show that activating an empty plan
  // keeps the game's hook while the plugin tables stay empty.
  ASSERT_EQ(psx_game_register_netplay_function_entry(0x80030000u, [](CPUState*, uint32_t) {}), 1);
  activate({});
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 1u) << "the game's netplay hook";
  EXPECT_EQ(g_psx_mod_guest_functions, 0u);
  EXPECT_EQ(g_psx_mod_instruction_hooks, 0u);
  const auto t = timing();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].stage, uint32_t(HOST_LAUNCH_PLUGIN_ACTIVATION));
  EXPECT_EQ(t[0].ok, 1u);
}

// The plan names b before a, which is neither alphabetical nor, for the hooks at 0x40000, the
// order of registration. The checks can therefore tell plan order from the other two.
TEST(Activation, CallbacksInPlanOrderAndTablesSortedByPhysicalAddress) {
  ASSERT_TRUE(mod_register_activation_plugin("b.plugin", [] {
    note("activate");
    EXPECT_TRUE(runtime_mods().activation_window);
  }));
  ASSERT_TRUE(mod_register_activation_plugin("a.plugin", [] { note("activate"); }));
  // 0xA0040000 and b's 0x80040000 are two views of physical 0x00040000, so both hooks land on one
  // address. There b comes first because the plan lists it first, although a registered earlier.
  ASSERT_TRUE(mod_register_function_entry_plugin("a.plugin", 0xA0040000u, [](CPUState*, uint32_t) {}));
  ASSERT_TRUE(mod_register_function_entry_plugin("a.plugin", 0x80030000u, [](CPUState*, uint32_t) {}));
  ASSERT_TRUE(mod_register_function_filter_plugin("b.plugin", 0x80040000u, [](CPUState*, uint32_t) { return 0; }));
  ASSERT_TRUE(mod_register_instruction_plugin("b.plugin", 0x80050000u, 0x1234, [](CPUState*, uint32_t) {}));
  ASSERT_TRUE(mod_register_instruction_plugin("a.plugin", 0xA0050000u, 0x1234, [](CPUState*, uint32_t) {}));
  ASSERT_TRUE(mod_register_guest_function_plugin("a.plugin", 0x8F000010u, [](CPUState*, uint32_t) {}));
  ASSERT_TRUE(mod_register_guest_function_plugin("b.plugin", 0x8F000000u, [](CPUState*, uint32_t) {}));
  // "missing.plugin" was never registered. It adds no callback and no hook and does not stop
  // a.plugin after it, yet it still gets a timing entry marked ok.
  activate({"b.plugin", "missing.plugin", "a.plugin"});
  EXPECT_EQ(s_log, (std::vector<std::string>{"activate@b.plugin", "activate@a.plugin"}));
  EXPECT_FALSE(runtime_mods().activation_window);
  EXPECT_EQ(runtime_mods().call_context.plugin, nullptr);

  const auto& e = active_function_entry_hooks();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].address, 0x00030000u);
  EXPECT_EQ(e[1].address, 0x00040000u);
  EXPECT_EQ(e[1].plugin->id, "b.plugin") << "one physical address: plan order";
  EXPECT_NE(e[1].filter, nullptr);
  EXPECT_EQ(e[2].plugin->id, "a.plugin");
  const auto& i = active_instruction_hooks();
  ASSERT_EQ(i.size(), 2u);
  EXPECT_EQ(i[0].plugin->id, "b.plugin");
  EXPECT_EQ(i[1].address, 0x00050000u);
  const auto& g = active_guest_functions();
  ASSERT_EQ(g.size(), 2u);
  // b's function at 0x8F000000 comes before a's at 0x8F000010: here the address decides, not the
  // plan or the registration order.
  EXPECT_EQ(g[0].address, 0x0F000000u);
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 3u);
  EXPECT_EQ(g_psx_mod_instruction_hooks, 2u);
  EXPECT_EQ(g_psx_mod_guest_functions, 2u);

  // One ring entry per plan plugin, inside the activation entry.
  const auto t = timing();
  // Three callbacks plus the activation itself. The activation entry is last because it is
  // recorded when all the callbacks are done.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_STREQ(t[1].package, "missing.plugin.pkg");
  EXPECT_EQ(t[1].stage, uint32_t(HOST_LAUNCH_PLUGIN_CALLBACK));
  EXPECT_EQ(t[1].ok, 1u);
  EXPECT_EQ(t[3].stage, uint32_t(HOST_LAUNCH_PLUGIN_ACTIVATION));
}

TEST(Activation, WithoutACommittedPlanOnlyResets) {
  ASSERT_TRUE(mod_register_activation_plugin("a.plugin", [] { note("activate"); }));
  runtime_test::commit(plan_of({"a.plugin"}));
  // Spoils the plan after the commit, so the plugin is registered and listed and only the ok flag
  // keeps its callback from running.
  runtime_mods().plan.ok = false;
  mod_runtime_activate_plugins();
  EXPECT_TRUE(s_log.empty());
}

TEST(VBlank, CountsAlwaysAndCallsPlanPluginsUnlessANetplayViewPlan) {
  ASSERT_TRUE(mod_register_vblank_plugin("a.plugin", [] { note("vblank"); }));
  // No plan is active yet: the count rises although no callback is called.
  mod_runtime_on_vblank();
  EXPECT_EQ(g_mod_vblanks, 1u);
  activate({"a.plugin"});
  mod_runtime_on_vblank();
  EXPECT_EQ(s_log, (std::vector<std::string>{"vblank@a.plugin"}));
  // Now the count must still rise, from 2 to 3, while the log keeps its single line, so time goes
  // on but plugins stay silent.
  runtime_mods().netplay_view_active = true;
  mod_runtime_on_vblank();
  EXPECT_EQ(g_mod_vblanks, 3u);
  EXPECT_EQ(s_log.size(), 1u);
}

// Two plugins share one physical address, with p1 first in the plan. Whether p2's hook runs shows
// if p1 ended the chain.
TEST(FunctionEntry, HooksRunInOrderUntilOneFinishes) {
  struct Case {
    const char* name;
    int first_filter;  // -1: the first plugin has an entry hook that finishes
    bool finished;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"filter 0 lets later hooks and the body run", 0, false, {"filter@p1", "entry@p2"}},
      {"filter 1 finishes the function", 1, true, {"filter@p1"}},
      {"an entry hook finishes the function", -1, true, {"finish@p1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A function takes only one hook per plugin, so without this p1's new hook would be refused
    // and the hook of the previous case would run instead.
    mod_clear_plugins_for_tests();
    s_log.clear();
    if (c.first_filter == 0) {
      mod_register_function_filter_plugin("p1", 0x80030000u, [](CPUState*, uint32_t) {
        note("filter");
        EXPECT_TRUE(psx_mod_function_entry_active());
        return 0;
      });
    } else if (c.first_filter == 1) {
      mod_register_function_filter_plugin("p1", 0x80030000u, [](CPUState*, uint32_t) {
        note("filter");
        return 1;
      });
    } else {
      mod_register_function_entry_plugin("p1", 0x80030000u, [](CPUState* cpu, uint32_t) {
        note("finish");
        EXPECT_EQ(psx_mod_finish_function(cpu), 1);
      });
    }
    // Registered through the uncached view, while p1 uses 0x80030000, so the two meet only if
    // addresses are compared as physical ones.
    mod_register_function_entry_plugin("p2", 0xA0030000u, [](CPUState*, uint32_t) { note("entry"); });
    activate({"p1", "p2"});
    CPUState cpu{};
    cpu.gpr[31] = 0x80012345u;
    cpu.pc = 0x80030000u;
    // A return of 1 tells the caller to skip the function body, and pc has then already moved to
    // ra. On 0 pc is untouched and the body runs.
    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x00030000u), c.finished ? 1 : 0);
    EXPECT_EQ(cpu.pc, c.finished ? 0x80012345u : 0x80030000u);
    EXPECT_EQ(s_log, c.log);
    // The context must be cleared on both paths, or a later finish request could act outside any
    // hook.
    EXPECT_FALSE(psx_mod_function_entry_active());
    EXPECT_EQ(runtime_mods().call_context.plugin, nullptr);
    EXPECT_FALSE(runtime_mods().call_context.finish_requested);
  }
}

TEST(FunctionEntry, FinishRefusedOutsideAnEntryHookOrForAnotherCpu) {
  // Static, so that the lambdas can name it without a capture.
  static CPUState other{};
  ASSERT_TRUE(mod_register_function_entry_plugin("p1", 0x80030000u, [](CPUState*, uint32_t) {
    EXPECT_EQ(psx_mod_finish_function(&other), 0);
    EXPECT_EQ(psx_mod_finish_function(nullptr), 0);
  }));
  // Here the context has a current plugin but no function to finish, so the request is refused
  // although a callback is running.
  ASSERT_TRUE(mod_register_vblank_plugin("p1", [] { EXPECT_EQ(psx_mod_finish_function(&other), 0); }));
  activate({"p1"});
  CPUState cpu{};
  cpu.pc = 0x80030000u;
  // The refused requests leave no trace: the hook ran, and the function still goes on to its body.
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80030000u), 0);
  mod_runtime_on_vblank();
  EXPECT_EQ(psx_mod_finish_function(&cpu), 0);
  EXPECT_EQ(psx_mod_function_entry(nullptr, 0x80030000u), 0);
}

// A hook can be left by an exception, so depth and context must be restored during unwinding and
// not only on normal return. Otherwise the runtime would go on believing that an entry hook is
// active.
TEST(FunctionEntry, ExceptionRestoresContextAndDepth) {
  ASSERT_TRUE(mod_register_function_entry_plugin("p1", 0x80030000u, [](CPUState*, uint32_t) {
    throw std::runtime_error("hook");
  }));
  activate({"p1"});
  CPUState cpu{};
  EXPECT_THROW(psx_mod_function_entry(&cpu, 0x80030000u), std::runtime_error);
  EXPECT_FALSE(psx_mod_function_entry_active());
  EXPECT_EQ(runtime_mods().call_context.plugin, nullptr);
}

// The hook runs only if the address maps to the hooked word, the caller passes the registered
// instruction, and memory still holds it. The steps below break these conditions in turn and
// expect the log to stay at one line.
TEST(Instruction, GuardsWordsAndRegisterZero) {
  ASSERT_TRUE(mod_register_instruction_plugin("p1", 0x80060000u, 0x24020001u, [](CPUState* cpu, uint32_t) {
    note("insn");
    // An instruction hook gets its CPU only as an argument; the context holds none, unlike in a
    // guest function.
    EXPECT_EQ(runtime_mods().call_context.cpu, nullptr);
    // Register zero must read 0 on MIPS, so the runtime has to undo this write while keeping the
    // one to gpr[2].
    cpu->gpr[0] = 77;
    cpu->gpr[2] = 5;
  }));
  activate({"p1"});
  CPUState cpu{};
  cpu.pc = 0x80060000u;
  // Memory is set up first because the hook's guard compares it with the registered word.
  psx_host_write_word(0x80060000u, 0x24020001u);
  psx_mod_instruction(&cpu, 0xA0060000u, 0x24020001u);
  EXPECT_EQ(s_log, (std::vector<std::string>{"insn@p1"})) << "KSEG1 view of the hooked word";
  EXPECT_EQ(cpu.gpr[0], 0u);
  EXPECT_EQ(cpu.gpr[2], 5u);
  psx_mod_instruction(&cpu, 0x80060000u, 0x24020002u);
  EXPECT_EQ(s_log.size(), 1u) << "compiled code passing another word";
  // The reverse of the step before: now the passed word is right and the one in memory is not.
  psx_host_write_word(0x80060000u, 0x24020002u);
  psx_mod_instruction(&cpu, 0x80060000u, 0x24020001u);
  EXPECT_EQ(s_log.size(), 1u) << "memory no longer holds the registered word";
  psx_mod_instruction(&cpu, 0xC0060000u, 0x24020001u);
  EXPECT_EQ(s_log.size(), 1u);
}

// An instruction hook may change registers but not the flow of control, so a moved pc ends the
// process. EXPECT_DEATH runs the call in a child process, which lets the test itself go on.
TEST(InstructionDeathTest, MovingPcAbortsNamingPluginAndAddress) {
  ASSERT_TRUE(mod_register_instruction_plugin("p.mover", 0x80060000u, 0x24020001u,
                                              [](CPUState* cpu, uint32_t) { cpu->pc += 4; }));
  activate({"p.mover"});
  CPUState cpu{};
  cpu.pc = 0x80060000u;
  psx_host_write_word(0x80060000u, 0x24020001u);
  EXPECT_DEATH(psx_mod_instruction(&cpu, 0x80060000u, 0x24020001u),
               "velkarion: instruction hook of plugin p.mover moved pc at 0x80060000");
}

TEST(GuestFunction, RunsLikeALeafFunctionThroughAnyView) {
  // The callback gets the address as the guest called it, not the registered one: through
  // 0xAF000100 with a0 = 1 the result is 0xAF000101.
  ASSERT_TRUE(mod_register_guest_function_plugin("p1", 0x8F000100u, [](CPUState* cpu, uint32_t address) {
    note("guest");
    EXPECT_EQ(runtime_mods().call_context.cpu, cpu);
    cpu->gpr[2] = cpu->gpr[4] + address;
  }));
  activate({"p1"});
  CPUState cpu{};
  cpu.gpr[4] = 1;
  cpu.gpr[31] = 0x80010008u;
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0xAF000100u), 1);
  // The runtime itself returns to ra after the callback, which therefore need not touch pc.
  EXPECT_EQ(cpu.pc, 0x80010008u);
  EXPECT_EQ(cpu.gpr[2], 0xAF000101u);
  // Only the exact address matches: the next word is not taken as part of the function. A return
  // of 0 leaves the call to the normal dispatch.
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x8F000104u), 0);
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0xCF000100u), 0);
  EXPECT_EQ(psx_mod_dispatch_guest_function(nullptr, 0x8F000100u), 0);
  runtime_mods().netplay_view_active = true;
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x8F000100u), 0) << "outside a local-view pass";
}

// The second registration uses another view of the same address. It reports success but adds
// nothing, so one hook remains. No activation is needed for the count to rise.
TEST(GameNetplay, RegisteredOnceAndRunOnlyWithTheOfflineProbe) {
  auto filter = [](CPUState*, uint32_t) {
    note("netplay");
    return 1;
  };
  EXPECT_EQ(psx_game_register_netplay_function_filter(0x80070000u, filter), 1);
  EXPECT_EQ(psx_game_register_netplay_function_filter(0xA0070000u, filter), 1);
  EXPECT_EQ(psx_game_register_netplay_function_filter(0, filter), 0);
  EXPECT_EQ(psx_game_register_netplay_function_entry(0x80070000u, nullptr), 0);
  EXPECT_EQ(game_netplay_entry_hooks().size(), 1u);
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 1u);
  CPUState cpu{};
  cpu.gpr[31] = 0x80010000u;
  // This call is also the first to need the switch, so it fixes the answer for the rest of the
  // process.
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80070000u), 0) << "netplay is not active";
  setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
  // The switch is read once, on first need: this process read it above.
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80070000u), 0);
  EXPECT_TRUE(s_log.empty());
}

// The switch is read once per process, so this passes only if it is set before anything reads it.
// It has to run in a process where no earlier test called a netplay hook.
TEST(GameNetplay, OfflineProbeRunsTheFilter) {
  setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
  ASSERT_EQ(psx_game_register_netplay_function_filter(0x80070000u,
                                                       [](CPUState*, uint32_t) {
                                                         note("netplay");
                                                         return 1;
                                                       }),
            1);
  // No plan was committed or activated: the game's hooks work without one, and the log shows "-"
  // for the plugin.
  CPUState cpu{};
  cpu.gpr[31] = 0x80010000u;
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80070000u), 1);
  EXPECT_EQ(cpu.pc, 0x80010000u);
  EXPECT_EQ(s_log, (std::vector<std::string>{"netplay@-"}));
}

TEST(HookContext, SaveAndRestore) {
  // Static because the hook, a lambda without captures, fills it and the test reads it after the
  // hook has returned.
  static FunctionEntryContext inside{};
  ASSERT_TRUE(mod_register_function_entry_plugin("p1", 0x80030000u, [](CPUState* cpu, uint32_t) {
    // Finishes before saving, so that the copy holds a pending request and the test can see that
    // this flag is saved too.
    psx_mod_finish_function(cpu);
    mod_runtime_function_entry_context_save(&inside);
  }));
  activate({"p1"});
  CPUState cpu{};
  psx_mod_function_entry(&cpu, 0x80030000u);
  EXPECT_EQ(inside.depth, 1u);
  EXPECT_EQ(inside.cpu, &cpu);
  EXPECT_EQ(inside.finish_requested, 1u);
  EXPECT_EQ(static_cast<const ModResolution::Plugin*>(inside.plugin)->id, "p1");
  // Exception delivery escaping out of a hook puts the saved context back;
  // the scheduler's top level restores an all-zero one.
  mod_runtime_function_entry_context_restore(&inside);
  EXPECT_TRUE(psx_mod_function_entry_active());
  EXPECT_EQ(runtime_mods().call_context.cpu, &cpu);
  // All zero means no hook is running: depth 0, no CPU and no plugin. Restoring it also keeps the
  // state made above from outlasting the test.
  const FunctionEntryContext empty{};
  mod_runtime_function_entry_context_restore(&empty);
  EXPECT_FALSE(psx_mod_function_entry_active());
  EXPECT_EQ(runtime_mods().call_context.plugin, nullptr);
}

// Null ids, null callbacks and bad addresses return 0 through the C interface. The refusals are
// mixed with accepted calls for the same id, so a refusal cannot be blamed on the id itself.
TEST(Registration, CEntriesRefuseBeforeTheRegistry) {
  auto entry = [](CPUState*, uint32_t) {};
  auto filter = [](CPUState*, uint32_t) { return 0; };
  EXPECT_EQ(psx_mod_register_function_entry_plugin(nullptr, 0x80030000u, entry), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("c.plugin", 0, entry), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("c.plugin", 0x80030000u, nullptr), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("c.plugin", 0x80030000u, entry), 1);
  // The entry hook just accepted for 0x80030000 already holds this physical address. Entry hooks
  // and filters share the one place a plugin has per function.
  EXPECT_EQ(psx_mod_register_function_filter_plugin("c.plugin", 0xA0030000u, filter), 0) << "one hook per function";
  EXPECT_EQ(psx_mod_register_function_filter_plugin("c.plugin", 0x80030004u, nullptr), 0);
  EXPECT_EQ(psx_mod_register_function_filter_plugin("c.plugin", 0x80030004u, filter), 1);
  EXPECT_EQ(psx_mod_register_guest_function_plugin(nullptr, 0x8F000000u, entry), 0);
  EXPECT_EQ(psx_mod_register_guest_function_plugin("c.plugin", 0x8F000002u, entry), 0) << "misaligned";
  EXPECT_EQ(psx_mod_register_guest_function_plugin("c.plugin", 0x8F000000u, entry), 1);
  EXPECT_EQ(psx_mod_register_instruction_plugin(nullptr, 0x80030000u, 0, entry), 0);
  EXPECT_EQ(psx_mod_register_instruction_plugin("c.plugin", 0x80900000u, 0, entry), 0) << "outside RAM";
  // Accepted although the plugin has an entry hook at the same address: instruction hooks are kept
  // apart from function hooks.
  EXPECT_EQ(psx_mod_register_instruction_plugin("c.plugin", 0x80030000u, 0, entry), 1);
  // Address and callback are of the kind just accepted, so the refusal is due to the id, with its
  // capitals and its space.
  EXPECT_EQ(psx_mod_register_instruction_plugin("Bad Id", 0x80030008u, 0, entry), 0);
}
