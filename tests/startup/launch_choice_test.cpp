// The disc and the BIOS a run starts with: the order of their sources, what
// an explicit choice that fails does, and the notices, on 512 KiB BIOS
// fixtures and disc images built for the test. The program's own BIOS
// is the built-in BIOS here (its image is linked in).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/psx_bios_registry.h"
#include "support/crc32.h"
#include "host/launch_choice.h"
#include "host/startup_state.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;
using disc_builder::Bytes;
using disc_builder::TempDir;

namespace {

// A player's BIOS compiled into the program, for one fixture image.
struct FixtureBackend {
  PsxBiosImage image{};
  PsxBiosBackend backend{};
  explicit FixtureBackend(const Bytes& data) {
    image.size = uint32_t(data.size());
    image.crc32 = crc32_compute(data.data(), data.size());
    image.image_id = "SCPH-TEST";
    image.sha256 = "";
    backend.image = &image;
  }
};

// The program's folder: the program (named only, never run) and the built-in
// BIOS image where the program looks for it.
struct ExeDir {
  TempDir dir;
  std::string argv0;
  explicit ExeDir(bool with_rom = true) {
    argv0 = (dir / "velkarion").string();
    if (with_rom) {
      process_runner::place_rom(dir.path(), VELK_BIOS_FILE);
    }
  }
  fs::path operator/(const std::string& name) const { return dir / name; }
};

class LaunchChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    g_headless = true;  // the notices go to standard error only
    s_picker_game_name = "Korvalen";
  }
};

TEST_F(LaunchChoice, BuiltInBiosWhenNoPlayerBiosIsSelectable) {
  ExeDir exe;
  testing::internal::CaptureStderr();
  BiosChoiceInputs in;
  in.argv0 = exe.argv0.c_str();
  in.bios_option = "whatever.bin";  // not used: nothing but the built-in BIOS can run
  in.bios_given = true;
  EXPECT_EQ(choose_bios(in), (exe / "bios" / "openbios.bin").string());
  // A name that points at nothing is still told.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "BIOS Image Not Found: The BIOS image was not found:\nwhatever.bin\n");
  EXPECT_EQ(psx_bios_active, psx_bios_bundled());
  EXPECT_EQ(s_bios_exe_dir, exe.dir.path().string());
}

TEST_F(LaunchChoice, BuiltInBiosMissingOrNotMatching) {
  for (const bool present : {false, true}) {
    ExeDir exe(false);
    if (present) {
      fs::create_directories(exe / "bios");
      disc_builder::write_file(exe / "bios" / "openbios.bin", disc_builder::pattern(524288, 9));
    }
    BiosChoiceInputs in;
    in.argv0 = exe.argv0.c_str();
    testing::internal::CaptureStderr();
    EXPECT_EQ(choose_bios(in), "");
    const std::string want =
        present ? "the bundled image does not match the one this build was compiled with.\n\nFound:\n" +
                      (exe / "bios" / "openbios.bin").string() + "\n(524288 bytes, CRC-32 0x"
                : "the bundled image is missing.\n\nExpected next to the executable:\nbios/openbios.bin\n(looked for " +
                      (exe / "bios" / "openbios.bin").string() + ")\n\nReinstall or rebuild.\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                  "Bundled BIOS Missing: This build ships its own BIOS (VELKARION), but " + want, 0),
              0u);
  }
}

TEST_F(LaunchChoice, PlayerBiosFromTheOptionTheCacheOrTheBuiltInFallback) {
  const Bytes player = disc_builder::pattern(524288, 3);
  FixtureBackend fixture(player);
  ASSERT_EQ(psx_bios_register(&fixture.backend), 1);

  {  // The named image matches the registered backend.
    ExeDir exe;
    disc_builder::write_file(exe / "SCPH1001.BIN", player);
    BiosChoiceInputs in;
    in.argv0 = exe.argv0.c_str();
    in.bios_option = (exe / "SCPH1001.BIN").string();
    in.bios_given = true;
    EXPECT_EQ(choose_bios(in), (exe / "SCPH1001.BIN").string());
    EXPECT_EQ(psx_bios_active, &fixture.backend);
  }
  {  // No option: the path cached in bios.cfg.
    ExeDir exe;
    disc_builder::write_file(exe / "mine.bin", player);
    disc_builder::write_text(exe / "bios.cfg", "mine.bin\r\n");
    BiosChoiceInputs in;
    in.argv0 = exe.argv0.c_str();
    EXPECT_EQ(choose_bios(in), (exe / "mine.bin").string());
  }
  {  // A wrong image: the mismatch notice, then the built-in BIOS when allowed.
    ExeDir exe;
    disc_builder::write_file(exe / "wrong.bin", disc_builder::pattern(524288, 4));
    BiosChoiceInputs in;
    in.argv0 = exe.argv0.c_str();
    in.bios_option = (exe / "wrong.bin").string();
    in.bios_given = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(choose_bios(in), (exe / "bios" / "openbios.bin").string());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("BIOS Mismatch: That BIOS (524288 bytes, CRC32 ", 0), 0u) << err;
    EXPECT_EQ(psx_bios_active, psx_bios_bundled());

    in.openbios_allowed = false;  // [runtime] openbios = false: nothing is chosen
    testing::internal::CaptureStderr();
    EXPECT_EQ(choose_bios(in), "");
    testing::internal::GetCapturedStderr();
  }
  {  // No candidate and the built-in BIOS not allowed: the player is asked.
    ExeDir exe;
    BiosChoiceInputs in;
    in.argv0 = exe.argv0.c_str();
    in.openbios_allowed = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(choose_bios(in), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Korvalen \xE2\x80\x94 PlayStation BIOS needed: Korvalen requires a PlayStation BIOS.\n\nStep 1 "
                       "of 2 \xE2\x80\x94 PlayStation BIOS\n\nIn the next window, select your PlayStation BIOS dump. "
                       "This build requires the exact image it was compiled from: SCPH-TEST (512 KB). Usually named "
                       "SCPH1001.BIN and exactly 512 KB."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("velkarion: headless \xE2\x80\x94 cannot prompt for 'Korvalen \xE2\x80\x94 Step 1 of 2: select "
                       "PlayStation BIOS (SCPH-TEST (512 KB))'.\n  Supply it on the command line:  --bios <path>"),
              std::string::npos)
        << err;
  }
}

// alu-style disc: SYSTEM.CNF and a PS-X EXE, as cue/bin in dir.
fs::path write_disc(const fs::path& dir, const std::string& stem) {
  disc_builder::IsoSpec spec = disc_builder::default_spec();
  return disc_builder::write_bin_cue(dir, stem, disc_builder::to_raw_mode2(disc_builder::build_iso(spec)), {}).cue;
}

TEST_F(LaunchChoice, DiscSourcesInOrder) {
  ExeDir exe(false);
  const fs::path option = write_disc(exe.dir.path(), "option");
  const fs::path configured = write_disc(exe.dir.path(), "configured");
  const fs::path cached = write_disc(exe.dir.path(), "cached");

  DiscChoiceInputs in;
  in.argv0 = exe.argv0.c_str();
  EXPECT_EQ(choose_disc(in), "") << "no description, no disc anywhere: an empty drive";

  in.disc_option = option.string();
  in.configured_disc = configured.string();
  EXPECT_EQ(choose_disc(in), option.string());

  in.disc_option.clear();
  EXPECT_EQ(choose_disc(in), configured.string());

  disc_builder::write_text(exe / "disc.cfg", "cached.cue\n");
  in.configured_disc = (exe / "gone.cue").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(choose_disc(in), cached.string()) << "a configured disc that is not there falls to disc.cfg";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LaunchChoice, AnExplicitDiscThatFailsIsNeverReplaced) {
  ExeDir exe(false);
  const fs::path configured = write_disc(exe.dir.path(), "configured");
  DiscChoiceInputs in;
  in.argv0 = exe.argv0.c_str();
  in.have_game = true;
  in.disc_option = (exe / "missing.cue").string();
  in.configured_disc = configured.string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(choose_disc(in), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Disc Image Not Found: ", 0), 0u) << err;
}

TEST_F(LaunchChoice, NoDiscAnywhereAsksForOne) {
  ExeDir exe(false);
  DiscChoiceInputs in;
  in.argv0 = exe.argv0.c_str();
  in.have_game = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(choose_disc(in), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velkarion: headless \xE2\x80\x94 cannot prompt for 'Select Korvalen disc image (.cue / .bin / .img / .iso / "
            ".car / .chd)'.\n  Supply it on the command line:  --disc <path>   (or set it in game.toml).\n");

  g_headless = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(choose_disc(in), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "velkarion: no graphical file picker on this platform \xE2\x80\x94 'Select Korvalen disc image"),
            std::string::npos);
}

}  // namespace
