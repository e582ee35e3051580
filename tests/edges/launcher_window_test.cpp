// The launcher as scripts/run starts it, in a real window on a private Xvfb
// server: the kit's launcher home (its English and German discs, the
// program beside them), the player's keys and pointer from xdotool, what
// the window shows read back from the X server. The main menu's words and
// the game's pause menu read back by matching the glyphs of the launcher's
// font; a still screen and the paused game costing little CPU and still
// answering a key; the keyboard's selection kept under a resting pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "launcher/kr_data.h"
#include "tests/edges/screen_text.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"
#include "tests/support/x_screen.h"
#include "tests/support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using x_screen::Picture;

constexpr const char* kTitle = "Korvalen Recompiled";
// The letters the launcher's font can tell apart: its Q is made from its O.
const std::string kLetters = "ABCDEFGHIJKLMNOPRSTUVWXYZ";

// A launcher home as scripts/run makes it: the kit's English and German
// discs in discs/, each remembered for its release, the program beside
// them (a hard link: the launcher takes its home from the program's own
// folder) with its BIOS and the shipped mod packages, and the settings of
// a player who has answered the launcher's questions.
struct KitHome {
  disc_builder::TempDir dir;
  fs::path exe;

  KitHome() {
    exe = process_runner::place_program_file(dir.path(), VELKARION, VELK_BIOS_FILE);
    fs::create_directories(dir / "mods");
    fs::create_directory_symlink(VELK_BUNDLED_MODS, dir / "mods" / "bundled");
    fs::create_directories(dir / "discs");
    for (const char* id : {"SCES-04471", "SCES-04473"}) {
      disc_builder::TreeSpec spec;
      spec.files = launcher_kit::release_files(id);
      const fs::path cue =
          launcher_kit::write_image(dir / "discs", id, disc_builder::build_tree_iso(spec), launcher_kit::Format::BinCue);
      const std::string cfg = std::string(id) == "SCES-04473" ? "disc.cfg" : "disc-" + std::string(id) + ".cfg";
      disc_builder::write_text(dir / cfg, "discs/" + cue.filename().string() + "\n");
    }
    disc_builder::write_text(dir / "launcher.ini",
                             "language = en\nshare_events = no\nhd_auto = false\nupdates = false\n");
  }

  // The launcher's font as it builds it here: from the German disc's strip.
  kr::Font font() const {
    kr::Font f;
    kr::build_font(launcher_kit::hud_strip("SCES-04473"), f, nullptr, "SCES-04473");
    return f;
  }
};

// The launcher's stage (320 x 256 units) as its window shows it: a 4:3
// picture centred with bars.
struct Stage {
  float x = 0, y = 0, w = 0, h = 0;
  explicit Stage(const Picture& p) {
    w = std::min(float(p.h) * 4.0f / 3.0f, float(p.w));
    h = w * 3.0f / 4.0f;
    x = (float(p.w) - w) / 2.0f;
    y = (float(p.h) - h) / 2.0f;
  }
  // A band of units [ux0, ux1) x [uy0, uy1); aspect of a letter column (cols
  // units wide) over a shape row (rows units high).
  screen_text::Band band(float ux0, float uy0, float ux1, float uy1, float col_units, float row_units) const {
    screen_text::Band b;
    b.x0 = int(x + ux0 * w / 320.0f);
    b.x1 = int(x + ux1 * w / 320.0f);
    b.y0 = int(y + uy0 * h / 256.0f);
    b.y1 = int(y + uy1 * h / 256.0f);
    b.aspect = (col_units * w / 320.0f) / (row_units * h / 256.0f);
    return b;
  }
  int px(float ux) const { return int(x + ux * w / 320.0f); }
  int py(float uy) const { return int(y + uy * h / 256.0f); }
};

// The main menu's lines, each in the band where the menu puts it: the
// disc's menu picture holds START GAME, OPTIONS and LOAD GAME as lettering
// (each font column 1.5 units wide, each row 2 high: launcher_kit's menu
// lettering), LEVELS is the launcher's own text at scale 1.35 (a strip
// pixel 1.35 units; eleven strip rows a letter, seven shape rows).
struct MenuLines {
  std::string start, levels, options, load;
};
MenuLines read_menu(const Picture& p, const std::vector<screen_text::Shape>& shapes) {
  const Stage s(p);
  const float lettering_row = 2.0f, lettering_col = 1.5f;
  const float text_col = 1.35f, text_row = 1.35f * 11.0f / 7.0f;
  MenuLines m;
  m.start = screen_text::read_line(p, s.band(88, 97, 222, 117, lettering_col, lettering_row), shapes);
  m.levels = screen_text::read_line(p, s.band(88, 121, 222, 145, text_col, text_row), shapes);
  m.options = screen_text::read_line(p, s.band(88, 151, 222, 171, lettering_col, lettering_row), shapes);
  m.load = screen_text::read_line(p, s.band(88, 177, 222, 197, lettering_col, lettering_row), shapes);
  return m;
}

// A pause-menu line at menu unit y (the top of its text) and size, read
// from the game's window: the menu scales its 320 x 240 units by whole
// pixels to the window's height and centres them.
std::string read_pause_line(const Picture& p, float uy, float size, const std::vector<screen_text::Shape>& shapes) {
  const int k = std::max(p.h / 240, 1);
  const int ox = (p.w - 320 * k) / 2, oy = (p.h - 240 * k) / 2;
  screen_text::Band b;
  b.x0 = ox + 8 * k;
  b.x1 = ox + 312 * k;
  b.y0 = oy + int(uy * float(k));
  b.y1 = oy + int((uy + 24.0f * size) * float(k));
  b.aspect = 7.0f / 11.0f;
  return screen_text::read_line(p, b, shapes);
}

// The share of one core the process used over a few seconds of wall time.
double cpu_share(int pid) {
  const double c0 = x_screen::cpu_seconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double c1 = x_screen::cpu_seconds(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return c0 < 0 || c1 < 0 ? 1.0 : (c1 - c0) / wall;
}

// The launcher run in the home with its window on the display; `player`
// drives it from another thread and ends by closing the launcher.
process_runner::Result run_launcher(const KitHome& home, const xvfb::XvfbDisplay& x,
                                    const std::function<void(const x_screen::Screen&)>& player) {
  process_runner::Options o;
  o.cwd = home.dir.path().string();
  process_runner::clear_start_env(o, {"PSX_KR_RELEASE", "PSX_KR_HOME", "PSX_LOAD_SLOT", "PSX_HOLD_PADS", "KR_SCRIPT",
                                      "KR_WIDE", "KR_WINDOW", "KR_SPLASH", "SDL_RENDER_DRIVER"});
  process_runner::on_display(o, x.name());
  o.timeout = std::chrono::milliseconds(240000);
  const x_screen::Screen screen(x.name());
  std::thread t([&] { player(screen); });
  process_runner::Result r = process_runner::run({home.exe.string()}, o);
  t.join();
  return r;
}

TEST(LauncherWindow, MenuAndPauseMenuReadBackAndStillScreensIdle) {
  xvfb::XvfbDisplay x;
  ASSERT_TRUE(x.started()) << x.error();
  KitHome home;
  const std::vector<screen_text::Shape> shapes = screen_text::font_shapes(home.font(), kLetters);
  MenuLines menu;
  bool figures_move = false, options_react = false, pause_reacts = false, launcher_back = false;
  double launcher_cpu = 1, paused_cpu = 1;
  std::string pause, resume, options;
  unsigned long launcher = 0, game = 0;

  const process_runner::Result r = run_launcher(home, x, [&](const x_screen::Screen& screen) {
    launcher = screen.wait_window(kTitle);
    if (launcher == 0) return;
    // The main menu, read once it is drawn.
    const Picture first =
        screen.wait_picture(launcher, [&](const Picture& p) { return read_menu(p, shapes).start == "START GAME"; });
    menu = read_menu(first, shapes);
    // Its figures go on moving: the left one's frames change.
    const Stage stage(first);
    auto figure = [&](const Picture& p) {
      std::vector<uint32_t> px;
      for (int y = stage.py(100); y < stage.py(220); ++y)
        for (int xx = stage.px(4); xx < stage.px(40); ++xx) px.push_back(p.at(xx, y));
      return px;
    };
    figures_move = figure(screen.wait_picture(launcher, [&](const Picture& p) { return figure(p) != figure(first); })) !=
                   figure(first);

    // The options screen stands still: little CPU, and a key still moves
    // its selection.
    screen.key(launcher, "Down");
    screen.key(launcher, "Down");
    screen.key(launcher, "Return");
    const Picture opt = screen.wait_picture(launcher, [&](const Picture& p) {
      return read_menu(p, shapes).options != "OPTIONS";  // the menu is gone
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    launcher_cpu = cpu_share(screen.pid_of(launcher));
    const Picture still = screen.grab(launcher);
    screen.key(launcher, "Down");
    options_react = screen.wait_picture(launcher, [&](const Picture& p) { return p.px != still.px; }).px != still.px;

    // Back in the main menu, START GAME: the game in its own window.
    screen.key(launcher, "Escape");
    screen.key(launcher, "Up");
    screen.key(launcher, "Up");
    screen.wait_picture(launcher, [&](const Picture& p) { return read_menu(p, shapes).start == "START GAME"; });
    screen.key(launcher, "Return");
    game = screen.wait_window(kTitle, launcher);
    if (game == 0) {
      screen.close(launcher);
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The pause menu, drawn with the same font.
    screen.key(game, "Escape");
    const Picture paused =
        screen.wait_picture(game, [&](const Picture& p) { return read_pause_line(p, 6, 1, shapes) == "PAUSE"; });
    pause = read_pause_line(paused, 6, 1, shapes);
    resume = read_pause_line(paused, 40, 1, shapes);
    options = read_pause_line(paused, 130, 1, shapes);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    paused_cpu = cpu_share(screen.pid_of(game));
    const Picture held = screen.grab(game);
    screen.key(game, "Down");
    pause_reacts = screen.wait_picture(game, [&](const Picture& p) { return p.px != held.px; }).px != held.px;

    // Leaving the game brings the launcher back; closing it ends the run.
    screen.close(game);
    for (int i = 0; i < 600 && !launcher_back; ++i) {
      for (unsigned long w : screen.windows(kTitle)) launcher_back = launcher_back || w == launcher;
      if (!launcher_back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    screen.close(launcher);
  });

  ASSERT_NE(launcher, 0u) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(menu.start, "START GAME");
  EXPECT_EQ(menu.levels, "LEVELS");
  EXPECT_EQ(menu.options, "OPTIONS");
  EXPECT_EQ(menu.load, "LOAD GAME");
  EXPECT_TRUE(figures_move);
  // A still screen sleeps between its frames: a few per cent of one core.
  EXPECT_LT(launcher_cpu, 0.25);
  EXPECT_TRUE(options_react);
  ASSERT_NE(game, 0u) << r.err;
  EXPECT_EQ(pause, "PAUSE");
  EXPECT_EQ(resume, "RESUME");
  EXPECT_EQ(options, "OPTIONS");
  EXPECT_LT(paused_cpu, 0.25);
  EXPECT_TRUE(pause_reacts);
  EXPECT_TRUE(launcher_back);
}

// Pixels of a band of units in a colour family.
int count(const Picture& p, float ux0, float uy0, float ux1, float uy1, const std::function<bool(int, int, int)>& is) {
  const Stage s(p);
  int n = 0;
  for (int y = s.py(uy0); y < s.py(uy1); ++y)
    for (int x = s.px(ux0); x < s.px(ux1); ++x) {
      const uint32_t v = p.at(x, y);
      n += is(int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)) ? 1 : 0;
    }
  return n;
}
// The selected entry: the menu picture's lit lettering (salmon) on the
// OPTIONS line, the font's blue strip on the LEVELS line.
bool options_lit(const Picture& p) {
  return count(p, 88, 151, 222, 171, [](int r, int g, int b) { return r > 220 && g > 140 && g < 210 && b < 170; }) > 200;
}
bool levels_lit(const Picture& p) {
  return count(p, 88, 121, 222, 145, [](int r, int, int b) { return b > 200 && b > r + 60; }) > 200;
}

TEST(LauncherWindow, KeysKeepTheirSelectionUntilTheMouseMoves) {
  xvfb::XvfbDisplay x;
  ASSERT_TRUE(x.started()) << x.error();
  KitHome home;
  const std::vector<screen_text::Shape> shapes = screen_text::font_shapes(home.font(), kLetters);
  bool hovered = false, keyed = false, kept = false, moved_again = false;
  unsigned long launcher = 0;
  const process_runner::Result r = run_launcher(home, x, [&](const x_screen::Screen& screen) {
    launcher = screen.wait_window(kTitle);
    if (launcher == 0) return;
    const Picture menu =
        screen.wait_picture(launcher, [&](const Picture& p) { return read_menu(p, shapes).start == "START GAME"; });
    const Stage s(menu);
    // The pointer comes in and moves onto OPTIONS: it is selected.
    screen.pointer(launcher, s.px(160), s.py(60));
    screen.pointer(launcher, s.px(162), s.py(160));
    hovered = options_lit(screen.wait_picture(launcher, options_lit));
    // A key moves the selection up to LEVELS, under the resting pointer.
    screen.key(launcher, "Up");
    keyed = levels_lit(screen.wait_picture(launcher, levels_lit));
    // The window hidden and shown again (as while a game runs) under the
    // resting pointer: the key's selection stays.
    screen.hide_and_show(launcher);
    screen.wait_picture(launcher, [&](const Picture& p) { return read_menu(p, shapes).start == "START GAME"; });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Picture after = screen.grab(launcher);
    kept = levels_lit(after) && !options_lit(after);
    // Once the pointer moves again it selects what it is over.
    screen.pointer(launcher, s.px(162) + 4, s.py(160) + 2);
    moved_again = options_lit(screen.wait_picture(launcher, options_lit));
    screen.close(launcher);
  });
  ASSERT_NE(launcher, 0u) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(hovered);
  EXPECT_TRUE(keyed);
  EXPECT_TRUE(kept);
  EXPECT_TRUE(moved_again);
}

}  // namespace
