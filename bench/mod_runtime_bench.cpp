// Mod runtime costs (a timing tool, not Google Benchmark: it compares runs
// of one workload made close together).
//
// usage: velk_bench_mod_runtime [crc_bench.exe] [repeats]
// 1. The interpreter benchmark's CRC program with no hook, then with 64
//    instruction hooks and 64 function-entry hooks installed at addresses
//    the program never reaches: hooks elsewhere must not slow the
//    interpreter beyond the counter tests and a failed table lookup.
// 2. Cooked sector reads through the disc reader's facade: a plain read
//    without a plan, a read of a sector no plan entry touches (miss), and a
//    read of a sector with a guarded write and an overlay (hit).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "bench/guest_timing.h"
#include "devices/iso_reader_c.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/support/disc_builder.h"

using namespace VelkarionV4;

namespace {

void register_hooks() {
  for (uint32_t i = 0; i < 64; ++i) {
    mod_register_instruction_plugin("bench.insn", 0x80700000u + 4 * i, 0, [](CPUState*, uint32_t) {});
    mod_register_function_entry_plugin("bench.entry", 0x80600000u + 16 * i, [](CPUState*, uint32_t) {});
  }
}

// Activates a plan with the named hook plugins (none: no hook).
void activate(std::initializer_list<const char*> ids) {
  RuntimeMods& s = runtime_mods();
  s.initialized = true;
  s.plan = ModResolution{};
  s.plan.ok = true;
  for (const char* id : ids) {
    ModResolution::Plugin p;
    p.id = id;
    s.plan.plugins.push_back(p);
  }
  mod_runtime_activate_plugins();
}

// Nanoseconds per cooked read of lba, best of several rounds.
double read_ns(void* handle, int32_t lba) {
  char buf[2048];
  constexpr int kReads = 20000;
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i) {
      if (iso_read_sector(handle, lba, buf, sizeof buf) != 1) std::exit(1);
    }
    const double ns = seconds_since(t0) * 1e9 / kReads;
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = argc > 1 ? argv[1] : VELK_CRC_BENCH_EXE;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 7;

  // Each configuration runs twice, interleaved, so that machine load hits
  // all of them alike.
  register_hooks();
  const std::initializer_list<const char*> configs[4] = {{}, {"bench.insn"}, {"bench.entry"},
                                                          {"bench.insn", "bench.entry"}};
  const char* names[4] = {"no hooks", "64 instruction hooks elsewhere", "64 entry hooks elsewhere",
                          "both elsewhere"};
  double best[4] = {1e9, 1e9, 1e9, 1e9};
  for (int round = 0; round < 2; ++round) {
    for (int c = 0; c < 4; ++c) {
      activate(configs[c]);
      const double t = best_guest_run(exe, repeats, "interpreted run");
      if (t < best[c]) best[c] = t;
    }
  }
  std::printf("interpreter, CRC program (best of %d runs, twice):\n", repeats);
  for (int c = 0; c < 4; ++c) {
    std::printf("  %-32s %.4f s (%.2f x)\n", names[c], best[c], best[c] / best[0]);
  }
  activate({});

  disc_builder::TempDir dir;
  disc_builder::write_file(dir / "game.bin",
                           disc_builder::to_raw_mode2(disc_builder::build_iso(disc_builder::default_spec())));
  disc_builder::write_text(dir / "game.cue",
                           "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  void* handle = iso_open((dir / "game.cue").c_str());
  if (handle == nullptr) return 1;
  RuntimeMods& s = runtime_mods();
  s.plan = ModResolution{};
  const double plain_read = read_ns(handle, 20);
  // A plan with a guarded write and an overlay on LBA 30 only.
  char stock[2048];
  iso_read_sector(handle, 30, stock, sizeof stock);
  ModResolution plan;
  plan.ok = true;
  ModResolution::Write w;
  w.target = ModPatchTarget::disc_user;
  w.address = 30 * 2048 + 100;
  w.expected.assign(stock + 100, stock + 116);
  w.replacement.assign(16, 0x5A);
  plan.writes.push_back(w);
  ModResolution::Overlay o;
  o.target = ModPatchTarget::disc_user;
  o.offset = 30 * 2048 + 1000;
  o.payload.assign(64, 0xA5);
  plan.overlays.push_back(o);
  s.plan = plan;
  s.user_write_index[30].push_back(0);
  s.user_overlay_index[30].push_back(0);
  mod_runtime_enable_disc_patches();
  const double miss = read_ns(handle, 20);
  const double hit = read_ns(handle, 30);
  iso_close(handle);
  std::printf("cooked sector reads through the disc facade (ns per read, best of 5 x 20,000):\n");
  std::printf("  plain read, no plan:               %.0f\n", plain_read);
  std::printf("  plan, sector not patched (miss):   %.0f (%.2f x)\n", miss, miss / plain_read);
  std::printf("  plan, write + overlay (hit):       %.0f (%.2f x)\n", hit, hit / plain_read);
  return 0;
}
