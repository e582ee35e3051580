// The MIPS R3000A interpreter step.
//
// exec_one_fetched runs one instruction word, fetched by its caller from
// guest RAM, on the shared CPUState with the same side effects compiled code
// has at the same place: cycle charges and load timing, the instruction
// cache, the execution bitmaps, precise-geometry notes, widescreen rewrites at
// configured sites and the mod instruction hook. Delay slots run inside the
// step; calls are handed to compiled or native code when the callee has such
// code, and the step resumes at the return address when the callee comes
// back.
#include <cstring>

#include "core/dirty_ram.h"
#include "core/fn_hooks.h"
#include "core/gte.h"
#include "core/insn_traps.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_bios_hle.h"
#include "core/psx_bios_registry.h"
#include "core/psx_dispatch.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/psx_exceptions.h"
#include "core/psx_muldiv.h"
#include "core/traps.h"
#include "diag/debug_trace.h"
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"
#include "interp/decode_cache.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_internal.h"
#include "interp/interp_watches.h"
#include "interp/lockstep.h"
#include "interp/overlay_loader.h"
#include "interp/precise_slice.h"
#include "interp/ws_interp.h"
#include "support/frame_count.h"

extern "C" {
// The watches the debug server arms: nothing in the step reads the gate or
// fills the snapshots, so they hold what the server stores.
uint32_t g_insn_gate_lo = 0, g_insn_gate_hi = 0;
uint32_t g_insn_freeze_on_target = 0;
int g_freeze_snap_valid = 0;
uint32_t g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32] = {};
uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
int g_s3_smear_valid = 0;
uint32_t g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0, g_s3_smear_tgt = 0,
         g_s3_smear_frame = 0;
uint32_t g_ra_load_watch = 0;
int g_ra_load_snap_valid = 0;
uint32_t g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0, g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32] = {};

// Set by interp_unsupported and not cleared in the step; while it is set, step 11 leaves load
// results visible at once.
int g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char* g_unsupported_reason = nullptr;
uint64_t g_dirty_ram_aborts = 0;

// Ring of the last 64 recorded calls. The sequence number counts on and its low six bits pick the
// slot, so record 64 overwrites record 0.
CallRetRecord g_callret_ring[64];
uint64_t g_callret_seq = 0;
// Half-open window of call addresses to record; with both bounds at 0, as here, no call is
// recorded.
uint32_t g_callret_lo = 0;
uint32_t g_callret_hi = 0;
// Set by dispatch_nonlocal_call to say how it ended; do_call reads it straight after as the
// record's path code.
uint32_t g_nl_exit_code = 0;

const uint8_t psx_cyc_dep_res_mask[2][64] = {
    // Primary opcodes.
    {0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  //
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
     1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  //
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    // SPECIAL functions.
    {6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  //
     4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  //
     7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  //
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};
}

InterpLoadDelay g_interp_ld{};
InterpSlotState g_interp_slot{};
int g_interp_decoded_step = 1;

namespace {

InterpLoadDelay& s_ld = g_interp_ld;

// Set while the instruction of a delay slot runs: the branch's address, so
// that an exception in the slot reports the branch as EPC with BD set.
uint32_t& s_slot_branch_pc = g_interp_slot.branch_pc;
// Raised to 1 by an exception inside the slot; exec_delay_slot hands it to the branch, which must
// then leave the handler's pc alone.
int& s_slot_exception = g_interp_slot.exception;

constexpr uint32_t kCauseBD = 0x80000000u;

inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
// Goes through int16_t to extend the sign: 0xFFFC becomes 0xFFFFFFFC, which acts as -4 in the
// unsigned sums that use it.
inline uint32_t simm(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }
inline uint32_t zimm(uint32_t w) { return w & 0xFFFF; }

// Register 0 is zeroed after the store, so a write to r = 0 has no effect and callers need no test
// of their own.
inline void set_reg(CPUState* ctx, uint32_t r, uint32_t v) {
  ctx->gpr[r] = v;
  ctx->gpr[0] = 0;
}

inline void unsupported(uint32_t pc, uint32_t word, const char* reason) { interp_unsupported(pc, word, reason); }

}  // namespace

// Only notes the latest unsupported word and counts it; control returns to the caller, which must
// choose how the step goes on. A later call overwrites the details, and reason is kept as a
// pointer, so its text must outlive the call.
void interp_unsupported(uint32_t pc, uint32_t word, const char* reason) {
  g_unsupported_seen = 1;
  g_unsupported_pc = pc;
  g_unsupported_insn = word;
  g_unsupported_reason = reason;
  ++g_dirty_ram_aborts;
}

namespace {
int interp_raise_exception(CPUState* ctx, uint32_t pc, uint32_t trap);
}  // namespace

// Address error: the exception of a misaligned load, store or jump.
int interp_address_error(CPUState* ctx, uint32_t pc, uint32_t bad, uint32_t code) {
  // BadVaddr gets the address that was used, not the instruction's: for a jump to 0x80010002 it is
  // 0x80010002, while EPC names the jump. Callers pass code 4 for loads and jumps and 5 for
  // stores.
  ctx->cop0[8] = bad;
  return interp_raise_exception(ctx, pc, code);
}

namespace {

// An exception of the instruction at pc (BadVaddr untouched): Cause with its
// code (and, for Coprocessor Unusable, the coprocessor given in bits 8-9 of
// trap, as psx_insn_trap gives them), EPC (the branch, with BD, when raised
// in a delay slot), the SR push, and on to the exception vector; result 1.
int interp_raise_exception(CPUState* ctx, uint32_t pc, uint32_t trap) {
  const uint32_t old_sr = ctx->cop0[PSX_COP0_SR];
  const bool in_slot = s_slot_branch_pc != 0;
  uint32_t epc = pc;
  if (in_slot) {
    // Raised in a delay slot: the branch is restarted after the handler.
    epc = s_slot_branch_pc;
    s_slot_exception = 1;
  }
  ctx->cop0[PSX_COP0_CAUSE] = psx_insn_trap_cause(ctx->cop0[PSX_COP0_CAUSE], trap, in_slot);
  // Shifts the pairs of mode and interrupt-enable bits up by two and leaves the current pair zero:
  // low bits 0x01 become 0x04, so the handler starts in kernel mode with interrupts off. RFE in
  // exec_cop0 shifts them back.
  ctx->cop0[PSX_COP0_SR] = (old_sr & ~0x3Fu) | ((old_sr & 0xFu) << 2);
  ctx->cop0[PSX_COP0_EPC] = epc;
  // SR bit 22 (BEV) picks the vector in ROM over the one in RAM.
  ctx->pc = (old_sr & 0x00400000u) ? 0xBFC00180u : 0x80000080u;
  return 1;
}

}  // namespace

// The cycle step during lockstep replay: the scoreboard moves as usual;
// the cycle is charged only inside a cycle-replay window, where a shadow
// comparison's native side interprets the functions its candidate calls and
// must take the same time the interpreted side took for them.
void interp_cycle_step_replay(CPUState* ctx, uint32_t mask) {
  // absorb_index selects a countdown left by an earlier load; while it runs, an instruction uses
  // up one count instead of charging a cycle, since its work overlaps the load.
  const uint8_t a = ctx->absorb_index;
  if (ctx->load_countdown[a] != 0) {
    --ctx->load_countdown[a];
  } else if (psx_cycle_replay_open()) {
    psx_cyc_charge(1);
  }
  // Clears the countdown of each register in the mask, lowest bit first, as m & (m - 1) drops the
  // bit just handled; mask 0x0A clears 1 and then 3. Bit 0 is left out.
  for (uint32_t m = mask & ~1u; m != 0; m &= m - 1) ctx->load_countdown[__builtin_ctz(m)] = 0;
  const uint8_t r = ctx->pending_load_reg;
  // A pending load starts its countdown only after the mask was applied, so that clearing cannot
  // erase it; the pending slot is then emptied so that the load is taken over once.
  ctx->load_countdown[r] = uint8_t(ctx->pending_load_latency);
  ctx->last_retired_load = r;
  ctx->absorb_index |= uint8_t(r & 31);
  ctx->pending_load_reg = PSX_LOAD_SLOT_NONE;
}

namespace {

// The per-instruction cycle step of compiled code.
inline void cycle_step(CPUState* ctx, uint32_t mask) {
  if (g_ls_replay_active == 0) {
    psx_cyc_step(ctx, mask);
    return;
  }
  interp_cycle_step_replay(ctx, mask);
}

// The branches and jumps (the REGIMM forms that raise Reserved Instruction
// are none).
inline bool is_control_transfer(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op == 1) return psx_insn_trap(w) == 0;
  // Opcodes 2 to 7 are J, JAL, BEQ, BNE, BLEZ and BGTZ; functions 8 and 9 below are JR and JALR.
  if (op >= 2 && op <= 7) return true;
  return op == 0 && ((w & 63) == 8 || (w & 63) == 9);
}

// At a keep site a taken branch is turned into one not taken, so the guest goes on past its cull
// test; without extra margin the guest's own result stands.
inline bool keep_override(uint32_t pc, bool taken) {
  return taken && psx_ws_is_cull_branch_keep_site(pc) != 0 && psx_ws_x_margin() > 0;
}

// A branch or jump: runs the delay slot, then sets pc (unless the slot
// raised an exception, which already set it).
int finish_branch(CPUState* ctx, uint32_t pc, uint32_t dest) {
  // The caller worked out dest before the slot runs, so a slot that overwrites the jump or compare
  // register does not alter the branch.
  if (exec_delay_slot(ctx, pc + 4) != 0) return 1;
  ctx->pc = dest;
  return 1;
}

// The exception-entry count of the freeze diagnostics.
uint64_t exception_entries() {
  uint64_t entries = 0;
  psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
  return entries;
}

void callret_record_exit(uint32_t idx, CPUState* ctx, uint32_t code) {
  if (idx != 0xFFFFFFFFu) callret_end(idx, ctx, code);
}

// The call rules of JAL and JALR with rd 31.
int do_call(CPUState* ctx, uint32_t pc, uint32_t target, bool is_jalr, uint32_t* next) {
  const uint32_t link = pc + 8;
  // Only JALR is logged here; a JAL carries the index 0xFFFFFFFF, which callret_record_exit
  // ignores.
  const uint32_t cr = is_jalr && callret_armed() ? callret_begin(ctx, pc, target) : 0xFFFFFFFFu;
  if (exec_delay_slot(ctx, pc + 4) != 0) {
    callret_record_exit(cr, ctx, 1);
    return 1;
  }
  // Read after the slot, which may itself move sp, since this is the value the callee enters with
  // and has to give back.
  const uint32_t sp_at_call = ctx->gpr[PSX_REG_SP];
  uint32_t span_lo = 0, span_hi = 0;
  dirty_ram_span_get(&span_lo, &span_hi);
  const uint32_t phys = pc & 0x1FFFFFFFu;
  // During replay, in precise mode and for a call made from inside the reported span, nothing is
  // handed over: the step ends with pc at the target, and no return to link is awaited here.
  if (g_ls_replay_active != 0 || g_precise_mode != 0 || (phys >= span_lo && phys < span_hi)) {
    ctx->pc = target;
    callret_record_exit(cr, ctx, 1);
    return 1;
  }
  // Zeroed so that a value found in pc after the callee shows that control went somewhere other
  // than back to this call.
  ctx->pc = 0;
  int native = 0;
  int ran = interp_enter_compiled(ctx, target);
  if (ran == 0) {
    ran = overlay_loader_call_native(ctx, target, 0);
    native = ran != 0;
  }
  if (ran != 0) {
    // Path codes start at 2 for compiled and 7 for overlay code: +0 bail, +1 pc set, +2 contract
    // broken, +3 normal return, with 256 added if the poll then redirected control. A redirected
    // return from compiled code is thus 5 + 256 = 261.
    const uint32_t base = native ? 7 : 2;
    if (g_psx_call_bail != 0) {
      callret_record_exit(cr, ctx, base);
      return 1;
    }
    if (ctx->pc != 0) {
      callret_record_exit(cr, ctx, base + 1);
      return 1;
    }
    // A callee that comes back with another sp or ra did not return to this call, so the step must
    // not resume at link.
    if (psx_call_contract(ctx, link, sp_at_call) != 0) {
      callret_record_exit(cr, ctx, base + 2);
      return 1;
    }
    const int r = dirty_ram_finish_call_return(ctx, link, next);
    callret_record_exit(cr, ctx, base + 3 + (r != 0 ? 256 : 0));
    return r;
  }
  // JAL goes on at a dirty target only if the first word there looks decodable, and otherwise
  // falls to the dispatcher; JALR needs only the dirty mark.
  if (!is_jalr) {
    if (is_local_dirty_target(target) != 0 &&
        dirty_ram_word_looks_decodable(interp_fetch_word(target)) != 0) {
      ctx->pc = target;
      return 1;
    }
  } else if (is_local_dirty_target(target) != 0) {
    ctx->pc = target;
    callret_record_exit(cr, ctx, 14);
    return 1;
  }
  const int r = dispatch_nonlocal_call(ctx, target, link, next);
  callret_record_exit(cr, ctx, g_nl_exit_code + (g_nl_exit_code == 13 && r != 0 ? 256 : 0));
  return r;
}

// Polls interrupts after a call came back to link (site 5). Returns 1 when
// control was redirected; else pc is link.
int poll_after_return(CPUState* ctx, uint32_t link) {
  // Avoids a second poll when interrupts were already checked for link at this cycle.
  if (!psx_interrupts_checked_at_current_cycle(link)) {
    interp_poll_interrupts(ctx, link, 5);
  }
  if (g_psx_call_bail != 0) return 1;
  // A pc of 0 after the poll is taken as a return to link and counted. A bail has left before
  // this, since its pc must stay as it is.
  if (ctx->pc == 0 && link != 0) {
    ctx->pc = link;
    ++g_async_rfe_fire_count;
  }
  // Segment bits are ignored, so 0x80010008 and 0xA0010008 count as the same return address.
  return ((ctx->pc ^ link) & 0x1FFFFFFFu) != 0 ? 1 : 0;
}

int exec_special(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next) {
  const uint32_t rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
  // Both operands are copied before anything is written, so forms whose destination is also a
  // source, such as JALR with rd equal to rs, still use the old values.
  const uint32_t a = ctx->gpr[rs], b = ctx->gpr[rt];
  auto alu = [&](uint32_t result, uint32_t op1, uint32_t op2) {
    set_reg(ctx, rd, result);
    psx_pgxp_alu(ctx, w, result, op1, op2);
  };
  switch (w & 63) {
    case 0x00: alu(b << sa_of(w), b, sa_of(w)); return 0;
    case 0x02: alu(b >> sa_of(w), b, sa_of(w)); return 0;
    case 0x03: alu(uint32_t(int32_t(b) >> sa_of(w)), b, sa_of(w)); return 0;
    // Variable shifts use the low five bits of rs, so 33 shifts by 1; the mask also keeps the C++
    // shift count below 32, where it is defined.
    case 0x04: alu(b << (a & 31), b, a); return 0;
    case 0x06: alu(b >> (a & 31), b, a); return 0;
    case 0x07: alu(uint32_t(int32_t(b) >> (a & 31)), b, a); return 0;
    case 0x08:  // JR
      if (a & 3) return interp_address_error(ctx, pc, a, 4);
      return finish_branch(ctx, pc, a);
    case 0x09: {  // JALR
      // Checked before the link is written and before the slot runs, so a misaligned target leaves
      // rd as it was and EPC names the JALR.
      if (a & 3) return interp_address_error(ctx, pc, a, 4);
      if (rd != 0) set_reg(ctx, rd, pc + 8);
      if (rd == 31) return do_call(ctx, pc, a, true, next);
      // A link in a register other than 31 is treated as a plain jump: the return contract
      // compares ra, which this form does not write.
      const uint32_t cr = callret_armed() ? callret_begin(ctx, pc, a) : 0xFFFFFFFFu;
      const int r = finish_branch(ctx, pc, a);
      callret_record_exit(cr, ctx, 14);
      return r;
    }
    case 0x0C: {  // SYSCALL
      // In a delay slot the exception names the branch (EPC) and sets BD.
      const uint32_t branch = s_slot_branch_pc;
      ctx->pc = branch != 0 ? branch : pc;
      if (branch != 0) {
        ctx->cop0[PSX_COP0_CAUSE] |= kCauseBD;
      } else {
        ctx->cop0[PSX_COP0_CAUSE] &= ~kCauseBD;
      }
      s_slot_branch_pc = 0;  // the handler's own instructions are not in a slot
      psx_syscall(ctx, (w >> 6) & 0xFFFFF);
      s_slot_branch_pc = branch;
      // Nonzero pc means the call moved control, so the step ends; in a slot the mark keeps
      // finish_branch from overwriting that pc. Zero lets execution go on after the SYSCALL.
      if (ctx->pc != 0) {
        if (branch != 0) s_slot_exception = 1;
        return 1;
      }
      return 0;
    }
    case 0x0D: psx_break(ctx, (w >> 6) & 0xFFFFF, pc);
    // Reads of HI and LO first wait for a multiply or divide still running, whose time was noted
    // through psx_muldiv_set.
    case 0x10: psx_muldiv_stall(ctx); set_reg(ctx, rd, ctx->hi); return 0;
    case 0x11: ctx->hi = a; return 0;
    case 0x12: psx_muldiv_stall(ctx); set_reg(ctx, rd, ctx->lo); return 0;
    case 0x13: ctx->lo = a; return 0;
    case 0x18: {
      // Both factors are sign-extended to 64 bits, so -2 times 3 gives HI 0xFFFFFFFF and LO
      // 0xFFFFFFFA; the unsigned form below gives HI 2 for the same bits.
      const int64_t p = int64_t(int32_t(a)) * int64_t(int32_t(b));
      ctx->hi = uint32_t(uint64_t(p) >> 32);
      ctx->lo = uint32_t(p);
      psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, a, b);
      // The latency is taken from the value of rs, not rt, so swapping the factors can change it;
      // a divide is given a fixed 37.
      psx_muldiv_set(ctx, psx_mult_latency_s(int32_t(a)));
      return 0;
    }
    case 0x19: {
      const uint64_t p = uint64_t(a) * uint64_t(b);
      ctx->hi = uint32_t(p >> 32);
      ctx->lo = uint32_t(p);
      psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, a, b);
      psx_muldiv_set(ctx, psx_mult_latency_u(a));
      return 0;
    }
    case 0x1A:
    case 0x1B: {
      const PsxDivResult r = (w & 63) == 0x1A ? psx_div_s(a, b) : psx_div_u(a, b);
      ctx->lo = r.lo;
      ctx->hi = r.hi;
      psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, a, b);
      psx_muldiv_set(ctx, 37);
      return 0;
    }
    case 0x20:
    case 0x21: alu(a + b, a, b); return 0;
    case 0x22:
    case 0x23:
      // Subtracting from register 0 negates rt, and at such a site the negated bound is moved
      // outward: with rt 160 and a margin of 53 the result is -213 instead of -160.
      if (rs == 0 && psx_ws_is_cull_negsub_site(pc)) {
        set_reg(ctx, rd, uint32_t(-(int32_t(b) + psx_ws_x_margin())));
      } else {
        set_reg(ctx, rd, a - b);
      }
      return 0;
    case 0x24: alu(a & b, a, b); return 0;
    case 0x25: alu(a | b, a, b); return 0;
    case 0x26: alu(a ^ b, a, b); return 0;
    case 0x27: alu(~(a | b), a, b); return 0;
    case 0x2A: {
      int r = int32_t(a) < int32_t(b);
      int out = r;
      // The first rewrite that claims the site wins; out is used only when its call returns
      // nonzero, and elsewhere the plain comparison stands.
      if (psx_ws_cull_scale_site(pc, w, int32_t(a), int32_t(b), &out)) {
        r = out;
      } else if (psx_ws_aspect_cone_site(ctx, pc, w, r, &out)) {
        r = out;
      } else if (psx_ws_cull_keep_site(pc, w, r, &out)) {
        r = out;
      }
      set_reg(ctx, rd, uint32_t(r));
      return 0;
    }
    case 0x2B: {
      int r = a < b;
      int out = r;
      // The scale rewrite gets the operands as signed values, though the guest's own comparison
      // here is unsigned.
      if (psx_ws_cull_scale_site(pc, w, int32_t(a), int32_t(b), &out)) {
        r = out;
      } else if (psx_ws_cull_keep_site(pc, w, r, &out)) {
        r = out;
      }
      set_reg(ctx, rd, uint32_t(r));
      return 0;
    }
    default:
      return interp_raise_exception(ctx, pc, kPsxExcReserved);
  }
}

int exec_regimm(CPUState* ctx, uint32_t pc, uint32_t w) {
  const uint32_t rt = rt_of(w);
  if (rt != 0x00 && rt != 0x01 && rt != 0x10 && rt != 0x11) return interp_raise_exception(ctx, pc, kPsxExcReserved);
  // Read before r31 is linked below, so a linking branch that tests r31 still sees the old value.
  const int32_t v = int32_t(ctx->gpr[rs_of(w)]);
  bool taken;
  if ((rt & 1) == 0) {
    const bool site = psx_ws_is_cull_bltz_site(pc) || (psx_ws_auto_cull_on() && ws_cull_bltz_site(pc));
    taken = site ? psx_ws_cull_bltz(v) != 0 : v < 0;
  } else {
    taken = psx_ws_is_cull_bgez_site(pc) ? psx_ws_cull_bgez(v) != 0 : v >= 0;
  }
  // Bit 4 of rt marks the linking forms. They write r31 whether or not the branch is taken, and
  // before the slot, which sees the new value.
  if (rt & 0x10) set_reg(ctx, 31, pc + 8);
  if (keep_override(pc, taken)) taken = false;
  taken = psx_ws_nclip_branch(pc, w, v, taken) != 0;
  // The offset counts words from the slot, not the branch: at pc 0x80010000 an immediate of 0xFFFE
  // gives 0x80010004 - 8 = 0x8000FFFC. A branch not taken goes to pc + 8, past the slot.
  return finish_branch(ctx, pc, taken ? pc + 4 + (simm(w) << 2) : pc + 8);
}

int exec_cop0(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t cop0_read) {
  const uint32_t rs = rs_of(w);
  const uint32_t rt = rt_of(w), rd = rd_of(w);
  // The forms the console does not implement (psx_insn_trap): BC0F/BC0T
  // raise Coprocessor Unusable, the TLB operations, the unused rs forms and
  // reads of the missing registers Reserved Instruction.
  if (const uint32_t trap = psx_insn_trap(w); trap != 0) return interp_raise_exception(ctx, pc, trap);
  if (rs == 0) {
    // exec_one_fetched took cop0_read before the fetch and cycle charges, so a change those make
    // to COP0 is not seen here.
    set_reg(ctx, rt, cop0_read);
    // The value arrives like a load with no latency.
    if (rt != 0) {
      ctx->pending_load_reg = uint8_t(rt);
      ctx->pending_load_latency = 0;
    }
    return 0;
  }
  if (rs == 4 || rs == 6) {
    const uint32_t v = ctx->gpr[rt];
    psx_cop0_write(ctx, rd, v);
    if (rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) {
      const uint32_t sr = ctx->cop0[PSX_COP0_SR];
      // Bits 8 and 9 are the two software interrupts. If a write leaves one pending, unmasked and
      // enabled by SR bit 0, it is offered at once instead of at a later poll: Cause 0x100 with SR
      // 0x101 is enough.
      if ((ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u) != 0 && (sr & 1u) != 0) {
        const uint32_t resume = pc + 4;
        const uint32_t kept = ctx->pc;
        const uint32_t branch = s_slot_branch_pc;
        s_slot_branch_pc = 0;
        g_dirty_safe_resume_pc = resume;
        ctx->pc = resume;
        psx_check_interrupts(ctx);
        g_dirty_safe_resume_pc = 0;
        s_slot_branch_pc = branch;
        if (ctx->pc != resume && ctx->pc != 0) return 1;
        ctx->pc = kept;
      }
    }
    return 0;
  }
  // A command (rs 16 and up): RFE; the others do nothing.
  if ((w & 63) == 0x10) {
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    // Pops what an exception pushed: low bits 0x04 go back to 0x01. The oldest pair, bits 4 and 5,
    // is copied down and also stays in place.
    ctx->cop0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
  }
  return 0;
}

int exec_cop2(CPUState* ctx, uint32_t pc, uint32_t w) {
  const uint32_t rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
  // Bit 25 makes rs 16 or more and marks a GTE command, whose low 25 bits are passed on; smaller
  // values are register moves.
  if (rs >= 0x10) {
    gte_execute(ctx, w & 0x1FFFFFFu);
    return 0;
  }
  switch (rs) {
    case 0:
    case 2: {
      psx_gte_read(ctx, rt);
      const uint32_t v = rs == 0 ? gte_read_data(ctx, uint8_t(rd)) : gte_read_ctrl(ctx, uint8_t(rd));
      set_reg(ctx, rt, v);
      psx_pgxp_cop2(ctx, w, v, 0);
      return 0;
    }
    case 4:
    case 6: {
      // The stall comes before the write, so the move is timed after a GTE command that is still
      // running.
      psx_gte_stall(ctx);
      const uint32_t v = ctx->gpr[rt];
      if (rs == 4) {
        gte_write_data(ctx, uint8_t(rd), v);
      } else {
        gte_write_ctrl(ctx, uint8_t(rd), v);
      }
      psx_pgxp_cop2(ctx, w, v, 0);
      return 0;
    }
    default:
      return interp_raise_exception(ctx, pc, kPsxExcReserved);
  }
}

int exec_load(CPUState* ctx, uint32_t pc, uint32_t w) {
  const uint32_t op = w >> 26;
  const uint32_t rs = rs_of(w), rt = rt_of(w);
  const uint32_t addr = ctx->gpr[rs] + simm(w);
  // Names only the base register; the timing calls are given the destination rt separately.
  const uint32_t mask = 1u << rs;
  uint32_t v;
  switch (op) {
    case 0x20: v = uint32_t(int32_t(int8_t(psx_cyc_load_byte(ctx, addr, rt, mask)))); break;
    case 0x24: v = psx_cyc_load_byte(ctx, addr, rt, mask) & 0xFF; break;
    case 0x21:
    case 0x25:
      // Tested before the timed read, so a misaligned load touches neither memory nor rt.
      if (addr & 1) return interp_address_error(ctx, pc, addr, 4);
      v = psx_cyc_load_half(ctx, addr, rt, mask) & 0xFFFF;
      if (op == 0x21) v = uint32_t(int32_t(int16_t(v)));
      v = uint32_t(ws_clip_edge_load(pc, int32_t(v)));
      break;
    case 0x23:
      if (addr & 3) return interp_address_error(ctx, pc, addr, 4);
      v = psx_cyc_load_word(ctx, addr, rt, mask);
      // A word load takes at most one of these rewrites; the order settles an address listed for
      // several kinds, with the clip-edge call as the fallback.
      if (psx_ws_is_local_viewport_width_site(pc)) {
        v = uint32_t(psx_ws_local_viewport_width(int32_t(v)));
      } else if (psx_ws_is_cull_plane_nx_site(pc)) {
        v = uint32_t(psx_ws_plane_nx(int32_t(v)));
      } else if (psx_ws_is_cull_xclip_load_site(pc)) {
        v = uint32_t(psx_ws_xclip_bound(int32_t(v)));
      } else {
        v = uint32_t(ws_clip_edge_load(pc, int32_t(v)));
      }
      break;
    // LWL and LWR merge into the current rt. exec_one_fetched has already delivered a pending load
    // of the same register, so the second of a pair merges with the first one's result.
    case 0x22: v = psx_lwl(ctx, addr, ctx->gpr[rt], rt, mask); break;
    case 0x26: v = psx_lwr(ctx, addr, ctx->gpr[rt], rt, mask); break;
    default: return 0;
  }
  set_reg(ctx, rt, v);
  psx_pgxp_load(ctx, w, addr, v);
  return 0;
}

int exec_store(CPUState* ctx, uint32_t pc, uint32_t w) {
  const uint32_t op = w >> 26;
  const uint32_t addr = ctx->gpr[rs_of(w)] + simm(w);
  uint32_t v = ctx->gpr[rt_of(w)];
  // Set before the write, so that code reached through the memory call can name the storing
  // instruction; a store that then faults on alignment has set it too.
  g_debug_last_store_pc = pc;
  switch (op) {
    // Narrow stores hand the bus the whole source register (core/memory.h).
    case 0x28: ctx->write_byte(addr, v); break;
    case 0x29:
      if (addr & 1) return interp_address_error(ctx, pc, addr, 5);
      // The rewritten x goes both to memory and to the precision note below, which keeps the two
      // in step.
      if (psx_ws_is_backdrop_site(pc)) v = uint32_t(psx_ws_backdrop_x(int32_t(v)));
      ctx->write_half(addr, v);
      break;
    case 0x2B:
      if (addr & 3) return interp_address_error(ctx, pc, addr, 5);
      ctx->write_word(addr, v);
      break;
    case 0x2A: psx_swl(ctx, addr, v); break;
    case 0x2E: psx_swr(ctx, addr, v); break;
    default: return 0;
  }
  psx_pgxp_store(ctx, w, addr, v);
  return 0;
}

int exec_imm(CPUState* ctx, uint32_t pc, uint32_t w) {
  const uint32_t op = w >> 26;
  const uint32_t rs = rs_of(w), rt = rt_of(w);
  const uint32_t a = ctx->gpr[rs];
  const uint32_t imm16 = zimm(w);
  switch (op) {
    case 0x08:
    case 0x09: {
      int out = 0;
      if (psx_ws_angle_site(pc, w, &out)) {
        set_reg(ctx, rt, uint32_t(out));
      } else if (op == 0x09 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, w)) {
        set_reg(ctx, rt, uint32_t(psx_ws_screen_x_bound(int32_t(simm(w)))));
      } else {
        uint32_t bias = 0;
        // One kind of site lowers the sum by the margin and the other raises it. 0u - margin
        // wraps, and adding it subtracts: a sum of 100 with a margin of 53 gives 47 or 153.
        if (psx_ws_is_cull_bias_lower_site(pc)) {
          bias = 0u - psx_ws_activation_margin();
        } else if (psx_ws_is_cull_bias_site(pc)) {
          bias = psx_ws_activation_margin();
        }
        set_reg(ctx, rt, a + simm(w) + bias);
      }
      // The register is read back, so the precision note gets the rewritten value and not the
      // guest's own sum.
      psx_pgxp_alu(ctx, w, rt != 0 ? ctx->gpr[rt] : 0, a, simm(w));
      return 0;
    }
    case 0x0A: {
      int r = int32_t(a) < int32_t(simm(w));
      int out = r;
      if (psx_ws_aspect_cone_site(ctx, pc, w, r, &out)) {
        r = out;
      } else if (psx_ws_cull_keep_site(pc, w, r, &out)) {
        r = out;
      } else if (psx_ws_is_cull_depth_site(pc)) {
        r = int32_t(a) < psx_ws_depth_bound(int32_t(simm(w)));
      } else if (psx_ws_is_cull_slti_lower_site(pc)) {
        r = psx_ws_cull_slti_lower(int32_t(a), int(imm16));
      } else if (psx_ws_is_cull_slti_site(pc) ||
                 (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(int(imm16)) && ws_cull_site(pc))) {
        r = psx_ws_cull_slti(int32_t(a), int(imm16));
      }
      set_reg(ctx, rt, uint32_t(r != 0));
      psx_pgxp_alu(ctx, w, uint32_t(r != 0), a, simm(w));
      return 0;
    }
    case 0x0B: {
      // The immediate is sign-extended before the unsigned compare: 0xFFFF stands for 0xFFFFFFFF,
      // so the plain result is 1 unless a is 0xFFFFFFFF itself.
      int r = a < simm(w);
      int out = r;
      if (psx_ws_cull_keep_site(pc, w, r, &out)) {
        r = out;
      } else if (psx_ws_is_cull_depth_site(pc)) {
        r = a < uint32_t(psx_ws_depth_bound(int32_t(simm(w))));
      } else if (psx_ws_is_cull_vxrange_site(pc)) {
        r = psx_ws_cull_vxrange(a, int(w));
      } else if (psx_ws_is_cull_range_site(pc)) {
        // SLTIU compares with the sign-extended immediate taken as unsigned.
        r = a < simm(w) + 2 * psx_ws_activation_margin();
      } else if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(int(imm16)) && ws_cull_site(pc)) {
        r = psx_ws_cull_sltiu(int32_t(a), imm16);
      }
      set_reg(ctx, rt, uint32_t(r != 0));
      psx_pgxp_alu(ctx, w, uint32_t(r != 0), a, simm(w));
      return 0;
    }
    case 0x0C:
      // The logical immediates are zero-extended, unlike those of the sums and compares: ANDI with
      // 0xFFFF keeps the low half and clears the upper one.
      set_reg(ctx, rt, a & imm16);
      psx_pgxp_alu(ctx, w, a & imm16, a, imm16);
      return 0;
    case 0x0D:
      if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, w)) {
        set_reg(ctx, rt, uint32_t(psx_ws_screen_x_bound(int(imm16))));
      } else {
        set_reg(ctx, rt, a | imm16);
      }
      psx_pgxp_alu(ctx, w, rt != 0 ? ctx->gpr[rt] : 0, a, imm16);
      return 0;
    case 0x0E:
      set_reg(ctx, rt, a ^ imm16);
      psx_pgxp_alu(ctx, w, a ^ imm16, a, imm16);
      return 0;
    case 0x0F: {
      uint32_t v = imm16 << 16;
      if (psx_ws_is_signed_x_bound_site(pc, w)) v = uint32_t(psx_ws_player_x_bound(int32_t(v)));
      set_reg(ctx, rt, v);
      psx_pgxp_alu(ctx, w, v, a, imm16);
      return 0;
    }
    default: return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

uint32_t interp_fetch_word_slow(uint32_t addr) {
  // Starts at 0, so a peek that stores nothing yields the word 0, which executes as a no-op (SLL
  // into register 0).
  uint32_t w = 0;
  psx_peek_word(addr & ~3u, &w);
  return w;
}

extern "C" {

// Returns 0 when execution goes on at *next, and 1 when control has moved and ctx->pc says where.
// *next is preset to pc + 4; a call that came back changes it to the link address. The order of
// the numbered steps matters: pending register values are settled first, and the fetch is timed
// before the instruction acts.
int exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next) {
  const uint32_t op = word >> 26;
  // 1. The load-delay slot.
  if (s_ld.armed) {
    // A load at A arms the slot with age 0. The instruction at A + 4 makes the age 1 and still
    // sees the old value; the one at A + 8 finds age 1 and gets the new value before it runs.
    if (s_ld.age >= 1) {
      s_ld.armed = 0;
      set_reg(ctx, s_ld.target, s_ld.value);
    } else if ((op == 0x22 || op == 0x26) && rt_of(word) == s_ld.target) {
      s_ld.armed = 0;
      set_reg(ctx, s_ld.target, s_ld.value);
    } else {
      s_ld.age = 1;
    }
  }
  // 2. Mod instruction hooks.
  if (g_psx_mod_instruction_hooks != 0) psx_fn_hook_instruction(ctx, pc, word);
  // 3. A delayed load keeps rt's current value.
  const uint32_t rt = rt_of(word);
  // Loads into register 0 and loads outside the delayed areas do not use the slot; their result is
  // visible to the next instruction.
  const bool delayed = op >= 0x20 && op <= 0x26 && rt != 0 && interp_in_delayed_load_area(pc);
  const uint32_t rt_before = ctx->gpr[rt];
  // 4. Draw-distance clamp.
  if (g_psx_draw_distance_clamp_live != 0 && psx_game_address_in_text(pc)) {
    const PsxDrawDistanceClamp* site = psx_draw_distance_clamp_find(pc, word);
    // Compared as signed: with max 4096 a register holding 5000 becomes 4096, while 0xFFFFFFFF,
    // being -1, stays. The clamped value remains in the register for later instructions unless
    // this one overwrites it.
    if (site != nullptr && site->reg < 32 && int32_t(ctx->gpr[site->reg]) > site->max) {
      set_reg(ctx, site->reg, uint32_t(site->max));
    }
  }
  // 5. Execution bitmaps.
  const uint32_t phys = pc & 0x1FFFFFFFu;
  if ((pc & 3) == 0 && phys < g_psx_ram_size) {
    const uint32_t off = phys & g_psx_ram_mask;
    // One bit per word, 32 words to an entry: offset 0x10084 sets bit 1 of entry 0x201 and, for
    // page 0x10, bit 16 of page entry 0. The page bit is set only along with a new word bit, so
    // clearing the page map alone would lose pages that run again.
    const uint32_t bit = 1u << ((off >> 2) & 31);
    uint32_t& word_bits = g_dirty_ram_exec_pc_bitmap[off >> 7];
    if ((word_bits & bit) == 0) {
      word_bits |= bit;
      g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
    }
  }
  // 6. Next address; COP0 reads happen now.
  *next = pc + 4;
  uint32_t cop0_read = 0;
  if (op == 0x10 && (rs_of(word) == 0 || rs_of(word) == 2)) cop0_read = ctx->cop0[rd_of(word)];
  // 7. Instruction cache.
  if (g_ls_replay_active == 0) {
    // A negative mode calls the full fetch each time, a positive one compares the tag inline and
    // calls out only on a miss, and 0 models no cache.
    if (g_psx_icache_active < 0) {
      psx_icache_fetch(ctx, pc);
    } else if (g_psx_icache_active > 0 && g_psx_icache_tv[(pc & 0xFFC) >> 2] != pc) {
      psx_icache_fetch_miss(ctx, pc);
    }
  } else if (psx_cycle_replay_open()) {
    // A shadow comparison's native side: the fetch goes to the cache model
    // replaying the interpreted side's cache.
    psx_icache_fetch(ctx, pc);
  }
  // 8. Cycle charge (loads are charged by their timing operations).
  if (op < 0x20 || op > 0x26) cycle_step(ctx, interp_role_mask(word));
  // 9. Backdrop rewrite.
  if ((op == 0x08 || op == 0x09 || (op == 0 && ((word & 63) == 0x21 || (word & 63) == 0x25))) &&
      psx_ws_backdrop_preload() && ws_backdrop_interp_rewrite(ctx, pc, word)) {
    // The rewrite stands in for the whole instruction, which has already been charged; *next is pc
    // + 4 by now.
    return 0;
  }
  // 10. Execute.
  int result = 0;
  switch (op) {
    case 0x00: result = exec_special(ctx, pc, word, next); break;
    case 0x01: result = exec_regimm(ctx, pc, word); break;
    // The 26-bit field gives the low 28 bits and the slot's address the top four: word 0x08004000
    // at 0x80020000 jumps to 0x80010000.
    case 0x02: result = finish_branch(ctx, pc, ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2)); break;
    case 0x03: {
      const uint32_t target = ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
      // Written before do_call runs the slot, so the slot sees the new return address.
      set_reg(ctx, 31, pc + 8);
      result = do_call(ctx, pc, target, false, next);
      break;
    }
    case 0x04:
    case 0x05: {
      const uint32_t a = ctx->gpr[rs_of(word)];
      bool taken = op == 0x04 ? a == ctx->gpr[rt] : a != ctx->gpr[rt];
      if (keep_override(pc, taken)) taken = false;
      if (op == 0x05) taken = psx_ws_masked_reject_site(pc, word, int32_t(a), taken) != 0;
      result = finish_branch(ctx, pc, taken ? pc + 4 + (simm(word) << 2) : pc + 8);
      break;
    }
    case 0x06:
    case 0x07: {
      const int32_t a = int32_t(ctx->gpr[rs_of(word)]);
      bool taken = op == 0x06 ? a <= 0 : a > 0;
      if (keep_override(pc, taken)) taken = false;
      taken = psx_ws_nclip_branch(pc, word, a, taken) != 0;
      result = finish_branch(ctx, pc, taken ? pc + 4 + (simm(word) << 2) : pc + 8);
      break;
    }
    case 0x08: case 0x09: case 0x0A: case 0x0B:
    case 0x0C: case 0x0D: case 0x0E: case 0x0F:
      result = exec_imm(ctx, pc, word);
      break;
    case 0x10: result = exec_cop0(ctx, pc, word, cop0_read); break;
    case 0x12: result = exec_cop2(ctx, pc, word); break;
    case 0x20: case 0x21: case 0x22: case 0x23:
    case 0x24: case 0x25: case 0x26:
      result = exec_load(ctx, pc, word);
      break;
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E:
      result = exec_store(ctx, pc, word);
      break;
    case 0x32: {  // LWC2
      const uint32_t addr = ctx->gpr[rs_of(word)] + simm(word);
      psx_gte_stall(ctx);
      const uint32_t v = psx_cyc_lwc2_read(ctx, addr);
      gte_write_data(ctx, uint8_t(rt), v);
      psx_pgxp_cop2(ctx, word, v, addr);
      break;
    }
    case 0x3A: {  // SWC2
      const uint32_t addr = ctx->gpr[rs_of(word)] + simm(word);
      psx_gte_stall(ctx);
      g_debug_last_store_pc = pc;
      const uint32_t v = gte_read_data(ctx, uint8_t(rt));
      ctx->write_word(addr, v);
      gte_precision_store_word(addr, uint8_t(rt));
      psx_pgxp_cop2(ctx, word, v, addr);
      break;
    }
    default:
      // Reserved opcodes, COP1 and COP3 and the loads and stores of the
      // coprocessors the console lacks or does not let load.
      result = interp_raise_exception(ctx, pc, psx_insn_trap(word));
      break;
  }
  // 11. A delayed load becomes visible from the second instruction after it.
  if (delayed && !g_unsupported_seen) {
    const uint32_t loaded = ctx->gpr[rt];
    // An unchanged value needs no delay. Otherwise a pending load of another register is delivered
    // first, as there is a single slot; then the old rt is put back and the new value parked with
    // age 0. A pending load of the same rt is replaced.
    if (loaded != rt_before) {
      if (s_ld.armed && s_ld.target != rt && s_ld.target != 0) set_reg(ctx, s_ld.target, s_ld.value);
      ctx->gpr[rt] = rt_before;
      s_ld = {rt, loaded, 0, 1};
    }
  }
  return result;
}

int exec_delay_slot(CPUState* ctx, uint32_t slot_pc) {
  const uint32_t w = interp_fetch_word(slot_pc);
  // A branch in a slot is recorded and not run; returning 0 lets the outer branch go on to its
  // destination.
  if (is_control_transfer(w)) {
    unsupported(slot_pc, w, "control-transfer in delay slot");
    return 0;
  }
  // Saved and put back, so that a slot run while another one is in progress hands the outer slot
  // its own state again.
  const uint32_t saved_branch = s_slot_branch_pc;
  const int saved_exc = s_slot_exception;
  s_slot_branch_pc = slot_pc - 4;
  s_slot_exception = 0;
  uint32_t ignored = 0;
  exec_one_fetched(ctx, slot_pc, w, &ignored);
  const int raised = s_slot_exception;
  s_slot_branch_pc = saved_branch;
  s_slot_exception = saved_exc;
  ++g_dirty_ram_insns_run;
  return raised;
}

int interp_enter_compiled(CPUState* ctx, uint32_t addr) {
  if (addr == 0x8001A954u) dirty_ram_site_note(DIRTY_SITE_INTERP);
  // Refused before the depth, phase and enter notes are touched, so those below stay paired with
  // their undoing.
  if (!psx_game_text_native_ok(addr)) return 0;
  ++g_mixed_depth;
  ls_func_enter(addr, 1);
  // The old phase is put back instead of a fixed value, because these calls can nest.
  const int phase = g_exec_phase;
  g_exec_phase = 3;
  const int ran = psx_dispatch_game_compiled(ctx, addr);
  g_exec_phase = phase;
  ls_func_exit(addr, ctx, ran);
  --g_mixed_depth;
  return ran;
}

// Decides whether a callee really returned to its call. With no bail running, sp and ra must match
// the call's values; if not, a bail starts with pc at ra, for an outer frame to claim. A running
// bail ends at the frame whose link and sp both match: the flag is cleared, pc zeroed and 0
// returned.
int psx_call_contract(CPUState* ctx, uint32_t link, uint32_t sp_at_call) {
  if (g_psx_call_bail != 0) {
    if (ctx->pc == link && ctx->gpr[PSX_REG_SP] == sp_at_call) {
      g_psx_call_bail = 0;
      ++g_psx_bail_resolved;
      ctx->pc = 0;
      return 0;
    }
    return 1;
  }
  if (ctx->gpr[PSX_REG_SP] != sp_at_call || ctx->gpr[PSX_REG_RA] != link) {
    g_psx_call_bail = 1;
    ++g_psx_bail_first;
    psx_bail_record(link, sp_at_call, ctx->gpr[PSX_REG_RA], ctx->gpr[PSX_REG_SP]);
    ctx->pc = ctx->gpr[PSX_REG_RA];
    return 1;
  }
  return 0;
}

int dirty_ram_finish_call_return(CPUState* ctx, uint32_t link, uint32_t* next) {
  // The poll needs link in pc as the resume address. The old value is put back when nothing was
  // redirected, and only then is *next set.
  const uint32_t kept = ctx->pc;
  ctx->pc = link;
  if (poll_after_return(ctx, link) != 0) return 1;
  ctx->pc = kept;
  *next = link;
  return 0;
}

int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t link, uint32_t* next) {
  // Zero going in, so a nonzero pc afterwards means control left for elsewhere. The exit code is
  // 11 for a bail, 12 for a pc left set and 13 for a return, which the poll may still redirect.
  ctx->pc = 0;
  const int phase = g_exec_phase;
  g_exec_phase = 3;
  psx_dispatch_call(ctx, target, link);
  g_exec_phase = phase;
  if (g_psx_call_bail != 0) {
    g_nl_exit_code = 11;
    return 1;
  }
  if (ctx->pc != 0) {
    g_nl_exit_code = 12;
    return 1;
  }
  g_nl_exit_code = 13;
  ctx->pc = link;
  if (poll_after_return(ctx, link) != 0) return 1;
  ctx->pc = 0;
  *next = link;
  return 0;
}

int is_local_dirty_target(uint32_t addr) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  // Folds the RAM mirrors in the first 8 MB: with a 2 MB mask, 0x80210000 becomes 0x10000. Offsets
  // below 0x10000 are refused even when dirty.
  const uint32_t off = phys < 0x800000u ? (phys & g_psx_ram_mask) : phys;
  return off >= 0x10000u && off < g_psx_ram_size && dirty_ram_is_dirty(addr) != 0;
}

uint32_t callret_begin(CPUState* ctx, uint32_t pc, uint32_t target) {
  // Compares the unmasked pc, so the window must be given in the segment the code runs in.
  if (!(pc >= g_callret_lo && pc < g_callret_hi)) return 0xFFFFFFFFu;
  const uint32_t idx = uint32_t(g_callret_seq++ & 63);
  CallRetRecord& r = g_callret_ring[idx];
  r = CallRetRecord{};
  r.cycle = psx_get_cycle_count();
  r.frame = uint32_t(frame_count());
  r.pc = pc;
  r.target = target;
  r.sp_before = ctx->gpr[PSX_REG_SP];
  r.ra_before = ctx->gpr[PSX_REG_RA];
  r.s0_before = ctx->gpr[16];
  r.s3_before = ctx->gpr[19];
  // Holds the starting count for now; callret_end subtracts it from the later count, which leaves
  // the number during the call. A record must therefore be ended once only.
  r.static_hits = uint32_t(g_dispatch_static_hits);
  r.chains = uint32_t(g_dirty_ram_blocks_run);
  r.exc_entries = uint32_t(exception_entries());
  return idx;
}

void callret_end(uint32_t index, CPUState* ctx, uint32_t code) {
  // Also turns away the 0xFFFFFFFF that callret_begin returns for a pc outside the window.
  if (index >= 64) return;
  CallRetRecord& r = g_callret_ring[index];
  r.path = code;
  r.pc_after = ctx->pc;
  r.ra_after = ctx->gpr[PSX_REG_RA];
  r.sp_after = ctx->gpr[PSX_REG_SP];
  r.s0_after = ctx->gpr[16];
  r.s3_after = ctx->gpr[19];
  r.v0_after = ctx->gpr[PSX_REG_V0];
  r.call_bail = uint32_t(g_psx_call_bail);
  r.rfe_escape = uint32_t(g_rfe_escape_pending);
  r.escape_reason = uint32_t(g_exc_escape_reason);
  r.in_exception = psx_get_in_exception() ? 1 : 0;
  r.static_hits = uint32_t(g_dispatch_static_hits) - r.static_hits;
  r.chains = uint32_t(g_dirty_ram_blocks_run) - r.chains;
  r.exc_entries = uint32_t(exception_entries()) - r.exc_entries;
  r.last_func = g_debug_current_func_addr;
}

int callret_armed(void) { return g_callret_lo < g_callret_hi; }

void dirty_ram_ld_delay_save(DirtyRamLdDelayRecord* rec) {
  if (rec == nullptr) return;
  *rec = {s_ld.target, s_ld.value, s_ld.age, s_ld.armed};
}

void dirty_ram_ld_delay_restore(const DirtyRamLdDelayRecord* rec) {
  if (rec == nullptr) return;
  // The mask keeps a stored target within the 32 registers that set_reg indexes.
  s_ld = {rec->target & 31, rec->value, rec->age, rec->armed};
}

// Drops a pending value without delivering it, unlike the flush and complete forms.
void dirty_ram_ld_delay_discard(void) { s_ld = {}; }

// Delivers into the caller's register array, not the CPU state, and sets entry 0 to 0 even when
// nothing is pending. With a null array the load stays pending.
void dirty_ram_ld_delay_flush(uint32_t* regs) {
  if (regs == nullptr) return;
  if (s_ld.armed) regs[s_ld.target & 31] = s_ld.value;
  regs[0] = 0;
  s_ld.armed = 0;
}

// Delivers a pending load now, whatever its age, for code that reads the registers without going
// through the step.
void dirty_ram_ld_delay_complete(CPUState* ctx) {
  if (!s_ld.armed) return;
  s_ld.armed = 0;
  set_reg(ctx, s_ld.target, s_ld.value);
}

int dirty_ram_ld_delay_pending(void) { return s_ld.armed != 0; }

}  // extern "C"
