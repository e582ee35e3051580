// From interpreted overlay code to native libraries: the overlay game runs
// interpreted while the interpreter marks what it executed, the capture of
// it is compiled by the toolchain stand-in's default command through the
// background compile service, and a second run is served by the libraries
// built: same output, same guest cycles.
#include <chrono>
#include <thread>

#include "core/psx_generated.h"
#include "interp/autocompile.h"
#include "interp/overlay_clock.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_startup.h"
#include "tests/capture/capture_fixture.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/support/overlay_toolchain.h"

namespace fs = std::filesystem;

namespace {

// Plays the overlay game twice in one process and requires the same output and guest cycles from
// both runs. The first run leaves its marks in the global bitmaps and its code in RAM, so the
// capture is taken from there before anything else runs the guest. The capture file feeds the
// compile command, whose libraries land in a cache folder. The loader is pointed at that cache
// only once the compile has finished, and the second run must then be served from it.
constexpr uint64_t kBudget = 2000000000ull;

// Only the fourth counter is wanted; the others are passed as null.
uint64_t served() {
  uint64_t n = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
  return n;
}

void end_to_end(const std::string& tier) {
  g_psx_cps_mode = 1;
  disc_builder::TempDir dir;
  const guest_runner::Result interp = guest_runner::run_file(VELK_OVERLAY_GAME, kBudget, false);
  ASSERT_EQ(interp.exit_code, 0) << interp.error;

  // The capture of what the interpreter ran.
  const std::string capture = (dir / "overlay_captures.json").string();
  ASSERT_EQ(overlay_capture_set_path(capture.c_str()), 1);
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  std::vector<uint32_t> pages(words);
  // Selection starts at the overlay floor, so code executed below it is not part of the capture,
  // and no neighbouring pages are added.
  capture_executed_pages(pages.data(), words, g_dirty_ram_exec_pc_bitmap, g_overlay_region_floor, g_psx_ram_size, 0);
  ASSERT_NE(write_and_commit_snapshot(words, pages.data(), g_dirty_ram_dispatch_pc_bitmap,
                                      &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap,
                                      memory_get_ram_ptr(), "autocap", overlay_capture_next_seq()),
            0u);

  // A toolchain in the temporary folder, and the default command.
  const fs::path tc = dir / "overlay_toolchain";
  overlay_toolchain::lay_out(tc);
  if (tier == "tcc") {
    ASSERT_STRNE(VELK_TCC, "") << "tcc is not installed (scripts/setup installs it)";
    fs::create_directories(tc / "tcc");
    // The default command looks for tcc at this place inside the toolchain folder, whereas the gcc
    // tier is given its compiler as an argument below.
    fs::create_symlink(VELK_TCC, tc / "tcc" / "tcc");
  }
  const fs::path toml = dir / "game.toml";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the command reads it.
  std::ofstream(toml) << "[game]\nname=\"K\"\nid=\"E2E\"\nexe=\"e\"\nload_address=\"0x80010000\"\n"
                         "text_size=\"0x1000\"\nentry_pc=\"0x80010000\"\nstack_base=\"0x801FFFF0\"\n"
                         "[recompiler]\nseeds=\"s\"\n";
  const OverlayDefaultCommand c = overlay_startup_default_command(tier, tc.string(), dir.path().string(), capture,
                                                                  toml.string(), tier == "gcc" ? VELK_CXX : "");
  // The array points into the strings of c, which live until the function returns. A null pointer
  // marks its end.
  std::vector<const char*> argv;
  for (const std::string& a : c.argv) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  autocompile_configure_argv(argv.data(), c.text.c_str(), dir.path().c_str());
  ASSERT_EQ(autocompile_request(), 1);
  // The compile runs in the background and this test has no frame loop, so it polls by itself. It
  // gives up after 300000 turns of at least one millisecond, which is five minutes or more.
  for (int i = 0; i < 300000 && autocompile_busy(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    autocompile_poll_main();
  }
  char status[16384];
  autocompile_status_json(status, sizeof status);
  ASSERT_NE(std::string(status).find("\"consecutive_fails\":0"), std::string::npos) << status;

  // The second run, served by the libraries.
  FILE* p = popen(((tc / "velkarion-game").string() + " game-id " + toml.string()).c_str(), "r");
  char line[128] = {};
  ASSERT_NE(p, nullptr);
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  pclose(p);
  // The loader must be given the hash that the toolchain's own program prints for this toml, so it
  // is asked for instead of being worked out here. The value is read as hexadecimal from the eight
  // characters at offset 4.
  const uint32_t hash = static_cast<uint32_t>(std::stoul(std::string(line).substr(4, 8), nullptr, 16));
  overlay_loader_init((dir / "cache").c_str(), "E2E", hash);
  ASSERT_GE(overlay_loader_cache_file_count(), 1) << overlay_loader_last_msg() << "\n" << status;
  const guest_runner::Result native = guest_runner::run_file(VELK_OVERLAY_GAME, kBudget, false);
  ASSERT_EQ(native.exit_code, 0) << native.error;
  EXPECT_EQ(native.output, interp.output);
  EXPECT_EQ(native.cycles, interp.cycles);
  EXPECT_GT(served(), 1000u) << overlay_loader_last_msg();
  // Whole-number form of "less than 60 percent": against 1000 instructions in the first run, 599
  // passes and 600 fails.
  EXPECT_LT(native.insns * 10, interp.insns * 6) << "the overlays ran natively";
}

}  // namespace

TEST(CaptureEndToEnd, InterpretedOverlaysAreCapturedCompiledAndRunNativelyWithGcc) { end_to_end("gcc"); }
TEST(CaptureEndToEnd, InterpretedOverlaysAreCapturedCompiledAndRunNativelyWithTcc) { end_to_end("tcc"); }
