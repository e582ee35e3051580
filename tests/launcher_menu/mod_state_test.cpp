// The mod selection writer: the whole "state.toml" for a new game and a
// loaded state, the start levels, aspects and blend, the stand-by pack, and
// paths that need escaping, read back with the TOML reader.
#include <gtest/gtest.h>

#include <toml.hpp>

#include "launcher/kr_hd.h"
#include "launcher/kr_settings.h"
#include "tests/support/disc_builder.h"

namespace {

using disc_builder::TempDir;
namespace fs = std::filesystem;

// Expected opening of the written file, compared byte for byte, so both the order of the packages
// and the blank line before each header matter. A package added to the writer needs its entry here
// at the same place and a new count in the test below.
const char* const kPackages =
    "format_version = 2\n"
    "\n[[package]]\nid = \"korvalen.hd-sprites\"\n"
    "\n[[package]]\nid = \"psx.enhancement.hd-textures\"\n"
    "\n[[package]]\nid = \"korvalen.level-select\"\n"
    "\n[[package]]\nid = \"korvalen.widescreen\"\n"
    "\n[[package]]\nid = \"korvalen.skip-intro\"\n"
    "\n[[package]]\nid = \"psx.enhancement.cd-speed\"\n"
    "\n[[package]]\nid = \"korvalen.frame-blend\"\n"
    "\n[[package]]\nid = \"korvalen.events\"\n";

// Builds one feature block as the writer lays it out. It starts with a line feed, so blocks can
// simply be joined. A caller that wants settings appends "[feature.values]" straight after the
// call, because TOML attaches that table to the latest [[feature]] entry.
std::string feature(const char* package, const char* id, bool on) {
  return std::string("\n[[feature]]\npackage_id = \"") + package + "\"\nid = \"" + id + "\"\nenabled = " +
         (on ? "true" : "false") + "\n";
}

// Points both the home and the release folder at one temporary folder. launcher.ini does not exist
// in a fresh folder, so load() leaves the Store at its defaults and each test changes only the
// values it is about. The folder must outlive the context, which holds only paths into it.
kr::Ctx context(const TempDir& home) {
  kr::Ctx ctx;
  ctx.home = home.path();
  ctx.dir = home.path();
  ctx.store.path = home / "launcher.ini";
  ctx.store.load();
  return ctx;
}

TEST(LauncherModState, NewGameAtLevelSeven) {
  TempDir home;
  kr::Ctx ctx = context(home);
  ctx.store.values["start_level"] = "7";
  ctx.store.values["skip_memcard"] = "false";
  ctx.store.values["auto_skip_fmv"] = "true";
  ctx.store.values["frame_blend"] = "adaptive";
  // An older state file with a foreign package is put in place first. The exact comparison below
  // then proves that the writer replaces the file whole and merges nothing from it.
  kr::write_atomic(home / "mods" / "state.toml", "format_version = 1\n[[package]]\nid = \"other\"\n");
  kr::write_mod_state(ctx, "", true);
  // Level 7 appears twice: level-select carries it while disabled, and direct-start carries it
  // enabled, since this is a new game. The blend and the CD multiplier are likewise written
  // although their features are off, so a disabled feature keeps its value.
  const std::string want = std::string(kPackages) + feature("korvalen.hd-sprites", "hd-sprites", false) +
                           feature("psx.enhancement.hd-textures", "hd-textures", false) +
                           feature("korvalen.level-select", "level-select", false) +
                           "\n[feature.values]\nlevel = \"7\"\n" + feature("korvalen.widescreen", "widescreen", true) +
                           "\n[feature.values]\naspect = \"4:3\"\n" +
                           feature("korvalen.skip-intro", "skip-intro", true) +
                           feature("korvalen.skip-intro", "skip-memcard", false) +
                           feature("korvalen.skip-intro", "skip-fmv", true) +
                           feature("korvalen.ntsc-speed", "ntsc-speed", true) +
                           feature("korvalen.skip-intro", "direct-start", true) +
                           "\n[feature.values]\nlevel = \"7\"\n" +
                           feature("korvalen.skip-intro", "launcher-return", true) +
                           feature("korvalen.events", "event-log", true) +
                           feature("psx.enhancement.cd-speed", "cd-speed", false) +
                           "\n[feature.values]\nmultiplier = \"4\"\n" +
                           feature("korvalen.frame-blend", "frame-blend", false) +
                           "\n[feature.values]\nblend = \"adaptive\"\n";
  EXPECT_EQ(kr::read_text(home / "mods" / "state.toml"), want);
  // The temporary name used during the write must be gone once the real file is in place.
  EXPECT_FALSE(fs::exists(home / "mods" / "state.toml.tmp"));
  std::istringstream in(want);
  const toml::value v = toml::parse(in);
  EXPECT_EQ(toml::find<int>(v, "format_version"), 2);
  // The text already matched, so parsing it checks that the expected layout is valid TOML and that
  // every block became its own array entry.
  EXPECT_EQ(toml::find<std::vector<toml::value>>(v, "package").size(), 8u);
  EXPECT_EQ(toml::find<std::vector<toml::value>>(v, "feature").size(), 13u);
}

// Cuts out one feature, from its id line up to the next [[feature]] header or the end of the text.
// Searching for the opening quote right before the id keeps "hd-sprites" from matching the package
// id "korvalen.hd-sprites". An id that is absent makes substr throw std::out_of_range, which fails
// the test.
std::string values_of(const std::string& text, const std::string& feature_id) {
  const size_t at = text.find("id = \"" + feature_id + "\"");
  const size_t next = text.find("[[feature]]", at);
  return text.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

TEST(LauncherModState, LevelsAspectsAndBlend) {
  TempDir home;
  kr::Ctx ctx = context(home);
  // level is what level-select should carry and direct what direct-start should carry. They differ
  // when no start level applies: the first then says "off" and the second falls back to "1".
  struct Case {
    const char* start_level;
    bool new_game;
    const char* level;
    const char* direct;
  };
  // A stored 7 counts only for a new game, so loading a state gives "off" and "1". For a new game
  // 0, 4 and "off" also give that pair, while 11 goes through to both. The text with a quote is
  // passed on as it is, but escaped, so it cannot end the TOML string early.
  for (const Case& c : {Case{"7", false, "off", "1"}, Case{"0", true, "off", "1"}, Case{"4", true, "off", "1"},
                        Case{"off", true, "off", "1"}, Case{"11", true, "11", "11"}, Case{"a\"b", true, "a\\\"b", "a\\\"b"}}) {
    SCOPED_TRACE(std::string(c.start_level) + (c.new_game ? " new" : " load"));
    ctx.store.values["start_level"] = c.start_level;
    const std::string t = kr::mod_state_text(ctx, "", c.new_game);
    // level-select stays disabled in each case, even when it carries a real level.
    EXPECT_NE(values_of(t, "level-select").find(std::string("enabled = false\n\n[feature.values]\nlevel = \"") +
                                                c.level + "\"\n"),
              std::string::npos);
    // Here the switch follows new_game alone: a new game with start level "off" still has
    // direct-start enabled, at level 1.
    EXPECT_NE(values_of(t, "direct-start")
                  .find(std::string("enabled = ") + (c.new_game ? "true" : "false") +
                        "\n\n[feature.values]\nlevel = \"" + c.direct + "\"\n"),
              std::string::npos)
        << t;
  }
  // The stored text must match one of three ratios exactly. An unlisted ratio, an empty text and
  // "4:3" with a trailing space all become 16:9.
  const std::pair<const char*, const char*> aspects[] = {
      {"16:9", "16:9"}, {"21:9", "21:9"}, {"4:3", "4:3"}, {"32:9", "16:9"}, {"", "16:9"}, {"4:3 ", "16:9"}};
  for (const auto& [stored, written] : aspects) {
    ctx.store.values["aspect_ratio"] = stored;
    const std::string t = kr::mod_state_text(ctx, "", true);
    EXPECT_NE(values_of(t, "widescreen").find(std::string("enabled = true\n\n[feature.values]\naspect = \"") + written),
              std::string::npos)
        << stored;
  }
  // Only the exact text "adaptive" selects adaptive blending. Anything else tried here, even a
  // capitalised "Adaptive", is written as linear.
  for (const auto& [stored, written] : {std::pair{"adaptive", "adaptive"}, {"off", "linear"}, {"Adaptive", "linear"}}) {
    ctx.store.values["frame_blend"] = stored;
    EXPECT_NE(kr::mod_state_text(ctx, "", true).find(std::string("blend = \"") + written + "\"\n"), std::string::npos);
  }
  // "True" is not "true".
  ctx.store.values["skip_intro"] = "True";
  EXPECT_NE(values_of(kr::mod_state_text(ctx, "", true), "skip-intro").find("enabled = false"), std::string::npos);
}

TEST(LauncherModState, PackPathsAndTheStandByPack) {
  TempDir home;
  kr::Ctx ctx = context(home);
  // A pack path with a quote and a backslash reads back unchanged.
  const fs::path pack = home / "packs" / "my \"best\" pack\\v2";
  kr::write_mod_state(ctx, pack, false);
  const std::string text = kr::read_text(home / "mods" / "state.toml");
  // A pack turns the sprites on and is written under [feature.resources], not under
  // [feature.values].
  EXPECT_NE(values_of(text, "hd-sprites").find("enabled = true\n\n[feature.resources]\npack = "), std::string::npos);
  std::istringstream in(text);
  const toml::value v = toml::parse(in);
  const auto features = toml::find<std::vector<toml::value>>(v, "feature");
  // The index relies on hd-sprites being the first feature written. Comparing generic_string()
  // holds on Windows too, where the backslash is a separator and becomes a forward slash.
  EXPECT_EQ(toml::find<std::string>(features[0], "resources", "pack"), pack.generic_string());
  EXPECT_TRUE(toml::find<bool>(features[0], "enabled"));

  // The stand-by pack: made beside the release's pack, its config written
  // once and then left alone.
  ctx.release = "SCES-04472";
  const fs::path sb = kr::standby_pack(ctx);
  EXPECT_EQ(sb, home / "mods" / "texture-packs" / "SCES-04472.launcher-none");
  EXPECT_TRUE(fs::is_directory(sb / "replacements"));
  EXPECT_EQ(kr::read_text(sb / "config.yaml"), "MaxVRAMWriteSplits: 64\n");
  // Stands for a player's own edit. The second standby_pack call must find the file present and
  // leave its text alone.
  kr::write_atomic(sb / "config.yaml", "mine\n");
  kr::standby_pack(ctx);
  EXPECT_EQ(kr::read_text(sb / "config.yaml"), "mine\n");
  EXPECT_NE(kr::mod_state_text(ctx, sb, true).find("pack = \"" + sb.generic_string() + "\"\n"), std::string::npos);

  // With no pack given, the stand-by pack is named exactly when the
  // release's pack is complete.
  fs::remove_all(home / "mods");
  fs::create_directories(kr::pack_base(ctx) / "replacements" / "levels");
  kr::write_atomic(kr::pack_base(ctx) / "config.yaml", "x: 1\n");
  kr::write_atomic(kr::pack_base(ctx) / "replacements" / "levels" / "a.png", "png");
  kr::write_mod_state(ctx, "", true);
  const std::string t = kr::read_text(home / "mods" / "state.toml");
  // The complete pack here is a config.yaml plus one image nested below replacements. If that did
  // not count as complete, the checks after it would test the wrong case, hence the ASSERT.
  ASSERT_TRUE(kr::pack_complete(kr::pack_base(ctx)));
  EXPECT_NE(values_of(t, "hd-sprites").find("pack = \"" + sb.generic_string() + "\""), std::string::npos);
  EXPECT_TRUE(fs::exists(sb / "config.yaml"));

  // An incomplete pack names none, and the sprites stay off.
  fs::remove_all(home / "mods");
  // The release's pack folder exists but is empty, which is not enough to count as complete.
  fs::create_directories(kr::pack_base(ctx));
  kr::write_mod_state(ctx, "", true);
  const std::string u = kr::read_text(home / "mods" / "state.toml");
  EXPECT_NE(values_of(u, "hd-sprites").find("enabled = false\n"), std::string::npos) << u;
  EXPECT_EQ(values_of(u, "hd-sprites").find("resources"), std::string::npos) << u;
}

}  // namespace
