// Overlay compile time per library: a capture of several overlay records,
// compiled by the toolchain stand-in (recompiler overlay mode and the host
// C++ compiler) into a temporary cache, as the default compile command runs
// it. A timing tool: it reports figures and never fails.
//
// usage: velk_bench_overlay_compile [records] [gcc|tcc]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "interp/autocompile.h"
#include "interp/overlay_capture_store.h"
#include "interp/overlay_startup.h"
#include "tests/support/disc_builder.h"
#include "tests/support/overlay_toolchain.h"

namespace fs = std::filesystem;

namespace {

// One bit stands for each 4-byte word, so one map entry covers 32 words or 128 bytes. Offset
// 0x100010 gives entry 0x2000, bit 4.
void mark(uint32_t* map, uint32_t off) { map[off >> 7] |= 1u << ((off >> 2) & 31); }

// One overlay record: 64 small functions (addiu v0, zero, k ; addu v0, v0, a0 ; jr ra ; nop).
void place_overlay(uint32_t base) {
  uint8_t* ram = memory_get_ram_ptr();
  // Four words make 16 bytes, so the functions lie end to end and a record fills 1,024 bytes. The
  // function number is the immediate of the first instruction, which makes each body different:
  // function 5 returns its argument plus 5.
  for (uint32_t f = 0; f < 64; ++f) {
    const uint32_t at = base + f * 16;
    const uint32_t words[4] = {0x24020000u | f, 0x00441021u, 0x03E00008u, 0u};
    std::memcpy(ram + at, words, sizeof words);
    // Every word is marked as executed, but only the first word of each function is marked in the
    // two dispatch maps, since that is where a call enters.
    for (uint32_t w = 0; w < 4; ++w) mark(g_dirty_ram_exec_pc_bitmap, at + 4 * w);
    mark(g_dirty_ram_dispatch_pc_bitmap, at);
    mark(g_dirty_ram_dispatch_seg_bitmap[1], at);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 8;
  const std::string tier = argc > 2 && std::strcmp(argv[2], "tcc") == 0 ? "tcc" : "gcc";
  // Comes before place_overlay and the snapshot, which work through the RAM pointer.
  memory_init("/dev/zero");
  g_overlay_region_floor = 0x98000;
  disc_builder::TempDir dir;
  const fs::path tc = dir / "overlay_toolchain";
  overlay_toolchain::lay_out(tc);
  if (tier == "tcc") {
    // An empty path means that no tcc was configured. The tool then says so and exits with 0, as
    // there is nothing to measure.
    if (std::strlen(VELK_TCC) == 0) {
      std::printf("overlay compile (tcc): tcc is not installed\n");
      return 0;
    }
    fs::create_directories(tc / "tcc");
    fs::create_symlink(VELK_TCC, tc / "tcc" / "tcc");
  }
  const fs::path toml = dir / "game.toml";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the compile command starts.
  std::ofstream(toml) << "[game]\nname=\"B\"\nid=\"BENCH\"\nexe=\"e\"\nload_address=\"0x80010000\"\n"
                         "text_size=\"0x1000\"\nentry_pc=\"0x80010000\"\nstack_base=\"0x801FFFF0\"\n"
                         "[recompiler]\nseeds=\"s\"\n";
  // Records start 0x2000 bytes apart and fill 0x400, which leaves a gap of 0x1C00 bytes between
  // them. With the default of 8, the last one starts at 0x10E000.
  for (int r = 0; r < records; ++r) place_overlay(0x100000u + static_cast<uint32_t>(r) * 0x2000u);
  const std::string capture = (dir / "overlay_captures.json").string();
  overlay_capture_set_path(capture.c_str());
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  std::vector<uint32_t> pages(words);
  // The page map is derived from the executed-word bitmap, so this has to run after the overlays
  // are placed.
  capture_executed_pages(pages.data(), words, g_dirty_ram_exec_pc_bitmap, 0, g_psx_ram_size, 0);
  if (write_and_commit_snapshot(words, pages.data(), g_dirty_ram_dispatch_pc_bitmap,
                                &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap,
                                memory_get_ram_ptr(), "bench", 1) == 0) {
    std::fprintf(stderr, "capture write failed\n");
    return 0;
  }
  // The capture path must be the one set above, where the snapshot was written. A host C++
  // compiler is passed for the gcc tier only.
  const OverlayDefaultCommand c =
      overlay_startup_default_command(tier, tc.string(), dir.path().string(), capture, toml.string(),
                                      tier == "gcc" ? VELK_CXX : "");
  const auto t0 = std::chrono::steady_clock::now();
  // std::system waits for the command, so the time covers the shell, the recompiler and the
  // compiling of all records together. Output goes to a file to keep the report readable.
  const int status = std::system((c.text + " > " + (dir / "out.txt").string() + " 2>&1").c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::ifstream out(dir / "out.txt");
  std::string line, last;
  while (std::getline(out, line)) last = line;
  // The time per library is the whole time divided by the records: 4 s for 8 records shows as 500
  // ms. The last line of the command's output is shown as its summary.
  std::printf("overlay compile (%s): %d records, %.2f s, %.0f ms per library; exit %d; %s\n", tier.c_str(), records, s,
              1000.0 * s / records, status, last.c_str());
  return 0;
}
