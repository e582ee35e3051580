// Every failure told with its reason, on the real paths: the program (as the
// launcher and as the game), the launcher's App with the program as its game
// child, real files (an empty image, a cut image, an image without an ISO
// 9660 volume, an unknown 512 KiB BIOS, a settings.toml over 16 MiB, one that
// cannot be kept aside), windows on a private X server answered with xdotool,
// and the HD download's offline stand-in.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/freeze_heartbeat.h"
#include "launcher/kr_launcher.h"
#include "launcher/kr_options.h"
#include "launcher/kr_screens.h"
#include "support/crc32.h"
#include "tests/launcher_ui/ui_fixture.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"
#include "tests/support/x_screen.h"
#include "tests/support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using disc_builder::TempDir;

// ---- Fixtures ---------------------------------------------------------------------

// The kit disc of a release as an .iso in dir.
fs::path kit_disc(const fs::path& dir, const std::string& id) {
  fs::create_directories(dir);
  disc_builder::TreeSpec spec;
  spec.files = id == "us" ? launcher_kit::us_files() : launcher_kit::release_files(id);
  launcher_kit::Bytes iso = disc_builder::build_tree_iso(spec);
  return launcher_kit::write_image(dir, id, iso, launcher_kit::Format::Iso);
}

// The US kit disc with its volume descriptor wiped: no ISO 9660 volume.
fs::path no_volume_disc(const fs::path& dir) {
  disc_builder::TreeSpec spec;
  spec.files = launcher_kit::us_files();
  const launcher_kit::Bytes iso = launcher_kit::without_volume(disc_builder::build_tree_iso(spec));
  return launcher_kit::write_image(dir, "nocd", iso, launcher_kit::Format::Iso);
}

// A disc whose SYSTEM.CNF boots ALU.EXE, a guest program that ends with 0.
fs::path alu_disc(const fs::path& dir) {
  disc_builder::IsoSpec spec;
  spec.subdir.clear();
  const std::string cnf = "BOOT = cdrom:\\ALU.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
  spec.root_files.push_back({"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())});
  spec.root_files.push_back({"ALU.EXE", disc_builder::read_file(VELK_GUEST_ALU)});
  const fs::path iso = dir / "alu.iso";
  disc_builder::write_file(iso, disc_builder::build_iso(spec));
  return iso;
}

// The program placed in a folder of its own as the launcher finds it, with
// its BIOS image.
struct Program {
  TempDir dir;
  fs::path exe;
  Program() : exe(process_runner::place_program_file(dir.path(), VELKARION, VELK_BIOS_FILE)) {}
  fs::path operator/(const std::string& p) const { return dir / p; }
};

// A run of the program from an empty working folder, with none of the
// player's start switches and none of the display variables.
process_runner::Result run(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
                           std::map<std::string, std::optional<std::string>> env = {}) {
  process_runner::Options o;
  o.cwd = cwd.string();
  o.timeout = std::chrono::milliseconds(90000);
  process_runner::clear_start_env(o, {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY", "KR_SCRIPT", "KR_SPLASH"});
  process_runner::windowed(o);
  for (auto& [k, v] : env) o.env[k] = v;
  std::vector<std::string> argv = {exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return process_runner::run(argv, o);
}

// The last line of text that begins with prefix.
std::string last_line(const std::string& text, const std::string& prefix) {
  std::string found;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) found = line;
    at = end + 1;
  }
  return found;
}

// An X display number nothing listens on.
std::string unreachable_display() {
  for (int n = 4400; n < 4500; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) return ":" + std::to_string(n);
  return ":4499";
}

// A line of light text on a dark window: its light pixels, and the height of
// the band they lie in.
struct TextBand {
  int light = 0;
  int top = INT_MAX, bottom = -1;
};
TextBand light_text(const std::vector<uint32_t>& px, int w) {
  TextBand b;
  for (size_t i = 0; i < px.size(); ++i) {
    const uint32_t c = px[i];
    if (((c >> 16) & 0xFF) >= 0xC0 && ((c >> 8) & 0xFF) >= 0xC0 && (c & 0xFF) >= 0xC0) {
      ++b.light;
      b.top = std::min(b.top, int(i) / w);
      b.bottom = std::max(b.bottom, int(i) / w);
    }
  }
  return b;
}

// ---- No display -------------------------------------------------------------------

TEST(NoDisplay, ARunThatNeedsAWindowEndsWithOneLineAndStatusOne) {
  Program prog;
  const fs::path disc = kit_disc(prog / "discs", "SCES-04471");
  disc_builder::write_text(prog / "disc-SCES-04471.cfg", "discs/SCES-04471.iso\n");
  disc_builder::write_text(prog / "launcher.ini", "language = en\nshare_events = no\nupdates = false\n");
  const std::string unreachable = unreachable_display();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> display;
    std::string reason;
  };
  const Case cases[] = {
      {"launcher, no display set", {}, std::nullopt, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"launcher, unreachable display", {}, unreachable, "the X display \"" + unreachable + "\" cannot be opened"},
      {"game window, no display set", {"--no-launcher", "--disc", disc.string()}, std::nullopt,
       "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"game window, unreachable display", {"--no-launcher", "--disc", disc.string()}, unreachable,
       "the X display \"" + unreachable + "\" cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd;
    const auto r = run(prog.exe, c.args, cwd.path(), {{"DISPLAY", c.display}});
    EXPECT_FALSE(r.timed_out) << "the run went on invisibly";
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("velkarion: no display: " + c.reason + "; --headless runs without a window\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("zenity"), std::string::npos) << "no dialog was tried: " << r.err;
    EXPECT_EQ(r.out.find("executing from PC"), std::string::npos) << r.out;
  }
}

TEST(NoDisplay, ADialogThatCannotOpenIsNoCancel) {
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  Program prog;
  disc_builder::write_text(prog / "launcher.ini", "language = en\nshare_events = no\nupdates = false\n");
  fs::create_directories(prog / "no-dialog");
  TempDir cwd;
  int answered = 0;
  std::atomic<bool> done{false};
  std::thread boxes([&] { x_screen::answer_message_boxes(display.name(), [&] { return !done; }, &answered); });
  const auto r = run(prog.exe, {}, cwd.path(),
                     {{"DISPLAY", display.name()}, {"SDL_VIDEODRIVER", "x11"}, {"PATH", (prog / "no-dialog").string()}});
  done = true;
  boxes.join();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("launcher: the disc file dialog could not open (zenity is needed to choose a disc)\n"),
            std::string::npos)
      << r.err;
  EXPECT_GE(answered, 1) << "the question and the notice are boxes";
}

// ---- No disc ----------------------------------------------------------------------

TEST(NoDisc, HeadlessEndsAndAWindowSaysSoUntilItIsClosed) {
  {
    Program prog;
    TempDir cwd;
    const auto r = run(prog.exe, {"--headless", "--memcard-dir", prog.dir.path().string()}, cwd.path());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(last_line(r.err, "velkarion: "), "velkarion: no disc image given") << r.err;
    EXPECT_EQ(r.out.find("executing from PC"), std::string::npos) << r.out;
  }
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  Program prog;
  TempDir cwd;
  std::atomic<bool> done{false};
  TextBand seen;
  int h = 0;
  std::thread watcher([&] {
    // The window is read until its line shows, then asked to close.
    const x_screen::Screen screen(display.name());
    for (int i = 0; i < 600 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::vector<unsigned long> shown = screen.windows("Korvalen Recompiled");
      const x_screen::Picture p = shown.empty() ? x_screen::Picture{} : screen.grab(shown[0]);
      if (p.empty()) continue;
      h = p.h;
      const TextBand b = light_text(p.px, p.w);
      if (b.light > 200) {
        seen = b;
        break;
      }
    }
    x_screen::grab_and_close(display.name(), "Korvalen Recompiled");
  });
  const auto r = run(prog.exe, {"--no-launcher", "--renderer", "software", "--memcard-dir", prog.dir.path().string()},
                     cwd.path(), {{"DISPLAY", display.name()}, {"SDL_VIDEODRIVER", "x11"}});
  done = true;
  watcher.join();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << "closing the window is an orderly end: " << r.err;
  EXPECT_NE(r.err.find("velkarion: no disc image given; the drive stays empty until the window is closed\n"),
            std::string::npos)
      << r.err;
  // One line of light text on the dark window: the notice.
  EXPECT_GT(seen.light, 200) << "the window never showed its notice";
  EXPECT_LT(seen.bottom - seen.top, h / 8) << "the light pixels are one line of text";
}

// ---- Refused discs ----------------------------------------------------------------

TEST(RefusedDisc, TheLauncherNamesTheReaderReasonAndRemembersOnlyTheDiscItTook) {
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  Program prog;
  disc_builder::write_text(prog / "launcher.ini", "language = en\nshare_events = no\nupdates = false\n");
  const fs::path good = kit_disc(prog / "discs", "SCES-04471");
  const fs::path empty = prog / "discs" / "empty.iso";
  disc_builder::write_file(empty, {});
  // A copy cut inside the first picture of the art: SYSTEM.CNF and the file
  // map are still there, the pictures are not.
  kr::Disc whole;
  ASSERT_TRUE(whole.open(good));
  const uint32_t cut_at = whole.entries.at("TI/TME.0").lba + 1;
  ASSERT_LT(whole.entries.at("SYSTEM.CNF").lba, cut_at);
  disc_builder::Bytes bytes = disc_builder::read_file(good);
  bytes.resize(size_t(cut_at) * 2048);
  const fs::path cut = prog / "discs" / "cut.iso";
  disc_builder::write_file(cut, bytes);

  TempDir cwd;
  int boxes = 0, dialogs = 0;
  std::atomic<bool> done{false};
  std::thread player([&] {
    x_screen::answer_first_start(display.name(), [&] { return !done; }, {empty.string(), cut.string(), good.string()},
                                 &boxes, &dialogs);
  });
  const auto r = run(prog.exe, {}, cwd.path(),
                     {{"DISPLAY", display.name()}, {"SDL_VIDEODRIVER", "x11"}, {"KR_SCRIPT", "1500:quit"},
                      {"HOME", prog.dir.path().string()}, {"LANG", "en_US.UTF-8"}, {"LC_ALL", std::nullopt},
                      {"LANGUAGE", std::nullopt}});
  done = true;
  player.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dialogs, 3);
  // Each refusal is said with the reader's own reason (the box carries the
  // same text as the line).
  EXPECT_NE(r.err.find("launcher: " + empty.string() + ": the image file \"empty.iso\" is empty\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("cannot open " + empty.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("launcher: " + cut.string() + ": the image is cut short: it ends at sector " +
                       std::to_string(cut_at) + ", but TI/TME.0 needs the sectors up to "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("this is not the Korvalen disc"), std::string::npos) << r.err;
  // Only the disc it took is remembered.
  EXPECT_EQ(kr::read_text(prog / "disc-SCES-04471.cfg"), "discs/SCES-04471.iso\n");
  for (const auto& e : fs::directory_iterator(prog.dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("disc", 0) == 0 && name.size() > 4 && e.path().extension() == ".cfg")
      EXPECT_EQ(name, "disc-SCES-04471.cfg");
  }
}

TEST(RefusedDisc, TheGameOnADiscWithoutAVolumeSaysWhyItEnded) {
  Program prog;
  const fs::path disc = no_volume_disc(prog.dir.path());
  TempDir cwd;
  const auto r = run(prog.exe, {"--headless", "--memcard-dir", prog.dir.path().string(), "--disc", disc.string()},
                     cwd.path());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("Disc Image Warning: No ISO9660 CD001 header was found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Disc Did Not Boot: The game did not start from this disc, so the run ends.\n\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(last_line(r.err, "velkarion: "),
            "velkarion: the disc did not boot (PC=0x00000000): No ISO9660 CD001 header was found at the standard "
            "PS1 disc locations.")
      << r.err;
}

// ---- Choices that are not taken -------------------------------------------------

TEST(Choices, AnUnknownRendererAndAnUnknownBiosEachGetOneLine) {
  Program prog;
  const fs::path disc = alu_disc(prog.dir.path());
  const disc_builder::Bytes unknown = disc_builder::pattern(524288, 11);
  disc_builder::write_file(prog / "unknown.bin", unknown);
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", crc32_compute(unknown.data(), unknown.size()));
  const std::string bios_line = "velkarion: the BIOS image " + (prog / "unknown.bin").string() +
                                " (524288 bytes, CRC-32 " + crc +
                                ") is not one this build can run; using the built-in OpenBIOS\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // expected on standard error
    bool bios_line;
  };
  const Case cases[] = {
      {"unknown word", {"--renderer", "gl"},
       {"velkarion: --renderer \"gl\" is not a renderer (software, opengl or vulkan); using opengl\n"}, false},
      {"unknown word after vulkan", {"--renderer", "vulkan", "--renderer", "GL"},
       {"velkarion: --renderer \"GL\" is not a renderer (software, opengl or vulkan); using vulkan\n"}, false},
      {"unknown BIOS file", {"--bios", (prog / "unknown.bin").string()}, {}, true},
      {"the built-in image named", {"--bios", (prog / "bios" / "openbios.bin").string(), "--renderer", "software"},
       {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd;
    std::vector<std::string> args = {"--headless", "--memcard-dir", prog.dir.path().string(), "--disc", disc.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(prog.exe, args, cwd.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& l : c.lines) EXPECT_NE(r.err.find(l), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("is not a renderer") != std::string::npos, !c.lines.empty()) << r.err;
    EXPECT_EQ(r.err.find(bios_line) != std::string::npos, c.bios_line) << r.err;
    EXPECT_EQ(r.err.find("is not one this build can run") != std::string::npos, c.bios_line) << r.err;
  }
}

// ---- The launcher with the program as its game child ----------------------------

class LauncherChild : public ui_test::Ui {
 protected:
  fs::path exe;
  void SetUp() override {
    Ui::SetUp();
    exe = process_runner::place_program_file(home.path(), VELKARION, VELK_BIOS_FILE);
    app.release = "SCES-04471";
    app.exe = exe;
    // The game runs without a window here; everything else is the program.
    setenv("PSX_HEADLESS", "1", 1);
    for (const char* v : {"PSX_EXIT_HALT", "PSX_LOAD_SLOT", "PSX_NO_LAUNCHER", "PSX_LAUNCH_DISC"}) unsetenv(v);
  }
  void TearDown() override {
    unsetenv("PSX_HEADLESS");
    unsetenv("PSX_EXIT_HALT");
    Ui::TearDown();
  }
  void play(const fs::path& disc) {
    app.disc = disc;
    app.msg.clear();
    testing::internal::CaptureStderr();
    app.play(-1);
    relayed = testing::internal::GetCapturedStderr();
  }
  std::string relayed;
};

TEST_F(LauncherChild, AFatalStopAndADiscThatDidNotBootShowTheirReason) {
  setenv("PSX_EXIT_HALT", "1", 1);
  play(alu_disc(home.path()));
  EXPECT_EQ(app.msg,
            "GAME ENDED WITH ERROR 1\nvelkarion: fatal: top-level dispatch returned PC=0 (abnormal boot exit "
            "\xE2\x80\x94 inspect live)")
      << relayed;
  // The report's path was said after the reason, and is not what the box shows.
  EXPECT_NE(relayed.find("velkarion: fatal: report "), std::string::npos) << relayed;
  unsetenv("PSX_EXIT_HALT");

  play(no_volume_disc(home.path()));
  EXPECT_EQ(app.msg,
            "GAME ENDED WITH ERROR 1\nvelkarion: the disc did not boot (PC=0x00000000): No ISO9660 CD001 header was "
            "found at the standard PS1 disc locations.")
      << relayed;
}

TEST_F(LauncherChild, ASettingsFileItCannotWriteIsSaid) {
  const fs::path disc = alu_disc(home.path());
  const fs::path file = home / "settings.toml";
  {
    // Over 16 MiB: left as it is.
    std::ofstream(file) << std::string((size_t(16) << 20) + 1, '#');
    play(disc);
    EXPECT_EQ(app.msg, "YOUR OPTIONS WERE NOT PASSED TO THE GAME: " + file.string() +
                           " is larger than 16 MiB and was left as it is")
        << relayed;
    EXPECT_EQ(fs::file_size(file), (size_t(16) << 20) + 1);
    EXPECT_NE(relayed.find("launcher: settings.toml not written: "), std::string::npos) << relayed;
  }
  {
    // Broken, with settings.toml.bad and every .bad.N taken by other copies.
    disc_builder::write_text(file, "[video\nbroken = now\n");
    disc_builder::write_text(home / "settings.toml.bad", "[a\n");
    for (int n = 1; n <= 9; ++n)
      disc_builder::write_text(home / ("settings.toml.bad." + std::to_string(n)), "[b" + std::to_string(n) + "\n");
    play(disc);
    EXPECT_EQ(app.msg, "YOUR OPTIONS WERE NOT PASSED TO THE GAME: " + file.string() +
                           " does not parse, and it cannot be kept aside: settings.toml.bad and settings.toml.bad.1 "
                           "to settings.toml.bad.9 are all taken (remove the ones you no longer need)")
        << relayed;
    EXPECT_EQ(kr::read_text(file), "[video\nbroken = now\n");
  }
  {
    // A file it can write: nothing to say after a good run.
    fs::remove(file);
    play(disc);
    EXPECT_EQ(app.msg, "") << relayed;
    EXPECT_TRUE(fs::exists(file));
  }
}

TEST_F(LauncherChild, TheHdDownloadWaitsForThePlayerAndAFailureIsSaidOnce) {
  const fs::path bin = home / "overlay_toolchain" / "python" / "bin";
  fs::create_directories(bin);
  fs::create_symlink(VELK_TEST_PYTHON, bin / "python3");
  fs::create_directories(home / "hd");
  fs::copy_file(fs::path(VELK_PROGRAM_DIR) / "hd" / "hd_auto.py", home / "hd" / "hd_auto.py");
  const fs::path disc = alu_disc(home.path());
  auto settle = [](kr::App& a) {
    // The background check as the loop makes it, until no script runs.
    for (int i = 0; i < 3000; ++i) {
      a.hd_check();
      if (a.hd_proc == nullptr) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };

  // A game run does not start the download.
  play(disc);
  EXPECT_EQ(app.msg, "") << relayed;
  EXPECT_EQ(app.store.get("hd_started"), "");
  app.hd_check();
  EXPECT_EQ(app.hd_proc, nullptr) << "nothing is fetched before the player asks";

  // The player asks for it in the options: the offline stand-in fails for
  // want of a network, which is said.
  kr::OptionsScreen& o = kr::g_options;
  const std::vector<kr::Page> all = kr::pages();
  bool found = false;
  for (size_t p = 0; p < all.size() && !found; ++p)
    for (size_t s = 0; s < all[p].second.size() && !found; ++s)
      if (all[p].second[s].key == "hd_build") {
        o.page = int(p);
        o.sel = int(s) + 1;
        found = true;
      }
  ASSERT_TRUE(found);
  o.key(app, kr::Key::Left);
  ASSERT_NE(app.hd_proc, nullptr) << "the script started";
  settle(app);
  EXPECT_EQ(app.msg, app.T("hd_err_network"));

  // At the next start the download is tried again; the same failure is not
  // said a second time.
  kr::App next;
  next.home = home.path();
  next.dir = home.path();
  next.store.path = home / "launcher.ini";
  next.store.load();
  next.release = app.release;
  next.disc = disc;
  next.hd_check();
  EXPECT_NE(next.hd_proc, nullptr) << "the player's choice stands";
  settle(next);
  EXPECT_TRUE(next.hd_failed);
  EXPECT_EQ(next.msg, "");
}

// ---- Where the reports land -------------------------------------------------------

TEST(Reports, ALauncherSessionAndALongStateFolderKeepTheWorkingFolderEmpty) {
  {
    // A launcher session that quits at once: its exit report is in the
    // program's folder.
    Program prog;
    kit_disc(prog / "discs", "SCES-04471");
    disc_builder::write_text(prog / "disc-SCES-04471.cfg", "discs/SCES-04471.iso\n");
    disc_builder::write_text(prog / "launcher.ini", "language = en\nshare_events = no\nupdates = false\n");
    TempDir cwd;
    const auto r = run(prog.exe, {}, cwd.path(), {{"SDL_VIDEODRIVER", "dummy"}, {"KR_SCRIPT", "0:quit"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(cwd.path())) << fs::directory_iterator(cwd.path())->path();
    EXPECT_TRUE(fs::exists(prog / "psx_last_run_report.json"));
  }
  {
    // A state folder whose path is near PATH_MAX; freeze dumps beside the
    // program are pruned as in the state folder.
    Program prog;
    const fs::path disc = no_volume_disc(prog.dir.path());
    fs::path state = prog.dir.path() / "state";
    while (state.string().size() + 201 < size_t(PATH_MAX) - 120) state /= std::string(200, 'd');
    const std::string tail(size_t(PATH_MAX) - 120 - state.string().size() - 1, 'e');
    state /= tail;
    ASSERT_GE(state.string().size(), size_t(PATH_MAX) - 121);
    for (int i = 0; i < 12; ++i) {
      disc_builder::write_text(prog / ("psx_freeze_dump_psx-runtime_" + std::to_string(1000 + i) + "_0.json"), "{}\n");
      const auto t = fs::file_time_type::clock::now() - std::chrono::hours(24 - i);
      fs::last_write_time(prog / ("psx_freeze_dump_psx-runtime_" + std::to_string(1000 + i) + "_0.json"), t);
    }
    TempDir cwd;
    const auto r = run(prog.exe, {"--headless", "--memcard-dir", state.string(), "--disc", disc.string()}, cwd.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(fs::exists(state / "psx_last_run_report.json")) << r.err;
    EXPECT_TRUE(fs::is_empty(cwd.path()));
    int beside = 0;
    for (const auto& e : fs::directory_iterator(prog.dir.path()))
      if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) ++beside;
    EXPECT_EQ(beside, kFreezeDumpsKept - 1);
    // The newest ones stay.
    EXPECT_TRUE(fs::exists(prog / "psx_freeze_dump_psx-runtime_1011_0.json"));
    EXPECT_FALSE(fs::exists(prog / "psx_freeze_dump_psx-runtime_1000_0.json"));
  }
}

}  // namespace
