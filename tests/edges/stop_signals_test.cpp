// Stop signals reaching the running program, in pairs as `timeout` and
// desktop sessions send them: while the game plays (the software renderer's
// draw thread running beside it), inside each pause loop, in the
// post-mortem loop after a fatal stop (with the debug port, and in the
// fatal stop itself without it) and while the guest is stuck in its own
// interrupt handler. Each run ends soon after the signals, from the main
// thread: with the status the way out gives (0, or 1 after a fatal stop),
// the exit report telling the signal, no freeze dump of its own and no
// "terminate called".
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/debug_server/dbg_client.h"
#include "tests/debug_server/debug_run.h"
#include "tests/edges/edge_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"
#include "tests/support/x_screen.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;
using dbg_client::request;
using dbg_client::word;
using dbg_client::write_byte;
using edge_run::ends_within;
using edge_run::report_member;

namespace {

// play_target's words: its signature, the frames it drew, its exit flag.
constexpr uint32_t kSignature = 0x800F0000, kFrames = 0x800F0004, kFlag = 0x800F0008;

const char* origin_of(int sig) {
  switch (sig) {
    case SIGINT:
      return "signal_sigint";
    case SIGTERM:
      return "signal_sigterm";
    case SIGHUP:
      return "signal_sighup";
    default:
      return "signal_soft";
  }
}

// Two signals a moment apart, as `timeout` sends them (to the program,
// then to its process group): the first is taken before the second comes.
void send_pair(int pid, int first, int second) {
  kill(pid, first);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(pid, second);
}

// The first signal taken names the exit origin. Two different signals sent
// at once may be taken in either order (the kernel hands out the lower
// number first when both wait).
void expect_origin(const fs::path& dir, int first, int second) {
  const std::string origin = report_member(dir, "exit_origin");
  if (first == second) {
    EXPECT_EQ(origin, origin_of(first));
  } else {
    EXPECT_TRUE(origin == origin_of(first) || origin == origin_of(second)) << origin;
  }
}

// What every one of these runs must not show.
void expect_no_crash(const process_runner::Result& r, const fs::path& dir) {
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Resource deadlock"), std::string::npos) << r.err;
  EXPECT_NE(report_member(dir, "reason").rfind("signal_", 0), 0u) << "a crash signal wrote the report";
}

// A run that the signals ended in order: it ended, with status 0, nothing
// a crash shows, the exit report's reason "atexit" with the origin of the
// first signal taken, and no freeze dump.
void expect_orderly_end(bool ended, const process_runner::Result& r, const fs::path& dir, int first, int second) {
  EXPECT_TRUE(ended) << "the program did not end after the signals";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_no_crash(r, dir);
  EXPECT_EQ(report_member(dir, "reason"), "atexit");
  expect_origin(dir, first, second);
  EXPECT_EQ(edge_run::freeze_dumps(dir), 0);
}

process_runner::Options base_options(const fs::path& dir) {
  process_runner::Options o;
  o.cwd = dir.string();
  process_runner::clear_start_env(o, {"PSX_KR_RELEASE", "PSX_LOAD_SLOT", "PSX_RENDER_THREAD"});
  process_runner::windowed(o);
  return o;
}

TEST(StopSignals, TwoInQuickSuccessionWhileTheGamePlaysEndItInOrder) {
  // The race the pair loses: the second signal lands on whichever thread
  // the kernel picks (often the software renderer's draw thread, which the
  // exit then joins). Eight runs catch it; the pairs vary the signals.
  const struct {
    int first, second;
  } pairs[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGTERM, SIGTERM},
               {SIGINT, SIGTERM}, {SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGTERM, SIGTERM}};
  int run_no = 0;
  for (const auto& p : pairs) {
    SCOPED_TRACE("run " + std::to_string(++run_no) + ": " + origin_of(p.first) + ", " + origin_of(p.second));
    debug_run::DebugRun run(VELK_GUEST_PLAY_TARGET, "play");
    bool drew = false, ended = false;
    const process_runner::Result r = run.start([&](int port, int pid) {
      drew = edge_run::wait_until([&] {
        const uint32_t f = word(port, kFrames);
        return word(port, kSignature) == 0xDB6C0DE5u && f > 30 && f != 0xFFFFFFFFu;
      });
      if (!drew) return;
      // A different point of the frame each run.
      std::this_thread::sleep_for(std::chrono::milliseconds(7 * run_no));
      send_pair(pid, p.first, p.second);
      ended = ends_within(pid);
    });
    ASSERT_TRUE(drew) << r.err;
    expect_orderly_end(ended, r, run.dir.path(), p.first, p.second);
  }
}

// Runs f(port) while a request stays unanswered (the game stands still
// inside a pause loop), after open() asked for the pause; the request is
// answered or dropped once the program has gone. False when the game never
// stood still.
bool inside_pause(int port, const std::function<void()>& open, const std::function<void()>& then) {
  const std::string probe = R"({"cmd":"mem_words","addr":"0x800F0004","count":1})";
  open();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    std::future<std::string> reply = std::async(std::launch::async, [&] { return request(port, probe); });
    if (reply.wait_for(std::chrono::seconds(3)) == std::future_status::timeout) {
      then();
      reply.get();
      return true;
    }
    reply.get();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Finds the program's window by its process and gives it the focus.
bool focus_window(const x_screen::Screen& screen, int pid) {
  unsigned long window = 0;
  return edge_run::wait_until([&] {
           window = screen.window_of(pid);
           return window != 0;
         }) &&
         screen.focus(window);
}

TEST(StopSignals, InsideEveryPauseLoopTheyEndTheGameInOrder) {
  // The game in its window on the kit's English disc (whose art the
  // launcher's in-game menu needs), rewind on. Each loop is opened by its
  // key; once the game stands still in it, two signals.
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  const x_screen::Screen screen(display.name());
  const struct {
    const char* loop;
    std::vector<const char*> keys;
    uint32_t frames;  // played before the keys (rewind needs its snapshots)
    int first, second;
  } loops[] = {
      {"save-state menu", {"F7"}, 30, SIGTERM, SIGTERM},
      {"rewind", {"F8"}, 120, SIGTERM, SIGINT},
      {"in-game menu", {"Escape"}, 30, SIGINT, SIGTERM},
      // The inspector first: the overlay freezes only while it inspects.
      {"debug overlay", {"F4", "F5"}, 30, SIGTERM, SIGTERM},
  };
  for (const auto& l : loops) {
    SCOPED_TRACE(l.loop);
    disc_builder::TempDir dir;
    const fs::path exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
    launcher_kit::Options ko;
    ko.omit = {"SCES_044.71"};
    disc_builder::TreeSpec spec;
    spec.files = launcher_kit::release_files("SCES-04471", ko);
    spec.files.push_back({"SCES_044.71", disc_builder::read_file(VELK_GUEST_PLAY_TARGET)});
    const fs::path disc = launcher_kit::write_image(dir.path(), "SCES-04471", disc_builder::build_tree_iso(spec),
                                                    launcher_kit::Format::BinCue);
    const fs::path home = dir / "home";
    fs::create_directories(home);
    disc_builder::write_text(home / "disc-SCES-04471.cfg", disc.string() + "\n");
    disc_builder::write_text(dir / "settings.toml", "[video]\nrewind = true\nrewind_interval = 15\n");
    const int port = dbg_client::free_port();
    process_runner::Options o = base_options(dir.path());
    o.env["PSX_KR_HOME"] = home.string();
    bool playing = false, focused = false, paused = false, ended = false;
    std::thread client;
    o.on_output = [&](int pid, const std::string& out) {
      if (out.find("debug server LISTENING") == std::string::npos) return false;
      client = std::thread([&, pid] {
        playing = edge_run::wait_until([&] {
          const uint32_t f = word(port, kFrames);
          return word(port, kSignature) == 0xDB6C0DE5u && f >= l.frames && f != 0xFFFFFFFFu;
        });
        if (playing) focused = focus_window(screen, pid);
        if (!playing || !focused) {
          kill(pid, SIGKILL);
          return;
        }
        const auto open = [&] {
          for (const char* key : l.keys) screen.press(key);
        };
        paused = inside_pause(port, open, [&] {
          send_pair(pid, l.first, l.second);
          ended = ends_within(pid);
        });
        if (!paused) kill(pid, SIGKILL);
      });
      return true;
    };
    const auto r = process_runner::run({exe.string(), "--no-launcher", "--renderer", "software", "--memcard-dir",
                                        dir.path().string(), "--disc", disc.string(), "--debug-port",
                                        std::to_string(port)},
                                       o);
    if (client.joinable()) client.join();
    ASSERT_TRUE(playing) << r.err;
    ASSERT_TRUE(focused) << "no window of the program on " << display.name();
    ASSERT_TRUE(paused) << "the game never stood still in the loop";
    expect_orderly_end(ended, r, dir.path(), l.first, l.second);
  }
}

TEST(StopSignals, AfterAFatalStopTheStatusStaysOne) {
  // With the debug port the fatal stop keeps serving it in its post-mortem
  // loop, which the signals end; without it the stop is already on its way
  // out, and the signals that reach it there change nothing. Both fail the
  // run: status 1, the fatal report kept, the stop's one freeze dump.
  {
    SCOPED_TRACE("post-mortem loop with --debug-port");
    debug_run::DebugRun run(VELK_GUEST_PLAY_TARGET, "play");
    bool halted = false, ended = false;
    // The guest returns from main; PSX_EXIT_HALT turns that into a fatal stop.
    const process_runner::Result r = run.start(
        [&](int port, int pid) {
          if (!edge_run::wait_until([&] { return word(port, kSignature) == 0xDB6C0DE5u; })) return;
          write_byte(port, kFlag, 1);
          halted = edge_run::wait_until([&] { return fs::exists(run.dir / "psx_last_run_report.json"); });
          if (!halted) return;
          // Still serving: the post-mortem loop answers.
          halted = request(port, R"({"cmd":"ping"})").find("\"pong\":true") != std::string::npos;
          send_pair(pid, SIGTERM, SIGINT);
          ended = ends_within(pid);
        },
        {{"PSX_EXIT_HALT", "1"}});
    ASSERT_TRUE(halted) << r.err;
    EXPECT_TRUE(ended);
    EXPECT_NE(r.err.find("emulation halted; TCP debug server stays live"), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    expect_no_crash(r, run.dir.path());
    EXPECT_EQ(report_member(run.dir.path(), "reason").rfind("top-level dispatch returned PC=0", 0), 0u)
        << report_member(run.dir.path(), "reason");
    EXPECT_EQ(edge_run::freeze_dumps(run.dir.path()), 1);
  }
  {
    SCOPED_TRACE("fatal stop without --debug-port");
    debug_run::DebugRun run(VELK_GUEST_BRK, "brk");
    process_runner::Options o = base_options(run.dir.path());
    // As soon as the stop tells its reason, signals until the program is
    // gone: they land in the stop's way out (its exit handlers).
    std::thread sender;
    o.on_error_output = [&](int pid, const std::string& err) {
      if (err.find("velkarion: fatal: ") == std::string::npos) return false;
      sender = std::thread([pid] {
        for (int i = 0; i < 200 && processes::alive(pid); ++i) {
          send_pair(pid, i % 2 == 0 ? SIGTERM : SIGINT, SIGTERM);
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
      });
      return true;
    };
    const auto r = process_runner::run(
        {run.exe.string(), "--headless", "--memcard-dir", run.dir.path().string(), "--disc", run.cue.string()}, o);
    if (sender.joinable()) sender.join();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    expect_no_crash(r, run.dir.path());
    EXPECT_EQ(report_member(run.dir.path(), "reason").rfind("BREAK @ PC=0x", 0), 0u)
        << report_member(run.dir.path(), "reason");
    EXPECT_EQ(edge_run::freeze_dumps(run.dir.path()), 1);
  }
}

TEST(StopSignals, AGuestStuckInItsHandlerEndsInOrder) {
  // tests/guest/kernel_hang.c spins in its own exception handler for good;
  // the host frames go on around it and take the signals.
  const struct {
    int first, second;
  } pairs[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGTERM}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(origin_of(p.first)) + ", " + origin_of(p.second));
    debug_run::DebugRun run(std::string(VELK_GUEST_DIR) + "/kernel_hang.exe", "hang");
    process_runner::Options o = base_options(run.dir.path());
    std::thread sender;
    bool ended = false;
    o.on_error_output = [&](int pid, const std::string& err) {
      if (err.find("tty: handler installed") == std::string::npos) return false;
      sender = std::thread([&, pid] {
        // Into the handler: the next VBlank takes the guest there.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        send_pair(pid, p.first, p.second);
        ended = ends_within(pid);
      });
      return true;
    };
    const auto r = process_runner::run(
        {run.exe.string(), "--headless", "--memcard-dir", run.dir.path().string(), "--disc", run.cue.string()}, o);
    if (sender.joinable()) sender.join();
    expect_orderly_end(ended, r, run.dir.path(), p.first, p.second);
  }
}

}  // namespace
