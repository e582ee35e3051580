// Decoded instruction words of guest RAM, for the interpreter's decoded
// step (interp/interp_decoded.cpp).
//
// A word is decoded once: its kind, register fields, immediate and cycle
// scoreboard mask are kept per RAM word, in pages of 1,024 entries that are
// allocated, with every word of the page decoded, when code on the page
// first runs. An entry remembers the word it was decoded from, and every
// lookup compares it with the word RAM holds now, so code changed by any
// path (guest or DMA stores, the host copying an executable or a savestate
// into RAM) is decoded again before it runs.
#pragma once

#include <cstdint>

// What the decoded step does with a word. Kinds from kDecodedDelegated on
// are run by the reference step (exec_one_fetched) in full.
enum InterpKind : uint8_t {
  IK_EMPTY = 0,  // no kind (never held by an entry of the cache)
  // SPECIAL.
  IK_SLL, IK_SRL, IK_SRA, IK_SLLV, IK_SRLV, IK_SRAV,
  IK_ADD, IK_ADDU, IK_SUB, IK_AND, IK_OR, IK_XOR, IK_NOR, IK_SLT, IK_SLTU,
  IK_MFHI, IK_MFLO, IK_MTHI, IK_MTLO, IK_MULT, IK_MULTU, IK_DIV, IK_DIVU,
  // Immediates.
  IK_ADDI, IK_ADDIU, IK_SLTI, IK_SLTIU, IK_ANDI, IK_ORI, IK_XORI, IK_LUI,
  // Loads and stores.
  IK_LB, IK_LBU, IK_LH, IK_LHU, IK_LW, IK_LWL, IK_LWR,
  IK_SB, IK_SH, IK_SW, IK_SWL, IK_SWR,
  // GTE register moves (COP2 with rs 0, 2, 4, 6) and commands (rs 16 and up).
  IK_MFC2, IK_CFC2, IK_MTC2, IK_CTC2, IK_GTE_CMD,
  // Control transfers (from IK_JR up to, not including, kDecodedDelegated).
  IK_JR, IK_J, IK_BEQ, IK_BNE, IK_BLEZ, IK_BGTZ, IK_BLTZ, IK_BGEZ, IK_BLTZAL, IK_BGEZAL,
  // Run by the reference step: calls, the coprocessors, traps and every
  // word that raises an exception at decode (core/insn_traps.h). The
  // control transfers among them come first.
  IK_CALL_CONTROL,  // JAL, JALR
  IK_OTHER,         // COP0, the other COP2 forms, LWC2, SWC2, SYSCALL, BREAK,
                    // the words psx_insn_trap refuses
  IK_KIND_COUNT
};
constexpr uint8_t kDecodedFirstControl = IK_JR;
constexpr uint8_t kDecodedDelegated = IK_CALL_CONTROL;

// One decoded word.
struct InterpDecoded {
  uint32_t word;  // the instruction word the entry was decoded from
  uint32_t imm;   // the immediate as the kind uses it (sign- or zero-extended), the
                  // shift amount, the LUI value or the J target index shifted left by 2
  uint8_t kind;   // InterpKind
  uint8_t rs;
  uint8_t rt;
  uint8_t rd;
  // The scoreboard slots the cycle step clears (the registers of
  // interp_role_mask): clear[0..2], repeated when fewer; none when
  // clear_count is 0.
  uint8_t clear[3];
  uint8_t clear_count;
  // The decoded step's note that the word, run at seen_pc, was marked in the
  // execution bitmap and found in the instruction cache (or the cache was
  // off) while the fetch state had generation seen_gen
  // (g_psx_fetch_state_gen; 0: never).
  mutable uint32_t seen_pc;
  // The operation the decoded step's chains of plain runs dispatch on:
  // the kind, or a kind fused with the word after it (a compare and the
  // branch that tests its result), set by the check of a straight run that
  // holds both words and valid while that check is (interp/interp_decoded.cpp).
  mutable uint8_t tcode;
  mutable uint64_t seen_gen;
};
static_assert(sizeof(InterpDecoded) == 32);

inline bool interp_kind_is_load(uint32_t kind) { return kind >= IK_LB && kind <= IK_LWR; }
// The words a delay slot must not hold: the REGIMM branches, primary 0x02
// to 0x07, JR and JALR.
inline bool interp_kind_is_control(uint32_t kind) {
  return kind >= kDecodedFirstControl && kind <= IK_CALL_CONTROL;
}

// The scoreboard mask of the cycle step: the register fields the role tables
// (psx_cyc_dep_res_mask) name for the word, register 0 removed.
uint32_t interp_role_mask(uint32_t word);

// Decodes one instruction word.
InterpDecoded interp_decode(uint32_t word);

// The decoded entry of the instruction at guest address pc, decoded afresh
// when RAM holds another word than the entry was made from. Null when pc is
// not word-aligned or its physical address lies outside RAM (mirrors above
// the RAM size, the scratchpad and the ROM are fetched word by word), and
// when no page could be allocated.
const InterpDecoded* decode_cache_lookup(uint32_t pc);

// The pages of decoded entries by RAM page (null until code on the page ran).
extern InterpDecoded* g_decode_cache_pages[0x800];

// decode_cache_lookup with the common case in line: the page exists and the
// entry holds the word RAM holds.
inline const InterpDecoded* decode_cache_find(uint32_t pc, const uint8_t* ram, uint32_t ram_size) {
  const uint32_t off = pc & 0x1FFFFFFFu;
  if ((pc & 3) == 0 && off < ram_size) {
    const InterpDecoded* page = g_decode_cache_pages[off >> 12];
    if (page != nullptr) {
      const InterpDecoded* e = &page[(off & 0xFFFu) >> 2];
      uint32_t live;
      __builtin_memcpy(&live, ram + off, 4);
      if (e->word == live) return e;
    }
  }
  return decode_cache_lookup(pc);
}

// Releases every decoded page (tests; the cache refills as code runs).
void decode_cache_reset(void);

// Pages of decoded entries allocated now.
uint32_t decode_cache_page_count(void);
