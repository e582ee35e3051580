// Disc boot to first output on the BIOS: guest cycles and host time
// from power-on until the booted program prints its first character, with
// the BIOS call emulation and the boot skip off and on; and the kernel's
// cost per VBlank: a program waiting 300 times for a VBlank event
// (tests/guest/kernel_vsync.c), the guest cycles its VBlank exceptions
// spend in the kernel's handler chain, against the frame.
//
//   velk_bench_bios_boot [runs]     (default 5; the median is reported)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/diag_rings.h"
#include "core/psx_bios_hle.h"
#include "core/psx_video_timing.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "interp/fntrace.h"
#include "tests/support/bios_boot.h"
#include "tests/support/disc_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

PsxBiosHleHook s_inner = nullptr;
bool s_seen = false;
uint64_t s_start = 0;
uint64_t s_first_cycles = 0;
Clock::time_point s_t0, s_first_time;

// Notes the first putchar, then hands the call to the configured emulation.
int watch(CPUState* ctx, uint32_t phys) {
  if (!s_seen && phys == 0xB0u && ctx->gpr[9] == 0x3Du) {
    s_seen = true;
    s_first_cycles = psx_get_cycle_count() - s_start;
    s_first_time = Clock::now();
  }
  return s_inner != nullptr ? s_inner(ctx, phys) : 0;
}

struct Result {
  uint64_t cycles;
  double ms;
};

Result boot(const std::string& disc, int emulation, int boot_skip) {
  static CPUState ctx;
  bios_boot::power_on(&ctx, disc.c_str());
  fntrace_restore_game_started(0);
  psx_bios_hle_configure(emulation, boot_skip);
  s_inner = g_psx_bios_hle_hook;
  g_psx_bios_hle_hook = watch;
  s_seen = false;
  s_start = psx_get_cycle_count();
  s_t0 = Clock::now();
  psx_scheduler_run(&ctx);
  g_psx_bios_hle_hook = nullptr;
  if (!s_seen) {
    std::fprintf(stderr, "velk_bench_bios_boot: the program printed nothing\n");
    std::exit(1);
  }
  return {s_first_cycles, std::chrono::duration<double, std::milli>(s_first_time - s_t0).count()};
}

struct VBlankCost {
  uint64_t deliveries, handler_cycles, run_cycles;
};

// The VBlank program run to its end; the counters of the exception
// delivery (VBlank is its source 0) over the run.
VBlankCost vblank_cost(const std::string& disc, int emulation) {
  static CPUState ctx;
  bios_boot::power_on(&ctx, disc.c_str());
  fntrace_restore_game_started(0);
  psx_bios_hle_configure(emulation, 1);
  const uint64_t d0 = g_exc_src_deliveries[0], c0 = g_exc_src_cycles[0];
  const uint64_t start = psx_get_cycle_count();
  psx_scheduler_run(&ctx);
  return {g_exc_src_deliveries[0] - d0, g_exc_src_cycles[0] - c0, psx_get_cycle_count() - start};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  disc_builder::TempDir dir;
  disc_builder::IsoSpec spec;
  const std::string cnf = "BOOT = cdrom:\\ALU.EXE;1\r\n";
  spec.root_files = {{"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())},
                     {"ALU.EXE", disc_builder::read_file(VELK_GUEST_ALU)}};
  spec.subdir.clear();
  disc_builder::write_file(dir / "alu.bin", disc_builder::to_raw_mode2(disc_builder::build_iso(spec)));
  const std::string disc = (dir / "alu.bin").string();

  struct Config {
    const char* name;
    int emulation, boot_skip;
  };
  const Config configs[] = {{"LLE, real intro", 0, 0},
                            {"LLE, boot skip", 0, 1},
                            {"HLE, real intro", 1, 0},
                            {"HLE, boot skip", 1, 1}};
  std::printf("disc boot to first output on the BIOS (alu.exe), median of %d runs\n", runs);
  std::printf("%-18s %14s %10s\n", "configuration", "guest cycles", "host ms");
  for (const Config& c : configs) {
    std::vector<Result> r;
    for (int i = 0; i < runs; ++i) r.push_back(boot(disc, c.emulation, c.boot_skip));
    std::sort(r.begin(), r.end(), [](const Result& a, const Result& b) { return a.ms < b.ms; });
    std::printf("%-18s %14llu %10.2f\n", c.name, static_cast<unsigned long long>(r[r.size() / 2].cycles),
                r[r.size() / 2].ms);
  }

  disc_builder::IsoSpec vspec;
  const std::string vcnf = "BOOT = cdrom:\\VSYNC.EXE;1\r\n";
  vspec.root_files = {{"SYSTEM.CNF", disc_builder::Bytes(vcnf.begin(), vcnf.end())},
                      {"VSYNC.EXE", disc_builder::read_file(VELK_GUEST_VSYNC)}};
  vspec.subdir.clear();
  disc_builder::write_file(dir / "vsync.bin", disc_builder::to_raw_mode2(disc_builder::build_iso(vspec)));
  std::printf("\nthe kernel's VBlank handling (kernel_vsync.exe: 300 waits on a VBlank event, one call-mode handler)\n");
  std::printf("%-18s %10s %16s %14s\n", "configuration", "VBlanks", "cycles/VBlank", "of the frame");
  for (int emulation = 0; emulation < 2; ++emulation) {
    const VBlankCost c = vblank_cost((dir / "vsync.bin").string(), emulation);
    const double per = c.deliveries != 0 ? double(c.handler_cycles) / double(c.deliveries) : 0.0;
    std::printf("%-18s %10llu %16.0f %13.2f%%\n", emulation ? "HLE" : "LLE",
                static_cast<unsigned long long>(c.deliveries), per, 100.0 * per / double(g_psx_vblank_cycles));
  }
  std::printf("(a frame is %u guest cycles)\n", g_psx_vblank_cycles);
  return 0;
}
