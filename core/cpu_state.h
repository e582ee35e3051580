// The guest CPU context and the form of a compiled guest function.
//
// Generated code (the compiled BIOS, the game executable, static overlay
// variants, native overlay libraries and BIOS modules) includes this header
// and works on one CPUState for the whole run. The layout is part of the
// contract with code compiled elsewhere, so every offset is pinned below.
#pragma once

// Native overlay libraries may also be compiled as C (the tcc tier): the
// record, the function form and the register names are then declared the C
// way, and the layout checks stay with the C++ build.
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>

extern "C" {
#else
#include <stddef.h>
#include <stdint.h>
typedef struct CPUState CPUState;
#endif

struct CPUState {
  uint32_t gpr[32];        // r0..r31; r0 always holds 0, r29 = sp, r31 = ra
  uint32_t pc;             // next guest address on return; resume token on entry
  uint32_t hi;             // multiply/divide high result
  uint32_t lo;             // multiply/divide low result (adjacent to hi)
  uint32_t cop0[32];       // COP0 by number: 12 SR, 13 Cause, 14 EPC
  uint32_t cop2_data[32];  // GTE data registers, in their canonical read form
  uint32_t cop2_ctrl[32];  // GTE control registers
  // The bus. A store hands over the whole source register as value, as the
  // CPU drives it on the bus: memory keeps the stored width's low bits, an
  // I/O register latches what its bus carries (core/memory.h).
  uint32_t (*read_word)(uint32_t address);
  void (*write_word)(uint32_t address, uint32_t value);
  uint32_t (*read_half)(uint32_t address);
  void (*write_half)(uint32_t address, uint32_t value);
  uint32_t (*read_byte)(uint32_t address);
  void (*write_byte)(uint32_t address, uint32_t value);
  uint64_t muldiv_ready_cycle;  // guest cycle at which the running MULT/DIV completes
  uint64_t gte_ready_cycle;     // guest cycle at which the running GTE command completes
  uint8_t load_countdown[33];   // load-latency scoreboard; slot 32 means "no register"
  uint8_t absorb_index;         // slot whose countdown absorbs the per-instruction cycle
  uint8_t last_retired_load;    // register of the load retired last (32 = none)
  uint8_t pending_load_reg;     // destination of the load issued last (32 = none)
  uint32_t pending_load_latency;  // latency of the pending load; low byte is used
};

typedef void (*PsxCompiledFn)(CPUState* ctx);

#ifndef __cplusplus
enum {
  PSX_REG_ZERO = 0, PSX_REG_AT = 1, PSX_REG_V0 = 2, PSX_REG_V1 = 3,
  PSX_REG_A0 = 4, PSX_REG_A1 = 5, PSX_REG_A2 = 6, PSX_REG_A3 = 7,
  PSX_REG_T0 = 8, PSX_REG_T9 = 25, PSX_REG_GP = 28, PSX_REG_SP = 29,
  PSX_REG_FP = 30, PSX_REG_RA = 31,
  PSX_COP0_SR = 12, PSX_COP0_CAUSE = 13, PSX_COP0_EPC = 14,
  PSX_LOAD_SLOT_NONE = 32,
};
#else
}  // extern "C"

static_assert(offsetof(CPUState, gpr) == 0);
static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132);
static_assert(offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, cop2_data) == 268);
static_assert(offsetof(CPUState, cop2_ctrl) == 396);
static_assert(offsetof(CPUState, read_word) == 528);
static_assert(offsetof(CPUState, write_word) == 536);
static_assert(offsetof(CPUState, read_half) == 544);
static_assert(offsetof(CPUState, write_half) == 552);
static_assert(offsetof(CPUState, read_byte) == 560);
static_assert(offsetof(CPUState, write_byte) == 568);
static_assert(offsetof(CPUState, muldiv_ready_cycle) == 576);
static_assert(offsetof(CPUState, gte_ready_cycle) == 584);
static_assert(offsetof(CPUState, load_countdown) == 592);
static_assert(offsetof(CPUState, absorb_index) == 625);
static_assert(offsetof(CPUState, last_retired_load) == 626);
static_assert(offsetof(CPUState, pending_load_reg) == 627);
static_assert(offsetof(CPUState, pending_load_latency) == 628);
static_assert(sizeof(CPUState) == 632);
static_assert(alignof(CPUState) == 8);

// Register numbers generated code and the runtime name directly.
enum : uint32_t {
  PSX_REG_ZERO = 0, PSX_REG_AT = 1, PSX_REG_V0 = 2, PSX_REG_V1 = 3,
  PSX_REG_A0 = 4, PSX_REG_A1 = 5, PSX_REG_A2 = 6, PSX_REG_A3 = 7,
  PSX_REG_T0 = 8, PSX_REG_T9 = 25, PSX_REG_GP = 28, PSX_REG_SP = 29,
  PSX_REG_FP = 30, PSX_REG_RA = 31,
  PSX_COP0_SR = 12, PSX_COP0_CAUSE = 13, PSX_COP0_EPC = 14,
  PSX_LOAD_SLOT_NONE = 32,
};

// The part of CPUState a savestate stores as the CPU section: gpr .. cop2_ctrl.
inline constexpr size_t PSX_CPU_SECTION_BYTES = offsetof(CPUState, cop2_ctrl) + sizeof(uint32_t) * 32;
static_assert(PSX_CPU_SECTION_BYTES == 524);

extern "C" {
// Clears the record, routes its six memory accessors to the guest bus and
// leaves no load pending: the record as a run starts from it (the caller
// then sets pc and the status register).
void psx_cpu_state_reset(CPUState* ctx);
}
#endif  // __cplusplus
