// The built-in enhancement plugins against recording setter fakes, the
// internal-resolution request, and the registration of every compiled-in
// plugin in a binary that refers to none of them.
#include <gtest/gtest.h>

#include "mods/mod_internal_resolution.h"
#include "mods/mod_runtime.h"
#include "tests/mods_game/game_test_util.h"

using game_test::FakeHostScope;
using game_test::joined;

// Nothing here registers a plugin, so the ids have to be in place when the test starts. If the
// linker dropped the object files that no other code refers to, their registrations would vanish
// with them and the loop would name the lost ids.
TEST(Registration, EveryCompiledInPluginIsRegisteredBeforeMain) {
  const char* ids[] = {"psx.fast-loading",      "psx.cd-speed",         "psx.pgxp",
                       "psx.bezel",             "psx.8mb-ram",          "psx.hd-textures",
                       "korvalen.skip-intro",   "korvalen.skip-memcard", "korvalen.skip-fmv",
                       "korvalen.direct-start", "korvalen.launcher-return", "korvalen.level-select",
                       "korvalen.widescreen",   "korvalen.hd-sprites",  "korvalen.frame-blend",
                       "korvalen.ntsc-speed",   "korvalen.events"};
  for (const char* id : ids) EXPECT_TRUE(VelkarionV4::mod_plugin_registered(id)) << id;
  // A registration refused as a duplicate or for its address would leave fewer hooks without any
  // other sign, so the counts are pinned.
  EXPECT_EQ(VelkarionV4::mod_instruction_hooks("korvalen.widescreen").size(), 13u);
  EXPECT_EQ(VelkarionV4::mod_function_entry_hooks("korvalen.widescreen").size(), 3u);
  EXPECT_EQ(VelkarionV4::mod_instruction_hooks("korvalen.hd-sprites").size(), 3u);
  EXPECT_EQ(VelkarionV4::mod_function_entry_hooks("korvalen.hd-sprites").size(), 3u);
  // The count is asserted, not just expected, because the next line reads the first element.
  ASSERT_EQ(VelkarionV4::mod_instruction_hooks("korvalen.ntsc-speed").size(), 1u);
  EXPECT_EQ(VelkarionV4::mod_instruction_hooks("korvalen.ntsc-speed")[0].expected, 0xAC2279ACu);
}

// A number is used if the whole text parses and it is above zero. "8x", "0" and "-3" all fall back
// to 4, while 2000 is passed on without clamping. Switches need the exact text "true", so instant
// = "True" is ignored and the multiplier 2 decides. With instant on, the budget takes the second
// place, and an unreadable "9z" falls back to 32.
TEST(BuiltinPlugins, LoadAccelerationAndDiscSpeedOptions) {
  struct Case {
    const char* plugin;
    std::map<std::string, std::string> options;
    // All recorded setter calls of the case joined into one text, so an extra call fails the
    // comparison as well as a wrong argument.
    const char* calls;
  };
  const Case cases[] = {
      {"psx.fast-loading", {{"uncapped", "true"}, {"multiplier", "8"}}, "load(0,0)"},  // uncapped wins
      {"psx.fast-loading", {{"multiplier", "8"}}, "load(8,0)"},
      {"psx.fast-loading", {{"multiplier", "8x"}}, "load(4,0)"},
      {"psx.fast-loading", {{"multiplier", "0"}}, "load(4,0)"},
      {"psx.fast-loading", {{"multiplier", "-3"}}, "load(4,0)"},
      {"psx.fast-loading", {{"uncapped", "True"}}, "load(4,0)"},
      {"psx.fast-loading", {}, "load(4,0)"},
      {"psx.fast-loading", {{"multiplier", "2000"}}, "load(2000,0)"},  // the setter refuses it
      {"psx.cd-speed", {{"instant", "true"}}, "disc(0,32)"},
      {"psx.cd-speed", {{"instant", "true"}, {"instant_budget", "300"}}, "disc(0,300)"},
      {"psx.cd-speed", {{"instant", "true"}, {"instant_budget", "9z"}}, "disc(0,32)"},
      {"psx.cd-speed", {{"instant", "True"}, {"multiplier", "2"}}, "disc(2,0)"},
      {"psx.cd-speed", {{"multiplier", "8x"}}, "disc(4,0)"},
      {"psx.cd-speed", {}, "disc(4,0)"},
  };
  for (const Case& c : cases) {
    // A new scope per case keeps options and recorded calls from leaking into the next one. It has
    // to exist before the plugin is invoked, since activation reads its options from the fake.
    FakeHostScope scope;
    scope.fake.options = c.options;
    VelkarionV4::mod_invoke_activation_plugin(c.plugin);
    // The pointer difference gives the row index in the message. It works because c is a reference
    // into the array, not a copy.
    EXPECT_EQ(joined(scope.fake.calls), c.calls) << c.plugin << " case " << (&c - cases);
  }
}

// A switch that is present but not exactly "true" is off, whatever its default. Replacements
// default to on, yet "yes" turns them off, unlike the multipliers above, which return to their
// default on bad text.
TEST(BuiltinPlugins, PgxpBezelRamAndHdTextures) {
  struct Case {
    const char* plugin;
    std::map<std::string, std::string> options;
    std::map<std::string, std::string> resources;
    const char* calls;
  };
  const Case cases[] = {
      {"psx.pgxp", {}, {}, "pgxp(1,0,0)"},
      {"psx.pgxp", {{"cpu_mode", "true"}, {"culling", "TRUE"}}, {}, "pgxp(1,1,0)"},
      {"psx.bezel", {}, {{"artwork", "/art/bezel.png"}}, "bezel(/art/bezel.png)"},
      {"psx.8mb-ram", {}, {}, "ram8(1)"},
      {"psx.hd-textures", {}, {}, "hd(pack,1,0)"},  // replacements on, dumping off by default
      {"psx.hd-textures", {{"replacements", "false"}, {"dump", "true"}}, {}, "hd(pack,0,1)"},
      {"psx.hd-textures", {{"replacements", "yes"}}, {}, "hd(pack,0,0)"},
  };
  for (const Case& c : cases) {
    FakeHostScope scope;
    scope.fake.options = c.options;
    scope.fake.resources = c.resources;
    VelkarionV4::mod_invoke_activation_plugin(c.plugin);
    EXPECT_EQ(joined(scope.fake.calls), c.calls) << c.plugin << " case " << (&c - cases);
  }
}

TEST(BuiltinPlugins, BezelWithoutArtworkSaysSo) {
  FakeHostScope scope;
  // Capturing has to start before the plugin runs, or the message would go to the real output and
  // the comparison would see nothing.
  testing::internal::CaptureStdout();
  VelkarionV4::mod_invoke_activation_plugin("psx.bezel");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "velkarion: bezel artwork enabled with no image selected\n");
  // Without an image the setter is not called at all, not even with an empty path.
  EXPECT_TRUE(scope.fake.calls.empty());
}

// Accepted heights run from 120 to 8192, both included, and 0 is a special value outside that
// range. The setter answers 1 for accepted and 0 for refused, which is separate from a stored
// request of 0. The request is shared state: the first check needs it unset, and the final reset
// leaves it that way.
TEST(InternalResolution, RequestLimitsAndReset) {
  EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
  EXPECT_EQ(psx_mod_set_internal_resolution(1080), 1);
  EXPECT_EQ(psx_mod_set_internal_resolution(119), 0);
  EXPECT_EQ(psx_mod_set_internal_resolution(8193), 0);
  EXPECT_EQ(psx_mod_internal_resolution_request(), 1080) << "a refused value keeps the request";
  EXPECT_EQ(psx_mod_set_internal_resolution(120), 1);
  EXPECT_EQ(psx_mod_set_internal_resolution(8192), 1);
  EXPECT_EQ(psx_mod_internal_resolution_request(), 8192);
  EXPECT_EQ(psx_mod_set_internal_resolution(0), 1);
  EXPECT_EQ(psx_mod_internal_resolution_request(), 0) << "0 withdraws the request";
  // The request is already 0 at this point, so a value is stored first to give the reset something
  // to clear.
  psx_mod_set_internal_resolution(720);
  psx_mod_internal_resolution_reset();
  EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
}
