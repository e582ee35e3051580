// The decoded step (its straight runs, and the branch targets it remembers
// between call outs) against the per-word reference step, on
// tests/speed/run_step.c: counter reads, I/O loads and stores, multiplies
// and divides inside runs, runs longer than the cycle batch (a device
// deadline inside the run), an interrupt coming due inside a run, a store
// that rewrites a later word of its own run, a loop that rewrites its own
// branch target every round, and loops whose runs are checked once and then
// taken from their entries (one rewritten by its own store, one with its
// branch on a page's last word, one long enough for the instruction guard
// to stop it at each of its words), and runs of plain words whose timing
// is taken at once: begun with a load pending from the run before, met by a
// device deadline or an interrupt, raising address errors; and chains of
// such runs, one after the other, broken by a device deadline, an interrupt,
// a store into a run of the chain and a code change between two calls.
// Registers, RAM, TTY, guest cycles,
// instructions counted, the interrupt-check counters, where the instruction
// guard stopped the chain loop and the CPU timing state must come out the
// same, and the program must see its checks pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/psx_exceptions.h"
#include "support/crc32.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_internal.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/interp/child_run.h"
#include "tests/recomp/harness.h"

namespace {

// The interrupt checks made and where the last one stood, and the CPU's
// timing state as the run left it (scoreboard, pending load, multiply and
// divide readiness).
std::string after_run() {
  uint64_t path[6];
  psx_interrupt_check_path_diag(path);
  std::string out = "checks";
  char buf[96];
  for (uint64_t v : path) {
    std::snprintf(buf, sizeof buf, " %llu", static_cast<unsigned long long>(v));
    out += buf;
  }
  std::snprintf(buf, sizeof buf, " total %llu last %08X@%llu", static_cast<unsigned long long>(psx_interrupt_total_checks()),
                psx_last_irq_check_pc(), static_cast<unsigned long long>(psx_last_irq_check_cycle()));
  out += buf;
  // Where the instruction guard stopped the chain loop, and how often.
  std::snprintf(buf, sizeof buf, " guard %llu at %08X blocks %llu",
                static_cast<unsigned long long>(g_dirty_ram_guard_yields), g_dirty_ram_last_unsupported_pc,
                static_cast<unsigned long long>(g_dirty_ram_blocks_run));
  out += buf;
  const CPUState* ctx = guest_runner::last_context();
  if (ctx != nullptr) {
    const uint32_t crc = crc32_compute(reinterpret_cast<const uint8_t*>(&ctx->muldiv_ready_cycle),
                                       sizeof(CPUState) - offsetof(CPUState, muldiv_ready_cycle));
    std::snprintf(buf, sizeof buf, " timing %08X", crc);
    out += buf;
  }
  return out;
}

struct Runs {
  GuestRun run;
  std::string rest;
};

Runs run_with(const char* exe, int decoded) {
  const std::string line = in_child(decoded, [exe]() {
    const std::string run = harness_format(harness_run_interpreted(exe, ~0ull));
    return run + "\t" + after_run();
  });
  Runs r;
  const size_t tab = line.find('\t');
  EXPECT_NE(tab, std::string::npos) << line;
  if (tab == std::string::npos) return r;
  r.rest = line.substr(tab + 1);
  EXPECT_TRUE(harness_parse(line.substr(0, tab), &r.run)) << line;
  return r;
}

void expect_same_as_per_word_step(const char* exe) {
  const Runs reference = run_with(exe, 0);
  const Runs decoded = run_with(exe, 1);
  EXPECT_EQ(reference.run.exit_code, 0) << reference.run.tty << reference.run.error;
  EXPECT_NE(reference.run.tty.find("ok\n"), std::string::npos) << reference.run.tty;
  EXPECT_EQ(harness_compare(reference.run, decoded.run), "");
  EXPECT_EQ(decoded.run.tty, reference.run.tty);
  EXPECT_EQ(decoded.run.interpreted, reference.run.interpreted) << "instructions counted";
  EXPECT_EQ(decoded.rest, reference.rest);
}

TEST(RunStep, RunsThatSeeTheCycleGiveThePerWordStepsResults) { expect_same_as_per_word_step(VELK_RUN_STEP_EXE); }

// tests/speed/run_guard.c: the guard stops a loop's checked run at each of
// its words in turn.
TEST(RunStep, TheInstructionGuardStopsARunWhereThePerWordStepStops) {
  expect_same_as_per_word_step(VELK_RUN_GUARD_EXE);
}

// tests/speed/gte_loops.c: GTE moves inside checked runs (waiting for a
// running command or not, met by device deadlines and interrupts), commands
// between them, saturating inputs.
TEST(RunStep, GteLoopsGiveThePerWordStepsResults) { expect_same_as_per_word_step(VELK_GTE_LOOPS_EXE); }

}  // namespace
