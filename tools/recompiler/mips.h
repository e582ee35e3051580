// R3000A instruction fields and the classification the recompiler needs.
#pragma once

#include <cstdint>

#include "core/insn_traps.h"

namespace recomp {

struct Insn {
  uint32_t word;
  uint32_t op() const { return word >> 26; }
  uint32_t rs() const { return (word >> 21) & 31; }
  uint32_t rt() const { return (word >> 16) & 31; }
  uint32_t rd() const { return (word >> 11) & 31; }
  uint32_t sa() const { return (word >> 6) & 31; }
  uint32_t fn() const { return word & 63; }
  int32_t simm() const { return int32_t(int16_t(word & 0xFFFF)); }
  uint32_t uimm() const { return word & 0xFFFF; }
  uint32_t jtarget(uint32_t pc) const { return ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2); }
  uint32_t btarget(uint32_t pc) const { return pc + 4 + uint32_t(simm()) * 4u; }
};

enum class Kind {
  Plain,        // runs and falls through
  Branch,       // conditional branch (BEQ, BNE, BLEZ, BGTZ, BLTZ, BGEZ)
  BranchLink,   // BLTZAL, BGEZAL: a conditional call
  Jump,         // J
  Call,         // JAL
  JumpReg,      // JR
  CallReg,      // JALR
  Break,        // BREAK: never returns
  Trap,         // raises Reserved Instruction or Coprocessor Unusable (psx_insn_trap)
};

// The kind of an instruction, as the interpreter runs it.
inline Kind classify(uint32_t w) {
  const Insn i{w};
  if (psx_insn_trap(w) != 0) return Kind::Trap;
  switch (i.op()) {
    case 0x00:
      switch (i.fn()) {
        case 0x08: return Kind::JumpReg;
        case 0x09: return Kind::CallReg;
        case 0x0D: return Kind::Break;
        default: return Kind::Plain;
      }
    case 0x01:
      return i.rt() >= 0x10 ? Kind::BranchLink : Kind::Branch;
    case 0x02: return Kind::Jump;
    case 0x03: return Kind::Call;
    case 0x04: case 0x05: case 0x06: case 0x07: return Kind::Branch;
    default:
      return Kind::Plain;  // ALU, COP0, COP2, loads and stores, LWC2, SWC2
  }
}

// Control transfers as the interpreter sees them in a delay slot: the
// REGIMM branches, primary 0x02..0x07, SPECIAL JR/JALR.
inline bool is_control_transfer(uint32_t w) {
  const Insn i{w};
  if (i.op() == 0x01) return psx_insn_trap(w) == 0;
  if (i.op() >= 0x02 && i.op() <= 0x07) return true;
  return i.op() == 0 && (i.fn() == 0x08 || i.fn() == 0x09);
}

inline bool is_load(uint32_t w) {
  const uint32_t op = w >> 26;
  return op >= 0x20 && op <= 0x26;
}

// Scoreboard mask of an instruction that is not a load: the registers its
// fields name by the role table shared with the interpreter (bit 0 dropped).
inline uint32_t step_mask(uint32_t w) {
  const Insn i{w};
  uint32_t roles = 0;  // bit 0 rs, 1 rt, 2 rd, 3 ra
  const uint32_t op = i.op();
  if (op == 0x00) {
    const uint32_t f = i.fn();
    if (f == 0x00 || f == 0x02 || f == 0x03) roles = 6;
    else if (f == 0x04 || f == 0x06 || f == 0x07) roles = 7;
    else if (f == 0x08 || f == 0x09) roles = 5;
    else if (f == 0x10 || f == 0x12) roles = 4;
    else if (f == 0x11 || f == 0x13) roles = 1;
    else if (f >= 0x18 && f <= 0x1B) roles = 3;
    else if (f >= 0x20 && f <= 0x27) roles = 7;
    else if (f == 0x2A || f == 0x2B) roles = 7;
  } else if (op == 0x01) {
    roles = 1 | ((i.rt() == 0x10 || i.rt() == 0x11) ? 8 : 0);
  } else if (op == 0x03) {
    roles = 8;
  } else if (op == 0x04 || op == 0x05) {
    roles = 3;
  } else if (op == 0x06 || op == 0x07) {
    roles = 1;
  } else if (op >= 0x08 && op <= 0x0E) {
    roles = 3;
  } else if (op == 0x0F) {
    roles = 2;
  } else if (op >= 0x20 && op <= 0x26) {
    roles = 1;
  } else if ((op >= 0x28 && op <= 0x2B) || op == 0x2E) {
    roles = 3;
  }
  uint32_t m = 0;
  if (roles & 1) m |= 1u << i.rs();
  if (roles & 2) m |= 1u << i.rt();
  if (roles & 4) m |= 1u << i.rd();
  if (roles & 8) m |= 1u << 31;
  return m & ~1u;
}

}  // namespace recomp
