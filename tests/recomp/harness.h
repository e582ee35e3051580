// Runs a guest program compiled by tools/recompiler without the real
// dispatcher: a small loop looks each pc up in the generated game table and
// serves the two BIOS calls the guest test programs make (B(3Dh) putchar,
// A(3Ah) exit). It also supplies recording fakes of the trap and hook
// services compiled code calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_state.h"

struct RunResult {
  bool exited = false;
  uint32_t exit_code = 0;
  std::string tty;
  uint64_t cycles = 0;
  uint64_t dispatches = 0;
  std::string error;  // non-empty when the run stopped at an address with no code
};

// Loads <exe> (a PS-X EXE) into guest RAM, sets pc/sp/gp and runs until the
// program exits or max_dispatches is reached.
RunResult harness_run_exe(const std::string& exe_path, CPUState* ctx, uint64_t max_dispatches = 50000000);

// Resets guest RAM, the cycle count and the context.
void harness_reset(CPUState* ctx);

// What the fakes saw.
struct HarnessLog {
  std::vector<uint32_t> unknown;       // psx_unknown_dispatch pcs
  std::vector<uint32_t> bad_entries;   // psx_native_bad_entry tokens
  std::vector<uint32_t> mod_entries;   // psx_mod_function_entry entries
  std::vector<uint32_t> mod_insns;     // psx_mod_instruction pcs
  std::vector<uint32_t> syscalls;
  int mod_entry_result = 0;
  bool native_ok = true;               // answer of psx_game_text_native_ok for rows
};
extern HarnessLog g_harness;
