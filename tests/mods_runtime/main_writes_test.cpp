// The plan's guarded main-executable writes: applied at the boot dispatch
// all or none, re-applied after restores, and a plan refused at boot kept
// off until the next commit.
#include <gtest/gtest.h>

#include "core/dirty_ram.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "tests/mods_runtime/runtime_test_util.h"

using namespace VelkarionV4;
using runtime_test::peek;
using runtime_test::poke;

namespace {

// A write with no fields: the replacement covers the same bytes as the guard, so every guarded
// byte changes.
ModResolution::Write whole(uint32_t address, ModBytes expected, ModBytes replacement) {
  ModResolution::Write w;
  w.address = address;
  w.expected = std::move(expected);
  w.replacement = std::move(replacement);
  return w;
}

// A write that guards more than it changes. The offset counts from the write's address, and
// guarded bytes outside the field have to match but are left as they are.
ModResolution::Write sparse(uint32_t address, ModBytes expected, uint64_t offset, ModBytes bytes) {
  ModResolution::Write w;
  w.address = address;
  w.expected = std::move(expected);
  w.fields.push_back({offset, std::move(bytes)});
  return w;
}

// The plan most tests here use. At 0x80020000, 1 2 3 4 becomes 9 9 9 9; at 0x80020100, 5 6 7 8
// becomes 5 AA BB 8, since the field covers offsets 1 and 2 only.
ModResolution two_writes() {
  ModResolution plan;
  plan.writes.push_back(whole(0x80020000u, {1, 2, 3, 4}, {9, 9, 9, 9}));
  plan.writes.push_back(sparse(0x80020100u, {5, 6, 7, 8}, 1, {0xAA, 0xBB}));
  return plan;
}

int s_restores = 0;

// Captures both streams from construction until end(), which fills out and err. GoogleTest allows
// one capture per stream at a time, so end() has to run before another Capture is made and before
// the texts are compared.
struct Capture {
  Capture() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  void end() {
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
  }
  std::string out, err;
};

}  // namespace

TEST(BootWrites, AppliedAtTheBootEntryInAnySegment) {
  // The three entries are the same physical address, 0x10000, seen through three segments, and the
  // plan is committed with only the first form. Each round pokes the stock bytes back and commits
  // again, which reopens the boot decision.
  for (const uint32_t entry : {0x80010000u, 0xA0010000u, 0x00010000u}) {
    poke(0x20000, {1, 2, 3, 4});
    poke(0x20100, {5, 6, 7, 8});
    runtime_test::commit(two_writes(), 0x80010000u);
    // A dispatch that is four bytes past the entry must leave the decision open, so that the real
    // entry still applies the plan afterwards.
    mod_runtime_on_dispatch(0x80010004u);
    EXPECT_EQ(peek(0x20000, 4), (std::vector<uint8_t>{1, 2, 3, 4})) << "not the boot entry";
    Capture c;
    mod_runtime_on_dispatch(entry);
    c.end();
    EXPECT_EQ(peek(0x80020000u, 4), (std::vector<uint8_t>{9, 9, 9, 9}));
    EXPECT_EQ(peek(0xA0020100u, 4), (std::vector<uint8_t>{5, 0xAA, 0xBB, 8})) << "guard bytes outside fields stay";
    EXPECT_EQ(c.out, "velkarion: applied mod plan f00d\n");
    EXPECT_TRUE(dirty_ram_is_dirty(0x20000) != 0);
    // Decided: a second boot dispatch changes nothing.
    poke(0x20000, {1, 2, 3, 4});
    mod_runtime_on_dispatch(entry);
    EXPECT_EQ(peek(0x20000, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  }
}

TEST(BootWrites, GuardFailingOnItsLastByteChangesNothing) {
  poke(0x20000, {1, 2, 3, 4});
  // Only the fourth byte of the second guard is wrong, hence the reported address 0x80020100 + 3.
  // The first write would pass by itself, so it stays out only if all guards are checked before
  // anything is written.
  poke(0x20100, {5, 6, 7, 0});
  runtime_test::commit(two_writes());
  Capture c;
  mod_runtime_on_dispatch(0x80010000u);
  c.end();
  EXPECT_EQ(c.err,
            "velkarion: mod plan f00d rejected at 0x80020103 (expected-byte guard failed; booting unmodified)\n");
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(peek(0x20000, 4), (std::vector<uint8_t>{1, 2, 3, 4})) << "an earlier write is untouched too";
  // After a boot dispatch this flag means that the decision was taken, not that the bytes are in
  // RAM: it is set for this refused plan as well.
  EXPECT_TRUE(runtime_mods().main_writes_applied);
}

TEST(BootWrites, MessagesForPlansWithoutMainWrites) {
  ModResolution disc_only;
  // The target is the disc, so the expected byte is not compared with RAM and the test pokes
  // nothing. The plan still counts as applied and is announced, whereas the empty plan below is
  // decided silently.
  ModResolution::Write w = whole(0x9300, {1}, {2});
  w.target = ModPatchTarget::disc_user;
  disc_only.writes.push_back(w);
  runtime_test::commit(disc_only);
  Capture a;
  mod_runtime_on_dispatch(0x80010000u);
  a.end();
  EXPECT_EQ(a.out, "velkarion: applied mod plan f00d\n");

  runtime_test::commit(ModResolution{});
  Capture b;
  mod_runtime_on_dispatch(0x80010000u);
  b.end();
  EXPECT_EQ(b.out, "");
  EXPECT_TRUE(runtime_mods().main_writes_applied);
}

TEST(RestoreWrites, ReappliesAndTellsEveryPlanPlugin) {
  ASSERT_TRUE(mod_register_savestate_plugin("test.restore", [] { ++s_restores; }));
  ModResolution plan = two_writes();
  plan.plugins.push_back(runtime_test::plugin("test.restore"));
  // No callback exists under this id. It has to be passed over without disturbing the restore or
  // the registered plugin's call.
  plan.plugins.push_back(runtime_test::plugin("test.unregistered"));
  poke(0x20000, {1, 2, 3, 4});
  poke(0x20100, {5, 6, 7, 8});
  runtime_test::commit(plan);
  mod_runtime_on_dispatch(0x80010000u);
  poke(0x20000, {1, 2, 3, 4});  // the restored RAM
  Capture c;
  mod_runtime_on_savestate_loaded();
  c.end();
  EXPECT_EQ(peek(0x20000, 4), (std::vector<uint8_t>{9, 9, 9, 9}));
  EXPECT_EQ(c.out, "velkarion: reapplied mod plan f00d after savestate restore\n");
  EXPECT_EQ(s_restores, 1);
  // The current plugin is cleared once the callbacks are done, so later queries don't run under a
  // stale one.
  EXPECT_EQ(runtime_mods().call_context.plugin, nullptr);
}

TEST(RestoreWrites, BeforeTheBootDecision) {
  struct Case {
    std::vector<uint8_t> first, second;
    bool accepted;
    const char* why;
  };
  // Before boot has decided, a restored state may already carry the plan. Each byte the plan
  // changes may therefore be stock or replaced, judged byte by byte: 9 2 9 4 passes. Guard bytes
  // outside the fields must be stock, so the 0 in place of 5 refuses the last case.
  const Case cases[] = {
      {{1, 2, 3, 4}, {5, 6, 7, 8}, true, "stock bytes"},
      {{9, 9, 9, 9}, {5, 0xAA, 0xBB, 8}, true, "a state saved with the plan applied"},
      {{9, 2, 9, 4}, {5, 6, 0xBB, 8}, true, "a mix of stock and plan bytes"},
      {{1, 2, 3, 4}, {0, 0xAA, 0xBB, 8}, false, "a sparse guard byte outside the fields"},
  };
  for (const Case& k : cases) {
    poke(0x20000, k.first);
    poke(0x20100, k.second);
    runtime_test::commit(two_writes());
    Capture c;
    mod_runtime_on_savestate_loaded();
    c.end();
    // Unlike a refusal at the boot dispatch, a refusal at this point leaves the flag false.
    EXPECT_EQ(runtime_mods().main_writes_applied, k.accepted) << k.why;
    if (k.accepted) {
      EXPECT_EQ(peek(0x20000, 4), (std::vector<uint8_t>{9, 9, 9, 9})) << k.why;
    } else {
      EXPECT_EQ(c.err,
                "velkarion: mod plan f00d rejected after savestate restore at 0x80020100 (expected-byte guard "
                "failed)\n")
          << k.why;
      // The first write's guard passed, yet its bytes stay as restored: a restore is all or none
      // too.
      EXPECT_EQ(peek(0x20000, 4), k.first) << k.why;
    }
  }
}

TEST(RestoreWrites, PlanRefusedAtBootStaysOffUntilTheNextCommit) {
  // The last byte of the first guard is wrong, so the boot dispatch below refuses the plan.
  poke(0x20000, {1, 2, 3, 0});
  poke(0x20100, {5, 6, 7, 8});
  runtime_test::commit(two_writes());
  Capture c;
  mod_runtime_on_dispatch(0x80010000u);
  // A state whose RAM would pass the guards now: the refused plan still
  // stays off.
  poke(0x20000, {1, 2, 3, 4});
  mod_runtime_on_savestate_loaded();
  c.end();
  EXPECT_EQ(peek(0x20000, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(c.out.find("reapplied"), std::string::npos);
  // A new commit decides afresh.
  runtime_test::commit(two_writes());
  mod_runtime_on_dispatch(0x80010000u);
  EXPECT_EQ(peek(0x20000, 4), (std::vector<uint8_t>{9, 9, 9, 9}));
}

TEST(RestoreWrites, NetplayViewPlanTouchesNothing) {
  ASSERT_TRUE(mod_register_savestate_plugin("test.restore", [] { ++s_restores; }));
  ModResolution plan = two_writes();
  plan.plugins.push_back(runtime_test::plugin("test.restore"));
  poke(0x20000, {1, 2, 3, 4});
  poke(0x20100, {5, 6, 7, 8});
  runtime_test::commit(plan);
  // The same plan and RAM would be written and the plugin told if this flag were off; with it set,
  // the restore skips both the writes and the callback.
  runtime_mods().netplay_view_active = true;
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(peek(0x20000, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(s_restores, 0);
}
