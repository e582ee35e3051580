// Title shortcuts and level select on the game's memory map laid out in
// guest RAM, with recording host fakes. Plugin flags live for the whole
// process, so each combination of plugins is its own test.
#include <gtest/gtest.h>

#include "mods/korvalen_memory_map.h"
#include "mods/mod_runtime.h"
#include "tests/mods_game/game_test_util.h"

using namespace korvalen;
using game_test::counter;
using game_test::FakeHostScope;
using VelkarionV4::mod_invoke_activation_plugin;
using VelkarionV4::mod_invoke_savestate_plugin;
using VelkarionV4::mod_invoke_vblank_plugin;

namespace {

// Leaves guest RAM with no recognisable module, which the plugins take as the title being
// unloaded.
void clear_modules() {
  for (const Module& m : k_modules) psx_mod_write_word(m.signature_address, 0);
}

// The title module loaded with its state machine running in state s.
void title_at(uint32_t s) {
  clear_modules();
  psx_mod_write_word(kTitle.signature_address, kTitle.signature_word);
  psx_mod_write_word(kTitleHandler, kTitleHandlerRunning);
  psx_mod_write_word(kTitleState, s);
  psx_mod_write_word(kTitleStateChanged, 0);
}

// Lays the title out afresh on each call, so the result depends on s and the plugin's own memory,
// not on the state an earlier call left. Level, lives and continues bytes are not touched.
uint32_t state_after_vblank(const char* id, uint32_t s) {
  title_at(s);
  mod_invoke_vblank_plugin(id);
  return psx_mod_read_word(kTitleState);
}

}  // namespace

TEST(TitleFlow, SkipIntroAloneStopsAtTheMemoryCardScreen) {
  FakeHostScope scope;
  mod_invoke_activation_plugin("korvalen.skip-intro");
  EXPECT_EQ(state_after_vblank("korvalen.skip-intro", 51), 231u);
  // Moving the state also has to raise the changed flag; the plugin writes both.
  EXPECT_EQ(psx_mod_read_word(kTitleStateChanged), 1u);
  EXPECT_EQ(counter("korvalen.skip-intro.to_memcard"), 1u);
  // State 231 is where the shortcut stops, so a VBlank there must write nothing, not even the
  // flag.
  EXPECT_EQ(state_after_vblank("korvalen.skip-intro", 231), 231u);
  EXPECT_EQ(psx_mod_read_word(kTitleStateChanged), 0u) << "no change, no write";
}

TEST(TitleFlow, SkipIntroWithSkipMemcardGoesStraightToLoading) {
  FakeHostScope scope;
  mod_invoke_activation_plugin("korvalen.skip-intro");
  mod_invoke_activation_plugin("korvalen.skip-memcard");
  // With both plugins active, skip-intro's own VBlank jumps from 51 directly to 230 and never
  // rests at 231.
  EXPECT_EQ(state_after_vblank("korvalen.skip-intro", 51), 230u);
  EXPECT_EQ(counter("korvalen.skip-intro.to_loading"), 1u);
}

TEST(TitleFlow, SkipMemcardAloneLeavesTheIntro) {
  FakeHostScope scope;
  mod_invoke_activation_plugin("korvalen.skip-memcard");
  // Without skip-intro, state 51 is left alone; this plugin acts on 231 and moves it to 230.
  EXPECT_EQ(state_after_vblank("korvalen.skip-memcard", 51), 51u);
  EXPECT_EQ(state_after_vblank("korvalen.skip-memcard", 231), 230u);
}

TEST(TitleFlow, NothingHappensWithoutTheTitleHandlerOrModule) {
  FakeHostScope scope;
  mod_invoke_activation_plugin("korvalen.skip-intro");
  title_at(51);
  // The signature is right but the handler word is not the running one, so state 51 must stay.
  psx_mod_write_word(kTitleHandler, 0x80010000u);
  mod_invoke_vblank_plugin("korvalen.skip-intro");
  EXPECT_EQ(psx_mod_read_word(kTitleState), 51u);
  title_at(51);
  // Flipping one bit is enough to make the signature foreign, while the handler and state still
  // look right.
  psx_mod_write_word(kTitle.signature_address, kTitle.signature_word ^ 1u);  // another overlay there
  mod_invoke_vblank_plugin("korvalen.skip-intro");
  EXPECT_EQ(psx_mod_read_word(kTitleState), 51u);
}

TEST(TitleFlow, DirectStartWithSkipIntroActsAtState51) {
  FakeHostScope scope;
  // The option counts levels from 1 and the level byte from 0, so "3" is stored as 2.
  scope.fake.options["level"] = "3";
  mod_invoke_activation_plugin("korvalen.skip-intro");
  mod_invoke_activation_plugin("korvalen.direct-start");
  // Values the plugin must replace, so the 2 and 3 checked below can't be leftovers.
  psx_mod_write_byte(kLevelByte, 9);
  psx_mod_write_byte(kLivesByte, 0);
  EXPECT_EQ(state_after_vblank("korvalen.direct-start", 51), 41u);
  EXPECT_EQ(psx_mod_read_byte(kLevelByte), 2u);
  EXPECT_EQ(psx_mod_read_byte(kLivesByte), 3u);
  // The start is counted under skip-intro's name although direct-start's VBlank was invoked.
  EXPECT_EQ(counter("korvalen.skip-intro.direct_start"), 1u);
}

TEST(TitleFlow, DirectStartWithoutSkipIntroActsAtTheMemoryCardState) {
  FakeHostScope scope;
  scope.fake.options["level"] = "3";
  mod_invoke_activation_plugin("korvalen.direct-start");
  // With skip-intro inactive, the intro plays on and the start waits for state 231.
  EXPECT_EQ(state_after_vblank("korvalen.direct-start", 51), 51u);
  EXPECT_EQ(state_after_vblank("korvalen.direct-start", 231), 41u);
  EXPECT_EQ(psx_mod_read_byte(kLevelByte), 2u);
}

TEST(TitleFlow, DirectStartBadLevelsStartLevelOne) {
  // One text above the range, one below it, one without digits and one with a trailing letter.
  // Each falls back to level one, stored as 0, and the start still goes ahead.
  for (const char* level : {"12", "0", "text", "3x"}) {
    FakeHostScope scope;
    scope.fake.options["level"] = level;
    mod_invoke_activation_plugin("korvalen.direct-start");
    // Reset on each pass, so the 0 must have been written for this option and not for the previous
    // one.
    psx_mod_write_byte(kLevelByte, 9);
    EXPECT_EQ(state_after_vblank("korvalen.direct-start", 231), 41u) << level;
    EXPECT_EQ(psx_mod_read_byte(kLevelByte), 0u) << level;
  }
}

TEST(TitleFlow, SkipFmvRefusalIsCounted) {
  FakeHostScope scope;
  mod_invoke_activation_plugin("korvalen.skip-fmv");
  EXPECT_EQ(game_test::joined(scope.fake.calls), "skipfmv(1)");
  EXPECT_EQ(counter("korvalen.skip-fmv.refused"), 0u);
  // The host is asked again and refuses, and the counter goes from 0 to 1.
  scope.fake.result = 0;
  mod_invoke_activation_plugin("korvalen.skip-fmv");
  EXPECT_EQ(counter("korvalen.skip-fmv.refused"), 1u);
}

TEST(TitleFlow, LauncherReturnWaitsForALevelAndForTheEnd) {
  FakeHostScope scope;
  mod_invoke_activation_plugin("korvalen.launcher-return");
  // State 40 can trigger the return, as the refused case below shows, but not before a level has
  // been seen.
  EXPECT_EQ(state_after_vblank("korvalen.launcher-return", 40), 40u);
  EXPECT_TRUE(scope.fake.calls.empty()) << "no level has run since boot";
  // A VBlank without the title's signature is how the plugin learns that a level has run.
  clear_modules();  // a level (or loading) runs
  mod_invoke_vblank_plugin("korvalen.launcher-return");
  // Two continues left mean the game is not over, so state 200 must not trigger the return.
  psx_mod_write_byte(kContinuesByte, 2);
  state_after_vblank("korvalen.launcher-return", 200);
  EXPECT_TRUE(scope.fake.calls.empty()) << "continues remain";
  // With no continues left, the next title VBlank asks for the launcher. The level seen earlier
  // still counts, as the wait in between did not use it up.
  psx_mod_write_byte(kContinuesByte, 0);
  state_after_vblank("korvalen.launcher-return", 201);
  EXPECT_EQ(game_test::joined(scope.fake.calls), "launcher()");
  EXPECT_EQ(counter("korvalen.launcher-return"), 1u);
  // The request used up that level, so state 40 asks nothing until the title has been unloaded
  // again.
  state_after_vblank("korvalen.launcher-return", 40);
  EXPECT_EQ(scope.fake.calls.size(), 1u) << "asked once per level";
}

TEST(TitleFlow, RefusedLauncherReturnWaitsForTheNextLevel) {
  FakeHostScope scope;
  // The request is recorded but answered with 0. It still uses up the level, so the second VBlank
  // at state 40 does not repeat it, and the counter stays at 0.
  scope.fake.result = 0;
  mod_invoke_activation_plugin("korvalen.launcher-return");
  clear_modules();
  mod_invoke_vblank_plugin("korvalen.launcher-return");
  state_after_vblank("korvalen.launcher-return", 40);
  state_after_vblank("korvalen.launcher-return", 40);
  EXPECT_EQ(scope.fake.calls.size(), 1u);
  EXPECT_EQ(counter("korvalen.launcher-return"), 0u);
}

// ---- Level select ----

namespace {

// The title on a fresh game: level byte 1 and no demo flags.
void fresh_title() {
  title_at(0);
  psx_mod_write_byte(kLevelByte, 1);
  psx_mod_write_byte(kDemoFlagsLow, 0);
  psx_mod_write_byte(kDemoFlagsHigh, 0);
}

}  // namespace

TEST(LevelSelect, ForcesFromTheSecondSettledVBlankUntilTitleUnloads) {
  FakeHostScope scope;
  // Unlike direct-start, this option is written to the level byte unchanged: "7" stores 7.
  scope.fake.options["level"] = "7";
  mod_invoke_activation_plugin("korvalen.level-select");
  fresh_title();
  mod_invoke_vblank_plugin("korvalen.level-select");
  EXPECT_EQ(psx_mod_read_byte(kLevelByte), 1u) << "one settled VBlank is not enough";
  mod_invoke_vblank_plugin("korvalen.level-select");
  EXPECT_EQ(psx_mod_read_byte(kLevelByte), 7u);
  EXPECT_EQ(counter("korvalen.level-select.forced"), 1u);
  // While the title stays loaded the level is written again on each VBlank, but forced counts the
  // first time only.
  psx_mod_write_byte(kLevelByte, 4);  // the game writes another level
  mod_invoke_vblank_plugin("korvalen.level-select");
  EXPECT_EQ(psx_mod_read_byte(kLevelByte), 7u);
  EXPECT_EQ(counter("korvalen.level-select.forced"), 1u);
  // The plugin needs a VBlank without the title to notice the unload. After that it requires two
  // settled VBlanks again, so a single one leaves the 1.
  clear_modules();
  mod_invoke_vblank_plugin("korvalen.level-select");
  fresh_title();
  mod_invoke_vblank_plugin("korvalen.level-select");
  EXPECT_EQ(psx_mod_read_byte(kLevelByte), 1u) << "watching again after the title unloaded";
}

TEST(LevelSelect, ABrokenConditionRestartsTheCount) {
  FakeHostScope scope;
  // Zero is a valid target here and differs from the option being off.
  scope.fake.options["level"] = "0";
  mod_invoke_activation_plugin("korvalen.level-select");
  fresh_title();
  mod_invoke_vblank_plugin("korvalen.level-select");
  // Breaks the run after one settled VBlank. The next settled one counts as the first again, so
  // the write comes on the one after it.
  psx_mod_write_byte(kDemoFlagsHigh, 1);
  mod_invoke_vblank_plugin("korvalen.level-select");
  psx_mod_write_byte(kDemoFlagsHigh, 0);
  mod_invoke_vblank_plugin("korvalen.level-select");
  EXPECT_EQ(psx_mod_read_byte(kLevelByte), 1u);
  mod_invoke_vblank_plugin("korvalen.level-select");
  EXPECT_EQ(psx_mod_read_byte(kLevelByte), 0u) << "target 0 overwrites the game's 1";
  // A savestate restore drops the forcing state, so the 1 written next survives a single VBlank.
  mod_invoke_savestate_plugin("korvalen.level-select");
  psx_mod_write_byte(kLevelByte, 1);
  mod_invoke_vblank_plugin("korvalen.level-select");
  EXPECT_EQ(psx_mod_read_byte(kLevelByte), 1u) << "a restore returns to watching";
}

TEST(LevelSelect, TargetOneCountsOnceAndWritesNothingLater) {
  FakeHostScope scope;
  scope.fake.options["level"] = "1";
  mod_invoke_activation_plugin("korvalen.level-select");
  fresh_title();
  // Two VBlanks to settle and two more while forcing. The target equals the game's own value, so
  // the counter is what shows that forcing began, and that it was counted once.
  for (int i = 0; i < 4; ++i) mod_invoke_vblank_plugin("korvalen.level-select");
  EXPECT_EQ(counter("korvalen.level-select.forced"), 1u);
  EXPECT_EQ(psx_mod_read_byte(kLevelByte), 1u);
}

TEST(LevelSelect, BadOptionsLeaveItOff) {
  // The empty text stands for an option that was never set; the others are a word, a number too
  // high, plain text and a negative number.
  for (const char* level : {"off", "", "12", "text", "-1"}) {
    FakeHostScope scope;
    if (level[0] != '\0') scope.fake.options["level"] = level;
    mod_invoke_activation_plugin("korvalen.level-select");
    fresh_title();
    // Three VBlanks are one more than forcing needs, so an accepted option would have changed the
    // byte by now.
    for (int i = 0; i < 3; ++i) mod_invoke_vblank_plugin("korvalen.level-select");
    EXPECT_EQ(psx_mod_read_byte(kLevelByte), 1u) << level;
  }
  // Read after the loop, so the zero covers all five options together.
  EXPECT_EQ(counter("korvalen.level-select.forced"), 0u);
}
