// The game's window on a private X server, played with keys pressed by
// xdotool through the program's own event loop: the in-game pause menu the
// launcher registers opens on Escape on a disc of the kit (the disc the
// launcher remembered for the release carries the menu's art) and closes
// again, the save-state menu opens on its key and closes on Escape, and rewind (on in
// settings.toml) goes back two seconds; the key map of config.ini moves a
// hotkey. The guest counts its frames in RAM,
// read through the debug port: a frozen guest does not count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "tests/debug_server/dbg_client.h"
#include "tests/play/game_hold.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"
#include "tests/support/x_screen.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;
using dbg_client::request;
using dbg_client::word;
using dbg_client::write_byte;

// The request by which a held game is told from a running one.
const std::string kProbe = R"({"cmd":"mem_words","addr":"0x800F0004","count":1})";

namespace {

constexpr uint32_t kSignature = 0x800F0000, kFrames = 0x800F0004, kMark = 0x800F0010;

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Whether the guest counts frames: two reads a little apart differ.
bool counting(int port) {
  const uint32_t a = word(port, kFrames);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return word(port, kFrames) != a;
}

struct Keys {
  x_screen::Screen screen;
  // Finds the program's window by its process and gives it the focus.
  bool find(int pid) {
    unsigned long window = 0;
    return wait_until([&] {
      window = screen.window_of(pid);
      return window != 0;
    }) && screen.focus(window);
  }
  // Holds the key a moment: the program reads some keys as held.
  void press(const std::string& key) { screen.press(key); }
};

// The program folder: the program, its BIOS, rewind on in settings.toml, and
// the kit's English disc with the guest as its boot program; the launcher's
// home folder remembers that disc for the release.
struct KitGame {
  disc_builder::TempDir dir;
  fs::path exe, disc, home;
  KitGame() {
    exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
    launcher_kit::Options o;
    o.omit = {"SCES_044.71"};
    disc_builder::TreeSpec spec;
    spec.files = launcher_kit::release_files("SCES-04471", o);
    spec.files.push_back({"SCES_044.71", disc_builder::read_file(VELK_GUEST_PLAY_TARGET)});
    disc = launcher_kit::write_image(dir.path(), "SCES-04471", disc_builder::build_tree_iso(spec),
                                     launcher_kit::Format::BinCue);
    home = dir.path() / "home";
    fs::create_directories(home);
    disc_builder::write_text(home / "disc-SCES-04471.cfg", disc.string() + "\n");
    disc_builder::write_text(dir.path() / "settings.toml", "[video]\nrewind = true\nrewind_interval = 15\n");
    // The key map beside the program moves the scanline switch to F2.
    disc_builder::write_text(dir.path() / "config.ini", "[KeyMap]\nScanlines = F2\n");
  }
};

TEST(PlayWindow, ThePauseMenuTheSaveStateMenuAndRewindActOnTheRunningGame) {
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  KitGame g;
  const int port = dbg_client::free_port();
  Keys keys{x_screen::Screen(display.name())};
  bool guest = false, focused = false, menu_froze = false, menu_closed = false, ss_froze = false, ss_closed = false,
       rewind_froze = false, runs_on = false;
  uint32_t mark_after_rewind = 0;
  std::string rewind_reply, scan0, scan1, scan2;
  process_runner::Options o;
  o.cwd = g.dir.path().string();
  process_runner::clear_start_env(o, {"PSX_KR_RELEASE", "PSX_LOAD_SLOT"});
  process_runner::windowed(o);
  o.env["PSX_KR_HOME"] = g.home.string();
  std::thread worker;
  o.on_output = [&](int pid, const std::string& out) {
    if (out.find("debug server LISTENING") == std::string::npos) return false;
    worker = std::thread([&, pid] {
      guest = wait_until([&] { return word(port, kSignature) == 0xDB6C0DE5u; });
      if (!guest || !(focused = keys.find(pid))) {
        request(port, R"({"cmd":"quit"})");
        return;
      }
      // Let rewind take a few seconds of snapshots.
      wait_until([&] { return word(port, kFrames) > 300; });

      // The key map: F6 no longer switches scanlines, F2 does.
      scan0 = request(port, R"({"cmd":"scanline"})");
      keys.press("F6");
      scan1 = request(port, R"({"cmd":"scanline"})");
      keys.press("F2");
      wait_until([&] {
        scan2 = request(port, R"({"cmd":"scanline"})");
        return scan2.find("\"scanlines\":1") != std::string::npos;
      });

      menu_froze = game_hold::held_until(port, kProbe, [&] { keys.press("Escape"); }, [&] { keys.press("Escape"); });
      menu_closed = counting(port);

      ss_froze = game_hold::held_until(port, kProbe, [&] { keys.press("F7"); }, [&] { keys.press("Escape"); });
      ss_closed = counting(port);

      // Marks in a word the guest never touches: B from frame fb on, C from
      // 90 frames (a second and a half) later. Rewind opens a second after
      // C; two seconds back (eight snapshots of 15 frames) lies in B's time.
      write_byte(port, kMark, 0xB);
      const uint32_t fb = word(port, kFrames);
      wait_until([&] { return word(port, kFrames) >= fb + 90; });
      write_byte(port, kMark, 0xC);
      const uint32_t fc = word(port, kFrames);
      wait_until([&] { return word(port, kFrames) >= fc + 60; });
      rewind_froze = game_hold::held_until(port, kProbe, [&] { keys.press("F8"); }, [&] {
        for (int i = 0; i < 8; ++i) keys.press("Left");
        keys.press("Return");
      });
      rewind_reply = request(port, R"({"cmd":"rewind_status"})");
      mark_after_rewind = word(port, kMark);
      runs_on = counting(port);
      request(port, R"({"cmd":"quit"})");
    });
    return true;
  };
  const auto r = process_runner::run({g.exe.string(), "--no-launcher", "--renderer", "software", "--memcard-dir", g.dir.path().string(),
                                      "--disc", g.disc.string(), "--debug-port", std::to_string(port)},
                                     o);
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(guest) << r.out << r.err;
  ASSERT_TRUE(focused) << "no window of the program on " << display.name();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The menu found its art on the remembered disc and opened.
  EXPECT_NE(r.err.find("korvalen menu: " + g.home.string() + ", HD pack not found"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Menu unavailable"), std::string::npos) << r.err;
  EXPECT_NE(scan0.find("\"scanlines\":0"), std::string::npos) << scan0;
  EXPECT_NE(scan1.find("\"scanlines\":0"), std::string::npos) << scan1;
  EXPECT_NE(scan2.find("\"scanlines\":1"), std::string::npos) << scan2;
  EXPECT_TRUE(menu_froze);
  EXPECT_TRUE(menu_closed);
  EXPECT_TRUE(ss_froze);
  EXPECT_TRUE(ss_closed);
  EXPECT_NE(r.out.find("velkarion: rewind on (interval=15"), std::string::npos) << r.out;
  EXPECT_TRUE(rewind_froze);
  EXPECT_NE(rewind_reply.find("\"open\":false"), std::string::npos) << rewind_reply;
  EXPECT_EQ(mark_after_rewind, 0xBu);
  EXPECT_TRUE(runs_on);
}

}  // namespace
