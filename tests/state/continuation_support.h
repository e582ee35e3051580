// The end state of a guest run, written by a child process and compared by
// the continuation tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_state.h"

namespace state_test {

struct RunEnd {
  std::vector<uint8_t> cpu;  // the CPU section bytes (524)
  uint64_t cycles = 0;
  std::vector<uint8_t> ram, vram, spu_ram;
  std::vector<uint32_t> digests;  // core parts, av, aux, cd, spad, dma, sio parts
  std::string tty;
  uint64_t interpreted = 0;  // instructions the interpreter ran
};

// Initialises the devices the runner does not (GPU with the software
// renderer, DMA, MDEC, SIO, SPU, CD-ROM without a disc).
void prepare_devices();
void write_run_end(const std::string& path, const CPUState* ctx, const std::string& tty, uint64_t interpreted);
RunEnd read_run_end(const std::string& path);
// Expects every part of the two end states to be equal.
void expect_same_end(const RunEnd& want, const RunEnd& got, const char* what);

}  // namespace state_test
