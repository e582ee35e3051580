/*
 * Handles guest events that translated code cannot finish itself: system calls, breaks, overflows,
 * misaligned accesses and jumps to addresses without code. A handler either edits the CPU state
 * and leaves ctx->pc for its caller to act on, or formats a report and ends in trap_crash, which
 * does not return. psx_unknown_dispatch is the longest path and tries its explanations in a fixed
 * order before it records the target as unknown. The bail ledger and the return-address tripwire
 * only observe: they latch their first event in globals and never change guest state.
 */
#include "core/traps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_env.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/scheduler.h"
#include "diag/crash_trace.h"
#include "diag/fatal.h"
#include "diag/report_file.h"
#include "support/frame_count.h"

namespace {

constexpr uint32_t kSR = PSX_COP0_SR, kCause = PSX_COP0_CAUSE, kEPC = PSX_COP0_EPC;

// One distinct pair of site and wild_pc. The stack pointers and the frame belong to the pair's
// first bail, and later ones only raise count.
struct BailEntry {
  uint32_t site, wild_pc, site_sp, guest_sp;
  uint64_t count;
  uint32_t frame;
  uint8_t used;
};
// Hash table with linear probing, keyed by site and wild_pc. Entries are never removed, so a probe
// may stop at the first unused slot. The size must stay a power of two because indexes wrap with &
// 1023.
BailEntry s_bail_ledger[1024];
uint32_t s_bail_unique = 0;
bool s_bail_first_latched = false;

PsxEnvSwitch s_fail_fast = {"PSX_FAIL_FAST_UNKNOWN_DISPATCH", PSX_ENV_ON_UNLESS_ZERO};

[[noreturn]] void report_and_exit(const char* text) {
  trap_crash(text);
}

// Widens a 16-bit immediate as ADDIU and LW do: 0x8000 becomes 0xFFFF8000.
inline uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(v & 0xFFFFu))); }

// The misaligned-target report.
[[noreturn]] void misaligned_report(CPUState* ctx, uint32_t a, uint32_t k) {
  constexpr size_t kCap = 16384;
  std::string buf(kCap, '\0');
  char* b = buf.data();
  const uint32_t* r = ctx->gpr;
  int n = std::snprintf(
      b, kCap,
      "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n  cpu->pc:      "
      "0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n  $a0:          0x%08X\n  $a1:   "
      "       0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  "
      "COP0_Cause:   0x%08X\n",
      a, a & ~3u, k, ctx->pc, r[31], r[25], r[2], r[4], r[5], r[6], r[7], ctx->cop0[kEPC], ctx->cop0[kSR],
      ctx->cop0[kCause]);
  size_t used = n > 0 ? size_t(n) : 0;
  // snprintf returns the length it wanted, not the length it wrote. Clamping used to kCap - 1
  // after a cut keeps b + used inside the buffer and makes later calls return at once.
  auto append = [&](const char* fmt, auto... args) {
    if (used + 1 >= kCap) return;
    int m = std::snprintf(b + used, kCap - used, fmt, args...);
    if (m > 0) used += size_t(m) < kCap - used ? size_t(m) : kCap - used - 1;
  };
  const uint64_t seq = crash_trace_dispatch_seq_get();
  // Prints oldest first: with seq at 100 the tail is 32 and the indexes run from 68 to 99.
  const int tail = seq < 32 ? int(seq) : 32;
  append("\n  dispatch_tail (last %d of %llu):\n", tail, (unsigned long long)seq);
  for (int i = 0; i < tail && used < 16336; ++i) {
    append("    [%3d] 0x%08X\n", i, crash_trace_dispatch_ring_get(uint16_t(seq - uint64_t(tail) + uint64_t(i))));
  }
  const uint32_t targets[2] = {a, a & ~3u};
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t ram_size = memory_get_ram_bytes();
  // Searches RAM for the bad pointer and for its aligned form, to show where the guest may have
  // loaded it from.
  for (int t = 0; t < (a == (a & ~3u) ? 1 : 2); ++t) {
    append("\n  RAM scan for 0x%08X:\n", targets[t]);
    int hits = 0;
    // Stops after 16 hits or when the buffer is nearly full, so a common value cannot crowd out
    // the rest of the report.
    for (uint32_t off = 0; ram_size >= 4 && off + 4 <= ram_size && hits < 16 && used <= 16319; off += 4) {
      uint32_t w;
      std::memcpy(&w, ram + off, 4);
      if (w == targets[t]) {
        append("    RAM[0x%08X] = 0x%08X\n", 0x80000000u | off, w);
        ++hits;
      }
    }
    if (hits == 0) append("    (not found in live PSX RAM)\n");
  }
  buf.resize(used);
  std::fputs(buf.c_str(), stderr);
  trap_crash(buf.c_str());
}

// Follows the jump trampolines the guest builds at run time; true when pc
// was set.
// Instruction fetch from the scratchpad or the I/O ports: the console
// answers with a bus error on the fetch (the scratchpad is data-cache RAM
// and cannot be executed). Raises the exception: Cause code 6 (IBE) with
// BD clear, EPC the fetched address, the SR push, BadVaddr untouched, and
// on to the exception vector. Returns whether the address was one of them.
bool instruction_bus_error(CPUState* ctx, uint32_t a) {
  // Drops the segment bits so that the mirrors compare alike: 0x9F800000 also becomes 0x1F800000.
  const uint32_t phys = a & 0x1FFFFFFFu;
  const bool scratchpad = phys >= 0x1F800000u && phys <= 0x1F8003FFu;
  const bool io_ports = phys >= 0x1F801000u && phys <= 0x1F801FFFu;
  if (!scratchpad && !io_ports) return false;
  const uint32_t sr = ctx->cop0[PSX_COP0_SR];
  // The mask clears BD (bit 31) and the exception code (bits 2 to 6) and keeps the pending
  // interrupt bits.
  ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (6u << 2);
  // The low six bits of SR are three pairs of mode and interrupt enable. Shifting them by one pair
  // enters kernel mode with interrupts off and saves the old pair: 0x03 becomes 0x0C.
  ctx->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
  ctx->cop0[PSX_COP0_EPC] = a;
  // Bit 22 of SR (BEV) selects the vector in ROM instead of the one in RAM.
  ctx->pc = (sr & 0x00400000u) ? 0xBFC00180u : 0x80000080u;
  return true;
}

// Decodes the words at a and accepts a plain JR, a J, a small constant followed by JR, or a LUI
// pair that leads to JR directly or through a jump table. A false return leaves pc and the
// registers untouched, so the caller can still report the original state.
bool follow_trampoline(CPUState* ctx, uint32_t a) {
  const uint32_t w0 = ctx->read_word(a), w1 = ctx->read_word(a + 4), w2 = ctx->read_word(a + 8);
  const uint32_t op = w0 >> 26;
  // The mask ignores only the source register field, which is then compared on its own, so a JR
  // through another register is refused.
  auto is_jr = [](uint32_t w, uint32_t reg) { return (w & 0xFC1FFFFFu) == 8u && (w >> 21) == reg; };
  if (op == 0 && (w0 & 0x3Fu) == 8) {
    ctx->pc = ctx->gpr[(w0 >> 21) & 31];
    return true;
  }
  if (op == 2) {
    // J keeps the top four address bits: 0x08004000 at 0x80010000 leads to 0x80010000.
    ctx->pc = (a & 0xF0000000u) | ((w0 & 0x03FFFFFFu) << 2);
    return true;
  }
  if (op == 9 && ((w0 >> 21) & 31) == 0) {
    const uint32_t rt = (w0 >> 16) & 31;
    if (!is_jr(w1, rt)) return false;
    // The delay slot runs before the target does, so a constant loaded there must reach its
    // register. For 0x240A00A0, 0x01400008, 0x24090017, pc becomes 0xA0 and register 9 becomes
    // 0x17. Register 0 stays zero.
    if ((w2 & 0xFFE00000u) == 0x24000000u) {
      const uint32_t rt2 = (w2 >> 16) & 31;
      if (rt2 != 0) ctx->gpr[rt2] = sext16(w2);
    }
    ctx->pc = sext16(w0);
    return true;
  }
  if (op == 15) {
    const uint32_t f = (w0 >> 16) & 31;
    const uint32_t hi = (w0 & 0xFFFFu) << 16;
    uint32_t value;
    const uint32_t same = (f << 21) | (f << 16);
    // ORI fills the low half as it is, while ADDIU adds a signed value: 0x80010000 with 0x8000
    // gives 0x80018000 by ORI and 0x80008000 by ADDIU.
    if ((w1 & 0xFFFF0000u) == (0x34000000u | same)) {
      value = hi | (w1 & 0xFFFFu);
    } else if ((w1 & 0xFFFF0000u) == (0x24000000u | same)) {
      value = hi + sext16(w1);
    } else {
      return false;
    }
    if (is_jr(w2, f)) {
      ctx->pc = value;
      return true;
    }
    // Jump table: sll x, y, 2; add(u) f, f, x; lw f, off(f); [nop;] jr f.
    if ((w2 & 0xFC0007FFu) != 0x80u) return false;
    const uint32_t x = (w2 >> 11) & 31, y = (w2 >> 16) & 31;
    const uint32_t w3 = ctx->read_word(a + 12);
    // Leaving out the lowest function bit lets both ADD (0x20) and ADDU (0x21) pass.
    if ((w3 & 0xFC0007FEu) != 0x20u || ((w3 >> 21) & 31) != f || ((w3 >> 16) & 31) != x || ((w3 >> 11) & 31) != f) {
      return false;
    }
    const uint32_t w4 = ctx->read_word(a + 16);
    if ((w4 & 0xFFFF0000u) != (0x8C000000u | same)) return false;
    uint32_t w5 = ctx->read_word(a + 20);
    // A loaded register is not ready for the very next instruction on this CPU, so one NOP may
    // stand before the JR.
    if (w5 == 0) w5 = ctx->read_word(a + 24);
    if (!is_jr(w5, f)) return false;
    // Reads the table entry from live guest memory: a base of 0x80010000, index 3 and offset 0x10
    // fetch the word at 0x8001001C.
    ctx->pc = ctx->read_word(value + ctx->gpr[y] * 4 + sext16(w4));
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

uint64_t g_sentinel_reach_traps = 0;
uint32_t g_bail_first_site_ra = 0, g_bail_first_wild_pc = 0, g_bail_first_site_sp = 0, g_bail_first_guest_sp = 0,
         g_bail_first_frame = 0, g_bail_first_in_exc = 0;
uint32_t g_ra_tw_latched = 0, g_ra_tw_site = 0, g_ra_tw_pc = 0, g_ra_tw_prev_ra = 0, g_ra_tw_frame = 0,
         g_ra_tw_in_exc = 0, g_ra_tw_sp = 0;

// The file is a best effort: a failed path or write is ignored and the program still halts with
// the report.
void trap_crash(const char* report) {
  char path[kReportPathMax];
  if (report_file_path("psx_crash.txt", path, sizeof path)) {
    const size_t n = std::strlen(report);
    std::string text(report, n);
    text += '\n';
    (void)report_file_write(path, text.data(), text.size());
  }
  psx_fatal_halt(report);
}

// Calls 1 and 2 are done in place and return 0 with pc at 0 and reason 3. Call 3 returns what
// psx_change_thread gives. Other numbers are raised as a guest exception and return 1 after the
// handler's dispatch.
int psx_syscall(CPUState* ctx, uint32_t) {
  const uint32_t a0 = ctx->gpr[PSX_REG_A0];
  uint32_t& sr = ctx->cop0[kSR];
  switch (a0) {
    case 1:
      // The old interrupt enable bit must be read before the next line clears it, since it is the
      // guest's return value.
      ctx->gpr[PSX_REG_V0] = sr & 1u;
      sr &= ~1u;
      g_pc0_reason = 3;
      ctx->pc = 0;
      return 0;
    case 2:
      // Sets the current interrupt enable (bit 0) and the mask bit of the hardware interrupt line
      // (bit 10).
      sr |= 0x401u;
      g_pc0_reason = 3;
      ctx->pc = 0;
      return 0;
    case 3:
      return psx_change_thread(ctx);
    default:
      break;
  }
  if (ctx->read_word(0x80000080u) == 0) {
    char text[96];
    std::snprintf(text, sizeof text, "SYSCALL %u with no handler @ PC=0x%08X", a0, ctx->pc);
    report_and_exit(text);
  }
  const bool bev = (sr & 0x00400000u) != 0;
  ctx->cop0[kEPC] = ctx->pc;
  // Exception code 8 (syscall) stands at bit 2, hence 0x20.
  ctx->cop0[kCause] = (ctx->cop0[kCause] & ~0x7Cu) | 0x20u;
  sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
  psx_dispatch(ctx, bev ? 0xBFC00180u : 0x80000080u);
  return 1;
}

void psx_break(CPUState* ctx, uint32_t code, uint32_t pc) {
  char text[64];
  std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
  trap_crash(text);
}

void psx_arith_overflow(CPUState* ctx) {
  char text[48];
  std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", ctx->pc);
  trap_crash(text);
}

void psx_unaligned_access(CPUState* ctx, uint32_t addr, uint32_t pc) {
  char text[1024];
  const uint32_t* r = ctx->gpr;
  int n = std::snprintf(text, sizeof text,
                        "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n  Callback "
                        "table at 0x800DFEE0:",
                        addr, pc, r[31], r[2], r[4], r[25], 1);
  // The size check comes before each write because n can exceed the buffer after a cut, and the
  // subtraction would then wrap. The 11 words end just below 0x800DFF0C, which is printed last.
  for (int i = 0; i < 11 && n > 0 && size_t(n) < sizeof text; ++i) {
    n += std::snprintf(text + n, sizeof text - size_t(n), " [%d]=0x%08X", i, ctx->read_word(0x800DFEE0u + 4u * i));
  }
  if (n > 0 && size_t(n) < sizeof text) {
    std::snprintf(text + n, sizeof text - size_t(n), "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                  ctx->read_word(0x800DFF0Cu), r[16], r[17], r[18]);
  }
  trap_crash(text);
}

void psx_unknown_dispatch(CPUState* ctx, uint32_t a, uint32_t k) {
  if (a == PSX_EXCEPTION_SENTINEL) {
    if (psx_get_in_exception()) {
      ctx->pc = 0;
      psx_exception_longjmp();
    }
    // Outside an exception the sentinel is counted and then goes through the checks below like
    // other targets.
    ++g_sentinel_reach_traps;
  } else if (a == 0) {
    g_pc0_reason = 4;
    ctx->pc = 0;
    return;
  }
  if (k == 0xE10u) {
    ctx->pc = 0;
    return;
  }
  // Must precede follow_trampoline, which reads whole words at a.
  if ((a & 3u) != 0) misaligned_report(ctx, a, k);
  // Tested before the trampoline decoder so that words from the scratchpad or I/O ports are not
  // read and taken for instructions.
  if (instruction_bus_error(ctx, a)) return;
  if (follow_trampoline(ctx, a)) return;
  const uint32_t ra = ctx->gpr[PSX_REG_RA], a0 = ctx->gpr[PSX_REG_A0], a1 = ctx->gpr[PSX_REG_A1];
  // Recorded before the switch is consulted, so the entry exists whether the program halts or goes
  // on.
  psx_unknown_dispatch_record(a, k, ra, a0, a1);
  if (!psx_env_switch(&s_fail_fast)) {
    g_pc0_reason = 4;
    ctx->pc = 0;
    return;
  }
  psx_crash_trace_dump("fail_fast_unknown_dispatch");
  // Room for the whole text with every address at its widest.
  char text[512];

  std::snprintf(text, sizeof text,
                "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 see "
                "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
                "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
                "instead)\n",
                a, k, ra, a0, a1);
  trap_crash(text);
}

// Finds the pair within 16 slots of its hash or claims the first unused one. A start at 1020
// probes 1020 to 1023, then 0 to 11.
void psx_bail_record(uint32_t s, uint32_t site_sp, uint32_t w, uint32_t guest_sp) {
  if (!s_bail_first_latched) {
    s_bail_first_latched = true;
    g_bail_first_site_ra = s;
    g_bail_first_wild_pc = w;
    g_bail_first_site_sp = site_sp;
    g_bail_first_guest_sp = guest_sp;
    g_bail_first_frame = uint32_t(frame_count());
    g_bail_first_in_exc = psx_get_in_exception() ? 1 : 0;
  }
  const uint32_t h = ((s * 433u) ^ (w * 567u)) & 1023u;
  for (uint32_t i = 0; i < 16; ++i) {
    BailEntry& e = s_bail_ledger[(h + i) & 1023u];
    if (e.used && e.site == s && e.wild_pc == w) {
      ++e.count;
      return;
    }
    if (!e.used) {
      e = BailEntry{s, w, site_sp, guest_sp, 1, uint32_t(frame_count()), 1};
      ++s_bail_unique;
      return;
    }
  }
  // With all 16 slots held by other pairs, the hit goes to the home slot, so the counts still add
  // up to the number of calls.
  ++s_bail_ledger[h].count;
}

// Reports the pair with the highest count, the lowest slot winning a tie, or zeros for an empty
// ledger. Each output may be null. The return value depends on distinct: the number of pairs when
// it is given, otherwise the top count.
uint64_t psx_bail_ledger_top(uint32_t* site, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                             uint64_t* count, uint32_t* distinct) {
  const BailEntry* best = nullptr;
  for (const BailEntry& e : s_bail_ledger) {
    if (e.used && (best == nullptr || e.count > best->count)) best = &e;
  }
  const BailEntry none{};
  const BailEntry& b = best != nullptr ? *best : none;
  if (site != nullptr) *site = b.site;
  if (wild_pc != nullptr) *wild_pc = b.wild_pc;
  if (site_sp != nullptr) *site_sp = b.site_sp;
  if (guest_sp != nullptr) *guest_sp = b.guest_sp;
  if (count != nullptr) *count = b.count;
  if (distinct != nullptr) {
    *distinct = s_bail_unique;
    return s_bail_unique;
  }
  return b.count;
}

void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site) {
  // Fires once, and only on the change of $ra from another value to 1, so the latch keeps the
  // place where the value first appeared.
  if (g_ra_tw_latched || ctx->gpr[PSX_REG_RA] != 1 || prev_ra == 1) return;
  g_ra_tw_latched = 1;
  g_ra_tw_site = site;
  g_ra_tw_pc = pc;
  g_ra_tw_prev_ra = prev_ra;
  g_ra_tw_frame = uint32_t(frame_count());
  g_ra_tw_in_exc = psx_get_in_exception() ? 1 : 0;
  g_ra_tw_sp = ctx->gpr[PSX_REG_SP];
}

uint32_t traps_parity_rw(CPUState* ctx, uint32_t addr) { return ctx->read_word(addr); }

}  // extern "C"
