// The launcher as the player starts it: the program copied into a fresh
// home as "Korvalen_Recompiled", a kit disc remembered for its release,
// "launcher.ini", fake scripts where the launcher runs some, and a
// KR_SCRIPT that walks the screens and takes screenshots. Each case runs on
// SDL's dummy video driver with the software renderer (exact pixels) and in
// a real window under a private Xvfb server with SDL's OpenGL renderer on
// llvmpipe, where a grab of the window shows what the player sees.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_launcher.h"
#include "launcher/kr_screens.h"
#include "tests/launcher_ui/shot.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"
#include "tests/support/x_screen.h"
#include "tests/support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using shot::Rgb;

enum class Video { Dummy, Xvfb };

const Rgb kBars{16, 9, 7};
// The dark of the donate button's panel in the bottom-right corner.
const Rgb kDonatePanel{23, 14, 12};

// Polls until the file exists; false after a generous while.
bool wait_for_file(const fs::path& p) {
  for (int i = 0; i < 600; ++i) {
    std::error_code ec;
    if (fs::exists(p, ec) && fs::file_size(p, ec) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// What the launcher's window shows, read from the X server; then the window
// is asked to close, which ends the launcher. Empty when it shows none.
shot::Image grab_and_close(const std::string& display) {
  const x_screen::Picture p = x_screen::grab_and_close(display, "Korvalen Recompiled");
  return shot::Image{p.w, p.h, p.px};
}

void set_mtime(const fs::path& p, int64_t unix_seconds) {
  const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

// A save slot thumbnail of one colour, as the runtime writes it: "PSTH",
// width, height, then 0xAARRGGBB words.
void write_thumb(const fs::path& p, uint32_t w, uint32_t h, Rgb c) {
  std::string t = "PSTH";
  for (uint32_t v : {w, h})
    for (int i = 0; i < 4; ++i) t += char(v >> (8 * i));
  for (uint32_t k = 0; k < w * h; ++k) t += std::string{char(c.b), char(c.g), char(c.r), char(0xFF)};
  disc_builder::write_text(p, t);
}

void write_png(const fs::path& p, int w, int h, Rgb c) {
  fs::create_directories(p.parent_path());
  std::vector<uint8_t> px;
  for (int i = 0; i < w * h; ++i) px.insert(px.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255});
  ASSERT_NE(stbi_write_png(p.string().c_str(), w, h, 4, px.data(), w * 4), 0);
}

class Scenario : public ::testing::TestWithParam<Video> {
 protected:
  disc_builder::TempDir home;
  std::unique_ptr<xvfb::XvfbDisplay> x;
  fs::path program;
  // The program is started as argv0 from cwd when they are set, else by
  // its full path from the home.
  std::string argv0;
  fs::path cwd;

  void SetUp() override {
    program = process_runner::place_program_file(home.path(), VELKARION, "");
    if (GetParam() == Video::Xvfb) {
      x = std::make_unique<xvfb::XvfbDisplay>(1920, 1080);
      ASSERT_TRUE(x->started()) << x->error();
    }
  }

  bool xvfb() const { return GetParam() == Video::Xvfb; }

  // A kit disc of a release (or "foreign") in home/discs; remembered for
  // its release unless told otherwise.
  fs::path disc(const std::string& id = "SCES-04471", bool remember = true) {
    fs::create_directories(home / "discs");
    disc_builder::TreeSpec spec;
    spec.files = id == "foreign" ? launcher_kit::foreign_files() : launcher_kit::release_files(id);
    const fs::path p = launcher_kit::write_image(home / "discs", id, disc_builder::build_tree_iso(spec),
                                                 launcher_kit::Format::Iso);
    if (remember) disc_builder::write_text(home / ("disc-" + id + ".cfg"), "discs/" + id + ".iso\n");
    return p;
  }

  void ini(const std::map<std::string, std::string>& values) {
    std::string text = "; Korvalen launcher settings\n";
    for (const auto& [k, v] : values) text += k + " = " + v + "\n";
    disc_builder::write_text(home / "launcher.ini", text);
  }

  std::string stored(const std::string& key) {
    kr::Store s;
    s.path = home / "launcher.ini";
    s.load();
    return s.get(key);
  }

  // A fake Python of the toolchain folder: a shell script.
  void fake_python(const std::string& body) {
    const fs::path py = home / "overlay_toolchain" / "python" / "bin" / "python3";
    fs::create_directories(py.parent_path());
    disc_builder::write_text(py, "#!/bin/sh\n" + body);
    fs::permissions(py, fs::perms::owner_all, fs::perm_options::add);
  }

  process_runner::Result run(const std::string& script, std::map<std::string, std::optional<std::string>> env = {},
                             const std::function<void()>& during = {}) {
    process_runner::Options o;
    o.cwd = (cwd.empty() ? home.path() : cwd).string();
    o.env["KR_SCRIPT"] = script;
    o.env["PSX_NO_LAUNCHER"] = std::nullopt;
    o.env["PSX_HEADLESS"] = std::nullopt;
    for (const char* k : {"KR_WIDE", "KR_WINDOW", "KR_SPLASH"}) o.env[k] = std::nullopt;
    if (xvfb()) {
      // The X client libraries, D-Bus and Mesa keep (and, once unloaded,
      // hide the origin of) allocations until exit: a sanitizer build checks
      // the windowed runs for memory errors but not for those leaks. The
      // runs on the dummy driver keep the check.
      const char* asan = std::getenv("ASAN_OPTIONS");
      o.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
      o.env["SDL_VIDEODRIVER"] = "x11";
      o.env["DISPLAY"] = x->name();
      o.env["SDL_RENDER_DRIVER"] = "opengl";
      o.env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    } else {
      o.env["SDL_VIDEODRIVER"] = "dummy";
      o.env["DISPLAY"] = std::nullopt;
      o.env["SDL_RENDER_DRIVER"] = "software";
    }
    for (auto& [k, v] : env) o.env[k] = v;
    std::thread helper;
    if (during) helper = std::thread(during);
    process_runner::Result r = process_runner::run({argv0.empty() ? program.string() : argv0}, o);
    if (helper.joinable()) helper.join();
    return r;
  }

  shot::Image bmp(const std::string& name) { return shot::read_bmp(home / name); }

  // The art of the English kit disc in home/discs, as the launcher draws
  // it; empty when it does not load.
  kr::Art kit_art() {
    kr::Ctx ctx;
    ctx.home = home.path();
    kr::Disc d;
    kr::Art art;
    std::string err;
    if (!d.open(home / "discs" / "SCES-04471.iso", &err) || !kr::load_art(d, ctx, "SCES-04471", art, &err))
      return kr::Art{};
    return art;
  }

  // The colours of the kit font's blue strip (the selected line).
  std::vector<Rgb> font_blue() {
    const kr::Art art = kit_art();
    std::vector<Rgb> out;
    const kr::Image& b = art.font.blue;
    for (size_t i = 0; i + 3 < b.rgba.size(); i += 4) {
      if (b.rgba[i + 3] != 255) continue;
      const Rgb c{b.rgba[i], b.rgba[i + 1], b.rgba[i + 2]};
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
  }

  // Pixels of the rectangle in any of the colours.
  static int count_any(const shot::Image& img, int x0, int y0, int x1, int y1, const std::vector<Rgb>& colours,
                       int tolerance) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int xx = x0; xx < x1; ++xx)
        for (const Rgb& c : colours)
          if (shot::near(img.at(xx, y), c, tolerance)) {
            ++n;
            break;
          }
    return n;
  }

  int tolerance() const { return xvfb() ? 3 : 0; }

  // The donate button's panel in the bottom-right corner of the 320 area.
  bool shows_menu(const shot::Image& img) {
    return !img.empty() && img.count(1100, 900, 1280, 1024, kDonatePanel, tolerance()) > 5000;
  }

  // Runs draw with the launcher's App on this home as the program sets it
  // up (settings, release, disc art), drawing with the software renderer
  // into a 1280 x 1024 window of SDL's dummy driver in this process.
  void in_process(const std::function<void(kr::App&)>& draw) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
    {
      kr::App app;
      app.home = home.path();
      app.store.path = home / "launcher.ini";
      app.store.load();
      kr::use_release(app, app.release_for_ui());
      app.window = sdl::CreateWindow("scenario", 1280, 1024, 0);
      if (app.window != nullptr) app.renderer = sdl::CreateRenderer(app.window, "software");
      EXPECT_NE(app.renderer, nullptr) << sdl::GetError();
      EXPECT_TRUE(app.load_disc_art());
      if (app.renderer != nullptr) {
        sdl::SetRenderDrawBlendMode(app.renderer, sdl::BLENDMODE_BLEND);
        draw(app);
      }
      app.drop_textures();
      if (app.renderer != nullptr) sdl::DestroyRenderer(app.renderer);
      if (app.window != nullptr) sdl::DestroyWindow(app.window);
    }
    sdl::Quit();
  }

  // The whole target of an in-process App, 0xRRGGBB pixels.
  static shot::Image read_target(kr::App& app) {
    shot::Image img;
    sdl::Surface* s = sdl::RenderReadPixels(app.renderer, nullptr);
    if (s == nullptr) return img;
    int w = 0, h = 0, pitch = 0;
    void* data = nullptr;
    if (sdl::GetSurfaceData(s, &w, &h, &pitch, &data)) {
      img.w = w;
      img.h = h;
      img.px.resize(size_t(w) * size_t(h));
      for (int y = 0; y < h; ++y)
        for (int xx = 0; xx < w; ++xx)
          img.px[size_t(y) * size_t(w) + size_t(xx)] =
              static_cast<const uint32_t*>(data)[size_t(y) * size_t(pitch / 4) + size_t(xx)] & 0xFFFFFF;
    }
    sdl::DestroySurface(s);
    return img;
  }

  // Where the launcher keeps a save slot file of the English release.
  fs::path slot_file(int slot, const char* ext) {
    kr::Ctx ctx;
    ctx.home = home.path();
    kr::use_release(ctx, "SCES-04471");
    return kr::slot_path(ctx, slot, ext);
  }
};

std::string describe(const ::testing::TestParamInfo<Video>& info) {
  return info.param == Video::Dummy ? "Dummy" : "Xvfb";
}

TEST_P(Scenario, MainMenuInPictureAndTextMode) {
  disc();
  ini({{"language", "en"}, {"share_events", "no"}});
  std::function<void()> grab;
  shot::Image window;
  if (xvfb()) grab = [&] {
    if (wait_for_file(home / "menu.bmp")) window = grab_and_close(x->name());
  };
  auto r = run(xvfb() ? "400:shot:menu.bmp 60000:quit" : "400:shot:menu.bmp 700:quit", {{"KR_WINDOW", "1280x720"}}, grab);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("launcher:"), std::string::npos) << r.err;
  const shot::Image menu = bmp("menu.bmp");
  ASSERT_EQ(menu.w, 1280);
  ASSERT_EQ(menu.h, 1024);
  EXPECT_TRUE(shows_menu(menu));
  const std::vector<Rgb> blue = font_blue();
  ASSERT_FALSE(blue.empty());
  // The entries as the disc's own menu picture: no text lines.
  EXPECT_EQ(count_any(menu, 280, 392, 1000, 800, blue, 0), 0);
  if (xvfb()) {
    // 1280 x 720: the 4:3 stage is 960 wide, with bars of 160 on each side.
    ASSERT_EQ(window.w, 1280);
    ASSERT_EQ(window.h, 720);
    EXPECT_TRUE(shot::near(window.at(40, 360), kBars, 2)) << window.at(40, 360);
    EXPECT_TRUE(shot::near(window.at(1240, 100), kBars, 2)) << window.at(1240, 100);
    EXPECT_FALSE(shot::near(window.at(170, 360), kBars, 2));
    // The stage's bottom-right corner holds the donate button.
    EXPECT_GT(window.count(1000, 620, 1120, 720, kDonatePanel, 4), 2000);
  }

  // French: the English disc serves the art, the entries are text.
  fs::remove(home / "menu.bmp");
  ini({{"language", "fr"}, {"share_events", "no"}});
  r = run("400:shot:menu.bmp 700:quit");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const shot::Image text = bmp("menu.bmp");
  ASSERT_EQ(text.w, 1280);
  EXPECT_GT(count_any(text, 280, 392, 1000, 800, blue, tolerance()), 40);
}

TEST_P(Scenario, MainMenuFiguresFromTheRedrawPack) {
  disc();
  const kr::Art art = kit_art();
  ASSERT_FALSE(art.figure1_frames.empty());
  ASSERT_FALSE(art.figure3_frames.empty());
  // The pack's frames of the first figure at four times the disc's size,
  // and of the third figure four pixels too wide, which the menu refuses.
  const fs::path sd4 = home / "mods" / "texture-packs" / "SCES-04471" / "variants" / "hero-redraw" / "launcher" / "SD4";
  const Rgb magenta{255, 0, 255}, cyan{0, 255, 255};
  auto frame_name = [](int id) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.png", id);
    return std::string(name);
  };
  size_t smallest = SIZE_MAX;
  for (size_t i = 0; i < art.figure1_frames.size(); ++i) {
    const kr::Image& f = art.figure1_frames[i];
    write_png(sd4 / "S4_5" / frame_name(art.figure1_ids[i]), 4 * f.w, 4 * f.h, magenta);
    smallest = std::min(smallest, size_t(f.w) * size_t(f.h));
  }
  for (size_t i = 0; i < art.figure3_frames.size(); ++i) {
    const kr::Image& f = art.figure3_frames[i];
    write_png(sd4 / "S4_15" / frame_name(art.figure3_ids[i]), 4 * f.w + 4, 4 * f.h, cyan);
  }
  const struct {
    const char* style;
    bool redrawn;
  } rows[] = {{"redraw", true}, {"original", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.style);
    ini({{"language", "en"}, {"share_events", "no"}, {"hero_style", row.style}});
    std::error_code ec;
    fs::remove(home / "menu.bmp", ec);
    const auto r = run("400:shot:menu.bmp 700:quit");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const shot::Image menu = bmp("menu.bmp");
    ASSERT_EQ(menu.w, 1280);
    EXPECT_TRUE(shows_menu(menu));
    // Both places of the first figure, each frame one picture pixel a
    // target pixel over its disc frame's rectangle.
    const int shown = menu.count(0, 0, 1280, 1024, magenta, tolerance());
    if (row.redrawn) EXPECT_GE(size_t(shown), 16 * smallest);
    else EXPECT_EQ(shown, 0);
    EXPECT_EQ(menu.count(0, 0, 1280, 1024, cyan, tolerance()), 0);
  }
}

TEST_P(Scenario, LevelOptionsAndLoadPages) {
  disc();
  ini({{"language", "en"}, {"share_events", "no"}});
  const auto r = run(
      "400:shot:menu.bmp 700:down 0:ok 300:shot:levels.bmp 700:back 0:down 0:ok 300:shot:options.bmp 700:back "
      "0:down 0:ok 300:shot:load.bmp 700:back 300:shot:back.bmp 700:quit");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, shot::Image> shots;
  for (const char* name : {"menu", "levels", "options", "load", "back"}) {
    shots[name] = bmp(std::string(name) + ".bmp");
    ASSERT_EQ(shots[name].w, 1280) << name;
  }
  EXPECT_TRUE(shows_menu(shots["menu"]));
  EXPECT_TRUE(shows_menu(shots["back"]));
  for (const char* page : {"levels", "options", "load"}) {
    EXPECT_FALSE(shows_menu(shots[page])) << page;
    EXPECT_NE(shots[page].px, shots["menu"].px) << page;
  }
  EXPECT_NE(shots["options"].px, shots["load"].px);
  EXPECT_NE(shots["levels"].px, shots["options"].px);
  if (xvfb()) return;

  // The options and load pages do not move: the shots are exactly what the
  // screens draw on a software renderer of this process.
  in_process([&](kr::App& app) {
    for (auto [name, screen] : {std::pair<const char*, kr::Screen*>{"options", &kr::g_options}, {"load", &kr::g_load}}) {
      sdl::SetRenderDrawColor(app.renderer, 52, 9, 7, 255);
      sdl::RenderClear(app.renderer);
      app.refresh_states();
      screen->render(app);
      const shot::Image drawn = read_target(app);
      ASSERT_EQ(drawn.px.size(), shots[name].px.size()) << name;
      int differ = 0;
      for (size_t i = 0; i < drawn.px.size(); ++i) differ += drawn.px[i] != shots[name].px[i] ? 1 : 0;
      EXPECT_EQ(differ, 0) << name;
    }
  });
}

TEST_P(Scenario, LoadPageShowsThumbnailsAndDeletesAState) {
  disc();
  // Slot 7, written later and named, and slot 3, each with a thumbnail of
  // its own colour; slot 7 also has its HD companion.
  const Rgb green{64, 192, 32}, pink{224, 48, 160};
  fs::create_directories(slot_file(3, "pst").parent_path());
  for (const auto& [slot, colour, when] : {std::tuple{3, pink, int64_t(1'700'000'000)}, {7, green, 1'700'000'500}}) {
    disc_builder::write_text(slot_file(slot, "pst"), launcher_kit::state_header());
    write_thumb(slot_file(slot, "thumb"), 128, 96, colour);
    set_mtime(slot_file(slot, "pst"), when);
  }
  disc_builder::write_text(slot_file(7, "hdres"), "hd");
  ini({{"language", "en"}, {"share_events", "no"}, {"slot_name.7", "CAVE"}, {"slot_mtime.7", "1700000500"}});

  const auto r = run(
      "400:down 0:down 0:down 0:ok 300:shot:load.bmp 700:right 300:shot:next.bmp "
      "700:left 0:delete 0:right 0:ok 300:shot:after.bmp 700:quit");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const shot::Image load = bmp("load.bmp"), next = bmp("next.bmp"), after = bmp("after.bmp");
  ASSERT_EQ(load.w, 1280);
  ASSERT_EQ(next.w, 1280);
  ASSERT_EQ(after.w, 1280);
  // The focused tile (96, 50, 128 x 96 units) is its thumbnail, stretched:
  // the newest state first, the other after one step right.
  const int inner = (888 - 392) * (576 - 208);
  EXPECT_EQ(load.count(392, 208, 888, 576, green, tolerance()), inner);
  EXPECT_EQ(next.count(392, 208, 888, 576, pink, tolerance()), inner);
  // Beside it, dimmed, the other state: right of the newest, left of the
  // older one.
  const Rgb ring{107, 58, 26};
  EXPECT_TRUE(shot::near(load.at(4 * 244 - 3, 4 * 98), ring, tolerance())) << load.at(4 * 244 - 3, 4 * 98);
  EXPECT_TRUE(shot::near(next.at(4 * 12 - 3, 4 * 98), ring, tolerance())) << next.at(4 * 12 - 3, 4 * 98);

  // Deleted with yes: slot 7's files and name go, its time stays, and the
  // page shows slot 3 alone.
  for (const char* ext : {"pst", "thumb", "hdres"}) EXPECT_FALSE(fs::exists(slot_file(7, ext))) << ext;
  EXPECT_TRUE(fs::exists(slot_file(3, "pst")));
  EXPECT_TRUE(fs::exists(slot_file(3, "thumb")));
  EXPECT_EQ(stored("slot_name.7"), "");
  EXPECT_EQ(stored("slot_mtime.7"), "1700000500");
  EXPECT_EQ(after.count(392, 208, 888, 576, pink, tolerance()), inner);
  EXPECT_EQ(after.count(0, 0, 1280, 1024, green, tolerance()), 0);
  EXPECT_FALSE(shot::near(after.at(4 * 244 - 3, 4 * 98), ring, tolerance()));
  EXPECT_FALSE(shot::near(after.at(4 * 12 - 3, 4 * 98), ring, tolerance()));
}

TEST_P(Scenario, MessageOverlayBlendsOverTheMenuUntilAKey) {
  // The HD download is due and its script fails for want of a network: the
  // message is shown over the main menu, without the splash having run.
  disc();
  ini({{"language", "en"}, {"share_events", "no"}, {"hd_started", "true"}});
  fake_python(
      "while [ $# -gt 0 ]; do [ \"$1\" = --data ] && d=\"$2\"; shift; done\n"
      "mkdir -p \"$d\" && printf '{\"state\":\"failed\",\"error\":\"network\"}' > \"$d/progress.json\"\n"
      "exit 1\n");
  fs::create_directories(home / "hd");
  disc_builder::write_text(home / "hd" / "hd_auto.py", "# fake\n");
  const auto r = run("4000:shot:msg.bmp 700:down 300:shot:after.bmp 700:up 300:shot:moved.bmp 700:quit");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const shot::Image msg = bmp("msg.bmp"), after = bmp("after.bmp"), moved = bmp("moved.bmp");
  ASSERT_EQ(msg.w, 1280);
  ASSERT_EQ(after.w, 1280);
  ASSERT_EQ(moved.w, 1280);
  // The first key only dismissed the message: the menu did not move then,
  // and did with the next key.
  EXPECT_TRUE(shows_menu(after));
  EXPECT_NE(after.px, moved.px);
  // Above the text the overlay is (16, 4, 3) at alpha 158 over the menu.
  int checked = 0;
  for (int y = 8; y < 360; y += 37)
    for (int xx = 8; xx < 1280; xx += 97) {
      const Rgb under = after.at(xx, y), over = msg.at(xx, y);
      if (under.r + under.g + under.b < 60 || !(under == moved.at(xx, y))) continue;  // dark or animated
      const Rgb want{(16 * 158 + under.r * 97 + 127) / 255, (4 * 158 + under.g * 97 + 127) / 255,
                     (3 * 158 + under.b * 97 + 127) / 255};
      EXPECT_TRUE(shot::near(over, want, 2 + tolerance())) << xx << "," << y << " " << over << " " << want;
      ++checked;
    }
  EXPECT_GT(checked, 10);
  // The text of the message, in the font's yellow, from y 96.
  EXPECT_NE(msg.px, after.px);
}

TEST_P(Scenario, WideStageFillsAWideWindow) {
  disc();
  ini({{"language", "en"}, {"share_events", "no"}});
  std::function<void()> grab;
  shot::Image window;
  if (xvfb()) grab = [&] {
    if (wait_for_file(home / "wide.bmp")) window = grab_and_close(x->name());
  };
  const auto r = run(xvfb() ? "400:shot:wide.bmp 60000:quit" : "400:shot:wide.bmp 700:quit",
                     {{"KR_WIDE", ""}, {"KR_WINDOW", "1920x1080"}}, grab);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const shot::Image wide = bmp("wide.bmp");
  EXPECT_EQ(wide.w, 1708);
  EXPECT_EQ(wide.h, 1024);
  // The donate button keeps to the right edge of the whole stage.
  EXPECT_GT(wide.count(1528, 900, 1708, 1024, kDonatePanel, tolerance()), 5000);
  if (xvfb()) {
    ASSERT_EQ(window.w, 1920);
    // No bars: the stage's backdrop reaches both edges.
    EXPECT_FALSE(shot::near(window.at(2, 540), kBars, 2));
    EXPECT_FALSE(shot::near(window.at(1917, 540), kBars, 2));
  }
}

TEST_P(Scenario, SplashHandsOverToTheMenu) {
  disc();
  ini({{"language", "en"}, {"share_events", "no"}});
  // The splash hands over 7 s after its first frame; the menu is taken well
  // after that, so a slow first frame or a slow frame at the hand-over on a
  // busy machine still finds the menu.
  const auto r = run("3000:shot:splash.bmp 6600:shot:menu.bmp 700:quit", {{"KR_SPLASH", ""}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const shot::Image splash = bmp("splash.bmp"), menu = bmp("menu.bmp");
  ASSERT_EQ(splash.w, 1280);
  EXPECT_FALSE(shows_menu(splash));
  EXPECT_TRUE(shows_menu(menu));
}

TEST_P(Scenario, ConsentIsAskedAndNothingIsSentWithoutIt) {
  disc();
  // A fake upload script that notes every call and accepts the batch.
  fake_python("echo \"$@\" >> \"" + (home / "sent.txt").string() + "\"\nexit 0\n");
  fs::create_directories(home / "update");
  disc_builder::write_text(home / "update" / "events_post.py", "# fake\n");
  const std::string event = "{\"event\":\"gem\",\"n\":1}\n";

  struct Row {
    const char* script;
    const char* stored;
    bool sent;
  } rows[] = {
      {"400:shot:ask.bmp 700:ok 300:shot:menu.bmp 700:quit", "no", false},
      {"400:shot:ask.bmp 700:back 300:shot:menu.bmp 700:quit", "no", false},
      {"400:shot:ask.bmp 700:left 0:ok 300:shot:menu.bmp 700:quit", "yes", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    ini({{"language", "en"}});
    disc_builder::write_text(home / "korvalen_events.jsonl", event);
    std::error_code ec;
    fs::remove(home / "sent.txt", ec);
    const auto r = run(row.script);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(shows_menu(bmp("ask.bmp")));
    EXPECT_TRUE(shows_menu(bmp("menu.bmp")));
    EXPECT_EQ(stored("share_events"), row.stored);
    // The upload ran to its end before the launcher returned.
    EXPECT_EQ(fs::exists(home / "sent.txt"), row.sent);
    EXPECT_EQ(fs::exists(home / "korvalen_events.jsonl"), !row.sent);
  }
  // Answered once, not asked again.
  const auto r = run("400:shot:again.bmp 700:quit");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(shows_menu(bmp("again.bmp")));
}

TEST_P(Scenario, NoUsableDiscAsksAndACancelEndsWithZero) {
  // An empty home, then a remembered disc of another game: the launcher
  // asks for a disc, the player cancels the dialog (a zenity that answers
  // as a cancel does), and it ends with 0 without a screen.
  fs::create_directories(home / "no-dialog");
  disc_builder::write_text(home / "no-dialog" / "zenity", "#!/bin/sh\nexit 1\n");
  fs::permissions(home / "no-dialog" / "zenity", fs::perms::owner_all, fs::perm_options::add);
  for (const bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "foreign disc" : "empty home");
    if (foreign) {
      disc("foreign", false);
      disc_builder::write_text(home / "disc-SCES-04471.cfg", "discs/foreign.iso\n");
    }
    int answered = 0;
    std::atomic<bool> done{false};
    std::function<void()> answer;
    if (xvfb()) answer = [&] { x_screen::answer_message_boxes(x->name(), [&] { return !done; }, &answered); };
    std::thread helper;
    if (answer) helper = std::thread(answer);
    const auto r = run("100:shot:never.bmp 700:quit", {{"PATH", (home / "no-dialog").string()}});
    done = true;
    if (helper.joinable()) helper.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(home / "never.bmp"));
    EXPECT_EQ(r.err.find("launcher:"), std::string::npos) << r.err;
    if (xvfb()) EXPECT_GE(answered, 1);
    if (foreign) EXPECT_EQ(kr::read_text(home / "disc-SCES-04471.cfg"), "discs/foreign.iso\n");
  }
}

TEST_P(Scenario, FirstStartAsksUntilAKorvalenDiscIsChosen) {
  // An empty home with images beside it, an English system: the player
  // first picks another game's disc (a warning, and the question again),
  // then a Korvalen disc, which is remembered for its release. The French
  // disc also switches the UI language to French.
  const fs::path foreign = disc("foreign", false);
  const struct {
    const char* id;
    const char* language;  // stored afterwards
  } rows[] = {{"SCES-04471", ""}, {"SCES-04472", "fr"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    for (const char* f : {"launcher.ini", "disc-SCES-04471.cfg", "disc-SCES-04472.cfg", "ask.bmp", "menu.bmp"})
      fs::remove(home / f);
    const fs::path chosen = disc(row.id, false);
    int boxes = 0, dialogs = 0;
    std::atomic<bool> done{false};
    std::thread helper;
    if (xvfb())
      helper = std::thread([&] {
        x_screen::answer_first_start(x->name(), [&] { return !done; }, {foreign.string(), chosen.string()}, &boxes,
                                     &dialogs);
      });
    // zenity keeps its own files under HOME: the temporary home.
    const auto r = run("800:shot:ask.bmp 700:ok 300:shot:menu.bmp 700:quit",
                       {{"HOME", home.path().string()}, {"LANG", "en_US.UTF-8"}, {"LANGUAGE", std::nullopt},
                        {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}});
    done = true;
    if (helper.joinable()) helper.join();
    if (!xvfb()) {
      // No display for the dialog: it cannot open, which is no cancel, so
      // the launcher ends at once with status 1 and says why.
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_NE(r.err.find("launcher: the disc file dialog could not open"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(home / "ask.bmp"));
      return;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dialogs, 2);
    // The question, the warning, the question again (a box that follows
    // another at once may be seen as the same window).
    EXPECT_GE(boxes, 2);
    EXPECT_EQ(kr::read_text(home / ("disc-" + std::string(row.id) + ".cfg")),
              "discs/" + std::string(row.id) + ".iso\n");
    EXPECT_FALSE(fs::exists(home / "disc-foreign.cfg"));
    EXPECT_EQ(stored("language"), row.language);
    EXPECT_FALSE(shows_menu(bmp("ask.bmp")));
    if (std::string(row.id) == "SCES-04471") {
      // A fresh home: the sharing question first, then the main menu.
      EXPECT_TRUE(shows_menu(bmp("menu.bmp")));
      EXPECT_EQ(stored("share_events"), "no");
    }
  }
}

TEST_P(Scenario, TheGameRunsAsAChildAndAnErrorIsShownAfterwards) {
  const fs::path image = disc();
  ini({{"language", "en"}, {"share_events", "no"}, {"hd_auto", "false"}});
  // The English release folder with a game of its own that notes how it
  // was started and ends with 3.
  const fs::path folder = home / "lang" / "SCES-04471";
  fs::create_directories(folder);
  disc_builder::write_text(folder / "game.toml", "[game]\n");
  const fs::path game = folder / "Korvalen_Recompiled";
  disc_builder::write_text(game,
                           "#!/bin/sh\n"
                           "{ for a in \"$@\"; do echo \"arg:$a\"; done; echo \"cwd:$(pwd)\"; env | grep '^PSX_' | sort; }"
                           " > \"$PSX_KR_HOME/game.log\"\nexit 3\n");
  fs::permissions(game, fs::perms::owner_all, fs::perm_options::add);
  // The loop waits for the game: the key that dismisses the message comes
  // late enough that a slow game start on a busy machine does not bring it
  // due in the frame of the first screenshot.
  const auto r = run("400:ok 600:shot:error.bmp 3000:ok 300:shot:menu.bmp 700:quit", {{"PSX_LOAD_SLOT", "7"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string log = kr::read_text(home / "game.log");
  EXPECT_NE(log.find("arg:--no-launcher\narg:--disc\narg:" + image.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("cwd:" + folder.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PSX_KR_HOME=" + home.path().string() + "/\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("PSX_LOAD_SLOT"), std::string::npos) << log;
  // The message over the menu, gone with the next key.
  const shot::Image error = bmp("error.bmp"), menu = bmp("menu.bmp");
  ASSERT_EQ(error.w, 1280);
  ASSERT_EQ(menu.w, 1280);
  EXPECT_TRUE(shows_menu(menu));
  EXPECT_FALSE(shows_menu(error));
}

TEST_P(Scenario, AnAppliedUpdateIsAnnouncedOnce) {
  disc();
  ini({{"language", "en"}, {"share_events", "no"}, {"updates", "false"}});
  fs::create_directories(home / "update");
  disc_builder::write_text(home / "update" / "applied.json", "{\"version\": \"1.2.3\"}");
  auto r = run("300:shot:notice.bmp 700:back 300:shot:menu.bmp 700:quit");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(home / "update" / "applied.json"));
  const shot::Image notice = bmp("notice.bmp");
  ASSERT_EQ(notice.w, 1280);
  EXPECT_FALSE(shows_menu(notice));
  EXPECT_TRUE(shows_menu(bmp("menu.bmp")));
  // The message reads as its text drawn by this process: every pixel the
  // lettering covers whole (the same over black and over white) is in the
  // shot, and a text one digit off is not.
  in_process([&](kr::App& app) {
    EXPECT_EQ(app.T("upd.done", {{"v", "1.2.3"}}), "UPDATED TO 1.2.3. HAVE FUN!");
    auto mismatches = [&](const std::string& text, int* covered) {
      shot::Image over[2];
      for (int k = 0; k < 2; ++k) {
        const uint8_t v = k == 0 ? 0 : 255;
        sdl::SetRenderDrawColor(app.renderer, v, v, v, 255);
        sdl::RenderClear(app.renderer);
        app.text_block(text, 96, "yellow", 280, 1.0f);
        over[k] = read_target(app);
      }
      int n = 0;
      *covered = 0;
      for (size_t i = 0; i < over[0].px.size() && i < notice.px.size(); ++i) {
        if (over[0].px[i] != over[1].px[i]) continue;
        ++*covered;
        const int xx = int(i % 1280), y = int(i / 1280);
        n += shot::near(notice.at(xx, y), over[0].at(xx, y), tolerance()) ? 0 : 1;
      }
      return n;
    };
    int covered = 0;
    EXPECT_EQ(mismatches("UPDATED TO 1.2.3. HAVE FUN!", &covered), 0);
    EXPECT_GT(covered, 1000);
    EXPECT_GT(mismatches("UPDATED TO 1.2.4. HAVE FUN!", &covered), 0);
  });
  // The next start has nothing to announce.
  r = run("300:shot:again.bmp 700:quit");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(shows_menu(bmp("again.bmp")));
}

TEST_P(Scenario, ARelativeProgramPathFindsTheGameInTheHome) {
  // The English release in a folder of its own without a program: the
  // launcher's own executable is the game. Started as ../velk from a
  // folder beside the home, it takes the home's Korvalen_Recompiled.exe,
  // else its Korvalen_Recompiled (here fake games that note how they ran).
  disc();
  ini({{"language", "en"}, {"share_events", "no"}, {"hd_auto", "false"}});
  const fs::path folder = home / "lang" / "SCES-04471";
  fs::create_directories(folder);
  disc_builder::write_text(folder / "game.toml", "[game]\n");
  fs::create_directories(home / "elsewhere");
  std::error_code ec;
  fs::rename(program, home / "velk", ec);
  ASSERT_FALSE(ec) << ec.message();
  program = home / "velk";
  argv0 = "../velk";
  cwd = home / "elsewhere";
  auto game = [&](const char* name) {
    const fs::path p = home / name;
    disc_builder::write_text(p, std::string("#!/bin/sh\necho \"") + name + " $1\" > \"$PSX_KR_HOME/game.log\"\n");
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
  };
  const struct {
    std::vector<const char*> present;
    const char* runs;
  } rows[] = {
      {{"Korvalen_Recompiled"}, "Korvalen_Recompiled"},
      {{"Korvalen_Recompiled.exe"}, "Korvalen_Recompiled.exe"},
      {{"Korvalen_Recompiled", "Korvalen_Recompiled.exe"}, "Korvalen_Recompiled.exe"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.runs);
    for (const char* name : {"Korvalen_Recompiled", "Korvalen_Recompiled.exe", "game.log"}) fs::remove(home / name);
    for (const char* name : row.present) game(name);
    const auto r = run("400:ok 600:quit");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(kr::read_text(home / "game.log"), std::string(row.runs) + " --no-launcher\n");
  }
}

TEST_P(Scenario, WindowSizeFromTheEnvironment) {
  disc();
  ini({{"language", "en"}, {"share_events", "no"}});
  // With the wide stage the screenshot's width tells the window's shape:
  // 4 x max(320, round(W x 240 / H)) pixels.
  const struct {
    const char* value;
    int stage_px;
  } rows[] = {
      {"1600x600", 2560},   // both numbers
      {"1600", 2000},       // only a width: 1600 x 768
      {"junk", 1280},       // nothing reads: 1024 x 768
      {"x600", 1280},       // no leading number: nothing reads
      {"1600xjunk", 2000},  // the width reads, the height stays
      {"0x0", 1280},        // no window of no size: the defaults stay
      {"-1600x600", 1640},  // 1024 x 600
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    std::error_code ec;
    fs::remove(home / "w.bmp", ec);
    const auto r = run("300:shot:w.bmp 700:quit", {{"KR_WIDE", "1"}, {"KR_WINDOW", row.value}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(bmp("w.bmp").w, row.stage_px);
  }
}

TEST_P(Scenario, AVideoDriverThatDoesNotExistEndsWithOne) {
  disc();
  ini({{"language", "en"}, {"share_events", "no"}});
  const auto r = run("0:quit", {{"SDL_VIDEODRIVER", "nonexistent"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("launcher: SDL_Init failed: "), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Launcher, Scenario, ::testing::Values(Video::Dummy, Video::Xvfb), describe);

}  // namespace
