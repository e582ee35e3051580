// START GAME from the launcher on a kit disc: the launcher starts the game
// as a child of the same program, which boots the disc on its built-in BIOS
// (beside it as bios/openbios.bin) and runs the disc's boot file; the
// launcher is back at its menu when the game has ended. In a real window
// under Xvfb, where the game draws with OpenGL as the launcher sets it up.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <string>

#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

TEST(StartGame, BootsTheKitDiscOnTheBuiltInBios) {
  disc_builder::TempDir home;
  const fs::path program = process_runner::place_program_file(home.path(), VELKARION, VELK_BIOS_FILE);
  fs::create_directories(home / "discs");
  disc_builder::TreeSpec spec;
  spec.files = launcher_kit::release_files("SCES-04471");
  // The release's boot file is a stand-in that runs off its image; a guest
  // program that prints and ends takes its place.
  for (auto& f : spec.files) {
    if (f.path == "SCES_044.71") f.data = disc_builder::read_file(VELK_GUEST_ALU);
  }
  launcher_kit::write_image(home / "discs", "SCES-04471", disc_builder::build_tree_iso(spec),
                            launcher_kit::Format::Iso);
  disc_builder::write_text(home / "disc-SCES-04471.cfg", "discs/SCES-04471.iso\n");
  disc_builder::write_text(home / "launcher.ini",
                           "; Korvalen launcher settings\nlanguage = en\nshare_events = no\nhd_auto = false\n");

  xvfb::XvfbDisplay x(1280, 1024);
  ASSERT_TRUE(x.started()) << x.error();
  process_runner::Options o;
  o.cwd = home.path().string();
  // START GAME is the menu's first line; the game's end brings the menu
  // back, and the script quits from there.
  o.env["KR_SCRIPT"] = "400:ok 4000:quit";
  for (const char* k : {"PSX_NO_LAUNCHER", "PSX_HEADLESS", "KR_WIDE", "KR_WINDOW", "KR_SPLASH", "PSX_LOAD_SLOT",
                        "PSX_BIOS_HLE"}) {
    o.env[k] = std::nullopt;
  }
  o.env["SDL_VIDEODRIVER"] = "x11";
  o.env["DISPLAY"] = x.name();
  o.env["LIBGL_ALWAYS_SOFTWARE"] = "1";
  // X, D-Bus and Mesa keep allocations until exit (see the launcher
  // scenarios): the leak check is left to the runs without a window.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  const process_runner::Result r = process_runner::run({program.string()}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Bundled BIOS Missing"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("image=VELKARION"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("velkarion runtime: executing from PC=0xBFC00000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("velkarion runtime: the program ended with status 0"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("tty: ok\n"), std::string::npos) << r.err;
}

}  // namespace
