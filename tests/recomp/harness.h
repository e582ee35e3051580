// Runs a guest program twice, interpreted and compiled, and captures what
// the equivalence check compares: final registers, a CRC-32 of RAM, the TTY
// text and the guest cycle count.
//
// The interpreted run is the headless guest runner in a build without
// compiled code. The compiled run is the runner in a build that links the
// compiled image, once the guest dispatcher is part of the build; until
// then it uses the runner's set-up and BIOS-call service with a top-level
// loop that hands every address with a row in the generated game table to
// its compiled function, and any other address to the dispatch fallback.
#pragma once

#include <cstdint>
#include <string>

struct GuestRun {
  int exit_code = -1;
  std::string tty;
  std::string error;
  uint64_t cycles = 0;
  uint64_t interpreted = 0;  // instructions the interpreter ran
  uint64_t compiled_calls = 0;
  uint32_t regs[34] = {};    // r0..r31, hi, lo
  uint32_t ram_crc = 0;
  // CRC-32 of the rest of the CPU state a savestate keeps: COP0, the GTE
  // registers, the multiply/divide and GTE ready cycles and the load-latency
  // scoreboard.
  uint32_t cpu_crc = 0;
  // Digest of the interrupts raised (line and guest cycle of each, as the
  // run report's irq_digest folds them), when the run is the first of its
  // process to raise any; 0 when not measured (an earlier run's raises are
  // folded in already).
  uint64_t irq_digest = 0;
  // Guest stores the run made (the runtime's g_guest_store_count across it).
  uint64_t stores = 0;
};

// capture = false leaves regs and ram_crc unset (the benchmark's timed runs).
GuestRun harness_run_interpreted(const std::string& exe_path, uint64_t max_cycles, bool capture = true);
GuestRun harness_run_compiled(const std::string& exe_path, uint64_t max_cycles, bool capture = true);

// One line holding every field of a run, and its reading (false when the
// line is malformed).
std::string harness_format(const GuestRun& run);
bool harness_parse(const std::string& line, GuestRun* run);

// Runs <exe> through the digest tool (a build without compiled code) and
// reads its line: the interpreted reference whatever this binary links.
// With repeats > 0 the tool also times that many state-less runs and the
// best wall time goes to *best_seconds.
GuestRun harness_run_reference(const std::string& tool, const std::string& exe_path, int repeats = 0,
                               double* best_seconds = nullptr);

// "r5 00000001 != 00000002" lines for every difference; empty when equal.
std::string harness_compare(const GuestRun& interpreted, const GuestRun& compiled);
