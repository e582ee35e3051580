// The kit's own game (tests/guest/kit_game.c) played by the program in a
// real window on a private Xvfb server, with keys from xdotool, and what
// the window shows read back from the X server: the title's texts read with
// the game's own font, and a long message of the on-screen display wrapped
// into whole lines of the display's font.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/font8x8.h"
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

// The program with the kit's English disc in a private folder, which also
// holds its cards and save states.
struct KitRun {
  disc_builder::TempDir dir;
  fs::path exe, cue;

  KitRun() {
    exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
    disc_builder::TreeSpec spec;
    spec.files = launcher_kit::release_files("SCES-04471");
    cue = launcher_kit::write_image(dir.path(), "SCES-04471", disc_builder::build_tree_iso(spec),
                                    launcher_kit::Format::BinCue);
  }

  // The game in its window on the display; `player` drives it from another
  // thread and ends by closing the window.
  process_runner::Result play(const xvfb::XvfbDisplay& x, const std::function<void(const x_screen::Screen&)>& player) {
    process_runner::Options o;
    o.cwd = dir.path().string();
    process_runner::clear_start_env(o, {"PSX_HOLD_PADS", "PSX_REWIND", "SDL_RENDER_DRIVER"});
    process_runner::on_display(o, x.name());
    o.timeout = std::chrono::milliseconds(240000);
    const x_screen::Screen screen(x.name());
    std::thread t([&] { player(screen); });
    process_runner::Result r = process_runner::run(
        {exe.string(), "--no-launcher", "--memcard-dir", dir.path().string(), "--disc", cue.string()}, o);
    t.join();
    return r;
  }
};

// A line of the game's 320 x 240 picture as the window shows it (fitted
// to the window at its aspect, centred): the game rows [y0, y1), letters
// of `scale` x `scale` pixels.
std::string game_line(const Picture& p, int y0, int y1, const std::vector<screen_text::Shape>& shapes) {
  const float s = std::min(float(p.w) / 320.0f, float(p.h) / 240.0f);
  const float ox = (float(p.w) - 320.0f * s) / 2.0f, oy = (float(p.h) - 240.0f * s) / 2.0f;
  screen_text::Band b;
  b.x0 = int(ox);
  b.x1 = int(ox + 320.0f * s);
  b.y0 = int(oy + float(y0) * s);
  b.y1 = int(oy + float(y1) * s);
  b.aspect = 1;
  return screen_text::read_line(p, b, shapes);
}

// Line l of the on-screen display as the window shows it: the display's
// text image at 8 x 8 pixels from the corner, scaled by the window's height
// over 480; each character a 16 x 16 cell of the 8 x 8 font doubled, read
// as the character whose glyph it holds ("#" for none). Trailing blanks
// and unread cells past the text are dropped.
std::string osd_line(const Picture& p, int l) {
  const int o = std::clamp(p.h / 480, 1, 8);
  std::string out;
  for (int c = 0; 8 * o + (4 + 16 * c + 16) * o <= p.w; ++c) {
    uint8_t rows[8] = {};
    for (int r = 0; r < 8; ++r)
      for (int b = 0; b < 8; ++b) {
        const uint32_t v = p.at(8 * o + (4 + 16 * c + 2 * b) * o + o / 2, 8 * o + (4 + 16 * l + 2 * r) * o + o / 2);
        const int lum = (30 * int(v >> 16 & 255) + 59 * int(v >> 8 & 255) + 11 * int(v & 255)) / 100;
        if (lum > 128) rows[r] = uint8_t(rows[r] | 1u << b);
      }
    char ch = '#';
    for (int k = 0; k < 95 && ch == '#'; ++k)
      if (std::memcmp(rows, FONT8X8[k], 8) == 0) ch = char(32 + k);
    out += ch;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '#')) out.pop_back();
  return out;
}

TEST(KitGameWindow, TheTitleShowsItsTexts) {
  xvfb::XvfbDisplay x;
  ASSERT_TRUE(x.started()) << x.error();
  KitRun run;
  const std::vector<screen_text::Shape> shapes = screen_text::kit_game_shapes("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  std::string subtitle, title;
  unsigned long w = 0;
  const process_runner::Result r = run.play(x, [&](const x_screen::Screen& screen) {
    w = screen.wait_window(kTitle);
    if (w == 0) return;
    // The texts as the window shows them: the subtitle in the 8 x 8 cells
    // of row 120, the big title four times as large at row 60.
    const Picture p = screen.wait_picture(w, [&](const Picture& pic) {
      return game_line(pic, 119, 130, shapes) == "A GAME OF THE DISC KIT";
    });
    subtitle = game_line(p, 119, 130, shapes);
    title = game_line(p, 61, 94, shapes);
    screen.close(w);
  });
  ASSERT_NE(w, 0u) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(subtitle, "A GAME OF THE DISC KIT");
  EXPECT_EQ(title, "DISC KIT");
}

TEST(KitGameWindow, ALongMessageWrapsIntoWholeLines) {
  xvfb::XvfbDisplay x;
  ASSERT_TRUE(x.started()) << x.error();
  KitRun run;
  std::vector<std::string> refused, rewind;
  bool saved = false;
  unsigned long w = 0;
  const process_runner::Result r = run.play(x, [&](const x_screen::Screen& screen) {
    w = screen.wait_window(kTitle);
    if (w == 0) return;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Rewind is off: its message holds a dash the font does not have.
    screen.key(w, "F8");
    const Picture rp = screen.wait_picture(w, [](const Picture& p) { return osd_line(p, 0).rfind("Rewind", 0) == 0; });
    rewind = {osd_line(rp, 0), osd_line(rp, 1)};

    // A save in slot 1 from the save-state menu, then cut in half: its
    // load is refused with the container's reason.
    screen.key(w, "Return");
    screen.key(w, "F7");
    screen.key(w, "1");
    screen.key(w, "s");
    fs::path slot;
    for (int i = 0; i < 600 && slot.empty(); ++i) {
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(run.dir.path(), ec))
        if (e.path().extension() == ".pst" && e.path().stem().string().find("_slot00") != std::string::npos &&
            e.file_size(ec) > 1024)
          slot = e.path();
      if (slot.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    saved = !slot.empty();
    if (saved) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      fs::resize_file(slot, fs::file_size(slot) / 2);
      screen.key(w, "F7");
      screen.key(w, "1");
      screen.key(w, "l");
      const Picture p =
          screen.wait_picture(w, [](const Picture& pic) { return osd_line(pic, 0).rfind("Load failed", 0) == 0; });
      refused = {osd_line(p, 0), osd_line(p, 1), osd_line(p, 2)};
    }
    screen.close(w);
  });
  ASSERT_NE(w, 0u) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(rewind, (std::vector<std::string>{"Rewind is off - enable it in Settings", ""}));
  ASSERT_TRUE(saved) << r.err;
  // Broken at a blank, no word cut, each line within the window.
  EXPECT_EQ(refused, (std::vector<std::string>{"Load failed slot 1: damaged or", "incomplete sections", ""}));
}

}  // namespace
