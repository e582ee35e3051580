// The checkpoint of a mod render transaction: every piece of guest machine
// state that guest code run by a mod callback can change, copied out before
// the callback and put back afterwards, plus the verification hash and the
// host-side nesting checks. One checkpoint exists; transactions never nest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"

// Saves the checkpoint of cpu and the whole machine. 0 with *reason set
// ("checkpoint_ram", "checkpoint_dma", "checkpoint_gpu") when it cannot.
int render_checkpoint_save(const CPUState* cpu, const char** reason);
// Puts everything the save took back, cpu included.
void render_checkpoint_restore(CPUState* cpu);
// 64-bit FNV-1a over the machine state (verification only).
uint64_t render_checkpoint_state_hash(const CPUState* cpu);
// 1 when the host-side nesting values equal the checkpoint's.
int render_checkpoint_nesting_balanced(void);
// Writes the differences of the nesting values from the checkpoint (and of
// the cycle-batch deferral depth from the freeze record) into out, at most
// 191 characters; returns how many differ.
int render_checkpoint_describe_nesting(const PsxCycleFreezeState* freeze, char* out, size_t cap);
// Bytes held by the checkpoint's RAM copy (benchmarks).
uint32_t render_checkpoint_ram_capacity(void);
