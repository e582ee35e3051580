// Pieces of the device and host-side start-up that decide something: the
// game window's size, the boot file SYSTEM.CNF names, the text-image guard,
// and the order of the exit handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/game_options.h"
#include "core/memory.h"
#include "devices/memcard.h"
#include "host/device_startup.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using disc_builder::TempDir;

namespace {

TEST(DeviceStartup, WindowSize) {
  struct Case {
    bool known;
    int usable_w, usable_h, setting, num, den;
    int w, h;
  } const cases[] = {
      {false, 0, 0, 0, 4, 3, 640, 480},            // no usable display bounds
      {true, 1920, 1080, 0, 4, 3, 960, 720},       // k = 1080 / 360 = 3
      {true, 1920, 1040, 0, 4, 3, 640, 480},       // k = 1040 / 360 = 2
      {true, 1280, 700, 0, 4, 3, 640, 480},        // k = 1 raised to 2: 640
      {true, 3840, 2160, 0, 4, 3, 1920, 1440},     // k = 6
      {true, 1920, 1080, 0, 16, 9, 1280, 720},     // k = 3 at 16:9
      {true, 1920, 1080, 2000, 4, 3, 1440, 1080},  // a width setting limited by the usable area and height
      {true, 1920, 1080, 300, 4, 3, 640, 480},     // a width setting of at least 640
      {false, 0, 0, 1000, 4, 3, 1000, 750},        // a width setting without display bounds
      {true, 800, 1200, 0, 4, 3, 800, 600},        // narrower usable area than k asks for
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    startup_window_size(c.known, c.usable_w, c.usable_h, c.setting, c.num, c.den, &w, &h);
    EXPECT_EQ(w, c.w) << c.usable_w << "x" << c.usable_h << " setting " << c.setting;
    EXPECT_EQ(h, c.h) << c.usable_w << "x" << c.usable_h << " setting " << c.setting;
  }
}

TEST(DeviceStartup, BootFileFromSystemCnf) {
  struct Case {
    const char* text;
    const char* boot;
  } const cases[] = {
      {"BOOT = cdrom:\\DIR\\GAME.EXE;1\r\nTCB = 4\r\n", "GAME.EXE"},
      {"BOOT=CDROM:\\SCES_044.71;1", "SCES_044.71"},
      {"boot = cdrom:game.exe;1", "game.exe"},
      {"BOOT = cdrom:/a/b/c.exe\tx", "c.exe"},
      {"BOOT = cdrom:\\\\\\X.EXE", "X.EXE"},
      {"BOOT = hd:GAME.EXE", ""},
      {"", ""},
      {"BOOT = cdrom:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},  // 65 characters at most
  };
  for (const Case& c : cases) EXPECT_EQ(startup_boot_file_from_system_cnf(c.text), c.boot) << c.text;
}

TEST(DeviceStartup, TextImageGuardTakesOnlyAPsxExe) {
  TempDir dir;
  memory_init("/dev/zero");
  VelkarionV4::GameConfig game;
  game.load_address = 0x80010000u;

  // A local executable of 2,048 bytes or less is no image; the disc's boot
  // file is tried next.
  game.exe_path = dir / "SCES_044.71";
  disc_builder::write_file(game.exe_path, disc_builder::psx_exe(0x80010000u, 0));
  const disc_builder::IsoSpec spec = disc_builder::default_spec();
  const fs::path cue =
      disc_builder::write_bin_cue(dir.path(), "disc", disc_builder::to_raw_mode2(disc_builder::build_iso(spec)), {}).cue;
  testing::internal::CaptureStdout();
  startup_arm_text_image_guard(game, cue.string());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("velkarion: text image guard armed (0x00010000..0x"),
            std::string::npos);

  // A local file that is not a PS-X EXE is not taken either.
  disc_builder::write_file(game.exe_path, disc_builder::pattern(8192, 5));
  testing::internal::CaptureStdout();
  startup_arm_text_image_guard(game, "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "velkarion: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
            "dispatch will be conservative\n");

  disc_builder::write_file(game.exe_path, disc_builder::psx_exe(0x80010000u, 4096));
  testing::internal::CaptureStdout();
  startup_arm_text_image_guard(game, "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "velkarion: text image guard armed (0x00010000..0x00011000, local EXE)\n");
}

// At exit the game options are saved before the memory cards are flushed:
// both are pointed at one file, so the file ends up holding what was
// written last, the card.
void exit_with_options_and_a_dirty_card(const fs::path& shared) {
  memory_init("/dev/zero");
  const MemcardSlotConfig cards{shared.c_str(), 1, nullptr, 0};
  memcard_init_slots(shared.parent_path().c_str(), &cards);
  uint8_t frame[128] = {0x4D, 0x43};
  memcard_write_sector(0, 1, frame);  // the card is dirty, not yet written
  const uint32_t addr = 0x80001000u;
  const uint8_t size = 1;
  const char* name = "difficulty";
  const int32_t lo = 0, hi = 255;
  game_options_configure(shared.c_str(), &addr, &size, &name, &lo, &hi, 1);
  memory_get_ram_ptr()[0x1000] = 7;  // a non-zero option: the options file is written
  startup_register_exit_handlers();
  std::exit(0);
}

TEST(DeviceStartup, ExitHandlersSaveOptionsBeforeFlushingCards) {
  TempDir dir;
  const fs::path shared = dir / "card1.mcd";
  EXPECT_EXIT(exit_with_options_and_a_dirty_card(shared), ::testing::ExitedWithCode(0), "");
  std::error_code ec;
  EXPECT_EQ(fs::file_size(shared, ec), 131072u) << "the card was written last";
}

TEST(DeviceStartup, SaveStateFolderOfTheActiveBios) {
  PsxBiosImage image{};
  for (const char* id : {"SCPH-1001", "SCPH-5502 (EU)", "", "--"}) {
    image.image_id = id;
    EXPECT_STREQ(startup_savestate_bios_token(image), "scph1001") << id;
  }
  image.bundled = 1;
  EXPECT_STREQ(startup_savestate_bios_token(image), "openbios");
}

TEST(DeviceStartup, OverlayCompileCommandsOnlyFromATrustedDescription) {
  VelkarionV4::GameConfig game;
  game.runtime.overlay_cache = true;
  game.runtime.has_overlay_autocompile_cmd = true;
  game.runtime.overlay_autocompile_cmd = "make overlays";
  game.runtime.has_overlay_autocompile_cmd_tcc = true;
  game.runtime.overlay_autocompile_cmd_tcc = "tcc overlays";
  game.runtime.overlay_backend = "native";

  const OverlayStartupConfig trusted = startup_overlay_config(game, true);
  EXPECT_TRUE(trusted.compile_cmd_set);
  EXPECT_EQ(trusted.compile_cmd, "make overlays");
  EXPECT_TRUE(trusted.compile_cmd_tcc_set);
  EXPECT_EQ(trusted.compile_cmd_tcc, "tcc overlays");

  const OverlayStartupConfig found = startup_overlay_config(game, false);
  EXPECT_FALSE(found.compile_cmd_set);
  EXPECT_EQ(found.compile_cmd, "");
  EXPECT_FALSE(found.compile_cmd_tcc_set);
  EXPECT_EQ(found.compile_cmd_tcc, "");
  EXPECT_EQ(found.backend, "native") << "everything else is taken";
  EXPECT_EQ(found.codegen_hash, trusted.codegen_hash);
}

}  // namespace
