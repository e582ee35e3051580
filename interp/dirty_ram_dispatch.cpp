// The dispatch fallback: serves the guest addresses the compiled image cannot
// serve by itself. It tries compiled game code whose bytes are unchanged, the
// static overlay variants and the native overlay libraries, and otherwise
// interprets straight from RAM, chaining from block to block while control
// stays in code without a valid compiled form.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/fn_hooks.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_bios_hle.h"
#include "core/psx_bios_registry.h"
#include "core/psx_dispatch.h"
#include "core/psx_env.h"
#include "core/psx_exceptions.h"
#include "core/psx_overlay_static.h"
#include "diag/debug_link.h"
#include "diag/debug_trace.h"
#include "diag/fatal.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "interp/interp_internal.h"
#include "interp/lockstep.h"
#include "interp/overlay_loader.h"
#include "interp/precise_slice.h"
#include "interp/segment_miss.h"
#include "support/frame_count.h"

extern "C" {
// dirty_ram_dispatch sets this to 1 on entry and puts the saved value back on both of its ways
// out, so a dispatch nested inside another one does not clear it for the outer one. It is also 1
// while compiled or native code entered from that function runs.
int g_dirty_interp_active = 0;

// Holds the address the guest would go on at while an interrupt check made by the interpreter
// runs. poll_at and the software-interrupt step of the loop save the earlier value and put it
// back, so nested checks keep theirs.
uint32_t g_dirty_safe_resume_pc = 0;
int g_cosim_dirty_pump_site = 0;
// The address at which the last interpretation handed control back. A dispatch to this same
// address counts as a continuation and not as a fresh entry; dirty_ram_dispatch clears it before
// it interprets, so it is compared with one entry only.
uint32_t g_dirty_interp_chain_target = 0;

uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_dirty_ram_blocks_run = 0;
uint64_t g_dirty_ram_native_handoffs = 0;
uint64_t g_dirty_window_dispatches = 0;
uint64_t g_dirty_ram_guard_yields = 0;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint32_t g_dirty_ram_last_unsupported_entry = 0;
uint32_t g_dirty_ram_last_unsupported_entry_ra = 0;
uint32_t g_dirty_ram_last_unsupported_entry_sp = 0;
uint64_t g_dirty_ram_last_unsupported_insns = 0;
uint32_t g_dirty_ram_last_unsupported_pc = 0;
uint32_t g_dirty_ram_last_unsupported_insn = 0;
const char* g_dirty_ram_last_unsupported_reason = nullptr;
uint64_t g_pczero_count = 0;
// Once set, the g_pczero_ fields below keep the details of the first served dispatch that ended
// with pc 0; later ones only raise g_pczero_count.
int g_pczero_latched = 0;
uint32_t g_pczero_addr = 0;
uint32_t g_pczero_ra = 0;
int g_pczero_in_exc = 0;
uint32_t g_pczero_dirty_safe = 0;
uint64_t g_sentinel_reach_dirty = 0;
uint64_t g_async_rfe_fire_count = 0;
uint64_t g_dirty_pump_count = 0;
uint64_t g_dirty_pump_max_gap_insns = 0;
DirtyRamPcEntry* g_dirty_ram_pc_table = nullptr;
uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_nth = 0;
uint32_t g_insn_freeze_count = 0;
// The dirty-block and control-flow logs that the reports and the debug
// server read: no path of this system logs into them, so both stay zero.
uint64_t g_dirty_ram_block_log_seq = 0;
DirtyRamBlockLogEntry g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_flow_log_seq = 0;
DirtyRamFlowLogEntry g_dirty_ram_flow_log = {};
}

// The value of g_dirty_ram_insns_run at the last poll. The difference between the two is the
// distance since then, which the instruction guard and the exit of dirty_ram_dispatch compare with
// 4096.
uint64_t g_interp_last_poll_insns = 0;
uint32_t g_interp_overlay_unlisted[kInterpUnlistedSlots];

namespace {

constexpr uint32_t kSentinel = 0x80000048u;
// After this many instructions one dispatch gives up control with pc at the next address and still
// reports itself served, so a guest loop that never leaves dirty code cannot hold the host in one
// call.
constexpr uint32_t kGuardInsns = 1000000;

uint32_t s_interp_entry_poll = 0;
int s_guard_tripped = 0;
int s_recursion_limit = -1;
PsxEnvSwitch s_entry_poll_switch = {"PSX_DIRTY_ENTRY_POLL", PSX_ENV_ON_UNLESS_ZERO};

// The fixed-site records.
struct SiteHistory {
  uint32_t frame;
  uint32_t count;
  uint64_t cycle;
};
struct SiteRecord {
  // 0xFFFFFFFF means that no call has been counted yet, so the first note opens a frame without
  // writing a history entry for one that never was.
  uint32_t cur_frame = 0xFFFFFFFFu;
  uint32_t cur_count = 0;
  uint32_t max_per_frame = 0;
  uint32_t hist_seq = 0;
  SiteHistory hist[32] = {};
};
// Indexed by the site argument of dirty_ram_site_note and printed by dirty_ram_re954_json against
// kNames in the same order, so a new site needs a change in both places and in the range check.
SiteRecord s_sites[3];

// The environment is read once; -1 marks the limit as not read yet. Unset or empty gives 256, and
// a number below 33 gives 32. Text that is no number becomes 0 in atoi and so ends up as 32 too.
int recursion_limit() {
  if (s_recursion_limit < 0) {
    const char* v = std::getenv("PSX_RECURSION_LIMIT");
    int limit = 256;
    if (v != nullptr && v[0] != '\0') {
      limit = std::atoi(v);
      if (limit < 33) limit = 32;
    }
    s_recursion_limit = limit;
  }
  return s_recursion_limit;
}

// Folds the RAM mirrors in the first 8 MiB onto one offset and returns other physical addresses as
// they are, so a result may lie beyond RAM. With a mask of 0x1FFFFF, 0x80200010 becomes 0x10,
// while 0xBFC00000 becomes 0x1FC00000.
inline uint32_t ram_offset(uint32_t addr) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  return phys < 0x800000u ? (phys & g_psx_ram_mask) : phys;
}

// One bit stands for one instruction word, so each 32-bit element covers 128 bytes. Offset 0x84 is
// word 33 and sets bit 1 of plane[1]. The caller must keep the offset within RAM; nothing is
// checked here.
inline void set_bit(uint32_t* plane, uint32_t off) { plane[off >> 7] |= 1u << ((off >> 2) & 31); }

// Finds or claims the statistics slot by linear probing, giving up after 128 slots; callers must
// take null as "not counted". Masking keeps the low 18 bits of the product, so the segment bits of
// addr do not matter and 0x80010000 and 0xA0010000 share an entry. RAM mirrors do not, since phys
// is stored unfolded.
DirtyRamPcEntry* pc_entry(uint32_t addr, uint32_t phys) {
  if (g_dirty_ram_pc_table == nullptr) {
    g_dirty_ram_pc_table = static_cast<DirtyRamPcEntry*>(std::calloc(DIRTY_RAM_PC_TABLE_SIZE, sizeof(DirtyRamPcEntry)));
    if (g_dirty_ram_pc_table == nullptr) return nullptr;
  }
  if (phys == 0) return nullptr;  // 0 marks an empty slot
  const uint32_t hash = addr * 227761u;
  for (uint32_t i = 0; i < 128; ++i) {
    DirtyRamPcEntry& e = g_dirty_ram_pc_table[(hash + i) & (DIRTY_RAM_PC_TABLE_SIZE - 1)];
    if (e.addr == phys) return &e;
    // Entries are never removed, so an empty slot proves that the address is not further along.
    // The counters of a claimed slot are already zero from calloc.
    if (e.addr == 0) {
      e.addr = phys;
      return &e;
    }
  }
  return nullptr;
}

inline bool page_dirty(uint32_t addr) { return dirty_ram_is_dirty(addr) != 0; }

// Memory the console fetches instructions from: RAM and its mirrors in the
// first 8 MiB, expansion region 1 and the BIOS ROM. The dispatcher hands
// every other address on (core/traps): the scratchpad and the I/O ports
// answer a fetch with a bus error, an address where no memory is stops.
inline bool fetchable(uint32_t addr) {
  // Without this test the mask below would fold 0xC0000000 onto physical address 0 and make it
  // look like RAM.
  if (addr >= 0xC0000000u) return false;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  // The last test is one unsigned comparison for the whole 512 KiB ROM range: an address below
  // 0x1FC00000 wraps round to a huge number and fails.
  return phys < 0x800000u || (phys >= 0x1F000000u && phys < 0x1F800000u) || phys - 0x1FC00000u < 0x80000u;
}

// Code the chain runs on by itself although its page is not dirty: code
// outside the game text (whose compiled functions the checks of the loop
// look for) that the compiled BIOS holds no row for either, such as a
// program the guest copied into RAM itself or ROM code entered between the
// compiled BIOS's rows.
inline bool runs_uncompiled(uint32_t addr) {
  return fetchable(addr) && psx_game_address_in_text(addr) == 0 && psx_bios_compiled_at(addr) == 0;
}

// An interrupt poll at a site of the interpreter: resume address and site are
// published for the duration of the check.
void poll_at(CPUState* ctx, uint32_t resume_pc, int site) {
  // The mark is moved before the check, so instructions interpreted by a handler during the check
  // count towards the next poll distance.
  g_interp_last_poll_insns = g_dirty_ram_insns_run;
  const uint32_t saved_pc = g_dirty_safe_resume_pc;
  const int saved_site = g_cosim_dirty_pump_site;
  g_dirty_safe_resume_pc = resume_pc;
  g_cosim_dirty_pump_site = site;
  psx_check_interrupts(ctx);
  g_dirty_safe_resume_pc = saved_pc;
  g_cosim_dirty_pump_site = saved_site;
}

// After a poll at resume: 1 when control went elsewhere.
int after_poll(CPUState* ctx, uint32_t resume) {
  if (g_psx_call_bail != 0) return 1;
  // A pc of 0 after the check means here that the guest goes on where it was interrupted, so it is
  // replaced by resume; left at 0 it would end the dispatch chain.
  if (ctx->pc == 0 && resume != 0) {
    ctx->pc = resume;
    ++g_async_rfe_fire_count;
  }
  // The top three address bits only select the segment, so 0x00012340 and 0x80012340 count as the
  // same place and not as a redirection.
  return ((ctx->pc ^ resume) & 0x1FFFFFFFu) != 0 ? 1 : 0;
}

// The interrupt poll at a taken branch's target, with the quiet case in line
// (the decoded step only; the reference step always calls the check). The
// check first moves the batch into the count; when that services no device
// and the check would then only count itself (psx_check_interrupts_quiet),
// the count is made here with the same counters, and control stays at the
// target. 1 when control went elsewhere.
int poll_at_branch(CPUState* ctx, uint32_t target) {
  // The order of these tests matters: interp_flush_batch_without_service changes the cycle state,
  // so it must run only when the quick path is allowed, and before the quiet test that relies on
  // the updated count. If any test fails, the full poll below does the work.
  if (g_interp_decoded_step != 0 && g_psx_guest_time_frozen == 0 && interp_flush_batch_without_service() &&
      psx_check_interrupts_quiet(ctx)) {
    g_interp_last_poll_insns = g_dirty_ram_insns_run;
    psx_check_interrupts_count_quiet();
    return 0;
  }
  poll_at(ctx, target, 1);
  return after_poll(ctx, target);
}

// The static overlay lookup at a branch target; with the decoded step, a
// target in the memo of addresses without a row counts its miss without the
// lookup (g_interp_overlay_unlisted).
int overlay_static_can_dispatch_at_branch(uint32_t pc) {
  // A direct-mapped memo: the slot holds the whole address, so two addresses that share a slot
  // only evict each other. The initial 0 cannot match by mistake, because the loop leaves on
  // offsets below 0x10000 before it calls this.
  uint32_t& slot = g_interp_overlay_unlisted[(pc >> 2) & (kInterpUnlistedSlots - 1)];
  if (slot == pc && g_interp_decoded_step != 0) {
    ++psx_ov_static_address_misses;
    return 0;
  }
  const uint64_t misses = psx_ov_static_address_misses;
  const int can = psx_overlay_static_can_dispatch(pc);
  // The miss counter tells the reasons for a refusal apart. Only when the lookup counted exactly
  // one address miss is the address remembered; a refusal for another reason may not last and must
  // be looked up again.
  if (can == 0 && psx_ov_static_address_misses == misses + 1) slot = pc;
  return can;
}

void track_gap() {
  const uint64_t gap = g_dirty_ram_insns_run - g_interp_last_poll_insns;
  if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
}

}  // namespace

void interp_poll_interrupts(CPUState* ctx, uint32_t resume_pc, int site) { poll_at(ctx, resume_pc, site); }

void dirty_ram_insn_freeze_note(uint32_t phys) {
  if (g_insn_freeze_addr == 0 || phys != g_insn_freeze_addr) return;
  // Equality makes the freeze fire on the nth arrival; later arrivals just raise the count and do
  // not freeze a log that was released again.
  if (++g_insn_freeze_count == g_insn_freeze_nth) g_insn_log_frozen = 1;
}

void dirty_ram_site_note(int site) {
  if (site < 0 || site > 2) return;
  SiteRecord& r = s_sites[site];
  const uint32_t frame = uint32_t(frame_count());
  // A frame is closed by the first call of a later frame, so frames without calls leave no entry
  // and the maximum does not yet include the current one. Three calls in frame 10 and one in frame
  // 12 store {10, 3} with the cycle count of the call in frame 12.
  if (frame != r.cur_frame) {
    if (r.cur_frame != 0xFFFFFFFFu) {
      r.hist[r.hist_seq & 31] = {r.cur_frame, r.cur_count, psx_get_cycle_count()};
      ++r.hist_seq;
      if (r.cur_count > r.max_per_frame) r.max_per_frame = r.cur_count;
    }
    r.cur_frame = frame;
    r.cur_count = 1;
  } else {
    ++r.cur_count;
  }
}

extern "C" {

const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t phys) {
  if (g_dirty_ram_pc_table == nullptr || phys == 0) return nullptr;
  // The table is keyed by the virtual entry's hash; search linearly.
  for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE; ++i) {
    if (g_dirty_ram_pc_table[i].addr == phys) return &g_dirty_ram_pc_table[i];
  }
  return nullptr;
}

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
unsigned psx_exec_phase(void) { return unsigned(g_exec_phase); }

void dirty_ram_irq_ambient_resync_after_restore(void) {
  // Starts the distance at zero again, so instructions run before the restore do not cause a poll
  // in the restored state.
  g_interp_last_poll_insns = g_dirty_ram_insns_run;
  s_interp_entry_poll = 0;
}

// A plausibility test on the opcode, the SPECIAL function or the REGIMM rt field. Other fields are
// not looked at, so data can pass as code; a zero word passes as SLL, the usual NOP.
int dirty_ram_word_looks_decodable(uint32_t word) {
  if (word == 0xFFFFFFFFu || word == 0xFFFFFFFDu) return 0;
  const uint32_t op = word >> 26;
  if ((op >= 0x02 && op <= 0x10) || op == 0x12) return 1;
  if ((op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E) return 1;
  if (op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A) return 1;
  if (op == 0x00) {
    const uint32_t f = word & 63;
    return (f == 0x00 || f == 0x02 || f == 0x03 || f == 0x04 || f == 0x06 || f == 0x07 || f == 0x08 ||
            f == 0x09 || f == 0x0C || f == 0x0D || (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) ||
            (f >= 0x20 && f <= 0x27) || f == 0x2A || f == 0x2B)
               ? 1
               : 0;
  }
  if (op == 0x01) {
    const uint32_t rt = (word >> 16) & 31;
    return (rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11) ? 1 : 0;
  }
  return 0;
}

// When the check was already made in this cycle it is skipped and pc is judged as it stands, so
// the caller must set pc to resume_pc first. The last assignment replaces 0 or an alias in another
// segment with exactly resume_pc.
int dirty_ram_pump_boundary(CPUState* ctx, uint32_t resume_pc, int site) {
  g_interp_last_poll_insns = g_dirty_ram_insns_run;
  if (!psx_interrupts_checked_at_current_cycle(resume_pc)) poll_at(ctx, resume_pc, site);
  if (g_psx_call_bail != 0) return 1;
  if (ctx->pc == 0 && resume_pc != 0) ++g_async_rfe_fire_count;
  if (ctx->pc != 0 && ((ctx->pc ^ resume_pc) & 0x1FFFFFFFu) != 0) return 1;
  ctx->pc = resume_pc;
  return 0;
}

int dirty_ram_re954_json(char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  static const char* const kNames[3] = {"reentry_interp_8001A954", "dispatch_8001A954", "dispatch_80046264"};
  int len = 0;
  auto put = [&](const char* fmt, auto... args) {
    if (len >= size) return;
    const int n = std::snprintf(buf + len, size_t(size - len), fmt, args...);
    if (n < 0) return;
    // snprintf returns the length it wanted. On truncation len stops at size - 1, the place of the
    // terminating zero, so later calls can add nothing and the returned length matches the text in
    // the buffer.
    len = n >= size - len ? size - 1 : len + n;
  };
  for (int i = 0; i < 3; ++i) {
    const SiteRecord& r = s_sites[i];
    put("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", kNames[i],
        r.max_per_frame, r.cur_frame, r.cur_count);
    const uint32_t n = r.hist_seq < 32 ? r.hist_seq : 32;
    for (uint32_t k = 0; k < n; ++k) {
      // An entry takes at most 59 characters, so stopping with less than 96 left drops whole
      // entries and never cuts one in the middle.
      if (size - len < 96) break;
      // Walks from oldest to newest. With 40 entries written, n is 32 and the walk starts at
      // number 8, in slot 8, and ends at number 39, in slot 7.
      const SiteHistory& h = r.hist[(r.hist_seq - n + k) & 31];
      put("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", k == 0 ? "" : ",", h.frame, h.count,
          static_cast<unsigned long long>(h.cycle));
    }
    put("]},\n");
  }
  return len;
}

// Looks for a compiled form first and interprets only when none took the address. There are two
// ways out: not_served() while no instruction has completed, and exit_served afterwards. Both
// restore the active flag and the phase, which any new way out must do as well. Guest code run
// from here can dispatch again, hence the saved copies on the stack.
int dirty_ram_dispatch(CPUState* ctx, uint32_t addr, uint32_t stop_pc) {
  // 1. Recursion guard.
  if (!s_guard_tripped && g_psx_dispatch_depth > recursion_limit()) {
    // Set before the halt so that a dispatch made while halting does not trip the guard a second
    // time.
    s_guard_tripped = 1;
    psx_fatal_halt(
        "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + dirty_block "
        "cycle for the recursing PC)");
  }
  // 2. Game start.
  fntrace_maybe_mark_game_started(ctx, addr);
  // 3. Fixed sites.
  if (addr == 0x80046264u) dirty_ram_site_note(DIRTY_SITE_DD264);
  if (addr == 0x8001A954u) dirty_ram_site_note(DIRTY_SITE_DD954);
  // 4. Published state.
  const int saved_active = g_dirty_interp_active;
  const int saved_phase = g_exec_phase;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  // Two forms of the address are used: phys, unfolded, for the span, the loader and the statistics
  // table, and masked, with RAM mirrors folded, for pages and bitmaps.
  const uint32_t masked = phys < 0x800000u ? (phys & g_psx_ram_mask) : phys;
  auto not_served = [&]() {
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 0;
  };

  // These are declared up here because goto exit_served may not jump past an initialised variable
  // into its scope. For the same reason the later steps sit in their own braces.
  bool interpret_now = false;
  bool in_span = false;
  uint32_t n = 0;
  DirtyRamPcEntry* stat = nullptr;
  bool fp_armed = false;
  OverlayRegsSnap fp_snap{};

  // 5. Escape sentinel.
  if (addr == kSentinel) {
    ++g_sentinel_reach_dirty;
    ctx->pc = 0;
    if (psx_get_in_exception()) psx_exception_longjmp();
    goto exit_served;
  }
  {
    // 6. Span.
    uint32_t span_lo = 0, span_hi = 0;
    dirty_ram_span_get(&span_lo, &span_hi);
    // An address in the span skips every compiled source, the entry statistics and the entry hook,
    // and its interpretation ends at the first taken transfer (one_block).
    in_span = phys >= span_lo && phys < span_hi;
    // 7. Compiled and native sources.
    if (!in_span) {
      if (psx_game_text_native_ok(addr)) {
        ++g_mixed_depth;
        ls_func_enter(addr, 1);
        g_exec_phase = 3;
        const int ran = psx_dispatch_game_compiled(ctx, addr);
        g_exec_phase = 1;
        ls_func_exit(addr, ctx, ran);
        --g_mixed_depth;
        // A result of 0 means that nothing was run, so the search goes on with the overlays and,
        // last, the interpreter.
        if (ran) goto exit_served;
      }
      if (psx_game_address_in_text(addr)) {
        psx_segment_miss_note(addr, psx_game_is_function_entry, ctx->gpr[PSX_REG_RA], ctx->gpr[PSX_REG_SP],
                              uint32_t(frame_count()));
      }
      g_exec_phase = 3;
      const int ov = psx_overlay_dispatch(ctx, addr);
      g_exec_phase = 1;
      if (ov) goto exit_served;
      if (overlay_fp_enabled() && overlay_loader_is_candidate(phys) &&
          (masked < 0x10000u || masked >= g_overlay_region_floor || page_dirty(addr))) {
        // The registers must be captured before the loader runs, because native code changes them.
        // The log call then gets 1 when a native library served the address and 0 when the
        // interpreter did, at step 12.
        overlay_regs_snap(&fp_snap, ctx);
        dirty_ram_insn_freeze_note(phys);
        fp_armed = true;
      }
      if (overlay_loader_dispatch(ctx, addr)) {
        if (fp_armed) overlay_fp_log(addr, &fp_snap, ctx, 1);
        goto exit_served;
      }
    }
    // 8. Interpretability: any address the console can fetch from, since
    // nothing compiled served it (dirty RAM, game text, the span, and clean
    // RAM, the ROM and expansion region 1 without a compiled entry).
    interpret_now = in_span || psx_game_address_in_text(addr) || page_dirty(addr) || fetchable(addr);
    if (!interpret_now) return not_served();

    // 9. Entry bookkeeping.
    g_unsupported_seen = 0;
    if (!in_span) {
      if (masked < 0x10000u || masked >= g_overlay_region_floor || page_dirty(addr)) ++g_dirty_window_dispatches;
      // A nonzero result means that the hook dealt with the function itself, so nothing is
      // interpreted and the entry does not appear in the per-address statistics.
      if (g_psx_mod_function_entry_hooks != 0 && psx_fn_hook_function_entry(ctx, addr) != 0) goto exit_served;
      stat = pc_entry(addr, phys);
      if (stat != nullptr) ++stat->dispatches;
      if (masked < g_psx_ram_size) {
        set_bit(g_dirty_ram_dispatch_pc_bitmap, masked);
        // The top three bits name the segment: 0x00010000 gives 0, 0x80010000 gives 4 and
        // 0xA0010000 gives 5. The first bitmap collects all segments, these three tell them apart.
        const uint32_t seg = addr >> 29;
        if (seg == 0) set_bit(g_dirty_ram_dispatch_seg_bitmap[0], masked);
        if (seg == 4) set_bit(g_dirty_ram_dispatch_seg_bitmap[1], masked);
        if (seg == 5) set_bit(g_dirty_ram_dispatch_seg_bitmap[2], masked);
      }
      if (stat != nullptr && addr != g_dirty_interp_chain_target) {
        ++stat->fresh;
        uint8_t resident = 0;
        stat->resident_crc = psx_overlay_resident_crc_at(addr, &resident);
        stat->resident = resident;
        stat->last_fresh_ra = ctx->gpr[PSX_REG_RA];
      }
    }
    g_dirty_interp_chain_target = 0;
    uint32_t cur_page = masked >> 12;
    bool cur_page_dirty = page_dirty(addr);

    // 10. Entry interrupt poll.
    if (psx_env_switch(&s_entry_poll_switch)) {
      const uint32_t sr = ctx->cop0[PSX_COP0_SR];
      bool poll = false;
      // A pending interrupt that the guest can take now (SR bit 0 enables interrupts, bit 10 the
      // hardware line) is polled for at once. Otherwise one entry in 64 polls, which bounds the
      // cost for short blocks entered again and again.
      if ((i_stat & i_mask) != 0 && !psx_get_in_exception() && (sr & 0x401u) == 0x401u) {
        poll = true;
      } else {
        poll = (++s_interp_entry_poll % 64) == 0;
      }
      if (poll) {
        ctx->pc = addr;
        g_interp_last_poll_insns = g_dirty_ram_insns_run;
        psx_check_interrupts_at(ctx, addr);
        if (ctx->pc == 0) ctx->pc = addr;
        if (((ctx->pc ^ addr) & 0x1FFFFFFFu) != 0) {
          // Control went to another address before any instruction ran. The dispatch still counts
          // as served, and the new address is noted so that its own dispatch is not taken for a
          // fresh entry.
          g_dirty_interp_chain_target = ctx->pc;
          dirty_ram_ld_delay_complete(ctx);
          goto exit_served;
        }
      }
    }

    // 11. Interpretation loop.
    {
      // Code in the first 64 KiB and in the span is left at its first taken transfer; fall-through
      // may still go on from word to word.
      const bool one_block = in_span || masked < 0x10000u;
      const bool game_text = !in_span && psx_game_address_in_text(addr);
      uint32_t cur = addr;
      bool native_end = false;
      InterpDirtyMemo branch_memo;
      for (;;) {
        uint32_t word;
        uint32_t next = cur + 4;
        int r;
        if (g_interp_decoded_step != 0) {
          InterpChain chain = {!game_text && cur_page_dirty, !one_block && !game_text, stop_pc, kGuardInsns, false};
          // interp_run gets cur, word, next and n by address and may advance them, so all checks
          // below apply to the instruction it stopped on and not to the one it was started with.
          r = interp_run(ctx, chain, &cur, &word, &next, &n);
          if (chain.moved) {
            cur_page = ram_offset(cur) >> 12;
            cur_page_dirty = true;
          }
        } else {
          word = interp_fetch_word(cur);
          r = exec_one_fetched(ctx, cur, word, &next);
        }
        if (g_unsupported_seen) {
          // Returning 0 promises that no instruction completed. Once some have run, the dispatch
          // must count as served, and pc 0 ends the chain instead.
          if (n == 0) return not_served();
          ++g_dirty_ram_unsupported_midblock;
          g_dirty_ram_last_unsupported_entry = addr;
          g_dirty_ram_last_unsupported_entry_ra = ctx->gpr[PSX_REG_RA];
          g_dirty_ram_last_unsupported_entry_sp = ctx->gpr[PSX_REG_SP];
          g_dirty_ram_last_unsupported_insns = n;
          g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
          g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
          g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
          ctx->pc = 0;
          dirty_ram_ld_delay_complete(ctx);
          break;
        }
        ++g_dirty_ram_insns_run;
        // A software interrupt made deliverable by MTC0 SR (unless the
        // step's own poll already moved control).
        if ((word & 0xFFE0F000u) == 0x40806000u && r == 0) {
          const uint32_t sr = ctx->cop0[PSX_COP0_SR];
          if ((sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) != 0 && (sr & 1u) != 0) {
            const uint32_t resume = next != 0 ? next : cur + 4;
            const uint32_t saved = g_dirty_safe_resume_pc;
            ctx->pc = resume;
            g_dirty_safe_resume_pc = resume;
            dirty_ram_ld_delay_complete(ctx);
            psx_check_interrupts(ctx);
            g_dirty_safe_resume_pc = saved;
          }
        }
        if (r == 0) {
          // Next address in the out-parameter.
          if (game_text && psx_game_text_native_ok_full(next) && interp_enter_compiled(ctx, next)) {
            ++g_dirty_ram_native_handoffs;
            native_end = true;
            break;
          }
          if (stop_pc != 0 && next == stop_pc) {
            ctx->pc = stop_pc;
            if (!psx_interrupts_checked_at_current_cycle(stop_pc)) {
              poll_at(ctx, stop_pc, 2);
              if (g_psx_call_bail == 0 && ctx->pc == 0) {
                ctx->pc = stop_pc;
                ++g_async_rfe_fire_count;
              }
            }
            break;
          }
          const uint32_t next_off = ram_offset(next);
          // With a delayed load armed the handover waits: leaving the loop completes the load at
          // step 12, and the next instruction would then see the new register value too early.
          if (!g_interp_ld.armed && next_off < 0x10000u && psx_kernel_patch_range_ends_at(next_off) &&
              psx_kernel_bless_dispatchable(next_off)) {
            ctx->pc = next;
            ++g_dirty_ram_native_handoffs;
            break;
          }
          const uint32_t next_page = next_off >> 12;
          bool go_on = false;
          // The cheapest test comes first: staying on a page known to be dirty needs no lookup. On
          // a clean page cur_page_dirty is false, so the tests are repeated for every word, since
          // a compiled form may begin at any of them.
          if (next_page == cur_page && cur_page_dirty) {
            go_on = true;
          } else if (page_dirty(next)) {
            cur_page = next_page;
            cur_page_dirty = true;
            go_on = true;
          } else if (psx_game_address_in_text(next) && !psx_game_text_native_ok(next)) {
            cur_page = next_page;
            cur_page_dirty = false;
            go_on = true;
          } else if (runs_uncompiled(next)) {
            cur_page = next_page;
            cur_page_dirty = false;
            go_on = true;
          }
          if (!go_on) {
            ctx->pc = next;
            dirty_ram_pump_boundary(ctx, next, 3);
            break;
          }
          cur = next;
        } else {
          // Next address in pc.
          if (g_psx_call_bail != 0) break;
          if (g_rfe_escape_pending != 0) psx_rfe_escape_check(ctx);
          if (ctx->pc == 0) break;
          const uint32_t target = ctx->pc;
          if (!psx_interrupts_checked_at_current_cycle_inline(target) && poll_at_branch(ctx, target) != 0) break;
          // Read again after the poll, which may have left the same place under another segment.
          const uint32_t pc = ctx->pc;
          const uint32_t pc_off = ram_offset(pc);
          if (pc == stop_pc || one_block || pc_off < 0x10000u) break;
          const bool pc_page_dirty = interp_page_dirty_memo(&branch_memo, pc, pc_off);
          if (!pc_page_dirty && !runs_uncompiled(pc)) break;
          // Here pc is left at the target and the next dispatch enters the overlay. The loader
          // test below differs: it has already run the native code, so pc is where that code ended
          // and native_end is set.
          if (overlay_static_can_dispatch_at_branch(pc)) {
            ++g_dirty_ram_native_handoffs;
            break;
          }
          if (overlay_loader_is_candidate(pc & 0x1FFFFFFFu) && overlay_loader_dispatch(ctx, pc)) {
            ++g_dirty_ram_native_handoffs;
            native_end = true;
            break;
          }
          if (game_text && interp_enter_compiled(ctx, pc)) {
            ++g_dirty_ram_native_handoffs;
            break;
          }
          if (g_psx_mod_function_entry_hooks != 0 && psx_fn_hook_function_entry(ctx, pc) != 0) {
            break;
          }
          if (((n + 1) % 4096) == 0) {
            debug_server_poll();
            debug_server_wait_if_paused();
          }
          cur = pc;
          cur_page = pc_off >> 12;
          cur_page_dirty = pc_page_dirty;
        }
        // 11.6 The instruction guard.
        if (++n >= kGuardInsns) {
          ++g_dirty_ram_guard_yields;
          g_dirty_ram_last_unsupported_pc = cur;
          g_dirty_ram_last_unsupported_insn = interp_fetch_word(cur);
          g_dirty_ram_last_unsupported_reason = "instruction guard";
          ctx->pc = cur;
          // Noted before the poll, which may move pc. Step 12 leaves the note alone once n has
          // reached the limit.
          g_dirty_interp_chain_target = cur;
          if (g_dirty_ram_insns_run - g_interp_last_poll_insns >= 4096) {
            dirty_ram_ld_delay_complete(ctx);
            poll_at(ctx, cur, 4);
            if (ctx->pc == 0) {
              ctx->pc = cur;
              ++g_async_rfe_fire_count;
            }
          }
          break;
        }
      }
      // 12. End of a served interpretation.
      ++g_dirty_ram_blocks_run;
      if (stat != nullptr) stat->insns += n + 1;
      // After native code ran, pc is not an address the interpreter led to, so 0 is stored and the
      // next dispatch counts as fresh.
      if (n < kGuardInsns) g_dirty_interp_chain_target = native_end ? 0 : ctx->pc;
      dirty_ram_ld_delay_complete(ctx);
      if (fp_armed) overlay_fp_log(addr, &fp_snap, ctx, 0);
    }
  }

exit_served:
  // 13. Exit.
  if (ctx->pc == 0) {
    ++g_pczero_count;
    if (!g_pczero_latched) {
      g_pczero_latched = 1;
      g_pczero_addr = addr;
      g_pczero_ra = ctx->gpr[PSX_REG_RA];
      g_pczero_in_exc = psx_get_in_exception() ? 1 : 0;
      g_pczero_dirty_safe = g_dirty_safe_resume_pc;
    }
  }
  // Must come before the poll below, which moves the mark and would make the gap zero.
  track_gap();
  if (g_dirty_ram_insns_run - g_interp_last_poll_insns >= 4096) {
    ++g_dirty_pump_count;
    const uint32_t resume = ctx->pc;
    poll_at(ctx, resume, 6);
    // Only a nonzero resume address is put back. A dispatch that ended with pc 0 keeps it, because
    // 0 tells the caller that the chain is over.
    if (ctx->pc == 0 && resume != 0) {
      ctx->pc = resume;
      ++g_async_rfe_fire_count;
    }
  }
  g_dirty_interp_active = saved_active;
  g_exec_phase = saved_phase;
  return 1;
}

}  // extern "C"
