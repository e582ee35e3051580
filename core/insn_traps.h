// The instruction words the console's CPU refuses at decode, and the
// exception each one raises. One table for the interpreter, its decoded
// step and the recompiler, so that a word raises the same exception
// whichever of them runs it.
//
// Reserved Instruction (exception code 10): the primary opcodes and SPECIAL
// function codes the CPU has no instruction for, the REGIMM forms other than
// BLTZ, BGEZ, BLTZAL and BGEZAL, the COP0 and COP2 forms neither coprocessor
// implements (among them the TLB operations and reads of the COP0 registers
// that do not exist: 0, 1, 2, 4, 10 and the control registers).
// Coprocessor Unusable (code 11, the coprocessor's number in Cause bits
// 28-29): COP1 and COP3, which the console does not have, their loads and
// stores, the COP0 branches and COP0's loads and stores.
// Everything else runs: COP0 commands other than RFE and the TLB operations
// do nothing, and reads of COP0 registers 16-31 give whatever the register
// file holds there.
#pragma once

#include <cstdint>

inline constexpr uint32_t kPsxExcReserved = 10;
inline constexpr uint32_t kPsxExcCopUnusable = 11;

// The exception the word raises at decode: 0 when it runs, else the code in
// bits 0-7 and, for Coprocessor Unusable, the coprocessor in bits 8-9.
constexpr uint32_t psx_insn_trap(uint32_t w) {
  constexpr uint32_t ri = kPsxExcReserved;
  auto cpu = [](uint32_t cop) { return kPsxExcCopUnusable | (cop << 8); };
  const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, fn = w & 63;
  switch (op) {
    case 0x00:
      switch (fn) {
        case 0x01: case 0x05: case 0x0A: case 0x0B: case 0x0E: case 0x0F:
        case 0x14: case 0x15: case 0x16: case 0x17: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
        case 0x28: case 0x29:
          return ri;
        default:
          return fn >= 0x2C ? ri : 0;
      }
    case 0x01:
      return (rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11) ? 0 : ri;
    case 0x10:  // COP0
      if (rs == 0) return (rd <= 2 || rd == 4 || rd == 10) ? ri : 0;  // MFC0
      if (rs == 2) return ri;                                          // CFC0
      if (rs == 4 || rs == 6) return 0;                                // MTC0, CTC0
      if (rs == 8) return cpu(0);                                      // BC0F, BC0T
      if (rs >= 0x10) return (fn == 0x01 || fn == 0x02 || fn == 0x06 || fn == 0x08) ? ri : 0;
      return ri;
    case 0x11: return cpu(1);
    case 0x12:  // COP2: the GTE's register moves and commands
      return (rs == 0 || rs == 2 || rs == 4 || rs == 6 || rs >= 0x10) ? 0 : ri;
    case 0x13: return cpu(3);
    case 0x30: case 0x38: return cpu(0);
    case 0x31: case 0x39: return cpu(1);
    case 0x33: case 0x3B: return cpu(3);
    default:
      if (op <= 0x0F) return 0;
      if ((op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x32 || op == 0x3A) {
        return 0;
      }
      return ri;
  }
}

// The Cause register after the exception trap (psx_insn_trap's answer) of
// an instruction, BD given: the code in bits 2-6, for Coprocessor Unusable
// the coprocessor in bits 28-29, the rest kept.
constexpr uint32_t psx_insn_trap_cause(uint32_t cause, uint32_t trap, bool in_delay_slot) {
  const uint32_t code = trap & 0xFF;
  uint32_t c = (cause & 0x7FFFFF83u) | (code << 2);
  if (code == kPsxExcCopUnusable) c = (c & ~0x30000000u) | (((trap >> 8) & 3) << 28);
  return in_delay_slot ? c | 0x80000000u : c;
}
