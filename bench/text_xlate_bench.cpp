// Cost of the translator's dispatch hook (a timing tool, not Google
// Benchmark: it compares runs of one workload made close together).
//
// usage: velk_bench_text_xlate [crc_bench.exe] [repeats]
// The interpreter benchmark's CRC program runs with translation off, with
// capture on, and with application on over a 10,000-entry table; every
// guest dispatch passes text_xlate_on_dispatch, and the dispatches of one
// run are counted. The program dispatches rarely, so the hook's cost per
// dispatch is timed by itself too, on the register set of a typical call:
// a0 a short string, a1 a pointer into code, a2 and a3 small integers. With
// application on it is timed once for a string the table lacks and once
// for one it holds (the copy is written and a0 repointed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/guest_timing.h"
#include "core/memory.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "mods/text_xlate_internal.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/support/disc_builder.h"

namespace {

constexpr const char* kText = "Press START";

// A translations folder with n entries of 8 to 40 printable bytes, and
// kText when hit is set.
void write_table(const disc_builder::TempDir& dir, int n, bool hit) {
  std::filesystem::create_directories(dir / "translations");
  std::string text;
  char hex[3];
  if (hit) {
    text += "[[entry]]\nsrc_hex = \"";
    for (const char* p = kText; *p != '\0'; ++p) {
      std::snprintf(hex, sizeof hex, "%02x", unsigned(uint8_t(*p)));
      text += hex;
    }
    text += "\"\nen = \"Start!\"\n";
  }
  uint32_t seed = 12345;
  for (int i = 0; i < n; ++i) {
    text += "[[entry]]\nsrc_hex = \"";
    seed = seed * 1103515245u + 12345u;
    const int len = 8 + int(seed >> 16) % 33;
    for (int j = 0; j < len; ++j) {
      seed = seed * 1103515245u + 12345u;
      std::snprintf(hex, sizeof hex, "%02x", 0x20 + int(seed >> 16) % 95);
      text += hex;
    }
    text += "\"\nen = \"Translated text number " + std::to_string(i) + "\"\n";
  }
  disc_builder::write_text(dir / "translations" / "table.toml", text);
}

// Nanoseconds per hook call on a fixed register set, best of five rounds.
double hook_ns() {
  const uint32_t text = 0x80100000u;
  for (size_t i = 0; i <= std::strlen(kText); ++i) psx_host_write_byte(text + uint32_t(i), uint8_t(kText[i]));
  CPUState cpu{};
  cpu.gpr[29] = 0x801FFF00u;
  constexpr int kCalls = 200000;
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      cpu.gpr[4] = text;
      cpu.gpr[5] = 0x80010000u;
      cpu.gpr[6] = uint32_t(i & 0xFF);
      cpu.gpr[7] = 3;
      text_xlate_on_dispatch(&cpu, 0x80010000u);
    }
    const double ns = seconds_since(t0) * 1e9 / kCalls;
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = argc > 1 ? argv[1] : VELK_CRC_BENCH_EXE;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
  using namespace text_xlate;

  const double off = best_guest_run(exe, repeats, "run");
  const double off_hook = hook_ns();

  g_capture_on = true;
  uint64_t calls0 = g_calls.load();
  const double capture = best_guest_run(exe, repeats, "run");
  const double dispatches = double(g_calls.load() - calls0) / repeats;
  const double capture_hook = hook_ns();
  g_capture_on = false;

  disc_builder::TempDir dir;
  write_table(dir, 10000, false);
  std::fflush(stdout);
  text_xlate_init(dir.path().c_str(), "en");
  const double apply = best_guest_run(exe, repeats, "run");
  const double apply_miss = hook_ns();
  disc_builder::TempDir dir_hit;
  write_table(dir_hit, 9999, true);
  text_xlate_init(dir_hit.path().c_str(), "en");
  const double apply_hit = hook_ns();

  std::printf("dispatches per run: %.0f\n", dispatches);
  std::printf("%-40s %10s %16s\n", "mode", "run ms", "ns per dispatch");
  std::printf("%-40s %10.2f %16.1f\n", "translation off", off * 1e3, off_hook);
  std::printf("%-40s %10.2f %16.1f\n", "capture on", capture * 1e3, capture_hook);
  std::printf("%-40s %10.2f %16.1f\n", "apply on, 10,000 entries, string absent", apply * 1e3, apply_miss);
  std::printf("%-40s %10s %16.1f\n", "apply on, 10,000 entries, string found", "-", apply_hit);
  return 0;
}
