// Word fill and word copy loops, recognised from their instructions.
//
// A loop here is one block that branches back to its own first instruction:
// its body (the instructions up to the branch and its delay slot) stores one
// word per round, either a value that no round changes (a fill) or the word
// the same round just loaded (a copy), through addresses that move by one
// word per round, and leaves by a BEQ/BNE whose operands move by constant
// steps. Every register the body reads before writing it is either left
// alone by the body (invariant) or stepped by a constant (r = r + d); every
// other register it writes (a temporary) ends each round as a sum of those,
// or as the loaded word. Such a loop's rounds can be worked out in closed
// form: round j sees every stepped register at its entry value + j * d.
//
// This file is pure (no globals, no guest state): the recompiler reads
// shapes while generating code, the runtime (core/loop_bulk) when it first
// meets a loop.
#pragma once

#include <cstdint>

// A value inside a round as a sum of the round's entry registers: c + r[a]
// + r[b] (register 0 stands for none).
struct PsxLoopForm {
  uint32_t c = 0;
  uint8_t a = 0;
  uint8_t b = 0;
};

enum PsxLoopKind : uint8_t {
  PSX_LOOP_NONE = 0,
  PSX_LOOP_FILL = 1,  // one SW of an invariant value per round
  PSX_LOOP_COPY = 2,  // one LW, then one SW of the loaded word, per round
};

struct PsxLoopShape {
  PsxLoopKind kind = PSX_LOOP_NONE;
  uint8_t branch_ne = 0;   // BNE (1) or BEQ (0): the round goes on while the operands differ / are equal
  uint32_t pc = 0;         // the loop's first instruction (the branch target)
  uint32_t store_pc = 0;   // the SW's own address
  PsxLoopForm store_addr;  // the SW's address, at the round's entry registers
  PsxLoopForm fill;        // the stored value of a fill
  PsxLoopForm load_addr;   // the LW's address of a copy
  PsxLoopForm cmp_l, cmp_r;  // the branch's operands
  uint32_t stepped = 0;    // registers the body steps by a constant
  int32_t step[32] = {};   // their steps (0 for every other register)
  uint32_t temps = 0;      // other registers the body writes
  uint32_t loaded = 0;     // temporaries that end the round holding the loaded word
  PsxLoopForm temp_end[32];  // what the other temporaries end the round holding
};

// Reads the loop whose body is the n words at pc (the last two being the
// branch back to pc and its delay slot). False, with out->kind NONE, when
// the body is anything but a word fill or copy of the form above (byte and
// half-word accesses, more than one store or load, a register changed any
// other way, a fill value that moves, a load read by the next instruction,
// a branch elsewhere).
bool psx_loop_shape_read(uint32_t pc, const uint32_t* words, uint32_t n, PsxLoopShape* out);

// The most instructions a recognised body has.
constexpr uint32_t kPsxLoopShapeMaxInsns = 16;
