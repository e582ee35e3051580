// The launcher told to stop (SIGTERM) while it waits on the player: with
// its first-start message box open, with its disc dialog (zenity) open, and
// while the game it started runs. It ends soon with status 0, and nothing
// it started is left: no box or dialog process, no window on the screen,
// no game running on as an orphan (the game itself quits in order).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/edges/edge_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"
#include "tests/support/x_screen.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;
using processes::alive;
using processes::descendants;
using x_screen::ShownWindow;
using x_screen::shown_windows;

namespace {

// A message box: a small shown window (the launcher's own is 1024 x 768).
bool is_box(const ShownWindow& w) { return w.width > 50 && w.width < 1000 && w.height < 300; }

struct LauncherHome {
  disc_builder::TempDir home;
  disc_builder::TempDir start;  // the launcher's working directory
  fs::path program;
  LauncherHome() {
    program = process_runner::place_program_file(home.path(), VELKARION, VELK_BIOS_FILE);
    // No background services: no update check, no upload, no HD download.
    disc_builder::write_text(home / "launcher.ini",
                             "language = en\nshare_events = no\nhd_auto = false\nupdates = false\n");
  }

  process_runner::Options options(const xvfb::XvfbDisplay& x) const {
    process_runner::Options o;
    o.cwd = start.path().string();
    process_runner::clear_start_env(o, {"KR_SCRIPT", "KR_WIDE", "KR_WINDOW", "KR_SPLASH", "PSX_LOAD_SLOT"});
    process_runner::on_display(o, x.name());
    o.env["SDL_RENDER_DRIVER"] = "software";
    // zenity keeps its own files under HOME.
    o.env["HOME"] = home.path().string();
    o.env["LANG"] = "en_US.UTF-8";
    o.timeout = std::chrono::milliseconds(180000);
    return o;
  }
};

// After the launcher ended: every process it had started is gone (killed
// at its exit; allow the kernel its moment to take them down).
bool all_gone(const std::vector<int>& pids) {
  return edge_run::wait_until(
      [&] { return std::none_of(pids.begin(), pids.end(), [](int p) { return alive(p); }); },
      std::chrono::seconds(10));
}

TEST(LauncherStop, ItsBoxAndItsDiscDialogEndWithIt) {
  xvfb::XvfbDisplay x(1920, 1080);
  ASSERT_TRUE(x.started()) << x.error();
  for (const bool dialog : {false, true}) {
    SCOPED_TRACE(dialog ? "disc dialog open" : "message box open");
    // An empty home: the launcher asks for a disc with a box, then the
    // dialog.
    LauncherHome h;
    process_runner::Options o = h.options(x);
    std::atomic<bool> stopped{false};
    bool open = false, ended = false;
    std::vector<int> started;
    std::string seen;
    std::atomic<int> launcher_pid{0};
    std::thread watcher([&] {
      // The launcher is the runner's child, running in its start folder.
      edge_run::wait_until([&] {
        for (int p : descendants(getpid())) {
          std::error_code ec;
          if (fs::read_symlink("/proc/" + std::to_string(p) + "/cwd", ec) == h.start.path()) {
            launcher_pid = p;
            return true;
          }
        }
        return false;
      });
      const int pid = launcher_pid.load();
      if (pid == 0) return;
      // The box, shown by a process the launcher started.
      ShownWindow box;
      open = edge_run::wait_until([&] {
        for (const ShownWindow& w : shown_windows(x.name()))
          if (is_box(w)) box = w;
        return box.id != 0 && !descendants(pid).empty();
      });
      if (open && dialog) {
        // Answered: the dialog comes up in zenity.
        x_screen::Screen(x.name()).send_key(box.id, "Return");
        open = edge_run::wait_until([&] {
          bool zenity = false;
          for (int p : descendants(pid)) zenity = zenity || processes::command_line(p).rfind("zenity ", 0) == 0;
          bool window = false;
          for (const ShownWindow& w : shown_windows(x.name())) window = window || (w.title == "zenity" && w.width >= 300);
          return zenity && window;
        });
      }
      started = descendants(pid);
      for (const ShownWindow& w : shown_windows(x.name())) seen += "'" + w.title + "' ";
      kill(pid, SIGTERM);
      stopped = true;
      ended = edge_run::ends_within(pid);
    });
    const auto r = process_runner::run({h.program.string()}, o);
    if (watcher.joinable()) watcher.join();
    ASSERT_TRUE(open) << (dialog ? "no dialog came up" : "no box came up") << "\n" << r.err;
    ASSERT_TRUE(stopped.load());
    EXPECT_TRUE(ended) << "the launcher did not end after SIGTERM";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(started.empty());
    EXPECT_TRUE(all_gone(started)) << "a process the launcher started outlived it";
    // Nothing of it is left on the screen.
    std::string left;
    edge_run::wait_until([&] {
      left.clear();
      for (const ShownWindow& w : shown_windows(x.name())) left += "'" + w.title + "' ";
      return left.empty();
    }, std::chrono::seconds(10));
    EXPECT_EQ(left, "") << "shown before the signal: " << seen;
    // Its report, beside the program, tells the signal.
    EXPECT_EQ(edge_run::report_member(h.home.path(), "exit_origin"), "signal_sigterm");
  }
}

TEST(LauncherStop, TheGameItStartedQuitsInOrderWithIt) {
  // The French release in its own folder with its own copy of the program
  // (so that the game's reports lie beside it, apart from the launcher's),
  // its kit disc remembered; the script starts the game from the main menu.
  xvfb::XvfbDisplay x(1920, 1080);
  ASSERT_TRUE(x.started()) << x.error();
  LauncherHome h;
  disc_builder::write_text(h.home / "launcher.ini",
                           "language = fr\nshare_events = no\nhd_auto = false\nupdates = false\n");
  const fs::path folder = h.home / "lang" / "SCES-04472";
  fs::create_directories(folder);
  process_runner::place_program_file(folder, VELKARION, VELK_BIOS_FILE);
  fs::create_directories(h.home / "discs");
  disc_builder::TreeSpec spec;
  spec.files = launcher_kit::release_files("SCES-04472");
  launcher_kit::write_image(h.home / "discs", "SCES-04472", disc_builder::build_tree_iso(spec),
                            launcher_kit::Format::Iso);
  disc_builder::write_text(h.home / "disc-SCES-04472.cfg", "discs/SCES-04472.iso\n");
  process_runner::Options o = h.options(x);
  o.env["KR_SCRIPT"] = "600:ok";
  std::thread watcher;
  int game = 0;
  bool ended = false;
  o.on_output = [&](int pid, const std::string& out) {
    // The game's standard output is the launcher's: it is running.
    if (out.find("velkarion runtime: executing from PC=") == std::string::npos) return false;
    watcher = std::thread([&, pid] {
      edge_run::wait_until([&] {
        for (int p : descendants(pid))
          if (processes::command_line(p).find(" --no-launcher --disc ") != std::string::npos) game = p;
        return game != 0;
      });
      // A few of its frames, then the launcher alone is told to stop.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      kill(pid, SIGTERM);
      ended = edge_run::ends_within(pid);
    });
    return true;
  };
  const auto r = process_runner::run({h.program.string()}, o);
  if (watcher.joinable()) watcher.join();
  ASSERT_NE(game, 0) << "no game was started\n" << r.out << r.err;
  EXPECT_TRUE(ended) << "the launcher did not end after SIGTERM";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(alive(game)) << "the game outlived the launcher";
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  // The game quit in order: its report tells the signal the launcher passed
  // on, and the machine it ran.
  EXPECT_EQ(edge_run::report_member(folder, "reason"), "atexit");
  EXPECT_EQ(edge_run::report_member(folder, "exit_origin"), "signal_sigterm");
  EXPECT_NE(edge_run::report_member(folder, "cpu"), "null");
  EXPECT_EQ(edge_run::freeze_dumps(folder), 0);
  EXPECT_EQ(edge_run::report_member(h.home.path(), "exit_origin"), "signal_sigterm");
}

}  // namespace
