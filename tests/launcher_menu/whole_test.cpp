// The settings file the launcher writes for the game, read back by the game
// itself: a file that does not parse is kept aside and replaced, a hand-set
// renderer stays, and values of a file written before launcher.ini existed
// are taken over; and the in-game menu's load passing over damaged states.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_ingame.h"
#include "launcher/kr_settings.h"
#include "tests/launcher_menu/fake_host.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"

namespace {

using disc_builder::TempDir;
namespace fs = std::filesystem;

// The launcher's store as a fresh launcher.ini leaves it.
kr::Store fresh_store(const fs::path& home) {
  kr::Store s;
  s.path = home / "launcher.ini";
  s.load();
  return s;
}

kr::Ctx release_in(const fs::path& dir, const kr::Store& store) {
  kr::Ctx ctx;
  ctx.home = dir;
  ctx.dir = dir;
  ctx.store = store;
  return ctx;
}

// ---------------------------------------------------------------------------
// A settings file that does not parse
// ---------------------------------------------------------------------------

// The program linked beside its BIOS, so that it reads the settings of
// the test's folder.
struct ProgramDir {
  TempDir dir;
  fs::path exe;
  ProgramDir() {
    exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE, fs::path(VELKARION).filename().string());
  }
};

process_runner::Result run_game(const ProgramDir& prog) {
  disc_builder::IsoSpec spec;
  spec.subdir.clear();
  const std::string cnf = "BOOT = cdrom:\\ALU.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
  spec.root_files.push_back({"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())});
  spec.root_files.push_back({"ALU.EXE", disc_builder::read_file(VELK_GUEST_ALU)});
  const fs::path cue =
      disc_builder::write_bin_cue(prog.dir.path(), "alu", disc_builder::to_raw_mode2(disc_builder::build_iso(spec)), {})
          .cue;
  process_runner::Options options;
  options.cwd = prog.dir.path().string();
  for (const char* name : {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_LAUNCH_DISC", "PSX_EXIT_HALT", "PSX_BIOS_HLE"})
    options.env[name] = std::nullopt;
  return process_runner::run({prog.exe.string(), "--headless", "--memcard-dir", prog.dir.path().string(), "--disc",
                              cue.string()},
                             options);
}

TEST(SettingsForTheGame, ABrokenFileIsKeptAsideAndTheGameReadsTheFreshOne) {
  ProgramDir prog;
  const fs::path file = prog.dir / "settings.toml";
  const std::string broken = "[audio\nfrequency = 44100\n[video]\nrenderer = \"software\"\n";
  disc_builder::write_text(file, broken);
  kr::write_settings(release_in(prog.dir.path(), fresh_store(prog.dir.path())));
  EXPECT_EQ(kr::read_text(prog.dir / "settings.toml.bad"), broken);
  const VelkarionV4::UserSettings u = VelkarionV4::load_user_settings(file);
  EXPECT_FALSE(u.load_failed) << kr::read_text(file);
  EXPECT_EQ(kr::read_text(file).find("[audio\n"), std::string::npos) << "the broken line is not carried over";

  const process_runner::Result r = run_game(prog);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Settings file ignored"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(file));
}

TEST(SettingsForTheGame, ASecondDifferentBreakageKeepsTheFirst) {
  TempDir dir;
  const fs::path file = dir / "settings.toml";
  for (const char* text : {"[video\n", "= no key\n"}) {
    disc_builder::write_text(file, text);
    kr::write_settings(release_in(dir.path(), fresh_store(dir.path())));
    EXPECT_FALSE(VelkarionV4::load_user_settings(file).load_failed);
  }
  EXPECT_EQ(kr::read_text(dir / "settings.toml.bad.1"), "[video\n");
  EXPECT_EQ(kr::read_text(dir / "settings.toml.bad"), "= no key\n");
}

// ---------------------------------------------------------------------------
// Values the player set in the file
// ---------------------------------------------------------------------------

TEST(SettingsForTheGame, AHandSetRendererStays) {
  TempDir dir;
  const fs::path file = dir / "settings.toml";
  const struct {
    const char* line;
    int renderer;  // as the game reads it: 0 software, 1 opengl, 2 vulkan
  } cases[] = {{"renderer = \"vulkan\"", 2}, {"renderer = \"software\"", 0}, {"renderer = \"metal\"", 1},
               {"renderer = 2", 1}};
  for (const auto& c : cases) {
    disc_builder::write_text(file, std::string("[video]\n") + c.line + "\n");
    kr::write_settings(release_in(dir.path(), fresh_store(dir.path())));
    const VelkarionV4::UserSettings u = VelkarionV4::load_user_settings(file);
    ASSERT_FALSE(u.load_failed) << c.line;
    EXPECT_EQ(u.renderer, c.renderer) << c.line;
  }
}

TEST(SettingsForTheGame, AFreshLauncherIniTakesOverWhatTheFileHolds) {
  TempDir home;
  const fs::path file = home / "settings.toml";
  disc_builder::write_text(file,
                           "[video]\ngeometry_correction = true\ninternal_resolution = \"4k\"\nvsync = \"off\"\n"
                           "scanline_strength = 0.6\nwindow_width = 1600\n[audio]\nfrequency = 44100\nspu_hq = false\n");
  // launcher.ini names vsync already: its value wins; the others come from the file.
  disc_builder::write_text(home / "launcher.ini", "# launcher\nvsync = adaptive\n");
  kr::Store store = fresh_store(home.path());
  kr::import_settings(store, file);
  EXPECT_EQ(store.get("geometry_correction"), "true");
  EXPECT_EQ(store.get("internal_resolution"), "4k");
  EXPECT_EQ(store.get("vsync"), "adaptive");
  EXPECT_EQ(store.get("scanline_strength"), "0.6");
  EXPECT_EQ(store.get("window_width"), "1600");
  EXPECT_EQ(store.get("frequency"), "44100");
  EXPECT_EQ(store.get("spu_hq"), "false");
  EXPECT_EQ(store.get("antialiasing"), "false") << "not in the file: the default";
  // Taken over once: the store holds them now, a later file does not change them.
  disc_builder::write_text(file, "[video]\ngeometry_correction = false\n");
  kr::import_settings(store, file);
  EXPECT_EQ(store.get("geometry_correction"), "true");
  // What the game then reads.
  kr::write_settings(release_in(home.path(), store));
  const VelkarionV4::UserSettings u = VelkarionV4::load_user_settings(file);
  ASSERT_FALSE(u.load_failed);
  EXPECT_TRUE(u.geometry_correction);
  EXPECT_EQ(u.frequency, 44100);
  EXPECT_FALSE(u.spu_hq);
  EXPECT_EQ(u.window_width, 1600);
  // Saved, the values survive into the next launcher run.
  store.save();
  EXPECT_EQ(fresh_store(home.path()).get("internal_resolution"), "4k");
}

TEST(SettingsForTheGame, AFileThatDoesNotParseOrHoldsOtherTypesGivesNothing) {
  TempDir home;
  const fs::path file = home / "settings.toml";
  disc_builder::write_text(file, "[video\ngeometry_correction = true\n");
  kr::Store store = fresh_store(home.path());
  kr::import_settings(store, file);
  EXPECT_EQ(store.get("geometry_correction"), "false");
  disc_builder::write_text(file, "[video]\ngeometry_correction = \"yes\"\nfullscreen = 1.5\nvsync = 3\n");
  kr::import_settings(store, file);
  EXPECT_EQ(store.get("geometry_correction"), "false");
  EXPECT_EQ(store.get("fullscreen"), "0");
  EXPECT_EQ(store.get("vsync"), "on");
}

// ---------------------------------------------------------------------------
// The in-game menu's load
// ---------------------------------------------------------------------------

void state_file(const fs::path& p, const std::string& bytes, int64_t mtime) {
  fs::create_directories(p.parent_path());
  kr::write_atomic(p, bytes);
  fs::last_write_time(p, std::chrono::file_clock::from_sys(
                             std::chrono::system_clock::time_point(std::chrono::seconds(mtime))));
}

TEST(InGameLoad, TheNewestStateTheGameCanLoadIsTaken) {
  TempDir home;
  fake_host::install();
  ::unsetenv("PSX_KR_RELEASE");
  ::setenv("PSX_KR_HOME", home.path().c_str(), 1);
  fake_host::loaded_menu(home.path());
  namespace ig = kr::ingame;
  state_file(kr::slot_path(ig::m.ctx, 4, "pst"), launcher_kit::state_header(), 5000);
  state_file(kr::slot_path(ig::m.ctx, 9, "pst"), "not a state", 7000);  // newest, damaged
  state_file(kr::slot_path(ig::m.ctx, 2, "pst"), std::string(), 6000);  // empty
  ig::hook_open();
  fake_host::take();
  ig::m.row = 3;
  ig::hook_key(sdl::KEY_RETURN, 0, 0, 0);
  EXPECT_EQ(fake_host::take(), (std::vector<std::string>{"load 4"}));
  // With only damaged files there is nothing to load.
  fs::remove(kr::slot_path(ig::m.ctx, 4, "pst"));
  ig::hook_open();
  fake_host::take();
  ig::m.row = 3;
  ig::hook_key(sdl::KEY_RETURN, 0, 0, 0);
  EXPECT_EQ(fake_host::take(), (std::vector<std::string>{"osd NO SAVED GAME YET 1500"}));
  ::unsetenv("PSX_KR_HOME");
}

}  // namespace
