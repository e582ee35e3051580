// The player's path on the kit's English disc, end to end. In a window on a
// private X server, with keys pressed by xdotool: the launcher's START
// GAME, the title (its picture, on screen and in a screenshot file,
// compared with the software renderer's picture of the title), sound
// reaching SDL's disk audio device, the pad moving the object, a save to
// slot 1 and its load (the frames after the load are the frames after the
// save), rewind by two seconds, the pause menu open and closed, quit by
// closing the game's window, and the launcher back. One program run per
// presenter (software, OpenGL, Vulkan), chosen in settings.toml. Choices
// of the launcher's options screen reaching the game. The same path
// headless, driven through the debug server.
#include <gtest/gtest.h>

#include <signal.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/debug_server/dbg_client.h"
#include "tests/play/game_hold.h"
#include "tests/play/player_home.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;
using dbg_client::request;

using namespace kit_run;
using namespace player_home;

namespace {

using x_screen::Picture;

// The game's program and data (its state block, the ordering table and the
// packets it builds for the picture), keyed by the game's frame; sampled
// over a second and a half. The debug port also answers while the game is
// in the middle of a frame's work, so a read counts only when the next read
// finds the same bytes: the game was waiting for the next VBlank between
// the two, its frame done.
std::map<uint32_t, std::string> frames_seen(int port) {
  std::map<uint32_t, std::string> out;
  uint32_t first = 0;
  bool any = false;
  std::string last;
  for (int i = 0; i < 4000; ++i) {
    const std::vector<uint8_t> b = hex_bytes(request(port, R"({"cmd":"read_ram","addr":"0x80010000","len":65536})"));
    if (b.size() != 65536 || std::memcmp(&b[0x100], "KITG", 4) != 0) continue;
    std::string now(b.begin(), b.end());
    const bool settled = now == last;
    last = std::move(now);
    if (!settled) continue;
    const uint32_t frame = le32(b, 0x108);
    if (!any) first = frame;
    any = true;
    out[frame] = last;
    if (frame >= first + 90) break;
  }
  return out;
}

// Frames seen in both runs of samples, and how many of them differ.
void compare_frames(const std::map<uint32_t, std::string>& x, const std::map<uint32_t, std::string>& y, int* common,
                    int* differ) {
  *common = *differ = 0;
  for (const auto& [f, d] : x) {
    const auto it = y.find(f);
    if (it == y.end()) continue;
    ++*common;
    *differ += it->second != d;
  }
}


// A PNG file as 0xRRGGBB pixels.
Picture read_png(const fs::path& p) {
  Picture pic;
  int n = 0;
  if (uint8_t* d = stbi_load(p.string().c_str(), &pic.w, &pic.h, &n, 3)) {
    pic.px.resize(size_t(pic.w) * size_t(pic.h));
    for (size_t i = 0; i < pic.px.size(); ++i)
      pic.px[i] = uint32_t(d[3 * i]) << 16 | uint32_t(d[3 * i + 1]) << 8 | uint32_t(d[3 * i + 2]);
    stbi_image_free(d);
  }
  return pic;
}

// The share of the reference's pixels that the shown picture has at their
// place (the reference fitted into the window at its aspect, centred),
// leaving out the rows of the title's blinking line: a pixel counts when
// each channel is within `tolerance` of the reference's.
double match_share(const Picture& shown, const Picture& ref, int tolerance = 24) {
  if (shown.w <= 0 || ref.w <= 0) return 0;
  const double s = std::min(double(shown.w) / ref.w, double(shown.h) / ref.h);
  const double ox = (shown.w - ref.w * s) / 2, oy = (shown.h - ref.h * s) / 2;
  long n = 0, ok = 0;
  for (int y = 0; y < ref.h; ++y) {
    if (y >= 176 && y < 192) continue;
    for (int x = 0; x < ref.w; ++x) {
      const int sx = int(ox + (x + 0.5) * s), sy = int(oy + (y + 0.5) * s);
      if (sx < 0 || sy < 0 || sx >= shown.w || sy >= shown.h) continue;
      ++n;
      const uint32_t a = shown.at(sx, sy), b = ref.at(x, y);
      bool near = true;
      for (int shift : {16, 8, 0}) near = near && std::abs(int(a >> shift & 255) - int(b >> shift & 255)) <= tolerance;
      ok += near;
    }
  }
  return n == 0 ? 0 : double(ok) / double(n);
}


// The software renderer's picture of the title, from a headless run.
Picture title_reference(const fs::path& folder, std::string* log) {
  const fs::path exe = process_runner::place_program(folder, VELKARION, VELK_BIOS_FILE);
  disc_builder::TreeSpec spec;
  spec.files = launcher_kit::release_files("SCES-04471");
  const fs::path cue = launcher_kit::write_image(folder, "ref", disc_builder::build_tree_iso(spec),
                                                 launcher_kit::Format::BinCue);
  const int port = dbg_client::free_port();
  const fs::path png = folder / "title.png";
  process_runner::Options o;
  o.cwd = folder.string();
  process_runner::clear_start_env(o, {"PSX_HOLD_PADS"});
  std::thread worker;
  std::string shot;
  o.on_output = [&](int pid, const std::string& out) {
    if (out.find("debug server LISTENING") == std::string::npos) return false;
    worker = std::thread([&, pid] {
      wait_for(port, [](const KitState& s) { return s.phase == 1 && s.frame >= 5; });
      shot = request(port, R"({"cmd":"screenshot_file","path":"title.png"})");
      kill(pid, SIGTERM);
    });
    return true;
  };
  const process_runner::Result r =
      process_runner::run({exe.string(), "--headless", "--memcard-dir", folder.string(), "--disc", cue.string(),
                           "--debug-port", std::to_string(port)},
                          o);
  if (worker.joinable()) worker.join();
  *log = r.out + r.err + shot;
  return read_png(png);
}

class PlayerPath : public ::testing::TestWithParam<const char*> {};

TEST_P(PlayerPath, TheGameInItsWindowPlayedWithKeys) {
  xvfb::XvfbDisplay x;
  ASSERT_TRUE(x.started()) << x.error();
  disc_builder::TempDir ref_dir;
  std::string ref_log;
  const Picture reference = title_reference(ref_dir.path(), &ref_log);
  ASSERT_EQ(reference.w, 320) << ref_log;
  ASSERT_EQ(reference.h, 240);

  Home home(GetParam());
  const x_screen::Screen screen(x.name(), kWindowWait);
  bool started = false, game_window = false, launcher_back = false;
  unsigned long launcher = 0;
  double title_match = 0, title_close = 0;
  KitState title, before_move, moved;
  std::string shot, saved, loaded;
  std::map<uint32_t, std::string> after_save, after_load;
  uint32_t before_rewind = 0, after_rewind = 0;
  bool menu_froze = false, menu_closed = false;
  const fs::path audio = home.dir / "audio.raw";

  process_runner::Options o = home.launcher_options(x.name());
  o.env["VK_ICD_FILENAMES"] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  o.env["SDL_AUDIODRIVER"] = "disk";
  o.env["SDL_DISKAUDIOFILE"] = audio.string();
  o.timeout = std::chrono::milliseconds(240000);

  std::thread player([&] {
    const int port = home.port;
    // The launcher's main menu: START GAME is its first line.
    launcher = screen.wait_window(kWindowTitle);
    if (launcher == 0) return;
    screen.focus(launcher);
    screen.press("Return");
    for (int k = 0; k < 300 && !started; ++k) {
      started = read_state(port).ok;
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!started) {
      screen.close(launcher);
      return;
    }
    // The launcher hides its window while the game runs in its own.
    const unsigned long w = screen.wait_window(kWindowTitle, launcher);
    game_window = w != 0;
    if (game_window) {
      screen.focus(w);
      // The title, as the window shows it, and as a screenshot file.
      title = wait_for(port, [](const KitState& s) { return s.phase == 1 && s.frame >= 10; });
      const Picture shown = screen.grab(w);
      title_match = match_share(shown, reference);
      title_close = match_share(shown, reference, 2);
      shot = request(port, R"({"cmd":"screenshot_file","path":"title.png"})");

      // START ends the title; RIGHT moves the object.
      screen.press("Return");
      before_move = wait_for(port, [](const KitState& s) { return s.phase == 2 && s.scene_frame > 110; });
      screen.press("Right", 500);
      moved = read_state(port);

      // Slot 1 from the save-state menu: saved, played on, loaded.
      int gen = status_int(status(port), "generation");
      screen.press("F7");
      screen.press("1");
      screen.press("s");
      saved = wait_done(port, gen);
      after_save = frames_seen(port);
      const KitState on = read_state(port);
      wait_for(port, [&](const KitState& s) { return s.frame >= on.frame + 60; });
      gen = status_int(status(port), "generation");
      screen.press("F7");
      screen.press("1");
      screen.press("l");
      loaded = wait_done(port, gen);
      after_load = frames_seen(port);

      // Rewind two seconds: eight snapshots of 15 frames back.
      const KitState r0 = read_state(port);
      wait_for(port, [&](const KitState& s) { return s.frame >= r0.frame + 240; });
      before_rewind = read_state(port).frame;
      screen.press("F8");
      for (int i = 0; i < 8; ++i) screen.press("Left");
      screen.press("Return");
      after_rewind = read_state(port).frame;

      // The pause menu opens on Escape and closes on it again.
      menu_froze = game_hold::held_until(port, kProbe, [&] { screen.press("Escape"); }, [&] { screen.press("Escape"); });
      const uint32_t f = read_state(port).frame;
      menu_closed = wait_for(port, [&](const KitState& s) { return s.frame > f + 10; }).frame > f + 10;

      // Quit: the game's window asked to close.
      screen.close(w);
    } else {
      request(port, R"({"cmd":"quit"})");
    }
    // The launcher shows its window again once the game has ended; closing
    // it ends the launcher.
    launcher_back = screen.wait_shown(kWindowTitle, launcher);
    screen.close(launcher);
  });
  const process_runner::Result r = process_runner::run({home.exe.string()}, o);
  player.join();

  ASSERT_NE(launcher, 0u) << r.out << r.err;
  ASSERT_TRUE(started) << r.out << r.err;
  ASSERT_TRUE(game_window) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(launcher_back);

  // The title as the software renderer draws it.
  EXPECT_EQ(title.phase, 1u);
  EXPECT_GE(title_match, 0.9) << GetParam();
  // The software presenter shows the reference's own colours (the X
  // server's conversion rounds by a step or two).
  if (std::string(GetParam()) == "software") {
    EXPECT_GE(title_close, 0.9);
  }
  // The screenshot file holds the same picture.
  EXPECT_NE(shot.find("\"ok\":true"), std::string::npos) << shot;
  EXPECT_GE(match_share(read_png(home.dir / "title.png"), reference), 0.9) << shot;
  // The music reached the audio device.
  EXPECT_TRUE(any_nonzero(audio));
  // RIGHT moved the object from where it starts.
  EXPECT_EQ(before_move.obj_x, 152);
  EXPECT_GT(moved.obj_x, 152);
  // Saved and loaded; the frames after the load are those after the save.
  EXPECT_EQ(status_int(saved, "last_ok"), 1) << saved << r.err;
  EXPECT_NE(saved.find("\"last_op\":\"save\""), std::string::npos) << saved;
  EXPECT_EQ(status_int(loaded, "last_ok"), 1) << loaded << r.err;
  EXPECT_NE(loaded.find("\"last_op\":\"load\""), std::string::npos) << loaded;
  int common = 0, differ = 0;
  compare_frames(after_save, after_load, &common, &differ);
  auto range = [](const std::map<uint32_t, std::string>& m) {
    return m.empty() ? std::string("none")
                     : std::to_string(m.size()) + " frames " + std::to_string(m.begin()->first) + ".." +
                           std::to_string(m.rbegin()->first);
  };
  EXPECT_GT(common, 0) << "after the save: " << range(after_save) << ", after the load: " << range(after_load);
  EXPECT_EQ(differ, 0);
  // Rewind went back two seconds (a snapshot's 15 frames more at most,
  // and the frames that ran before the key was read).
  EXPECT_NE(r.out.find("velkarion: rewind on (interval=15"), std::string::npos) << r.out;
  EXPECT_LE(after_rewind + 105, before_rewind) << after_rewind << " " << before_rewind;
  EXPECT_GE(after_rewind + 240, before_rewind) << after_rewind << " " << before_rewind;
  // The pause menu froze the game and gave it back.
  EXPECT_EQ(r.err.find("Menu unavailable"), std::string::npos) << r.err;
  EXPECT_TRUE(menu_froze);
  EXPECT_TRUE(menu_closed);
}

// A choice of the launcher's options screen reaches the game it starts:
// STYLE stepped from HD to ORIGINAL with the keys (main menu OPTIONS, the
// "video" page, its last row) before START GAME stores the original look
// (native resolution, the tube's colours, scanlines) and the game's window
// shows the title's frame in the tube's colours instead of the picture the
// software renderer draws without it.
TEST(LauncherChoices, TheOriginalStyleChangesTheGamesPicture) {
  xvfb::XvfbDisplay x;
  ASSERT_TRUE(x.started()) << x.error();
  disc_builder::TempDir ref_dir;
  std::string ref_log;
  const Picture reference = title_reference(ref_dir.path(), &ref_log);
  ASSERT_EQ(reference.w, 320) << ref_log;

  Home home;
  const x_screen::Screen screen(x.name(), kWindowWait);
  unsigned long launcher = 0;
  bool started = false, launcher_back = false, chosen = false;
  KitState title;
  Picture shown;

  process_runner::Options o = home.launcher_options(x.name());
  o.env["PSX_SCREEN"] = std::nullopt;
  o.timeout = std::chrono::milliseconds(180000);

  std::thread player([&] {
    const int port = home.port;
    launcher = screen.wait_window(kWindowTitle);
    if (launcher == 0) return;
    screen.focus(launcher);
    // OPTIONS is the main menu's third line; its page line steps from
    // general to video, whose last row is STYLE, stepped back from HD to
    // ORIGINAL.
    screen.press("Down");
    screen.press("Down");
    screen.press("Return");
    screen.press("Right");
    screen.press("Up");
    screen.press("Left");
    chosen = wait_text(home.dir / "launcher.ini", "crt_filter = crt\n");
    // Back to the menu, up to START GAME.
    screen.press("Escape");
    screen.press("Up");
    screen.press("Up");
    screen.press("Return");
    for (int k = 0; k < 300 && !started; ++k) {
      started = read_state(port).ok;
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (started) {
      const unsigned long w = screen.wait_window(kWindowTitle, launcher);
      title = wait_for(port, [](const KitState& s) { return s.phase == 1 && s.frame >= 10; });
      if (w != 0) {
        shown = screen.grab(w);
        screen.close(w);
      } else {
        request(port, R"({"cmd":"quit"})");
      }
      launcher_back = screen.wait_shown(kWindowTitle, launcher);
    }
    screen.close(launcher);
  });
  const process_runner::Result r = process_runner::run({home.exe.string()}, o);
  player.join();

  ASSERT_NE(launcher, 0u) << r.out << r.err;
  ASSERT_TRUE(started) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(launcher_back);
  // The choice was stored and handed to the game.
  EXPECT_TRUE(chosen);
  const std::string ini = text_of(home.dir / "launcher.ini"), settings = text_of(home.dir / "settings.toml");
  for (const char* line : {"internal_resolution = native\n", "crt_filter = crt\n", "scanlines = true\n"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
  for (const char* line : {"internal_resolution = \"native\"\n", "crt_filter = \"crt\"\n"})
    EXPECT_NE(settings.find(line), std::string::npos) << line << settings;
  // The title's frame, drawn in other colours.
  EXPECT_EQ(title.phase, 1u);
  ASSERT_GT(shown.w, 0);
  // The same picture (within the tolerance that admits a colour shift)
  // with hardly a pixel left in its own colours; without the choice nearly
  // all are (the software presenter's run of the player's path).
  const double same_picture = match_share(shown, reference), same_colours = match_share(shown, reference, 2);
  EXPECT_GE(same_picture, 0.9);
  EXPECT_LT(same_colours, 0.1);
}

// A choice of the launcher's options screen that a game mod serves: VIDEOS
// set to SKIP (main menu OPTIONS, the "sound" page, its third row) before
// START GAME selects the movie skip of the game's own title mod, which
// guards the game's executable; on the kit's game its guard refuses the
// plan with its own message and the game plays on unmodified.
TEST(LauncherChoices, AGameModChoiceIsRefusedByItsGuardOnTheKitGame) {
  xvfb::XvfbDisplay x;
  ASSERT_TRUE(x.started()) << x.error();
  Home home;
  const x_screen::Screen screen(x.name(), kWindowWait);
  unsigned long launcher = 0;
  bool started = false, launcher_back = false, chosen = false;
  KitState first, later;

  process_runner::Options o = home.launcher_options(x.name());
  o.timeout = std::chrono::milliseconds(180000);

  std::thread player([&] {
    const int port = home.port;
    launcher = screen.wait_window(kWindowTitle);
    if (launcher == 0) return;
    screen.focus(launcher);
    // OPTIONS is the main menu's third line; its page line steps back from
    // general to sound, whose third row is VIDEOS.
    screen.press("Down");
    screen.press("Down");
    screen.press("Return");
    screen.press("Left");
    for (int i = 0; i < 3; ++i) screen.press("Down");
    screen.press("Right");
    chosen = wait_text(home.dir / "launcher.ini", "auto_skip_fmv = true\n");
    screen.press("Escape");
    screen.press("Up");
    screen.press("Up");
    screen.press("Return");
    for (int k = 0; k < 300 && !started; ++k) {
      started = read_state(port).ok;
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (started) {
      first = wait_for(port, [](const KitState& s) { return s.phase == 1 && s.frame >= 10; });
      later = wait_for(port, [&](const KitState& s) { return s.frame >= first.frame + 50; });
      request(port, R"({"cmd":"quit"})");
      launcher_back = screen.wait_shown(kWindowTitle, launcher);
    }
    screen.close(launcher);
  });
  const process_runner::Result r = process_runner::run({home.exe.string()}, o);
  player.join();

  ASSERT_NE(launcher, 0u) << r.out << r.err;
  ASSERT_TRUE(started) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(launcher_back);
  EXPECT_TRUE(chosen) << text_of(home.dir / "launcher.ini");
  const std::string plan = text_of(home.dir / "mods" / "state.toml");
  EXPECT_NE(plan.find("id = \"skip-fmv\"\nenabled = true\n"), std::string::npos) << plan;
  // The selection is in the catalogue, resolved, and refused at boot by
  // the guard, with its message on the game's standard error.
  const std::string both = r.out + r.err;
  EXPECT_EQ(both.find("not in this build's mod catalog"), std::string::npos) << both;
  EXPECT_EQ(both.find("cannot launch with selected mods"), std::string::npos) << both;
  const std::regex refused(
      "velkarion: mod plan [0-9a-f]+ rejected at 0x[0-9A-F]{8} \\(expected-byte guard failed; booting unmodified\\)\n");
  EXPECT_TRUE(std::regex_search(r.err, refused)) << r.err;
  // The game plays on.
  EXPECT_EQ(first.phase, 1u);
  EXPECT_GE(later.frame, first.frame + 50);
}

// The same path headless, driven through the debug server alone, with RIGHT
// held on the pad: the title's screenshot file, the object moved, slot 1
// saved and loaded (the frames after the load are those after the save),
// and quit.
TEST(PlayerPathHeadless, TheDebugServerPlaysTheSamePath) {
  Home home;
  const int port = home.port;
  KitState title, moved;
  std::string shot, saved, loaded, quit;
  std::map<uint32_t, std::string> after_save, after_load;
  process_runner::Options o;
  o.cwd = home.dir.path().string();
  process_runner::clear_start_env(o, {"PSX_HOLD_PADS", "PSX_LOAD_SLOT"});
  o.env["PSX_HOLD_PADS"] = "ffdf";
  o.timeout = std::chrono::milliseconds(240000);
  std::thread worker;
  o.on_output = [&](int, const std::string& out) {
    if (out.find("debug server LISTENING") == std::string::npos) return false;
    worker = std::thread([&] {
      title = wait_for(port, [](const KitState& s) { return s.phase == 1 && s.frame >= 5; });
      shot = request(port, R"({"cmd":"screenshot_file","path":"shot.png"})");
      moved = wait_for(port, [](const KitState& s) { return s.phase == 2 && s.scene_frame > 110; });
      int gen = status_int(status(port), "generation");
      request(port, R"({"cmd":"savestate","op":"save","slot":1})");
      saved = wait_done(port, gen);
      after_save = frames_seen(port);
      const KitState on = read_state(port);
      wait_for(port, [&](const KitState& s) { return s.frame >= on.frame + 60; });
      gen = status_int(status(port), "generation");
      request(port, R"({"cmd":"savestate","op":"load","slot":1})");
      loaded = wait_done(port, gen);
      after_load = frames_seen(port);
      quit = request(port, R"({"cmd":"quit"})");
    });
    return true;
  };
  const process_runner::Result r =
      process_runner::run({home.exe.string(), "--headless", "--disc", home.disc.string(), "--memcard-dir",
                           home.dir.path().string(), "--debug-port", std::to_string(port)},
                          o);
  if (worker.joinable()) worker.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(title.phase, 1u);
  EXPECT_NE(shot.find("\"ok\":true"), std::string::npos) << shot;
  const Picture pic = read_png(home.dir / "shot.png");
  EXPECT_EQ(pic.w, 320);
  EXPECT_EQ(pic.h, 240);
  // Held RIGHT: two pixels a frame from 152 up to the right edge.
  EXPECT_EQ(moved.obj_x, 303);
  EXPECT_EQ(status_int(saved, "last_ok"), 1) << saved << r.err;
  EXPECT_EQ(status_int(loaded, "last_ok"), 1) << loaded << r.err;
  EXPECT_NE(loaded.find("\"last_op\":\"load\""), std::string::npos) << loaded;
  int common = 0, differ = 0;
  compare_frames(after_save, after_load, &common, &differ);
  EXPECT_GT(common, 0);
  EXPECT_EQ(differ, 0);
  EXPECT_NE(quit.find("\"ok\":true"), std::string::npos) << quit;
}

INSTANTIATE_TEST_SUITE_P(Presenters, PlayerPath, ::testing::Values("software", "opengl", "vulkan"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
