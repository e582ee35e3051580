// Decoded instruction words of guest RAM.
#include "interp/decode_cache.h"

#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "interp/dirty_ram_interp.h"

namespace {

constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kPageEntries = kPageBytes / 4;
// 2,048 pages; the assertion below ties the page table's size to it.
constexpr uint32_t kMaxPages = 0x800000u / kPageBytes;  // the largest RAM size

uint32_t s_page_count = 0;

inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
// Sign-extends the low 16 bits: 0xFFFC becomes 0xFFFFFFFC.
inline uint32_t simm(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }

uint8_t special_kind(uint32_t fn) {
  switch (fn) {
    case 0x00: return IK_SLL;
    case 0x02: return IK_SRL;
    case 0x03: return IK_SRA;
    case 0x04: return IK_SLLV;
    case 0x06: return IK_SRLV;
    case 0x07: return IK_SRAV;
    case 0x08: return IK_JR;
    case 0x09: return IK_CALL_CONTROL;  // JALR
    case 0x0C: case 0x0D: return IK_OTHER;  // SYSCALL, BREAK
    case 0x10: return IK_MFHI;
    case 0x11: return IK_MTHI;
    case 0x12: return IK_MFLO;
    case 0x13: return IK_MTLO;
    case 0x18: return IK_MULT;
    case 0x19: return IK_MULTU;
    case 0x1A: return IK_DIV;
    case 0x1B: return IK_DIVU;
    case 0x20: return IK_ADD;
    case 0x21: return IK_ADDU;
    case 0x22: case 0x23: return IK_SUB;
    case 0x24: return IK_AND;
    case 0x25: return IK_OR;
    case 0x26: return IK_XOR;
    case 0x27: return IK_NOR;
    case 0x2A: return IK_SLT;
    case 0x2B: return IK_SLTU;
    default: return IK_OTHER;  // Reserved Instruction (core/insn_traps.h)
  }
}

uint8_t regimm_kind(uint32_t rt) {
  switch (rt) {
    case 0x00: return IK_BLTZ;
    case 0x01: return IK_BGEZ;
    case 0x10: return IK_BLTZAL;
    case 0x11: return IK_BGEZAL;
    default: return IK_OTHER;  // Reserved Instruction (core/insn_traps.h)
  }
}

uint8_t primary_kind(uint32_t op) {
  switch (op) {
    case 0x02: return IK_J;
    case 0x03: return IK_CALL_CONTROL;  // JAL
    case 0x04: return IK_BEQ;
    case 0x05: return IK_BNE;
    case 0x06: return IK_BLEZ;
    case 0x07: return IK_BGTZ;
    case 0x08: return IK_ADDI;
    case 0x09: return IK_ADDIU;
    case 0x0A: return IK_SLTI;
    case 0x0B: return IK_SLTIU;
    case 0x0C: return IK_ANDI;
    case 0x0D: return IK_ORI;
    case 0x0E: return IK_XORI;
    case 0x0F: return IK_LUI;
    case 0x20: return IK_LB;
    case 0x21: return IK_LH;
    case 0x22: return IK_LWL;
    case 0x23: return IK_LW;
    case 0x24: return IK_LBU;
    case 0x25: return IK_LHU;
    case 0x26: return IK_LWR;
    case 0x28: return IK_SB;
    case 0x29: return IK_SH;
    case 0x2A: return IK_SWL;
    case 0x2B: return IK_SW;
    case 0x2E: return IK_SWR;
    default: return IK_OTHER;  // COP0, COP2, LWC2, SWC2 and the words that raise an exception
  }
}

// The page of entries holding off, allocated on first use with every word of
// the RAM page decoded, so that an entry always describes the word it holds.
InterpDecoded* page_of(uint32_t off) {
  // A reference into the table, so the assignment below stores the new page. Offset 0x1234 lies in
  // page 1, whose words start at 0x1000.
  InterpDecoded*& page = g_decode_cache_pages[off / kPageBytes];
  if (page == nullptr) {
    page = static_cast<InterpDecoded*>(std::malloc(kPageEntries * sizeof(InterpDecoded)));
    // The table slot stays null, so the next lookup tries again.
    if (page == nullptr) return nullptr;
    ++s_page_count;
    const uint32_t base = off & ~(kPageBytes - 1);
    // Reads the full 4 KiB, which relies on the RAM size being a whole number of pages.
    for (uint32_t i = 0; i < kPageEntries; ++i) {
      uint32_t w;
      std::memcpy(&w, g_psx_ram + base + 4 * i, 4);
      page[i] = interp_decode(w);
    }
  }
  return page;
}

}  // namespace

InterpDecoded* g_decode_cache_pages[0x800];
static_assert(sizeof(g_decode_cache_pages) / sizeof(g_decode_cache_pages[0]) == kMaxPages);

// Builds a bit mask of the registers an instruction involves from the role tables: role 1 is rs, 2
// is rt, 4 is rd and 8 is register 31. Roles 7 with rs 4, rt 5 and rd 2 give 0x34; a register
// named twice sets one bit.
uint32_t interp_role_mask(uint32_t word) {
  const uint32_t op = word >> 26;
  uint32_t roles = op == 0 ? psx_cyc_dep_res_mask[1][word & 63] : psx_cyc_dep_res_mask[0][op];
  // BLTZAL and BGEZAL (rt 0x10 and 0x11) also write the return address, which a table indexed by
  // opcode alone cannot tell apart from the plain branches.
  if (op == 1 && (rt_of(word) & 0x1E) == 0x10) roles |= 8;
  uint32_t m = 0;
  if (roles & 1) m |= 1u << rs_of(word);
  if (roles & 2) m |= 1u << rt_of(word);
  if (roles & 4) m |= 1u << rd_of(word);
  if (roles & 8) m |= 1u << 31;
  // Register 0 is constant zero, so it is left out.
  return m & ~1u;
}

// Decodes one word into its fields, a kind and a ready-made immediate. It depends only on the
// word, so an entry stays valid as long as the word is unchanged.
InterpDecoded interp_decode(uint32_t word) {
  InterpDecoded d{};
  d.word = word;
  d.rs = uint8_t(rs_of(word));
  d.rt = uint8_t(rt_of(word));
  d.rd = uint8_t(rd_of(word));
  uint32_t mask = interp_role_mask(word);
  // Takes the lowest register first and drops its bit: 0x34 yields 2, 4, 5. Bits still set
  // afterwards mean more than three registers, which is tested at the end.
  while (mask != 0 && d.clear_count < 3) {
    d.clear[d.clear_count++] = uint8_t(__builtin_ctz(mask));
    mask &= mask - 1;
  }
  // Fills unused slots with a repeat of the first register, so 0x30 gives 4, 5, 4. With no
  // registers the slots stay 0.
  for (uint32_t i = d.clear_count; i < 3 && i > 0; ++i) d.clear[i] = d.clear[0];
  const uint32_t op = word >> 26;
  if (op == 0) {
    d.kind = special_kind(word & 63);
    d.imm = (word >> 6) & 31;  // the shift amount
  } else if (op == 1) {
    d.kind = regimm_kind(rt_of(word));
    // The branch offset in bytes, counted from the delay slot: 0xFFFF becomes -4.
    d.imm = simm(word) << 2;
  } else if (op == 0x12) {
    // The GTE register moves and commands; the other forms go to the
    // reference step.
    switch (rs_of(word)) {
      case 0: d.kind = IK_MFC2; break;
      case 2: d.kind = IK_CFC2; break;
      case 4: d.kind = IK_MTC2; break;
      case 6: d.kind = IK_CTC2; break;
      // With bit 4 of rs set, the word is a coprocessor command rather than a register move.
      default: d.kind = rs_of(word) >= 0x10 ? IK_GTE_CMD : IK_OTHER; break;
    }
  } else {
    d.kind = primary_kind(op);
    switch (d.kind) {
      // Only the low 28 bits of the target; the top four come from the program counter.
      case IK_J: d.imm = (word & 0x03FFFFFFu) << 2; break;
      case IK_BEQ: case IK_BNE: case IK_BLEZ: case IK_BGTZ: d.imm = simm(word) << 2; break;
      // Logical immediates are zero-extended, unlike the arithmetic ones in the default case.
      case IK_ANDI: case IK_ORI: case IK_XORI: d.imm = word & 0xFFFF; break;
      case IK_LUI: d.imm = (word & 0xFFFF) << 16; break;
      default: d.imm = simm(word); break;
    }
  }
  // The role tables name at most three registers per word; a word with more
  // would go to the reference step.
  if (mask != 0) d.kind = interp_kind_is_control(d.kind) ? IK_CALL_CONTROL : IK_OTHER;
  // Copied last, after the kind can no longer change.
  d.tcode = d.kind;
  return d;
}

// Returns the entry for the instruction at pc, or null when pc is misaligned, lies outside RAM or
// no page could be allocated. The pointer holds until decode_cache_reset, but a later lookup of
// the same address may rewrite the entry.
const InterpDecoded* decode_cache_lookup(uint32_t pc) {
  const uint32_t off = pc & 0x1FFFFFFFu;
  if ((pc & 3) != 0 || off >= g_psx_ram_size) return nullptr;
  InterpDecoded* page = page_of(off);
  if (page == nullptr) return nullptr;
  InterpDecoded* e = &page[(off % kPageBytes) / 4];
  uint32_t live;
  std::memcpy(&live, g_psx_ram + off, 4);
  // Comparing with live RAM on each lookup means that writes to code need no invalidation: a
  // changed word is simply decoded again.
  if (e->word != live) *e = interp_decode(live);
  return e;
}

// Frees every page, which leaves entry pointers handed out earlier dangling; later lookups
// allocate and decode afresh.
void decode_cache_reset(void) {
  for (InterpDecoded*& page : g_decode_cache_pages) {
    std::free(page);
    page = nullptr;
  }
  s_page_count = 0;
}

uint32_t decode_cache_page_count(void) { return s_page_count; }
