// The in-game menu against a recording fake of the host: opening with art
// from kit discs and its failure, the release it saves for, navigation, the
// apply table, quitting, save slots, loading, rebinding, the pad's repeat
// and touch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_hd.h"
#include "launcher/kr_ingame.h"
#include "tests/launcher_menu/fake_host.h"
#include "tests/support/launcher_kit.h"

namespace {

using disc_builder::TempDir;
using fake_host::script;
using fake_host::take;
using Log = std::vector<std::string>;
namespace fs = std::filesystem;
namespace ig = kr::ingame;

fs::path put_disc(const fs::path& home, const std::string& id) {
  fs::create_directories(home / "discs");
  disc_builder::TreeSpec spec;
  spec.files = launcher_kit::release_files(id);
  const fs::path p =
      launcher_kit::write_image(home / "discs", id, disc_builder::build_tree_iso(spec), launcher_kit::Format::Iso);
  kr::Ctx ctx;
  ctx.home = home;
  kr::remember_disc(ctx, p, id);
  return p;
}

void key(uint32_t k, uint32_t scancode = 0, int repeat = 0) { ig::hook_key(k, scancode, 0, repeat); }

class Menu : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_host::install();
    ::unsetenv("PSX_KR_RELEASE");
    ::setenv("PSX_KR_HOME", home.path().c_str(), 1);
  }
  // A loaded menu without discs, opened on the pause page.
  void open() {
    fake_host::loaded_menu(home.path());
    ig::hook_open();
    take();
  }
  void options_page(int page, int row) {
    ig::m.in_options = true;
    ig::m.page = page;
    ig::m.row = row;
  }
  fs::path state_file(int slot, int64_t mtime) {
    const fs::path p = kr::slot_path(ig::m.ctx, slot, "pst");
    fs::create_directories(p.parent_path());
    kr::write_atomic(p, launcher_kit::state_header());
    fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
                               std::chrono::seconds(mtime))));
    return p;
  }
  TempDir home;
};

TEST_F(Menu, OpensWithArtFromKitDiscs) {
  put_disc(home.path(), "SCES-04471");
  put_disc(home.path(), "SCES-04473");
  kr::write_atomic(home / "launcher.ini", "language = de\n");
  testing::internal::CaptureStderr();
  ig::hook_open();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "korvalen menu: " + home.path().string() + ", HD pack not found\n");
  EXPECT_TRUE(ig::hook_is_open());
  EXPECT_EQ(ig::m.ctx.release, "SCES-04471");
  EXPECT_EQ(ig::m.ctx.store.get("language"), "de");
  EXPECT_FALSE(ig::m.font.cells.empty());
  // The font comes from the German disc.
  kr::Font german;
  ASSERT_TRUE(kr::build_font(launcher_kit::hud_strip("SCES-04473"), german, nullptr, "SCES-04473"));
  EXPECT_EQ(ig::m.font.cells, german.cells);
  EXPECT_EQ(ig::m.font.yellow.rgba, german.yellow.rgba);
  EXPECT_EQ(ig::m.plaster.w, 96);
  EXPECT_EQ(ig::m.plaster.h, 64);
  EXPECT_EQ(ig::m.row, 1);
  EXPECT_TRUE(take().empty());
  // Closing and opening again reads launcher.ini again, not the disc.
  key(sdl::KEY_ESCAPE);
  EXPECT_FALSE(ig::hook_is_open());
  kr::write_atomic(home / "launcher.ini", "language = fr\n");
  fs::remove_all(home / "discs");
  testing::internal::CaptureStderr();
  ig::hook_open();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(ig::hook_is_open());
  EXPECT_EQ(ig::T("ingame.resume"), kr::kStrings.at("fr").at("ingame.resume"));
}

TEST_F(Menu, WithoutTheEnglishDiscTheMenuStaysUnavailable) {
  // The German disc gives a font, but the background needs the release's
  // own disc.
  put_disc(home.path(), "SCES-04473");
  testing::internal::CaptureStderr();
  ig::hook_open();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "korvalen menu: no disc art ()\n");
  EXPECT_FALSE(ig::hook_is_open());
  EXPECT_TRUE(ig::m.art_failed);
  EXPECT_EQ(take(), (Log{"osd Menu unavailable: disc art not found 2500"}));
  put_disc(home.path(), "SCES-04471");
  testing::internal::CaptureStderr();
  ig::hook_open();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(ig::hook_is_open());
  EXPECT_EQ(take(), (Log{"osd Menu unavailable: disc art not found 2500"}));
}

TEST_F(Menu, ABrokenRememberedDiscIsNoDisc) {
  fs::create_directories(home / "discs");
  kr::write_atomic(home / "discs" / "broken.iso", std::string(100000, 'x'));
  kr::write_atomic(home / "disc.cfg", "discs/broken.iso\n");
  testing::internal::CaptureStderr();
  ig::hook_open();
  const std::string err = testing::internal::GetCapturedStderr();
  // find_disc refuses an image that is no Korvalen release: no font disc.
  EXPECT_EQ(err, "korvalen menu: no disc art ()\n");
  EXPECT_FALSE(ig::hook_is_open());
}

TEST_F(Menu, AnOddHomeLeavesTheMenuUnavailable) {
  kr::write_atomic(home / "file", "x");
  for (const std::string& h : {(home / "missing").string(), (home / "file").string(), std::string(5000, 'a')}) {
    SCOPED_TRACE(h.substr(0, 80));
    fake_host::install();
    ::setenv("PSX_KR_HOME", h.c_str(), 1);
    testing::internal::CaptureStderr();
    ig::hook_open();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "korvalen menu: no disc art ()\n");
    EXPECT_FALSE(ig::hook_is_open());
    EXPECT_EQ(take(), (Log{"osd Menu unavailable: disc art not found 2500"}));
  }
}

TEST_F(Menu, TheGameReleaseComesFromTheLauncher) {
  put_disc(home.path(), "SCES-04472");
  ::setenv("PSX_KR_RELEASE", "SCES-04472", 1);
  testing::internal::CaptureStderr();
  ig::hook_open();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ig::hook_is_open());
  EXPECT_EQ(ig::m.ctx.release, "SCES-04472");
  EXPECT_EQ(ig::m.ctx.dir, home / "lang" / "SCES-04472");
  // The French release's own slots: slot 0 is taken there, so the save goes
  // to slot 1, whatever the English release holds.
  state_file(0, 1000);
  kr::Ctx english;
  english.home = home.path();
  kr::use_release(english, "SCES-04471");
  for (int s = 0; s < 3; ++s) {
    const fs::path p = kr::slot_path(english, s, "pst");
    fs::create_directories(p.parent_path());
    kr::write_atomic(p, launcher_kit::state_header());
  }
  ig::m.row = 2;
  key(sdl::KEY_RETURN);
  EXPECT_EQ(take(), (Log{"save 1", "osd SAVED 1500"}));
}

TEST_F(Menu, AReleaseTheLauncherDoesNotKnowMeansEnglish) {
  for (const char* v : {"SCES-0447", "sces-04472", "SCES-04472 ", ""}) {
    SCOPED_TRACE(v);
    fake_host::install();
    ::setenv("PSX_KR_RELEASE", v, 1);
    put_disc(home.path(), "SCES-04471");
    testing::internal::CaptureStderr();
    ig::hook_open();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ig::hook_is_open());
    EXPECT_EQ(ig::m.ctx.release, "SCES-04471");
  }
}

TEST_F(Menu, NavigationWrapsAndBackLeavesThePages) {
  open();
  EXPECT_EQ(ig::m.row, 1);
  key(sdl::KEY_UP);
  EXPECT_EQ(ig::m.row, 5);  // wraps to "act.quit"
  key(sdl::KEY_DOWN, 0, 1);  // repeats move too
  EXPECT_EQ(ig::m.row, 1);
  key(sdl::KEY_RETURN, 0, 1);  // a repeated OK does nothing
  EXPECT_TRUE(ig::hook_is_open());
  ig::m.row = 4;
  key(sdl::KEY_SPACE);
  EXPECT_TRUE(ig::m.in_options);
  EXPECT_EQ(ig::m.page, 0);
  EXPECT_EQ(ig::m.row, 1);
  const auto pages = ig::menu_pages();
  ASSERT_EQ(pages.size(), 5u);
  EXPECT_EQ(pages[0].name, "gfx");
  EXPECT_EQ(pages[3].rows.size(), 15u);
  EXPECT_EQ(pages[3].rows[12].key, "kb.start");
  EXPECT_EQ(pages[3].rows[14].key, "act.kb_reset");
  // Down on the last row wraps to the title; left and right there turn the
  // page, both ways round.
  ig::m.row = int32_t(pages[0].rows.size());
  key(sdl::KEY_DOWN);
  EXPECT_EQ(ig::m.row, 0);
  key(sdl::KEY_LEFT);
  EXPECT_EQ(ig::m.page, 4);
  key(sdl::KEY_RIGHT);
  key(sdl::KEY_RIGHT);
  EXPECT_EQ(ig::m.page, 1);
  key(0x78);  // X on the title: next page
  EXPECT_EQ(ig::m.page, 2);
  // The hotkeys page has no rows: the cursor stays on the title.
  ig::m.page = 4;
  key(sdl::KEY_UP);
  EXPECT_EQ(ig::m.row, 0);
  key(sdl::KEY_DOWN);
  EXPECT_EQ(ig::m.row, 0);
  key(sdl::KEY_BACKSPACE);
  EXPECT_FALSE(ig::m.in_options);
  EXPECT_EQ(ig::m.row, 4);
  EXPECT_TRUE(ig::hook_is_open());
  key(sdl::KEY_AC_BACK);
  EXPECT_FALSE(ig::hook_is_open());
  EXPECT_TRUE(take().empty());
}

TEST_F(Menu, OptionChangesAreStoredAndApplied) {
  open();
  struct Case {
    int page, row, dir;
    const char* key;
    const char* before;  // nullptr: the Store's default
    const char* after;
    Log calls;
  };
  const Case cases[] = {
      {0, 1, +1, "texture_filtering", nullptr, "bilinear", {"texture_filter 1"}},
      {0, 1, -1, "texture_filtering", "nearest", "xbr", {"texture_filter 3"}},
      {0, 1, 0, "texture_filtering", "xbr", "nearest", {"texture_filter 0"}},
      {0, 2, +1, "aspect_ratio", "4:3", "16:9", {"aspect 16:9"}},
      {0, 2, +1, "aspect_ratio", "16:9", "21:9", {"aspect 21:9"}},
      {0, 2, +1, "aspect_ratio", "21:9", "4:3", {"aspect 4:3"}},
      {0, 3, +1, "fullscreen", nullptr, "1", {"fullscreen 1"}},
      {0, 3, +1, "fullscreen", nullptr, "0", {"fullscreen 0"}},
      {0, 4, +1, "perspective_texturing", "false", "true", {"perspective 1"}},
      {0, 5, -1, "geometry_correction", "true", "false", {"geometry 0"}},
      {1, 1, +1, "crt_sim", "false", "true", {"crt 1 0.50 0.35", "scanlines 1 0.35"}},
      {1, 2, +1, "crt_mask", "0.5", "0.6", {"crt 1 0.60 0.35", "scanlines 1 0.35"}},
      {1, 3, -1, "crt_bloom", "0.35", "0.3", {"crt 1 0.60 0.30", "scanlines 1 0.35"}},
      {1, 1, +1, "crt_sim", "true", "false", {"crt 0 0.60 0.30", "scanlines 0 0.35"}},
      {1, 4, +1, "scanlines", "false", "true", {"crt 0 0.60 0.30", "scanlines 1 0.35"}},
      {1, 5, +1, "scanline_strength", "0.33", "0.4", {"crt 0 0.60 0.30", "scanlines 1 0.40"}},
      {1, 6, +1, "crt_filter", "raw", "crt", {"screen_kind 1"}},
      {1, 6, +1, "crt_filter", "crt", "composite", {"screen_kind 2"}},
      {1, 6, +1, "crt_filter", "composite", "trinitron", {"screen_kind 3"}},
      {1, 6, +1, "crt_filter", "trinitron", "raw", {"screen_kind 0"}},
      {2, 1, +1, "volume", nullptr, "80", {"volume 80"}},
      {2, 1, -1, "volume", "0", "100", {"volume 100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " -> " + c.after);
    if (c.before != nullptr) ig::m.ctx.store.values[c.key] = c.before;
    options_page(c.page, c.row);
    script().ticks += 1000;
    if (c.dir == 0) key(sdl::KEY_RETURN);
    else key(c.dir > 0 ? sdl::KEY_RIGHT : sdl::KEY_LEFT);
    EXPECT_EQ(take(), c.calls);
    EXPECT_EQ(ig::m.ctx.store.get(c.key), c.after);
    EXPECT_NE(kr::read_text(home / "launcher.ini").find(std::string(c.key) + " = " + c.after + "\n"),
              std::string::npos);
    EXPECT_EQ(ig::m.flash_row, c.row);
    EXPECT_EQ(ig::m.flash_until, script().ticks + 350);
  }
  // The volume row of a store without a volume shows the host's volume,
  // rounded to the nearest choice.
  ig::m.ctx.store.values.erase("volume");
  script().volume = 73;
  EXPECT_EQ(ig::label_of(ig::menu_pages()[2].rows[0]), "70 %");
  // The fullscreen row shows the host's mode, with no exclusive choice.
  script().fullscreen = 2;
  EXPECT_EQ(ig::value_of("fullscreen"), "1");
  EXPECT_EQ(ig::menu_pages()[0].rows[2].choices.size(), 2u);
  // The highlight goes once its time is over.
  ig::m.dirty = false;
  ig::hook_tick(0);
  EXPECT_TRUE(ig::m.dirty);
  EXPECT_GE(ig::m.flash_row, 0);
  script().ticks += 350;
  ig::hook_tick(0);
  EXPECT_EQ(ig::m.flash_row, -1);
}

TEST_F(Menu, HdRowsFollowTheReleasePack) {
  open();
  fs::create_directories(kr::pack_base(ig::m.ctx) / "replacements" / "sprites");
  kr::write_atomic(kr::pack_base(ig::m.ctx) / "config.yaml", "x: 1\n");
  kr::write_atomic(kr::pack_base(ig::m.ctx) / "replacements" / "sprites" / "a.png", "png");
  options_page(0, 1);
  const auto gfx = ig::menu_pages()[0];
  ASSERT_TRUE(kr::pack_complete(kr::pack_base(ig::m.ctx)));
  ASSERT_EQ(gfx.rows.size(), 8u);
  EXPECT_EQ(gfx.rows[1].key, "hd_levels");
  ig::m.ctx.store.values["hd_levels"] = "false";
  ig::m.row = 2;
  key(sdl::KEY_RIGHT);
  EXPECT_TRUE(ig::m.hd_note);
  const fs::path p = kr::pack_for(ig::m.ctx);
  EXPECT_EQ(take(), (Log{"hd_pack '" + p.string() + "'"}));
}

TEST_F(Menu, QuitNeedsTwoChoicesInARow) {
  open();
  ig::m.row = 5;
  key(sdl::KEY_RETURN);
  EXPECT_TRUE(ig::m.quit_armed);
  EXPECT_TRUE(take().empty());
  key(sdl::KEY_UP);
  key(sdl::KEY_DOWN);
  EXPECT_FALSE(ig::m.quit_armed);
  key(sdl::KEY_RETURN);
  EXPECT_TRUE(take().empty());
  ig::m.ctx.store.values["volume"] = "30";
  key(sdl::KEY_KP_ENTER);
  EXPECT_EQ(take(), (Log{"quit"}));
  EXPECT_NE(kr::read_text(home / "launcher.ini").find("volume = 30\n"), std::string::npos);
}

TEST_F(Menu, SaveTakesTheLowestFreeSlotElseTheOldest) {
  open();
  state_file(0, 5000);
  state_file(1, 6000);
  state_file(3, 4000);
  ig::m.row = 2;
  key(sdl::KEY_RETURN);
  EXPECT_FALSE(ig::hook_is_open());
  EXPECT_EQ(take(), (Log{"save 2", "osd SAVED 1500"}));
  for (int s = 0; s < 12; ++s) state_file(s, s == 7 ? 100 : 1000 + s);
  ig::hook_open();
  ig::m.row = 2;
  key(sdl::KEY_RETURN);
  EXPECT_EQ(take(), (Log{"save 7", "osd SAVED 1500"}));
  // A refused save shows no "SAVED" (the host says why itself).
  script().save_result = 0;
  ig::hook_open();
  ig::m.row = 2;
  key(sdl::KEY_RETURN);
  EXPECT_EQ(take(), (Log{"save 7"}));
}

TEST_F(Menu, LoadTakesTheNewestOrSaysThereIsNone) {
  open();
  ig::m.row = 3;
  key(sdl::KEY_RETURN);
  EXPECT_TRUE(ig::hook_is_open());
  EXPECT_EQ(take(), (Log{"osd NO SAVED GAME YET 1500"}));
  state_file(4, 5000);
  state_file(9, 7000);
  state_file(2, 6000);
  key(sdl::KEY_RETURN);
  EXPECT_FALSE(ig::hook_is_open());
  EXPECT_EQ(take(), (Log{"load 9"}));
}

TEST_F(Menu, RebindingPlayerOnesKeys) {
  open();
  options_page(3, 1);  // "kb.up"
  key(sdl::KEY_RETURN);
  EXPECT_EQ(ig::m.rebind, 0);
  key('a', 4, 1);  // a repeat does not count
  EXPECT_EQ(ig::m.rebind, 0);
  key('a', 4);
  EXPECT_EQ(ig::m.rebind, -1);
  EXPECT_EQ(take(), (Log{"bind 1 up 4", "bind 1 ls_up 0", "bind_alt 1 ls_up 0", "save_keybinds"}));
  // Function keys, Tab, Escape and a key without scancode cancel.
  const std::pair<uint32_t, uint32_t> cancels[] = {
      {sdl::KEY_F5, 62}, {0x4000003A, 58}, {0x40000045, 69}, {sdl::KEY_TAB, 43}, {sdl::KEY_ESCAPE, 41}, {'q', 0}};
  for (const auto& [k, sc] : cancels) {
    ig::m.row = 13;  // "kb.start"
    key(sdl::KEY_SPACE);
    EXPECT_EQ(ig::m.rebind, 14);
    key(k, sc);
    EXPECT_EQ(ig::m.rebind, -1);
    EXPECT_TRUE(ig::m.in_options) << sc;
  }
  EXPECT_TRUE(take().empty());
  // A face button keeps the stick; the pad cancels a wait.
  ig::m.row = 5;  // "kb.cross"
  key(sdl::KEY_RETURN);
  key('k', 14);
  EXPECT_EQ(take(), (Log{"bind 1 cross 14", "save_keybinds"}));
  key(sdl::KEY_RETURN);
  script().buttons = 1u << 1;
  ig::hook_tick(10);
  EXPECT_EQ(ig::m.rebind, -1);
  EXPECT_TRUE(ig::m.in_options);  // the pad's back did not act
  ig::m.row = 15;
  script().buttons = 0;
  ig::hook_tick(20);
  key(sdl::KEY_RETURN);
  EXPECT_EQ(take(), (Log{"reset_player 1", "save_keybinds"}));
}

TEST_F(Menu, PadRepeatsAHeldDirection) {
  script().buttons = 1u << 0;  // held while opening: no press
  open();
  script().buttons = 0;
  ig::hook_tick(0);
  EXPECT_TRUE(ig::hook_is_open());
  struct Tick {
    uint32_t now;
    int32_t row;
  };
  script().buttons = 1u << 12;  // d-pad down
  for (const Tick& t : {Tick{1000, 2}, Tick{1100, 2}, Tick{1349, 2}, Tick{1350, 3}, Tick{1459, 3}, Tick{1460, 4},
                        Tick{1569, 4}, Tick{1570, 5}}) {
    ig::hook_tick(t.now);
    EXPECT_EQ(ig::m.row, t.row) << t.now;
  }
  script().buttons = 0;
  ig::hook_tick(1700);
  script().buttons = 1u << 11;  // up, newly pressed
  ig::hook_tick(1701);
  EXPECT_EQ(ig::m.row, 4);
  script().buttons = (1u << 11) | (1u << 0);  // up held, south pressed
  ig::hook_tick(1702);
  EXPECT_TRUE(ig::m.in_options);
  script().buttons = 1u << 6;  // start: back
  ig::hook_tick(1703);
  EXPECT_FALSE(ig::m.in_options);
  script().buttons = 1u << 3;
  ig::hook_tick(1704);
  EXPECT_FALSE(ig::hook_is_open());
}

TEST_F(Menu, TouchSelectsOnDownAndActsOnRelease) {
  open();
  int w = 0, h = 0;
  const uint32_t* px = nullptr;
  ASSERT_TRUE(ig::hook_image(&px, &w, &h));  // lays out the canvas: 1920 x 1080, k 4
  auto at = [&](float ux, float uy) { return std::pair{(320.0f + ux * 4) / 1920.0f, (60.0f + uy * 4) / 1080.0f}; };
  // Pause page: the title band is no target; "act.options" is row 4.
  auto [tx, ty] = at(160, 10);
  ig::hook_touch(tx, ty, 0);
  EXPECT_EQ(ig::m.touch_row, -1);
  auto [ox, oy] = at(160, 36 + 30 * 3 + 5);
  ig::hook_touch(ox, oy, 0);
  EXPECT_EQ(ig::m.row, 4);
  EXPECT_EQ(ig::m.touch_row, 4);
  ig::hook_touch(ox, oy, 2);
  EXPECT_TRUE(ig::m.in_options);
  EXPECT_EQ(take(), (Log{"haptic 0", "haptic 1"}));
  // A finger that moves to another row cancels.
  auto [ax, ay] = at(200, 38 + 5);
  auto [bx, by] = at(200, 38 + 21 + 5);
  ig::hook_touch(ax, ay, 0);
  ig::hook_touch(bx, by, 1);
  ig::hook_touch(bx, by, 2);
  EXPECT_EQ(ig::m.touch_row, -1);
  EXPECT_EQ(take(), (Log{"haptic 0"}));
  // Right part of an option row: the next value.
  ig::hook_touch(ax, ay, 0);
  ig::hook_touch(ax, ay, 2);
  EXPECT_EQ(ig::m.ctx.store.get("texture_filtering"), "bilinear");
  // Just left of the value text: the previous value.
  const float wv = ig::text_width(ig::label_of(ig::menu_pages()[0].rows[0]), 0.85f);
  auto [lx, ly] = at(280 - wv, 38 + 5);
  ig::hook_touch(lx, ly, 0);
  ig::hook_touch(lx, ly, 2);
  EXPECT_EQ(ig::m.ctx.store.get("texture_filtering"), "nearest");
  // The title: right half turns forward.
  auto [rx, ry] = at(200, 10);
  ig::hook_touch(rx, ry, 0);
  ig::hook_touch(rx, ry, 2);
  EXPECT_EQ(ig::m.page, 1);
  // The back area.
  auto [kx, ky] = at(160, 220);
  ig::hook_touch(kx, ky, 0);
  ig::hook_touch(kx, ky, 2);
  EXPECT_FALSE(ig::m.in_options);
  EXPECT_EQ(ig::m.row, 4);
  // The keys page: a row's band starts a key wait on release.
  options_page(3, 1);
  auto [yx, yy] = at(100, 28 + 11.6f * 2 + 3);
  ig::hook_touch(yx, yy, 0);
  EXPECT_EQ(ig::m.row, 3);
  ig::hook_touch(yx, yy, 2);
  EXPECT_EQ(ig::m.rebind, 2);
}

}  // namespace
