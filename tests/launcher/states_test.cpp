// Save-state listing: slot paths by the game's own rule, the upward search,
// thumbnails, names and order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "launcher/kr_launcher.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"

namespace {

using disc_builder::TempDir;
namespace fs = std::filesystem;

void set_mtime(const fs::path& p, int64_t unix_seconds) {
  const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

kr::Bytes thumb(uint32_t w, uint32_t h, size_t cut = 0) {
  kr::Bytes t(12 + size_t(w) * h * 4, 0);
  std::memcpy(t.data(), "PSTH", 4);
  for (int i = 0; i < 4; ++i) {
    t[4 + size_t(i)] = uint8_t(w >> (8 * i));
    t[8 + size_t(i)] = uint8_t(h >> (8 * i));
  }
  for (size_t k = 0; k < size_t(w) * h; ++k) {
    t[12 + 4 * k] = 0x30;      // blue
    t[12 + 4 * k + 1] = 0x20;  // green
    t[12 + 4 * k + 2] = 0x10;  // red
    t[12 + 4 * k + 3] = 0x00;  // alpha: ignored
  }
  t.resize(t.size() - cut);
  return t;
}

// The entry address of the kit game's boot program (its PS-X EXE header).
uint32_t kit_entry() {
  const kr::Bytes exe = launcher_kit::kit_game_exe();
  return uint32_t(exe[16]) | uint32_t(exe[17]) << 8 | uint32_t(exe[18]) << 16 | uint32_t(exe[19]) << 24;
}

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// The slot files lie where the game started from the release folder keeps
// them: its writable-state folder (the settings' [memcard] dir, else the
// game description's [runtime] memcard_dir, else the program's folder),
// the BIOS folder, and names keyed on the game's entry address (the game
// description's, else the disc's boot program's) and disc number.
TEST(LauncherStates, SlotPathsFollowTheGamesOwnRule) {
  TempDir home;
  fs::create_directories(home / "discs");
  disc_builder::TreeSpec spec;
  spec.files = launcher_kit::release_files("SCES-04471");
  const fs::path disc = launcher_kit::write_image(home / "discs", "SCES-04471", disc_builder::build_tree_iso(spec),
                                                  launcher_kit::Format::BinCue);
  const std::string kit = hex8(kit_entry());
  const fs::path release = home / "lang" / "SCES-04472";
  const std::string described = "[game]\nname = \"K\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
                                "entry_pc = \"0x80020000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"seeds.toml\"\n";
  const struct Case {
    const char* what;
    fs::path dir;                // the release folder (also the program's)
    bool with_disc;
    std::string game_toml;       // "" for none
    std::string settings_toml;   // "" for none
    fs::path expected;
  } cases[] = {
      {"no description, no disc", home.path(), false, "", "", home / "openbios" / "state_80013710_slot03.pst"},
      {"the disc's boot program", home.path(), true, "", "", home / "openbios" / ("state_" + kit + "_slot03.pst")},
      {"the settings' folder", home.path(), true, "", "[memcard]\ndir = \"cards\"\n",
       home / "cards" / "openbios" / ("state_" + kit + "_slot03.pst")},
      {"the description's entry and folder", release, true, described + "[runtime]\nmemcard_dir = \"cards\"\n", "",
       release / "cards" / "openbios" / "state_80020000_slot03.pst"},
      {"an absolute folder", release, true, described + "[runtime]\nmemcard_dir = \"" + (home / "abs").string() + "\"\n",
       "", home / "abs" / "openbios" / "state_80020000_slot03.pst"},
      {"the settings win over the description", release, true,
       described + "[runtime]\nmemcard_dir = \"cards\"\n", "[memcard]\ndir = \"mine\"\n",
       release / "mine" / "openbios" / "state_80020000_slot03.pst"},
      {"the second disc of two", release, true, "[game]\ndiscs = [\"a.cue\", \"b.cue\"]\n" + described.substr(7),
       "[disc]\nselected = 2\n", release / "openbios" / "state_80020000_disc2_slot03.pst"},
  };
  for (const Case& c : cases) {
    fs::create_directories(c.dir);
    fs::remove(c.dir / "game.toml");
    fs::remove(c.dir / "settings.toml");
    if (!c.game_toml.empty()) disc_builder::write_text(c.dir / "game.toml", c.game_toml);
    if (!c.settings_toml.empty()) disc_builder::write_text(c.dir / "settings.toml", c.settings_toml);
    kr::Ctx ctx;
    ctx.home = home.path();
    ctx.dir = c.dir;
    ctx.exe = c.dir / "Korvalen_Recompiled";
    if (c.with_disc) ctx.disc = disc;
    EXPECT_EQ(kr::slot_path(ctx, 3, "pst"), c.expected) << c.what;
  }
  // The running game's own scope, in its pause menu, wins over all of it.
  kr::Ctx running;
  running.dir = home.path();
  running.running_slots = [](SaveSlotScope* s) {
    s->root = "/run/states";
    s->bios_token = "scph1001";
    s->entry = 0x80011000;
    s->disc = 0;
    return true;
  };
  EXPECT_EQ(kr::slot_path(running, 11, "thumb"), fs::path("/run/states/scph1001/state_80011000_slot11.thumb"));
  running.running_slots = [](SaveSlotScope*) { return false; };
  EXPECT_TRUE(kr::list_states(running).empty());
}

// Without a disc or a description naming it, the entry address comes from
// the launcher's reading of "game.entry_pc", else the game's usual one.
TEST(LauncherStates, EntryAddressWithoutADisc) {
  TempDir home;
  kr::Ctx ctx;
  ctx.home = home.path();
  ctx.dir = home.path();
  const std::pair<const char*, const char*> pcs[] = {
      {"0x80010000", "80010000"}, {"80020000", "80020000"}, {"0X1f", "0000001F"}, {"1ffffffff", "FFFFFFFF"},
      {"main", "80013710"},       {"", "80013710"},         {"0x", "80013710"},   {"12g", "80013710"},
  };
  for (const auto& [v, hex] : pcs) {
    ctx.game["game.entry_pc"] = v;
    EXPECT_EQ(kr::slot_path(ctx, 1, "pst").filename().string(), std::string("state_") + hex + "_slot01.pst") << v;
  }
}

TEST(LauncherStates, FindUp) {
  TempDir root;
  fs::create_directories(root / "x" / "y" / "z");
  disc_builder::write_text(root / "x" / "disc.iso", "d");
  EXPECT_EQ(kr::find_up(root / "x" / "y" / "z", "disc.iso"), root / "x" / "disc.iso");
  EXPECT_EQ(kr::find_up(root / "x", "disc.iso"), root / "x" / "disc.iso");
  EXPECT_TRUE(kr::find_up(root / "x" / "y", "no-such-file-anywhere.iso").empty());
}

TEST(LauncherStates, ListsNewestFirstWithThumbnailsAndNames) {
  TempDir home;
  kr::Ctx ctx;
  ctx.home = home.path();
  ctx.dir = home.path();
  fs::create_directories(home / "openbios");
  const int64_t t = 1700000000;
  struct Slot {
    int slot;
    int64_t mtime;
    kr::Bytes th;
  };
  const Slot slots[] = {
      {3, t, thumb(128, 96)},                 // 49,164 bytes: a picture
      {7, t + 50, thumb(128, 96, 1)},         // 49,163 bytes: none
      {9, t + 20, thumb(4097, 1)},            // too wide: none
      {1, t + 10, {'P', 'S', 'T'}},           // too short
      {5, t + 30, {}},                        // no thumbnail file
  };
  for (const Slot& s : slots) {
    const fs::path p = kr::slot_path(ctx, s.slot, "pst");
    disc_builder::write_text(p, "state");
    set_mtime(p, s.mtime);
    if (s.slot != 5) disc_builder::write_file(kr::slot_path(ctx, s.slot, "thumb"), s.th);
  }
  EXPECT_EQ(fs::file_size(kr::slot_path(ctx, 3, "thumb")), 49164u);
  disc_builder::write_file(kr::slot_path(ctx, 4, "thumb"), thumb(2, 2));  // thumbnail without a state
  ctx.store.values["slot_name.3"] = "Boss";
  ctx.store.values["slot_mtime.3"] = std::to_string(t + 1);
  ctx.store.values["slot_name.7"] = "Late";
  ctx.store.values["slot_mtime.7"] = std::to_string(t + 48);
  ctx.store.values["slot_name.9"] = "Before";
  ctx.store.values["slot_mtime.9"] = std::to_string(t + 19);
  ctx.store.values["slot_name.1"] = "NoTime";
  const std::vector<kr::State> list = kr::list_states(ctx);
  ASSERT_EQ(list.size(), 5u);
  const int order[] = {7, 5, 9, 1, 3};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(list[i].slot, order[i]);
  EXPECT_EQ(list[0].mtime, t + 50);
  EXPECT_EQ(list[4].mtime, t);
  EXPECT_EQ(list[4].name, "Boss");
  EXPECT_EQ(list[0].name, "");      // two seconds away
  EXPECT_EQ(list[2].name, "Before");
  EXPECT_EQ(list[3].name, "");      // no time stored
  EXPECT_EQ(list[4].thumb.w, 128);
  EXPECT_EQ(list[4].thumb.h, 96);
  EXPECT_EQ(list[4].thumb.rgba[0], 0x10);
  EXPECT_EQ(list[4].thumb.rgba[1], 0x20);
  EXPECT_EQ(list[4].thumb.rgba[2], 0x30);
  EXPECT_EQ(list[4].thumb.rgba[3], 255);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(list[i].thumb.w, 0) << list[i].slot;

  kr::App app;
  app.home = ctx.home;
  app.dir = ctx.dir;
  app.refresh_states();
  EXPECT_EQ(app.states.size(), 5u);
}

// A release folder with its own description keeps its states in the
// description's folder beside it.
TEST(LauncherStates, MemcardDirBesideTheRelease) {
  TempDir home;
  kr::Ctx ctx;
  ctx.home = home.path();
  ctx.dir = home / "lang" / "SCES-04473";
  fs::create_directories(ctx.dir / "cards" / "openbios");
  disc_builder::write_text(ctx.dir / "game.toml",
                           "[game]\nname = \"K\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
                           "entry_pc = \"0x80013710\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"seeds.toml\"\n[runtime]\nmemcard_dir = \"cards\"\n");
  disc_builder::write_text(ctx.dir / "cards" / "openbios" / "state_80013710_slot02.pst", "s");
  const auto list = kr::list_states(ctx);
  ASSERT_EQ(list.size(), 1u) << kr::slot_path(ctx, 2, "pst");
  EXPECT_EQ(list[0].slot, 2);
}

}  // namespace
