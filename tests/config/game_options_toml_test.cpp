/*
 * Checks how load_game_options turns [[option]] tables into a GameOptions list, and which
 * exception or message bad input gives. Each test owns a TempDir, writes TOML text into it and
 * passes the path that write returns to the loader. Bad input shows up in two ways: error_of
 * compares the text of a std::runtime_error, while toml11 and standard library exceptions are
 * matched by type.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <toml.hpp>

#include "config/game_options_toml.h"
#include "config_test_util.h"

using namespace VelkarionV4;

namespace {

// Reuses one file name, so a single TempDir serves a run of calls. A std::out_of_range is a
// logic_error, so it passes through here and fails the calling test.
std::string error_of(const velk_test::TempDir& dir, const std::string& text) {
  try {
    load_game_options(dir.write("game_options.toml", text));
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(GameOptionsToml, ReadsOptionsInFileOrder) {
  velk_test::TempDir dir;
  const GameOptions o = load_game_options(dir.write("game_options.toml", R"(
other = 1

[[option]]
name = "speed"
addr = "0x80012340"
size = 1
min = 5

[[option]]
name = "volume"
addr = "80012344"
size = 2
init_store_pc = "0x80020000"
max = 10

[[option]]
name = "speed"
addr = "0x80012348"
size = 1
min = 2
max = 3
)"));
  ASSERT_EQ(o.options.size(), 3u);  // a repeated name is kept
  EXPECT_EQ(o.options[0].name, "speed");
  EXPECT_EQ(o.options[0].addr, 0x80012340u);
  EXPECT_FALSE(o.options[0].has_range);
  EXPECT_EQ(o.options[0].min, 0);    // min without max is not read
  EXPECT_EQ(o.options[0].max, 255);  // the width's largest value, never a clamp to 0
  EXPECT_EQ(o.options[1].size, 2u);
  EXPECT_EQ(o.options[1].init_store_pc, 0x80020000u);
  EXPECT_TRUE(o.options[1].has_range);
  // max alone switches the range on and min falls back to 0, giving 0..10.
  EXPECT_EQ(o.options[1].min, 0);
  EXPECT_EQ(o.options[1].max, 10);
  EXPECT_EQ(o.options[2].min, 2);

  const GameOptions wide = load_game_options(dir.write("w.toml", "[[option]]\nname=\"w\"\naddr=\"0\"\nsize=2\n"));
  EXPECT_EQ(wide.options[0].max, 65535);
}

TEST(GameOptionsToml, MissingFileAndErrors) {
  velk_test::TempDir dir;
  EXPECT_TRUE(load_game_options(dir.path() / "none.toml").options.empty());
  EXPECT_TRUE(load_game_options("").options.empty());
  EXPECT_TRUE(load_game_options(dir.write("e.toml", "[game]\nx = 1\n")).options.empty());

  EXPECT_EQ(error_of(dir, "[[option]]\nname=\"big\"\naddr=\"0x1\"\nsize=4\n"),
            "game_options [[option]] 'big' size must be 1 or 2: 4");
  // max = -1 turns the range on with min at its default 0, so -1 < 0 is refused.
  EXPECT_EQ(error_of(dir, "[[option]]\nname=\"n\"\naddr=\"0x1\"\nsize=1\nmax=-1\n"), "game_options 'n' max (-1) < min (0)");
  EXPECT_EQ(error_of(dir, "[[option]]\nname=\"n\"\naddr=\"g\"\nsize=1\n"),
            "config field 'game_options [[option]] 'n' addr': expected hex string, got 'g' (stoul)");
  EXPECT_EQ(error_of(dir, "[[option]]\nname=\"n\"\naddr=\"1\"\nsize=1\ninit_store_pc=\"\"\n"),
            "config field 'game_options 'n' init_store_pc': expected hex string, got '' (stoul)");
  // A wrongly typed addr, a missing size and broken syntax each raise their own exception type, so
  // error_of cannot be used.
  EXPECT_THROW(load_game_options(dir.write("t.toml", "[[option]]\nname=\"n\"\naddr=1\nsize=1\n")), toml::type_error);
  EXPECT_THROW(load_game_options(dir.write("t.toml", "[[option]]\nname=\"n\"\naddr=\"1\"\n")), std::out_of_range);
  EXPECT_THROW(load_game_options(dir.write("t.toml", "[[option]\n")), toml::syntax_error);
}
