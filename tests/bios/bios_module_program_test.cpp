// The program building, loading and activating a BIOS module from a
// player's dump: velkarion (whose own image has no BIOS) started headless
// with --bios naming the BIOS forged to the SCPH-5500 CRC-32, from a
// temporary folder holding a link to the program and a toolchain of the
// builder, the recompiler in its module flavour, the system compiler and
// the BIOS's descriptor. The first start builds the module and boots
// the disc; the second reuses the module and leaves the cache untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/bios/bios_forge.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_report.h"

namespace fs = std::filesystem;

namespace {

struct App {
  disc_builder::TempDir dir;
  fs::path app, rom, disc, module;

  App() {
    app = dir / "app";
    const fs::path tc = app / "overlay_toolchain";
    fs::create_directories(tc / "python" / "bin");
    fs::create_directories(tc / "include");
    fs::create_directories(tc / "bios");
    fs::create_symlink(VELKARION, app / "velkarion");
    fs::create_symlink("/usr/bin/python3", tc / "python" / "bin" / "python3");
    fs::copy_file(VELK_BIOS_BUILDER, tc / "bios_module_build.py");
    fs::copy_file(VELKARION_BIOS, tc / "velkarion-bios");
    fs::create_symlink(std::string(VELK_SOURCE_DIR) + "/core", tc / "include" / "core");
    fs::create_symlink(std::string(VELK_SOURCE_DIR) + "/interp", tc / "include" / "interp");
    fs::copy_file(VELK_BIOS_DESC, tc / "bios" / "SCPH5500.desc");

    // The BIOS with its last four bytes forged to the SCPH-5500 CRC.
    std::vector<uint8_t> image = disc_builder::read_file(VELK_BIOS_FILE);
    bios_forge::force_crc32(&image, 0xFF3EEB8Cu);
    rom = dir / "my bios $1 'x'.bin";
    disc_builder::write_file(rom, image);

    disc_builder::IsoSpec spec;
    const std::string cnf = "BOOT = cdrom:\\ALU.EXE;1\r\n";
    spec.root_files = {{"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())},
                       {"ALU.EXE", disc_builder::read_file(VELK_GUEST_ALU)}};
    spec.subdir.clear();
    disc = dir / "alu.bin";
    disc_builder::write_file(disc, disc_builder::to_raw_mode2(disc_builder::build_iso(spec)));
    module = app / "cache" / "bios" / "linux-x64" / "bm1_0bea7895_f0" / "SCPH5500_FF3EEB8C.so";
  }

  process_runner::Result run() const {
    process_runner::Options options;
    options.cwd = app.string();
    process_runner::clear_start_env(options);
    options.timeout = std::chrono::milliseconds(300000);
    return process_runner::run({(app / "velkarion").string(), "--headless", "--memcard-dir", app.string(), "--bios",
                                rom.string(), "--disc", disc.string()},
                               options);
  }
};

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BiosModuleProgram, BuildsOnceThenReuses) {
  App a;
  const process_runner::Result first = a.run();
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("psx_bios_module: building SCPH5500 backend from " + a.rom.string() +
                           " with gcc (one-time; this can take a while)\n"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("PSX_BIOS_MODULE_PUBLISHED"), std::string::npos);
  const std::string loaded = "psx_bios_module: loaded " + a.module.string() + " (SCPH-5500, CRC FF3EEB8C)\n";
  EXPECT_NE(first.out.find(loaded), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("image=SCPH-5500"), std::string::npos);
  EXPECT_EQ(run_report::console(run_report::read_text(a.app / "psx_last_run_report.json")), "ok\n");
  ASSERT_TRUE(fs::is_regular_file(a.module));

  const auto stamp = fs::last_write_time(a.module);
  const std::vector<std::string> cache = listing(a.app / "cache");
  fs::remove(a.app / "psx_last_run_report.json");
  const process_runner::Result second = a.run();
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(second.out.find("building"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(loaded), std::string::npos);
  EXPECT_EQ(run_report::console(run_report::read_text(a.app / "psx_last_run_report.json")), "ok\n");
  EXPECT_EQ(fs::last_write_time(a.module), stamp);
  EXPECT_EQ(listing(a.app / "cache"), cache);
}

// The builder refuses an image its toolchain has no descriptor for, and the
// program reports the failed build.
TEST(BiosModuleProgram, ImageWithoutDescriptorIsRefused) {
  App a;
  fs::remove(a.app / "overlay_toolchain" / "bios" / "SCPH5500.desc");
  const process_runner::Result r = a.run();
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.out.find("dump: no descriptor for SCPH5500"), std::string::npos) << r.out;
  EXPECT_NE((r.out + r.err).find("bios_module_build.py exited 3 (see log above)"), std::string::npos)
      << r.out << r.err;
  EXPECT_FALSE(fs::exists(a.module));
}

}  // namespace
