// Where both menus look for save states: a state saved in the game from its
// pause menu, on the kit's English disc started from the launcher in a
// window on a private X server, is loaded by the pause menu's LOAD and
// listed and started by the launcher's LOAD GAME screen.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/play/game_hold.h"
#include "tests/play/player_home.h"

using namespace kit_run;
using namespace player_home;

namespace {

// A state saved in the game from its pause menu is found where both menus
// look: the pause menu's LOAD loads it in the same run, and after the game
// ends the launcher's LOAD GAME screen lists it and starts the game into it.
// The game runs the kit's disc without a game description, so its slots
// are keyed on the disc's boot program, in the program's folder.
TEST(LauncherSaves, AStateSavedInTheGameIsFoundByThePauseMenuAndTheLauncher) {
  xvfb::XvfbDisplay x;
  ASSERT_TRUE(x.started()) << x.error();
  Home home;
  const x_screen::Screen screen(x.name(), kWindowWait);
  unsigned long launcher = 0;
  std::string saved, loaded, started_into;
  bool started = false, restarted = false, launcher_back = false, held_save = false, held_load = false;

  process_runner::Options o = home.launcher_options(x.name());
  o.timeout = std::chrono::milliseconds(240000);

  auto wait_started = [&](int port) {
    for (int k = 0; k < 300; ++k) {
      if (read_state(port).ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  std::thread player([&] {
    const int port = home.port;
    launcher = screen.wait_window(kWindowTitle);
    if (launcher == 0) return;
    screen.focus(launcher);
    screen.press("Return");  // START GAME
    started = wait_started(port);
    if (!started) {
      screen.close(launcher);
      return;
    }
    unsigned long w = screen.wait_window(kWindowTitle, launcher);
    if (w != 0) {
      screen.focus(w);
      wait_for(port, [](const KitState& s) { return s.frame >= 30; });
      // The pause menu's second row saves, its third loads the newest state.
      int gen = status_int(status(port), "generation");
      held_save = game_hold::held_until(port, kProbe, [&] { screen.press("Escape"); }, [&] {
        screen.press("Down");
        screen.press("Return");
      });
      saved = wait_done(port, gen);
      const KitState on = read_state(port);
      wait_for(port, [&](const KitState& s) { return s.frame >= on.frame + 30; });
      gen = status_int(status(port), "generation");
      held_load = game_hold::held_until(port, kProbe, [&] { screen.press("Escape"); }, [&] {
        screen.press("Down");
        screen.press("Down");
        screen.press("Return");
      });
      loaded = wait_done(port, gen);
      if (status_int(loaded, "generation") <= gen) screen.press("Escape");  // the menu found nothing
      screen.close(w);
    } else {
      request(port, R"({"cmd":"quit"})");
    }
    launcher_back = screen.wait_shown(kWindowTitle, launcher);
    // LOAD GAME is the main menu's fourth line; OK on its newest state
    // starts the game into it.
    screen.focus(launcher);
    screen.press("Down");
    screen.press("Down");
    screen.press("Down");
    screen.press("Return");
    screen.press("Return");
    restarted = wait_started(port);
    if (restarted) {
      started_into = wait_done(port, 0);
      w = screen.wait_window(kWindowTitle, launcher);
      if (w != 0) screen.close(w);
      else request(port, R"({"cmd":"quit"})");
      screen.wait_shown(kWindowTitle, launcher);
    }
    screen.close(launcher);
  });
  const process_runner::Result r = process_runner::run({home.exe.string()}, o);
  player.join();

  ASSERT_NE(launcher, 0u) << r.out << r.err;
  ASSERT_TRUE(started) << r.out << r.err;
  EXPECT_TRUE(launcher_back);
  EXPECT_TRUE(held_save);
  EXPECT_TRUE(held_load);
  EXPECT_EQ(r.err.find("Menu unavailable"), std::string::npos) << r.err;
  // The pause menu saved slot 1 of the game, and its LOAD found it.
  EXPECT_EQ(status_int(saved, "last_ok"), 1) << saved << r.err;
  EXPECT_NE(saved.find("\"last_op\":\"save\",\"last_slot\":0"), std::string::npos) << saved;
  EXPECT_EQ(status_int(loaded, "last_ok"), 1) << loaded << r.err;
  EXPECT_NE(loaded.find("\"last_op\":\"load\",\"last_slot\":0"), std::string::npos) << loaded;
  // The launcher listed it and started the game into it.
  ASSERT_TRUE(restarted) << r.out << r.err;
  EXPECT_NE(r.out.find("velkarion: PSX_LOAD_SLOT=0 staged"), std::string::npos) << r.out;
  EXPECT_EQ(status_int(started_into, "last_ok"), 1) << started_into << r.err;
  EXPECT_NE(started_into.find("\"last_op\":\"load\",\"last_slot\":0"), std::string::npos) << started_into;
}

}  // namespace
