// The registry of compiled-in plugins: the id rule, the duplicate rules,
// the address windows of guest functions and instruction hooks, look-ups,
// invokes, and the preparer and resolver registries.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_registry.h"

using namespace VelkarionV4;

namespace {

// The two callbacks add 1 and 100, so the total tells which of them ran and how often: 102 means
// callback_a twice and callback_b once.
int g_calls = 0;
void callback_a() { g_calls += 1; }
void callback_b() { g_calls += 100; }
// These hooks are registered and compared by address but not run by the tests below.
void entry(CPUState*, uint32_t) {}
int filter(CPUState*, uint32_t) { return 1; }
void guest(CPUState*, uint32_t) {}
void insn(CPUState*, uint32_t) {}

// Registrations live in state shared by the whole process, and duplicates are refused. Without the
// clearing in SetUp, a "p" left by one test would make the first registration of the next one
// fail.
class ModRegistry : public testing::Test {
 protected:
  void SetUp() override {
    mod_clear_plugins_for_tests();
    mod_clear_builtin_resolvers_for_tests();
    g_calls = 0;
  }
};

// The four kinds of registration apply one id rule, and a refused id must not become known through
// any of them.
TEST_F(ModRegistry, IdRule) {
  const std::pair<std::string, bool> rows[] = {
      {"psx.pgxp", true},   {"a", true},         {"a_b-9", true},      {std::string(96, 'p'), true},
      {".pgxp", false},     {"pgxp.", false},    {"PGXP", false},      {"psx pgxp", false},
      {"", false},          {std::string(97, 'p'), false},
  };
  for (const auto& [id, ok] : rows) {
    EXPECT_EQ(mod_register_activation_plugin(id, callback_a), ok) << id;
    EXPECT_EQ(mod_register_function_entry_plugin(id, 0x80010000, entry), ok) << id;
    // A guest function address belongs to a single id, so the rows can't share one. Four times the
    // id length keeps it word-aligned and different for the accepted ids: lengths 8, 1, 5 and 96
    // give offsets 0x20, 0x4, 0x14 and 0x180.
    EXPECT_EQ(mod_register_guest_function_plugin(id, 0x8F000000 + 4 * uint32_t(id.size()), guest), ok) << id;
    // One address serves all rows here, because instruction hooks clash within an id and not
    // between ids.
    EXPECT_EQ(mod_register_instruction_plugin(id, 0x80010000, 0, insn), ok) << id;
    EXPECT_EQ(mod_plugin_registered(id), ok) << id;
  }
  // The C functions answer 0 or 1 and accept a null id as a refusal. The null has to be caught
  // before a std::string is built from it, which would be undefined.
  EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, callback_a), 0);
  EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, callback_a), 0);
  EXPECT_EQ(psx_mod_register_savestate_plugin("Bad", callback_a), 0);
  EXPECT_EQ(psx_mod_register_savestate_plugin("good", callback_a), 1);
}

// An id has a separate slot for activation, vblank and savestate. The first callback in a slot
// wins, and a second attempt is refused even with the same function.
TEST_F(ModRegistry, CallbackSlotsAreSetOnce) {
  EXPECT_FALSE(mod_register_activation_plugin("p", nullptr));
  // A refused null callback must not leave an empty entry behind that makes the id look
  // registered.
  EXPECT_FALSE(mod_plugin_registered("p"));
  EXPECT_TRUE(mod_register_activation_plugin("p", callback_a));
  EXPECT_FALSE(mod_register_activation_plugin("p", callback_b));
  EXPECT_TRUE(mod_register_vblank_plugin("p", callback_b));
  EXPECT_FALSE(mod_register_vblank_plugin("p", callback_a));
  EXPECT_TRUE(mod_register_savestate_plugin("p", callback_a));
  EXPECT_EQ(psx_mod_register_savestate_plugin("p", callback_a), 0);

  mod_invoke_activation_plugin("p");  // the first callback stayed
  EXPECT_EQ(g_calls, 1);
  mod_invoke_vblank_plugin("p");
  EXPECT_EQ(g_calls, 101);
  mod_invoke_savestate_plugin("p");
  EXPECT_EQ(g_calls, 102);
  // Invoking an id nobody registered does nothing, so callers need no look-up first.
  mod_invoke_activation_plugin("unknown");
  mod_invoke_vblank_plugin("unknown");
  mod_invoke_savestate_plugin("unknown");
  EXPECT_EQ(g_calls, 102);
}

// Within one id a function can be hooked once, and entry and filter hooks compete for that place.
// The comparison uses the physical address, so 0x80010000, 0x00010000 and 0xA0010000 are one
// function. Address 0 is refused outright.
TEST_F(ModRegistry, FunctionHooksOnePerFunctionAndId) {
  EXPECT_FALSE(mod_register_function_entry_plugin("p", 0, entry));
  EXPECT_FALSE(mod_register_function_entry_plugin("p", 0x80010000, nullptr));
  EXPECT_FALSE(mod_register_function_filter_plugin("p", 0x80010000, nullptr));
  EXPECT_TRUE(mod_register_function_entry_plugin("p", 0x80010000, entry));
  // The same function in KUSEG: refused for the same id, accepted for another.
  EXPECT_FALSE(mod_register_function_filter_plugin("p", 0x00010000, filter));
  EXPECT_FALSE(mod_register_function_entry_plugin("p", 0xA0010000, entry));
  EXPECT_TRUE(mod_register_function_filter_plugin("q", 0x00010000, filter));
  EXPECT_TRUE(mod_register_function_filter_plugin("p", 0x80010004, filter));

  // Hooks come back in the order of registration. One entry holds either an entry or a filter
  // pointer, and the other pointer is null.
  const auto hooks = mod_function_entry_hooks("p");
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(hooks[0].address, 0x80010000u);  // as registered
  EXPECT_EQ(hooks[0].entry, entry);
  EXPECT_EQ(hooks[0].filter, nullptr);
  EXPECT_EQ(hooks[1].filter, filter);
  EXPECT_EQ(mod_function_entry_hooks("q")[0].address, 0x00010000u);
  EXPECT_TRUE(mod_function_entry_hooks("unknown").empty());
}

// The window is tested on the physical address, the low 29 bits: 0xAFFFFFFC becomes 0x0FFFFFFC,
// its last word. 0xCF000004 would come down to 0x0F000004, inside the window, so the full address
// has to be checked before the upper bits are dropped. Unlike a function hook, a guest function
// can't be claimed by a second id.
TEST_F(ModRegistry, GuestFunctionWindow) {
  struct Row {
    const char* id;
    uint32_t address;
    bool ok;
  };
  const Row rows[] = {
      {"p", 0x8F000000, true},   // KSEG0 of physical 0x0F000000
      {"p", 0x8F000002, false},  // not word-aligned
      {"p", 0x8EFFFFFC, false},  // one word below the window
      {"q", 0x0F000000, false},  // the same physical address from another id
      {"q", 0xAFFFFFFC, true},   // the window's last word, in KSEG1
      {"q", 0xCF000004, false},  // above 0xBFFFFFFF
      {"q", 0x10000000, false},  // above the window
  };
  // The row order matters: q is refused at 0x0F000000 because p took that address in the first
  // row.
  for (const Row& r : rows) EXPECT_EQ(mod_register_guest_function_plugin(r.id, r.address, guest), r.ok) << std::hex << r.address;
  // This address is aligned, inside the window and still free, so the null callback is the reason
  // for the refusal.
  EXPECT_FALSE(mod_register_guest_function_plugin("q", 0x0F000008, nullptr));
  const auto p = mod_guest_functions("p");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].address, 0x0F000000u);  // physical
  EXPECT_EQ(p[0].callback, guest);
  ASSERT_EQ(mod_guest_functions("q").size(), 1u);
  EXPECT_EQ(mod_guest_functions("q")[0].address, 0x0FFFFFFCu);
}

// Hooks must lie in the first 8 MB of physical memory. 0xC0010000 would map to 0x00010000, well
// inside, and is refused for its upper bits alone.
TEST_F(ModRegistry, InstructionHookWindow) {
  struct Row {
    const char* id;
    uint32_t address;
    bool ok;
  };
  const Row rows[] = {
      {"p", 0x007FFFFC, true},   // the last word below physical 0x00800000
      {"p", 0x00800000, false},
      {"p", 0x807FFFFC, false},  // the same word again for the same id
      {"q", 0x807FFFFC, true},   // another id may hook it too
      {"p", 0x80010002, false},  // not word-aligned
      {"p", 0xC0010000, false},  // above 0xBFFFFFFF
      {"p", 0xA0010000, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(mod_register_instruction_plugin(r.id, r.address, 0x24020001, insn), r.ok) << std::hex << r.address;
  }
  EXPECT_FALSE(mod_register_instruction_plugin("p", 0x80020000, 0, nullptr));
  const auto hooks = mod_instruction_hooks("p");
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(hooks[0].address, 0x007FFFFCu);
  // Registered as 0xA0010000 and returned as a physical address. Function hooks, by contrast, keep
  // the address they were given.
  EXPECT_EQ(hooks[1].address, 0x00010000u);
  EXPECT_EQ(hooks[1].expected, 0x24020001u);
  EXPECT_EQ(hooks[1].callback, insn);
}

// The id list is narrower than mod_plugin_registered: the two "only" ids are known but not listed.
// The list comes back sorted, although the ids were registered in the order c, b, a, d.
TEST_F(ModRegistry, RegisteredIdsLeaveOutSavestateAndInstructionOnlyPlugins) {
  EXPECT_TRUE(mod_register_savestate_plugin("only.savestate", callback_a));
  EXPECT_TRUE(mod_register_instruction_plugin("only.insn", 0x80010000, 0, insn));
  EXPECT_TRUE(mod_register_vblank_plugin("c.vblank", callback_a));
  EXPECT_TRUE(mod_register_guest_function_plugin("b.guest", 0x8F000000, guest));
  EXPECT_TRUE(mod_register_function_filter_plugin("a.hook", 0x80010000, filter));
  EXPECT_TRUE(mod_register_activation_plugin("d.activation", callback_a));
  EXPECT_TRUE(mod_plugin_registered("only.savestate"));
  EXPECT_TRUE(mod_plugin_registered("only.insn"));
  EXPECT_FALSE(mod_plugin_registered("unknown"));
  EXPECT_EQ(mod_registered_plugin_ids(), (std::vector<std::string>{"a.hook", "b.guest", "c.vblank", "d.activation"}));
  mod_clear_plugins_for_tests();
  EXPECT_TRUE(mod_registered_plugin_ids().empty());
  EXPECT_FALSE(mod_plugin_registered("a.hook"));
}

// The two lambdas are stored but not called here. A media preparer needs its first function, while
// the second may be null.
TEST_F(ModRegistry, PreparersAndResolvers) {
  const auto prepare = [](const ModPrepareContext&, ModPreparedOutputs& out, std::string&) {
    out["disc"] = "/prepared/disc.bin";
    return true;
  };
  EXPECT_FALSE(mod_register_media_preparer("Prep", prepare, nullptr));
  EXPECT_FALSE(mod_register_media_preparer("prep", nullptr, prepare));
  EXPECT_TRUE(mod_register_media_preparer("prep", prepare, nullptr));
  EXPECT_FALSE(mod_register_media_preparer("prep", prepare, prepare));
  ASSERT_EQ(media_preparers().count("prep"), 1u);
  // The refused second registration offered a secondary function. It must not be merged into the
  // entry that already exists.
  EXPECT_FALSE(media_preparers().at("prep").secondary);

  const auto resolve = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                          std::vector<ModResolution::Write>&, std::vector<std::string>& errors) {
    errors.push_back("resolved");
    return false;
  };
  EXPECT_FALSE(mod_register_builtin_resolver("res.", resolve));
  EXPECT_FALSE(mod_register_builtin_resolver("res", nullptr));
  EXPECT_TRUE(mod_register_builtin_resolver("res", resolve));
  EXPECT_FALSE(mod_register_builtin_resolver("res", resolve));
  ASSERT_EQ(builtin_resolvers().count("res"), 1u);
  mod_clear_builtin_resolvers_for_tests();
  EXPECT_TRUE(builtin_resolvers().empty());
}

}  // namespace
