// The screens on the software renderer: keys per screen, their pointer
// areas, what they store, the load screen's deletion and times, the main
// menu's picture and text modes with the HD pack's frames, and the splash
// on a given clock.
#include <chrono>
#include <cstring>
#include <fstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "launcher/kr_options.h"
#include "tests/launcher_ui/ui_fixture.h"

namespace {

using ui_test::Rgb;
using ui_test::Ui;
namespace fs = std::filesystem;

// ---- Options screen -----------------------------------------------------------

// The page index and row number (sel) of a setting.
std::pair<int, int> where(const std::string& key) {
  const auto all = kr::pages();
  for (size_t p = 0; p < all.size(); ++p)
    for (size_t r = 0; r < all[p].second.size(); ++r)
      if (all[p].second[r].key == key) return {int(p), int(r) + 1};
  return {-1, -1};
}

TEST_F(Ui, OptionsKeysWrapAndPage) {
  kr::OptionsScreen& o = kr::g_options;
  ASSERT_EQ(kr::pages()[0].first, "general");
  ASSERT_EQ(kr::pages()[0].second.size(), 5u);
  const struct {
    int page, sel;
    kr::Key key;
    int page_after, sel_after;
  } rows[] = {
      {0, 0, kr::Key::Up, 0, 5},     {0, 5, kr::Key::Down, 0, 0},   {0, 2, kr::Key::Up, 0, 1},
      {0, 0, kr::Key::Left, 5, 0},   {5, 0, kr::Key::Right, 0, 0},  {1, 0, kr::Key::Ok, 2, 0},
      {0, 3, kr::Key::Delete, 0, 3}, {0, 3, kr::Key::None, 0, 3},  {2, 4, kr::Key::Down, 2, 0},
  };
  for (const auto& r : rows) {
    o.page = r.page;
    o.sel = r.sel;
    o.key(app, r.key);
    EXPECT_EQ(o.page, r.page_after) << r.page << "/" << r.sel << " key " << int(r.key);
    EXPECT_EQ(o.sel, r.sel_after) << r.page << "/" << r.sel << " key " << int(r.key);
  }
  EXPECT_EQ(kr::pages()[5].first, "sound");
  // Back returns to the main menu; the page and row stay for the next visit.
  app.screen = &kr::g_main;
  app.go(&o);
  o.page = 4;
  o.sel = 3;
  o.key(app, kr::Key::Back);
  EXPECT_EQ(app.screen, &kr::g_main);
  EXPECT_TRUE(app.stack.empty());
  EXPECT_EQ(o.page, 4);
  EXPECT_EQ(o.sel, 3);
}

TEST_F(Ui, OptionsSwipeClampsTheRow) {
  kr::OptionsScreen& o = kr::g_options;
  ASSERT_EQ(kr::pages()[4].first, "filter");
  o.page = 4;
  o.sel = 6;
  o.swipe(app, +1);
  EXPECT_EQ(o.page, 5);  // sound, four rows
  EXPECT_EQ(o.sel, 4);
  o.sel = 0;
  o.swipe(app, -1);
  EXPECT_EQ(o.page, 4);
  EXPECT_EQ(o.sel, 0);
  o.sel = 2;
  o.swipe(app, -1);  // back to "gfx" (four rows): row 2 stays
  EXPECT_EQ(o.page, 3);
  EXPECT_EQ(o.sel, 2);
  o.long_press(app);  // the base's Delete: ignored
  EXPECT_EQ(o.sel, 2);
}

TEST_F(Ui, OptionsStepsStoreTheirValues) {
  kr::OptionsScreen& o = kr::g_options;
  const struct {
    const char* key;
    const char* from;
    kr::Key k;
    const char* to;
  } rows[] = {
      {"fullscreen", "2", kr::Key::Right, "0"},    {"fullscreen", "0", kr::Key::Left, "2"},
      {"crt_mask", "0", kr::Key::Left, "1"},       {"crt_mask", "1", kr::Key::Ok, "0"},
      {"share_events", "ask", kr::Key::Right, "yes"}, {"frequency", "44100", kr::Key::Right, "32000"},
      {"crt_mask", "0.33", kr::Key::Right, "0.4"},  // the nearest number is the position
  };
  for (const auto& r : rows) {
    const auto [page, sel] = where(r.key);
    ASSERT_GE(page, 0) << r.key;
    o.page = page;
    o.sel = sel;
    app.store.values[r.key] = r.from;
    o.key(app, r.k);
    EXPECT_EQ(app.store.get(r.key), r.to) << r.key << " from " << r.from;
    // Stored through the settings file at once.
    kr::Store again;
    again.path = app.store.path;
    again.load();
    EXPECT_EQ(again.get(r.key), r.to) << r.key;
  }
}

TEST_F(Ui, OptionsPresetStepsShowHdAgain) {
  kr::OptionsScreen& o = kr::g_options;
  const auto [page, sel] = where("preset");
  o.page = page;
  o.sel = sel;
  for (const auto& [k, v] : kr::kPresets.at("original")) app.store.values[k] = v;
  ASSERT_EQ(kr::current(app, "preset"), "original");
  const kr::Row row = kr::pages()[size_t(page)].second[size_t(sel - 1)];
  o.key(app, kr::Key::Right);
  EXPECT_EQ(kr::current(app, "preset"), "hd");
  for (const auto& [k, v] : kr::kPresets.at("hd")) EXPECT_EQ(app.store.get(k), v) << k;
  EXPECT_EQ(o.value_text(app, row), "NEW AND HD");
  kr::Store saved;
  saved.path = app.store.path;
  saved.load();
  EXPECT_EQ(saved.get("hero_style"), "redraw");
  // Forward again selects "custom": nothing changes, the row shows hd.
  o.key(app, kr::Key::Right);
  EXPECT_EQ(kr::current(app, "preset"), "hd");
  // Back from hd stores the twelve original values.
  o.key(app, kr::Key::Left);
  EXPECT_EQ(kr::current(app, "preset"), "original");
  EXPECT_EQ(app.store.get("scanline_strength"), "0.35");
}

TEST_F(Ui, OptionsHdRowStates) {
  kr::OptionsScreen& o = kr::g_options;
  const auto [page, sel] = where("hd_build");
  const kr::Row row = kr::pages()[size_t(page)].second[size_t(sel - 1)];
  // No script beside the program.
  EXPECT_EQ(o.value_text(app, row), "UNAVAILABLE");
  fs::create_directories(home / "hd");
  std::ofstream(home / "hd" / "hd_auto.py") << "\n";
  EXPECT_EQ(o.value_text(app, row), "DOWNLOAD");
  app.hd.state = "stopped";
  app.hd.fraction = 0.427;
  EXPECT_EQ(o.value_text(app, row), "PAUSED 42 %");
  // A complete pack is ready; stepping it does nothing.
  const fs::path pack = kr::pack_base(app);
  fs::create_directories(pack / "replacements" / "sprites");
  std::ofstream(pack / "config.yaml") << "x\n";
  std::ofstream(pack / "replacements" / "sprites" / "a.png") << "x";
  ASSERT_TRUE(kr::pack_complete(pack));
  EXPECT_EQ(o.value_text(app, row), "READY");
  o.page = page;
  o.sel = sel;
  o.key(app, kr::Key::Ok);
  EXPECT_EQ(app.store.values.count("hd_auto"), 0u);
}

TEST_F(Ui, OptionsRenderPlacesRowsAndNote) {
  kit_art();
  kr::OptionsScreen& o = kr::g_options;
  o.page = 0;
  o.sel = 2;
  o.render(app);
  // Selector line, five rows.
  ASSERT_EQ(app.hits.size(), 6u);
  EXPECT_EQ(app.hits[0].x, 60);
  EXPECT_EQ(app.hits[0].y, 30);
  EXPECT_EQ(app.hits[3].y, 54 + 20 * 2 + 4);
  // Hover selects, click selects and steps.
  app.hits[5].hover(app);
  EXPECT_EQ(o.sel, 5);
  app.store.values["share_events"] = "no";
  app.hits[5].click(app);
  EXPECT_EQ(app.store.get("share_events"), "yes");
  app.hits[0].hover(app);
  app.hits[0].click(app);
  EXPECT_EQ(o.page, 1);
  EXPECT_EQ(o.sel, 0);
  // The share note is on the general page only, below its rows: the band
  // from y 162 differs from the sound page's, which shows only the
  // background there.
  clear();
  o.page = 0;
  o.render(app);
  const auto general = read();
  clear();
  o.page = 5;
  o.render(app);
  const auto sound = read();
  clear();
  o.page = 3;
  o.render(app);
  const auto gfx = read();
  int note = 0, none = 0;
  for (int y = 4 * 162; y < 4 * 200; ++y)
    for (int x = 0; x < 1280; ++x) {
      note += !(at(general, x, y) == at(sound, x, y));
      none += !(at(gfx, x, y) == at(sound, x, y));
    }
  EXPECT_GT(note, 100);
  EXPECT_EQ(none, 0);
}

TEST_F(Ui, OptionsHdRowStartsAndStopsTheDownload) {
  kr::OptionsScreen& o = kr::g_options;
  const auto [page, sel] = where("hd_build");
  const kr::Row row = kr::pages()[size_t(page)].second[size_t(sel - 1)];
  o.page = page;
  o.sel = sel;
  // Incomplete pack, no child: the download is asked for (it cannot start
  // here: no disc and no script).
  app.hd_failed = true;
  o.key(app, kr::Key::Left);
  EXPECT_EQ(app.store.get("hd_auto"), "true");
  EXPECT_EQ(app.store.get("hd_started"), "true");
  EXPECT_EQ(app.hd_proc, nullptr);
  // A running child shows its progress and is stopped by the row.
  const char* args[] = {"sleep", "30", nullptr};
  const sdl::PropertiesID props = sdl::CreateProperties();
  sdl::SetPointerProperty(props, sdl::PROP_PROCESS_CREATE_ARGS_POINTER, args);
  app.hd_proc = sdl::CreateProcessWithProperties(props);
  sdl::DestroyProperties(props);
  ASSERT_NE(app.hd_proc, nullptr) << sdl::GetError();
  app.hd.fraction = 0.316;
  EXPECT_EQ(o.value_text(app, row), "31 %");
  o.key(app, kr::Key::Right);
  EXPECT_EQ(app.hd_proc, nullptr);
  EXPECT_EQ(app.store.get("hd_auto"), "false");
}

// ---- Level screen -------------------------------------------------------------

TEST_F(Ui, LevelKeysWrap) {
  kr::LevelScreen& l = kr::g_levels;
  const struct {
    const char* from;
    kr::Key key;
    const char* to;
  } rows[] = {
      {"off", kr::Key::Left, "11"}, {"11", kr::Key::Right, "off"}, {"off", kr::Key::Right, "2"},
      {"3", kr::Key::Right, "5"},   {"5", kr::Key::Left, "3"},     {"1", kr::Key::Right, "2"},
      {"12", kr::Key::Left, "11"},  {"7", kr::Key::Up, "7"},       {"7", kr::Key::Delete, "7"},
  };
  for (const auto& r : rows) {
    app.store.values["start_level"] = r.from;
    l.key(app, r.key);
    EXPECT_EQ(app.store.get("start_level"), r.to) << r.from << " key " << int(r.key);
  }
  EXPECT_EQ(kr::level_position("1"), 0);
  EXPECT_EQ(kr::level_position("11"), 9);
  l.swipe(app, +1);  // the base: Right
  EXPECT_EQ(app.store.get("start_level"), "8");
}

TEST_F(Ui, LevelBackReturnsAndStops) {
  app.screen = &kr::g_main;
  app.go(&kr::g_levels);
  kr::g_levels.key(app, kr::Key::Back);
  EXPECT_EQ(app.screen, &kr::g_main);
  EXPECT_TRUE(app.stack.empty());
  app.screen = &kr::g_levels;
  kr::g_levels.key(app, kr::Key::Back);  // empty stack: stays
  EXPECT_EQ(app.screen, &kr::g_levels);
}

TEST_F(Ui, LevelRenderShowsTheFresco) {
  kit_art();
  app.store.values["start_level"] = "1";  // not in the table: picture 6
  kr::g_levels.render(app);
  ASSERT_EQ(app.hits.size(), 3u);
  EXPECT_EQ(app.hits[2].x, 96);
  EXPECT_EQ(app.hits[2].w, 128);
  const auto px = read();
  // The frame ring around the picture at (95, 27).
  EXPECT_EQ(at(px, 4 * 95 + 1, 4 * 60), (Rgb{107, 58, 26}));
  EXPECT_EQ(at(px, 4 * 94 + 1, 4 * 60), (Rgb{23, 14, 12}));
  // The picture itself is fresco "6", stretched linearly inside.
  EXPECT_EQ(kr::kFresco.count("1"), 0u);
  EXPECT_EQ(kr::kFresco.at("off"), "6");
  EXPECT_FALSE(at(px, 4 * 160, 4 * 80) == (Rgb{23, 14, 12}));
  // A click on the right arrow steps the level.
  app.hits[1].click(app);
  EXPECT_EQ(app.store.get("start_level"), "2");
}

// ---- Load screen --------------------------------------------------------------

void set_mtime(const fs::path& p, int64_t unix_seconds) {
  const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

void put_state(kr::App& app, int slot, int64_t when, bool thumb = false) {
  const fs::path p = kr::slot_path(app, slot, "pst");
  fs::create_directories(p.parent_path());
  std::ofstream(p) << launcher_kit::state_header();
  if (thumb) {
    std::string t = "PSTH";
    const uint32_t w = 8, h = 6;
    for (int i = 0; i < 4; ++i) t += char(w >> (8 * i));
    for (int i = 0; i < 4; ++i) t += char(h >> (8 * i));
    for (uint32_t k = 0; k < w * h; ++k) t += std::string{char(0x20), char(0xC0), char(0x40), char(0)};
    std::ofstream(kr::slot_path(app, slot, "thumb"), std::ios::binary) << t;
  }
  set_mtime(p, when);
}

TEST_F(Ui, LoadScreenKeysAndDelete) {
  put_state(app, 3, 1'700'000'000, true);
  put_state(app, 7, 1'700'000'500);
  std::ofstream(kr::slot_path(app, 7, "hdres")) << "x";
  app.store.values["slot_name.7"] = "CAVE";
  app.store.values["slot_mtime.7"] = "1700000500";
  app.refresh_states();
  ASSERT_EQ(app.states.size(), 2u);
  EXPECT_EQ(app.states[0].slot, 7);
  kr::LoadScreen& l = kr::g_load;
  l.key(app, kr::Key::Left);
  EXPECT_EQ(l.sel, 1);  // the first wraps to the last
  l.key(app, kr::Key::Right);
  EXPECT_EQ(l.sel, 0);
  // The question opens with "no": Ok deletes nothing.
  l.key(app, kr::Key::Delete);
  EXPECT_TRUE(l.confirm);
  EXPECT_FALSE(l.confirm_yes);
  l.key(app, kr::Key::Ok);
  EXPECT_FALSE(l.confirm);
  EXPECT_EQ(app.states.size(), 2u);
  // Back closes the question only.
  l.key(app, kr::Key::Delete);
  l.key(app, kr::Key::Back);
  EXPECT_FALSE(l.confirm);
  // Yes deletes slot 7's files and name, leaving its time.
  l.key(app, kr::Key::Delete);
  l.key(app, kr::Key::Right);
  EXPECT_TRUE(l.confirm_yes);
  l.key(app, kr::Key::Ok);
  EXPECT_FALSE(fs::exists(kr::slot_path(app, 7, "pst")));
  EXPECT_FALSE(fs::exists(kr::slot_path(app, 7, "hdres")));
  EXPECT_TRUE(fs::exists(kr::slot_path(app, 3, "pst")));
  EXPECT_EQ(app.store.values.count("slot_name.7"), 0u);
  EXPECT_EQ(app.store.get("slot_mtime.7"), "1700000500");
  kr::Store saved;
  saved.path = app.store.path;
  saved.load();
  EXPECT_EQ(saved.values.count("slot_name.7"), 0u);
  ASSERT_EQ(app.states.size(), 1u);
  EXPECT_EQ(app.states[0].slot, 3);
}

TEST_F(Ui, LoadScreenClampsAfterDeletingTheLast) {
  kit_art();
  put_state(app, 1, 1'700'000'000);
  put_state(app, 2, 1'700'000'100);
  app.refresh_states();
  kr::LoadScreen& l = kr::g_load;
  l.sel = 1;
  l.key(app, kr::Key::Delete);
  l.key(app, kr::Key::Left);
  l.key(app, kr::Key::Ok);
  ASSERT_EQ(app.states.size(), 1u);
  l.render(app);
  EXPECT_EQ(l.sel, 0);
  // One tile: the focused one acts as Ok when clicked.
  ASSERT_EQ(app.hits.size(), 1u);
  EXPECT_EQ(app.hits[0].x, 96);
  EXPECT_EQ(app.hits[0].w, 128);
}

TEST_F(Ui, LoadScreenEmptyShowsOnlyCaptions) {
  kit_art();
  app.refresh_states();
  ASSERT_TRUE(app.states.empty());
  kr::LoadScreen& l = kr::g_load;
  l.render(app);
  EXPECT_TRUE(app.hits.empty());
  for (kr::Key k : {kr::Key::Left, kr::Key::Right, kr::Key::Ok, kr::Key::Delete}) l.key(app, k);
  EXPECT_FALSE(l.confirm);
  EXPECT_EQ(l.sel, 0);
  app.screen = &kr::g_main;
  app.go(&kr::g_load);
  l.key(app, kr::Key::Back);
  EXPECT_EQ(app.screen, &kr::g_main);
}

TEST_F(Ui, LoadScreenTilesAndQuestion) {
  kit_art();
  put_state(app, 3, 1'700'000'000, true);
  put_state(app, 7, 1'700'000'500);
  put_state(app, 9, 1'700'000'900);
  app.refresh_states();
  kr::LoadScreen& l = kr::g_load;
  l.sel = 1;  // slot 7 between 9 and 3
  l.render(app);
  ASSERT_EQ(app.hits.size(), 3u);
  EXPECT_EQ(app.hits[0].x, 12);
  EXPECT_EQ(app.hits[1].x, 244);
  EXPECT_EQ(app.hits[2].x, 96);
  auto px = read();
  const Rgb plain = at(px, 4, 4);
  // The focused tile's ring and the thumbnail of slot 3 on the right tile,
  // drawn at alpha 140 over the dark panel.
  EXPECT_EQ(at(px, 4 * 95 + 1, 4 * 100), (Rgb{140, 185, 243}));
  const Rgb thumb = at(px, 4 * 276, 4 * 98);
  EXPECT_GT(thumb.g, 100);
  EXPECT_LT(thumb.g, 0xC0);
  // Clicking the left tile focuses it.
  app.hits[0].click(app);
  EXPECT_EQ(l.sel, 0);
  // The question dims the whole screen and registers yes and no on top.
  clear();
  l.key(app, kr::Key::Delete);
  l.render(app);
  ASSERT_EQ(app.hits.size(), 4u);
  px = read();
  // (16, 4, 3) at alpha 158 over the background.
  const Rgb dim = at(px, 4, 4);
  EXPECT_NEAR(dim.r, (16 * 158 + plain.r * 97) / 255, 2);
  EXPECT_NEAR(dim.g, (4 * 158 + plain.g * 97) / 255, 2);
  EXPECT_NEAR(dim.b, (3 * 158 + plain.b * 97) / 255, 2);
  const kr::Hit* tile = hit_at(160, 60);
  ASSERT_NE(tile, nullptr);
  tile->click(app);  // the focused tile acts as Ok for the question
  EXPECT_FALSE(l.confirm);
  EXPECT_EQ(app.states.size(), 3u);
}

// A state without a name of its own is titled by its slot counted from 1:
// the title reads as that text drawn by the screen, and not as the slot's
// own number.
TEST_F(Ui, LoadScreenTitlesCountSlotsFromOne) {
  kit_art();
  put_state(app, 3, 1'700'000'000);
  put_state(app, 7, 1'700'000'500);
  app.refresh_states();
  kr::LoadScreen& l = kr::g_load;
  const struct {
    int sel, slot;
    const char* reads;
    const char* not_read;
  } rows[] = {{0, 7, "SLOT 8", "SLOT 7"}, {1, 3, "SLOT 4", "SLOT 3"}};
  for (const auto& r : rows) {
    ASSERT_EQ(app.states[size_t(r.sel)].slot, r.slot);
    ASSERT_TRUE(app.states[size_t(r.sel)].name.empty());
    l.sel = r.sel;
    auto drawn = [&](const std::string& name) {
      app.states[size_t(r.sel)].name = name;
      clear();
      l.render(app);
      return read();
    };
    const auto shown = drawn("");
    EXPECT_EQ(shown, drawn(r.reads)) << r.reads;
    EXPECT_NE(shown, drawn(r.not_read)) << r.not_read;
    app.states[size_t(r.sel)].name.clear();
  }
}

TEST_F(Ui, LoadScreenTimeFormats) {
  const int64_t t = 1772719620;  // 2026-03-05 14:07 UTC
  EXPECT_EQ(kr::state_time(t, "de"), "05.03.2026 14:07");
  EXPECT_EQ(kr::state_time(t, "en"), "2026-03-05 14:07");
  EXPECT_EQ(kr::state_time(t, "fr"), "05/03/2026 14:07");
  EXPECT_EQ(kr::state_time(t, "it"), "05/03/2026 14:07");
}

// ---- Main menu ----------------------------------------------------------------

TEST_F(Ui, MenuKeys) {
  kr::MainMenu& m = kr::g_main;
  const struct {
    int from;
    kr::Key key;
    int to;
  } rows[] = {{4, kr::Key::Up, 3}, {4, kr::Key::Down, 0}, {0, kr::Key::Up, 4},
              {2, kr::Key::Down, 3}, {2, kr::Key::Back, 2}, {2, kr::Key::Left, 2}};
  for (const auto& r : rows) {
    m.sel = r.from;
    m.key(app, r.key);
    EXPECT_EQ(m.sel, r.to) << r.from;
  }
  app.screen = &m;
  m.sel = 2;
  m.key(app, kr::Key::Ok);
  EXPECT_EQ(app.screen, &kr::g_options);
  ASSERT_EQ(app.stack.size(), 1u);
  app.back();
  m.sel = 3;
  m.key(app, kr::Key::Ok);
  EXPECT_EQ(app.screen, &kr::g_load);
  app.back();
  m.sel = 1;
  m.key(app, kr::Key::Ok);
  EXPECT_EQ(app.screen, &kr::g_levels);
}

// A second load of the disc art may put the new menu pictures where the old
// ones lay; the cut pieces still follow the new pictures.
TEST_F(Ui, MenuPiecesFollowANewArtLoadAtTheSameAddress) {
  kit_art();
  kr::MainMenu& m = kr::g_main;
  m.render(app);
  ASSERT_EQ(m.pieces.size(), 8u);
  const kr::Bytes before = m.pieces[0].rgba;
  ASSERT_TRUE(app.load_disc_art());
  // The new art differs from the old, and the allocator gave it the old
  // pictures' address.
  for (kr::Image& p : app.art.menu_pictures)
    for (auto& byte : p.rgba) byte = static_cast<uint8_t>(~byte);
  m.pieces_src = &app.art.menu_pictures[0];
  clear();
  m.render(app);
  const kr::Image& pic = app.art.menu_pictures[0];
  const kr::Image want = pic.crop(0, 0, pic.w, std::min(pic.h, std::max(pic.oy, 1)));
  EXPECT_EQ(m.pieces[0].rgba, want.rgba);
  EXPECT_NE(m.pieces[0].rgba, before);
}

TEST_F(Ui, MenuPictureAndTextModes) {
  kit_art();
  kr::MainMenu& m = kr::g_main;
  ASSERT_EQ(app.art_lang, "en");
  m.render(app);
  // Picture mode: four entry areas at the picture's column, the donate
  // button, no update line.
  ASSERT_EQ(app.hits.size(), 5u);
  const kr::Image& pic = app.art.menu_pictures[0];
  EXPECT_EQ(app.hits[0].x, float(162 - pic.ox));
  EXPECT_EQ(app.hits[0].w, float(pic.w));
  EXPECT_EQ(app.hits[2].y, 98 + 26 * 2);
  EXPECT_EQ(m.pieces.size(), 8u);
  EXPECT_EQ(m.pieces_src, &app.art.menu_pictures[0]);
  // Entry 3 drawn, then the donate button: the picture of entry 3 stays.
  app.hits[3].hover(app);
  EXPECT_EQ(m.sel, 3);
  clear();
  m.render(app);
  app.hits[4].hover(app);
  EXPECT_EQ(m.sel, 4);
  clear();
  m.render(app);
  EXPECT_EQ(m.last_sel, 3);
  EXPECT_EQ(app.hits[0].x, float(162 - app.art.menu_pictures[3].ox));
  // Another UI language: text mode with the four entries as text areas.
  clear();
  app.store.values["language"] = "fr";
  m.render(app);
  ASSERT_EQ(app.hits.size(), 5u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(app.hits[size_t(k)].x, 70);
    EXPECT_EQ(app.hits[size_t(k)].y, 98 + 26 * k);
    EXPECT_EQ(app.hits[size_t(k)].w, 180);
  }
  // The donate button sits in the bottom right corner of the 320 area.
  const kr::Hit& d = app.hits[4];
  EXPECT_FLOAT_EQ(d.x + d.w, 316);
  EXPECT_FLOAT_EQ(d.y + d.h, 250);
}

TEST_F(Ui, MenuDonateButtonOnTheWideStage) {
  kit_art();
  app.stage_w = 427;
  app.stage_x = 53.5f;
  kr::g_main.render(app);
  const kr::Hit& d = app.hits.back();
  // 22 units inside the right edge of the whole stage, in 320-area units.
  EXPECT_FLOAT_EQ(d.x + d.w, 427 - 53.5f - 22);
}

TEST_F(Ui, MenuEtaAndStatusLines) {
  const struct {
    int64_t eta;
    const char* text;
  } etas[] = {{30, "1 MIN"}, {0, "1 MIN"}, {3600, "1:00 H"}, {3570, "1:00 H"}, {5400, "1:30 H"}, {600, "10 MIN"}};
  for (const auto& e : etas) EXPECT_EQ(kr::eta_text(e.eta), e.text) << e.eta;
  const struct {
    const char* phase;
    double fraction;
    int64_t eta;
    const char* line;
  } lines[] = {
      {"build", 0.5, 120, "HD 50 %  2 MIN LEFT"}, {"build", 0.5, -1, "HD 50 %  PREPARING"},
      {"wifi", 0.999, -1, "HD 99 %  WAITING FOR WI-FI"}, {"download", 0.1, 5, "HD 10 %  DOWNLOADING"},
      {"install", 1.0, 5, "HD 100 %  DOWNLOADING"}, {"", 0.0, -1, "HD 0 %  PREPARING"},
  };
  for (const auto& l : lines) {
    kr::HdStatus hd;
    hd.phase = l.phase;
    hd.fraction = l.fraction;
    hd.eta = l.eta;
    EXPECT_EQ(kr::hd_status_line(app, hd), l.line) << l.phase;
  }
}

TEST_F(Ui, MenuBannerPictureOrName) {
  kit_art();
  ASSERT_TRUE(app.art.level_titles.count("5"));
  auto differ = [&](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 1280; ++x) n += !(at(a, x, y) == at(b, x, y));
    return n;
  };
  // "off" shows no banner.
  app.store.values["start_level"] = "off";
  kr::g_main.render(app);
  const auto off = read();
  app.store.values["language"] = "de";
  clear();
  kr::g_main.render(app);
  const auto off_de = read();
  // The disc's title picture from y 6 in the art's language ...
  app.store.values["language"] = "en";
  app.store.values["start_level"] = "5";
  clear();
  kr::g_main.render(app);
  const kr::Image& title = app.art.level_titles.at("5");
  EXPECT_GT(differ(read(), off, 24, 24 + 4 * title.h), 0);
  EXPECT_EQ(differ(read(), off, 0, 24), 0);
  // ... and the level name as text in another language, from y -5.
  app.store.values["language"] = "de";
  clear();
  kr::g_main.render(app);
  EXPECT_GT(differ(read(), off_de, 0, 20), 0);
}

void write_png(const fs::path& p, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  fs::create_directories(p.parent_path());
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    px[i * 4] = r;
    px[i * 4 + 1] = g;
    px[i * 4 + 2] = b;
    px[i * 4 + 3] = 255;
  }
  ASSERT_NE(stbi_write_png(p.string().c_str(), w, h, 4, px.data(), w * 4), 0);
}

TEST_F(Ui, MenuHdFramesFromTheRedrawPack) {
  kit_art();
  kr::MainMenu& m = kr::g_main;
  app.t0 = ui_test::g_now;  // frame 0 of every figure
  const kr::Art& a = app.art;
  ASSERT_GE(a.figure1_frames.size(), 2u);
  const fs::path sd4 = kr::pack_base(app) / "variants" / "hero-redraw" / "launcher" / "SD4";
  char name[16];
  std::snprintf(name, sizeof name, "f%04d.png", a.figure1_ids[0]);
  const kr::Image& f0 = a.figure1_frames[0];
  write_png(sd4 / "S4_5" / name, 4 * f0.w, 4 * f0.h, 255, 0, 255);
  std::snprintf(name, sizeof name, "f%04d.png", a.figure1_ids[1]);
  write_png(sd4 / "S4_5" / name, 4 * a.figure1_frames[1].w + 1, 4 * a.figure1_frames[1].h, 255, 0, 255);
  std::snprintf(name, sizeof name, "f%04d.png", a.figure2_ids[0]);
  fs::create_directories(sd4 / "S4_8");
  std::ofstream(sd4 / "S4_8" / name) << "not a picture";
  // Text mode keeps the menu picture away from the figures.
  app.store.values["language"] = "fr";
  // Another hero style loads nothing.
  app.store.values["hero_style"] = "hd";
  m.render(app);
  EXPECT_TRUE(app.art.hd_frames.empty());
  EXPECT_EQ(app.art.hd_frames_key, "hd|" + kr::pack_base(app).string());
  // Switching to the redraw loads the fitting frame on the next frame.
  clear();
  app.store.values["hero_style"] = "redraw";
  m.render(app);
  ASSERT_EQ(app.art.hd_frames.size(), 1u);
  EXPECT_EQ(app.art.hd_frames.count(&f0), 1u);
  // Drawn into frame 0's rectangle at (6, 100), one picture pixel a target
  // pixel.
  const auto px = read();
  EXPECT_EQ(at(px, 4 * 6, 4 * 100), (Rgb{255, 0, 255}));
  EXPECT_EQ(at(px, 4 * 6 + 3, 4 * (100 + f0.h) - 1), (Rgb{255, 0, 255}));
  // On the wide stage a figure of the left half moves further left: from
  // stage_x + 6 - 0.55 x stage_x = 30.075 units of the whole target.
  clear();
  app.stage_w = 427;
  app.stage_x = 53.5f;
  m.render(app);
  const auto wide = read();
  EXPECT_EQ(at(wide, 121, 4 * 100 + 1), (Rgb{255, 0, 255}));
  EXPECT_FALSE(at(wide, 118, 4 * 100 + 1) == (Rgb{255, 0, 255}));
  app.stage_w = 320;
  app.stage_x = 0;
  // Back to the disc's frames.
  app.store.values["hero_style"] = "original";
  m.render(app);
  EXPECT_TRUE(app.art.hd_frames.empty());
}

TEST_F(Ui, MenuHdStatusLineAndBar) {
  kit_art();
  app.hd_proc = reinterpret_cast<sdl::Process*>(&app);  // a child runs (never touched)
  app.hd.phase = "download";
  app.hd.fraction = 0.5;
  kr::g_main.render(app);
  const auto px = read();
  EXPECT_EQ(at(px, 4 * 59 + 1, 4 * 248 + 1), (Rgb{107, 58, 26}));
  EXPECT_EQ(at(px, 4 * 100, 4 * 250), (Rgb{255, 208, 56}));
  const Rgb rest = at(px, 4 * 200, 4 * 250);
  EXPECT_LT(rest.r, 40);
  app.hd_proc = nullptr;
}

TEST_F(Ui, PaypalIcon) {
  const kr::Image& i = kr::paypal_icon();
  ASSERT_EQ(i.w, 11);
  ASSERT_EQ(i.h, 15);
  auto px = [&](int c, int r) {
    const size_t at = (size_t(r) * 11 + size_t(c)) * 4;
    return std::array<int, 4>{i.rgba[at], i.rgba[at + 1], i.rgba[at + 2], i.rgba[at + 3]};
  };
  EXPECT_EQ(px(0, 3), (std::array<int, 4>{0, 156, 222, 255}));   // the light letter
  EXPECT_EQ(px(9, 1), (std::array<int, 4>{0, 48, 135, 255}));    // the dark one's right edge
  EXPECT_EQ(px(10, 14), (std::array<int, 4>{0, 0, 0, 0}));       // clear
  EXPECT_EQ(px(0, 14), (std::array<int, 4>{0, 156, 222, 255}));  // the stem's foot
  EXPECT_EQ(&kr::paypal_icon(), &i);
}

// ---- Splash screen ------------------------------------------------------------

TEST_F(Ui, SplashFadesOnItsClock) {
  kit_art();
  kr::SplashScreen& s = kr::g_splash;
  app.screen = &s;
  ui_test::g_now = 50000;
  s.render(app);
  EXPECT_EQ(s.start, 50000u);
  // Mid-way: no overlay. A corner of the sky is steady.
  ui_test::g_now = 50000 + 5000;
  clear();
  s.render(app);
  const Rgb steady = at(read(), 2, 2);
  ASSERT_GT(steady.r + steady.g + steady.b, 60);
  ui_test::g_now = 50000 + 6800;
  clear();
  s.render(app);
  const Rgb faded = at(read(), 2, 2);
  // Black at alpha 127 over the picture keeps 128/255 of it.
  for (auto [was, now] : {std::pair{steady.r, faded.r}, {steady.g, faded.g}, {steady.b, faded.b}})
    EXPECT_NEAR(now, was * 128 / 255, 1) << was;
  EXPECT_EQ(app.screen, &s);
  ui_test::g_now = 50000 + 7000;
  clear();
  s.render(app);
  EXPECT_EQ(at(read(), 2, 2), (Rgb{0, 0, 0}));
  EXPECT_EQ(app.screen, &kr::g_main);
  EXPECT_TRUE(app.stack.empty());
}

TEST_F(Ui, SplashClickSkipsDuringFadeIn) {
  kit_art();
  kr::SplashScreen& s = kr::g_splash;
  app.screen = &s;
  ui_test::g_now = 1000;
  s.render(app);
  ui_test::g_now = 1100;
  clear();
  s.render(app);
  ASSERT_EQ(app.hits.size(), 1u);
  EXPECT_EQ(app.hits[0].x, -200);
  EXPECT_EQ(app.hits[0].w, 720);
  app.hits[0].click(app);
  EXPECT_EQ(app.screen, &kr::g_main);
  EXPECT_TRUE(app.stack.empty());
}

TEST_F(Ui, SplashPlainLayoutStillFadesAndHandsOver) {
  // The made font and no pictures at all.
  kr::SplashScreen& s = kr::g_splash;
  app.screen = &s;
  ui_test::g_now = 10;
  s.render(app);
  ui_test::g_now = 10 + 3000;
  clear();
  s.render(app);
  auto px = read();
  // "KORVALEN" at scale 2 from y 86: seven glyphs the made font lacks,
  // drawn as its (solid yellow) space, and an A: 66 units wide from x 127.
  EXPECT_EQ(at(px, 2, 2), (Rgb{0, 0, 0}));
  EXPECT_EQ(at(px, 4 * 127 + 2, 4 * 86 + 2), (Rgb{255, 255, 0}));
  EXPECT_EQ(at(px, 4 * 127 - 2, 4 * 86 + 2), (Rgb{0, 0, 0}));
  ui_test::g_now = 10 + 7000;
  clear();
  s.render(app);
  EXPECT_EQ(app.screen, &kr::g_main);
  // A key skips as well.
  app.screen = &s;
  s.key(app, kr::Key::Down);
  EXPECT_EQ(app.screen, &kr::g_main);
}

}  // namespace
