// The GPU measurements of tests/guest/hw_gpu.c on the OpenGL and the Vulkan
// renderer: the program boots in a hidden window on an Xvfb display of its
// own (Mesa's llvmpipe and lavapipe), reads VRAM back through GPUREAD as on
// the software renderer, and must print the same console values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/bios_kernel/hw_gpu_expected.h"
#include "tests/bios_kernel/kernel_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_report.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

struct RendererRun {
  process_runner::Result result;
  std::string console;
};

RendererRun boot_on(const std::string& renderer) {
  disc_builder::TempDir dir;
  const fs::path link = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
  const std::string cnf = "BOOT = cdrom:\\BOOT.EXE;1\r\n";
  disc_builder::TreeSpec spec;
  spec.files = {{"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())},
                {"BOOT.EXE", disc_builder::read_file(kernel_run::guest_exe("hw_gpu"))}};
  const fs::path disc = dir / "disc.bin";
  disc_builder::write_file(disc, disc_builder::to_raw_mode2(disc_builder::build_tree_iso(spec)));
  process_runner::Options p;
  p.cwd = dir.path().string();
  process_runner::clear_start_env(p, {"PSX_BIOS_HLE_KEEP_INTRO", "PSX_LOAD_SLOT", "PSX_HOLD_PADS", "PSX_KEYBINDS_INI"});
  process_runner::windowed(p);
  RendererRun r;
  r.result = process_runner::run({link.string(), "--hidden-window", "--renderer", renderer, "--memcard-dir",
                                  dir.path().string(), "--disc", disc.string()},
                                 p);
  r.console = run_report::console(run_report::read_text(dir / "psx_last_run_report.json"));
  return r;
}

class HardwareGpuRenderers : public ::testing::TestWithParam<const char*> {};

TEST_P(HardwareGpuRenderers, PrintTheConsoleValuesOfTheSoftwareRenderer) {
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  const RendererRun run = boot_on(GetParam());
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_NE(run.result.out.find(std::string("renderer backend requested: ") + GetParam()), std::string::npos)
      << run.result.out;
  EXPECT_EQ(run.console, hw_gpu_expected::console());
}

INSTANTIATE_TEST_SUITE_P(Gpu, HardwareGpuRenderers, ::testing::Values("opengl", "vulkan"));

}  // namespace
