// Shadow verification of native overlay code: in diff mode a selected
// candidate's call is first interpreted for real with every bus access,
// instruction-cache fetch and cycle recorded; then the native function runs
// from the same entry state on a copy of the CPU record, fed with the
// recorded side effects, and the two records are compared field by field.
// The guest always continues with the interpreted result. 32 agreements
// make a candidate trusted; one divergence refuses it for good.
#include "interp/overlay_shadow.h"
#include "support/bounded_text.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/gte.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "diag/debug_trace.h"
#include "interp/dirty_ram_interp.h"
#include "interp/lockstep.h"
#include "interp/overlay_exec.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_loader_internal.h"

namespace li = overlay_loader_internal;

extern "C" {
// Interrupt-check counters of the loader, saved around a comparison.
void overlay_loader_irq_counts(uint32_t** callcount, uint64_t** suppressed);
}

namespace {

constexpr uint32_t kTrustPasses = 32;
constexpr size_t kRecordCap = 512;
constexpr int kPerEntryCap = 16;

struct Record {
  uint64_t seq;
  uint32_t addr;
  int kind, index, reg;
  uint32_t reg_native, reg_interp;
  int hi, lo;
  uint64_t cycle_native, cycle_interp;
  int trace_ops, replay_ops;
  int trace_kind;
  uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
};

int s_in_shadow = 0;
int s_shadow_cand = -1;
uint64_t s_shadow_epoch = 0;
int s_shadow_scheduler_bail = 0;
uint64_t s_shadow_calls = 0, s_shadow_divs = 0, s_shadow_skipped_dev = 0;
uint32_t s_shadow_escapes = 0, s_shadow_escapes_native = 0;
std::vector<Record> s_records;

// Saved at the start of a comparison.
struct Saved {
  int suppress_on;
  uint32_t rate;
  int native_exec;
  int phase;
  int call_bail;
  uint32_t func_addr;
  uint32_t callcount;
  uint64_t suppressed;
} s_saved;
bool s_gte_replay = false, s_cycle_replay = false;

struct Detail {
  int captured;
  uint32_t addr;
  uint32_t native[34], interp[34];
} s_detail = {};

void save_state() {
  uint64_t supp = 0;
  overlay_loader_get_irq_suppress(&s_saved.suppress_on, &s_saved.rate, &supp);
  s_saved.native_exec = overlay_loader_get_native_exec();
  s_saved.phase = g_exec_phase;
  s_saved.call_bail = g_psx_call_bail;
  s_saved.func_addr = g_debug_current_func_addr;
  uint32_t* cc;
  uint64_t* sp;
  overlay_loader_irq_counts(&cc, &sp);
  s_saved.callcount = *cc;
  s_saved.suppressed = *sp;
}

void restore_settings() {
  uint32_t* cc;
  uint64_t* sp;
  overlay_loader_set_irq_suppress(s_saved.suppress_on, s_saved.rate);
  overlay_loader_irq_counts(&cc, &sp);
  *cc = s_saved.callcount;
  *sp = s_saved.suppressed;
  overlay_loader_set_native_exec(s_saved.native_exec);
}

bool related(int ci, uint32_t d) {
  const OverlayCandidate* c = li::candidate(ci);
  const uint32_t dp = d & 0x1FFFFFFFu;
  if (c->entry == dp || overlay_candidate_contains(c, dp)) return true;
  for (int k = li::index_first(dp); k >= 0; k = li::candidate(k)->next) {
    const OverlayCandidate* o = li::candidate(k);
    if (o->entry != dp) continue;
    for (int a = 0; a < o->range_count; ++a) {
      for (int b = 0; b < c->range_count; ++b) {
        if (o->range_start[a] < uint64_t(c->range_start[b]) + c->range_len[b] &&
            c->range_start[b] < uint64_t(o->range_start[a]) + o->range_len[a]) {
          return true;
        }
      }
    }
  }
  return false;
}

// The first differing field of native n against interpreted i.
void compare(const CPUState& n, const CPUState& i, Record* r) {
  auto set = [&](int kind, int index, uint32_t nv, uint32_t iv) {
    r->kind = kind;
    r->index = index;
    r->reg_native = nv;
    r->reg_interp = iv;
  };
  if (n.pc != i.pc) return set(1, -1, n.pc, i.pc);
  for (int k = 0; k < 32; ++k) {
    if (n.gpr[k] != i.gpr[k]) {
      set(2, k, n.gpr[k], i.gpr[k]);
      r->reg = k;
      return;
    }
  }
  if (n.hi != i.hi) {
    set(3, -1, n.hi, i.hi);
    r->hi = 1;
    return;
  }
  if (n.lo != i.lo) {
    set(4, -1, n.lo, i.lo);
    r->lo = 1;
    return;
  }
  for (int k = 0; k < 32; ++k) {
    if (n.cop0[k] != i.cop0[k]) return set(5, k, n.cop0[k], i.cop0[k]);
  }
  for (int k = 0; k < 32; ++k) {
    if (n.cop2_data[k] != i.cop2_data[k]) return set(6, k, n.cop2_data[k], i.cop2_data[k]);
  }
  for (int k = 0; k < 32; ++k) {
    if (n.cop2_ctrl[k] != i.cop2_ctrl[k]) return set(7, k, n.cop2_ctrl[k], i.cop2_ctrl[k]);
  }
  if (n.muldiv_ready_cycle != i.muldiv_ready_cycle)
    return set(8, -1, uint32_t(n.muldiv_ready_cycle), uint32_t(i.muldiv_ready_cycle));
  if (n.gte_ready_cycle != i.gte_ready_cycle)
    return set(9, -1, uint32_t(n.gte_ready_cycle), uint32_t(i.gte_ready_cycle));
  for (int k = 0; k < 33; ++k) {
    if (n.load_countdown[k] != i.load_countdown[k]) return set(10, k, n.load_countdown[k], i.load_countdown[k]);
  }
  if (n.absorb_index != i.absorb_index) return set(11, -1, n.absorb_index, i.absorb_index);
  if (n.last_retired_load != i.last_retired_load) return set(12, -1, n.last_retired_load, i.last_retired_load);
  if (n.pending_load_reg != i.pending_load_reg) return set(13, -1, n.pending_load_reg, i.pending_load_reg);
  if (n.pending_load_latency != i.pending_load_latency)
    return set(14, -1, n.pending_load_latency, i.pending_load_latency);
  if (r->cycle_native != r->cycle_interp) return set(15, -1, uint32_t(r->cycle_native), uint32_t(r->cycle_interp));
}

void add_record(const Record& r) {
  if (s_records.size() >= kRecordCap) return;
  int same = 0;
  for (const Record& o : s_records) same += o.addr == r.addr ? 1 : 0;
  if (same >= kPerEntryCap) return;
  s_records.push_back(r);
}

}  // namespace

extern "C" {

int psx_overlay_shadow_diff_active(void) { return s_in_shadow; }

int overlay_shadow_selects(int ci) {
  if (s_in_shadow || !li::diff_mode()) return 0;
  const OverlayCandidate* c = li::candidate(ci);
  if (c == nullptr || c->entry < 0x10000u) return 0;
  const uint32_t d = li::diff_addr();
  if (d != 0) return related(ci, d) ? 1 : 0;
  return c->diff_passes < kTrustPasses ? 1 : 0;
}

int overlay_shadow_range_gated(int ci) {
  if (!li::diff_mode()) return 0;
  const OverlayCandidate* c = li::candidate(ci);
  const uint32_t d = li::diff_addr();
  if (d != 0) return related(ci, d) ? 1 : 0;
  return c->diff_passes < kTrustPasses ? 1 : 0;
}

int overlay_shadow_native_side_of(int ci) { return s_in_shadow && s_shadow_cand == ci ? 1 : 0; }

int overlay_shadow_run(CPUState* ctx, int ci, uint32_t addr) {
  OverlayCandidate* c = li::candidate(ci);
  // 1. Begin.
  s_in_shadow = 1;
  s_shadow_epoch = g_exc_setjmp_epoch;
  save_state();
  overlay_loader_set_irq_suppress(1, 0);
  overlay_loader_set_native_exec(0);
  s_shadow_scheduler_bail = 0;
  // 2. Entry state.
  const CPUState entry = *ctx;
  const uint32_t ra = ctx->gpr[31];
  const uint64_t start = psx_get_cycle_count();
  // 3-5. The interpreted side, recorded.
  const bool icache_rec = psx_icache_shadow_record_begin() != 0;
  const bool ls_rec = icache_rec && ls_shadow_record_begin() != 0;
  const bool recording = icache_rec && ls_rec;
  dirty_ram_dispatch(ctx, addr, ra);
  // Guest code can load libraries lazily, which moves the candidate table:
  // the candidate is looked up again after each side ran.
  c = li::candidate(ci);
  int trace_ops = 0, saw_exc = 0;
  bool spoiled = !recording;
  if (recording && !ls_shadow_record_end(&trace_ops, &saw_exc)) spoiled = true;
  if (!recording && ls_rec) ls_shadow_abort();
  // 6. The interpreted result.
  ++s_shadow_calls;
  const CPUState interp = *ctx;
  const uint64_t end = psx_get_cycle_count();
  if (spoiled || saw_exc) {
    ++s_shadow_skipped_dev;
    psx_icache_shadow_abort();
    restore_settings();
    s_in_shadow = 0;
    return 1;
  }
  // 8. The native side on a copy, fed from the recording.
  CPUState n = entry;
  bool ls_rep = false, ic_rep = false;
  s_cycle_replay = false;
  s_gte_replay = false;
  uint64_t native_end = start;
  ls_rep = ls_shadow_replay_begin() != 0;
  if (ls_rep) ic_rep = psx_icache_shadow_replay_begin() != 0;
  if (ls_rep && ic_rep) s_cycle_replay = psx_cycle_replay_begin(start) != 0;
  bool gte_ran = false;
  if (s_cycle_replay) {
    s_gte_replay = gte_replay_side_effects_begin() != 0;
    gte_ran = s_gte_replay;
    const uint32_t func_addr = g_debug_current_func_addr;
    const int bail = g_psx_call_bail;
    if (s_gte_replay) {
      s_shadow_cand = ci;
      const int phase = g_exec_phase;
      // The candidate's code on N: from its entry (token 0) or resumed at
      // one of its return points.
      auto run_native = [&](uint32_t token) {
        OverlayCandidate* cand = li::candidate(ci);
        void (*hook)(void) = g_overlay_flush_pending_cycles;
        if (hook != nullptr) hook();
        g_overlay_flush_pending_cycles = li::library_flush(cand->dll);
        g_exec_phase = 2;
        n.pc = token;
        cand->fn(&n);
        if (g_overlay_flush_pending_cycles != nullptr) g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = hook;
      };
      run_native(0);
      // Continue the native side to where the interpreted side ended: its
      // return to ra, or the address it handed back to the dispatcher (a
      // jump to a BIOS vector on the way, say). The compiled code leaves at
      // each call it makes: the callee runs to its own return address, and
      // the candidate resumes there natively. A dispatch that ran on to ra
      // itself would stop there only with the stack pointer it began with,
      // which a call made inside the function's frame never has.
      const uint32_t seg = addr & 0xE0000000u;
      const uint32_t stop = interp.pc;
      for (int steps = 0; n.pc != 0 && !g_psx_call_bail && steps < 8192 && n.pc != ra && n.pc != stop;
           ++steps) {
        const uint32_t next = n.pc;
        if (range_candidate_matches(ci, seg, next & 0x1FFFFFFFu)) {
          run_native(next);
          if (g_native_bad_entry) {
            g_native_bad_entry = 0;
            break;
          }
          continue;
        }
        // A call whose return address lies in the candidate's own code is
        // followed and the candidate resumed natively. Anything else (a call
        // it cannot resume, such as one whose return point is an entry of
        // its own; a jump or a run into the next entry of the capture; a
        // return to other code than ra) leaves the candidate for good: the
        // rest runs through the dispatcher, as the interpreted side ran it,
        // up to where that side ended. The dispatcher stops there only with
        // the stack pointer it began with, so this is done only when that is
        // the stack pointer the interpreted side ended with; otherwise the
        // native side ends here and the comparison differs.
        const uint32_t back = n.gpr[31];
        if (!range_candidate_matches(ci, seg, back & 0x1FFFFFFFu)) {
          if (stop == 0 || n.gpr[29] != interp.gpr[29]) break;
          n.pc = 0;
          g_exec_phase = 3;
          psx_dispatch_call(&n, next, stop);
          if (!g_psx_call_bail && n.pc == 0) n.pc = stop;
          break;
        }
        n.pc = 0;
        g_exec_phase = 3;
        psx_dispatch_call(&n, next, back);
        if (g_psx_call_bail) break;
        if (n.pc == 0) n.pc = back;
      }
      s_shadow_cand = -1;
      c = li::candidate(ci);
      g_exec_phase = phase;
      gte_replay_side_effects_end();
      s_gte_replay = false;
    }
    g_debug_current_func_addr = func_addr;
    g_psx_call_bail = bail;
    native_end = psx_cycle_replay_end();
    s_cycle_replay = false;
  }
  // 9. End the replays.
  if (ic_rep) psx_icache_shadow_replay_end();
  int replay_ops = 0, mm_kind = 0, mm_pc = 0, mm_addr = 0, mm_exp = 0, mm_act = 0;
  bool matched = false;
  if (ls_rep) matched = ls_shadow_replay_end(&replay_ops, &mm_kind, &mm_pc, &mm_addr, &mm_exp, &mm_act) != 0;
  psx_icache_shadow_abort();
  // 10. Put back what the native side may have moved.
  g_debug_current_func_addr = s_saved.func_addr;
  g_psx_call_bail = s_saved.call_bail;
  g_exec_phase = s_saved.phase;
  // 11. Compare.
  Record r{};
  r.seq = s_shadow_calls;
  r.addr = c->entry;
  r.index = -1;
  r.reg = -1;
  r.cycle_native = native_end - start;
  r.cycle_interp = end - start;
  r.trace_ops = trace_ops;
  r.replay_ops = replay_ops;
  r.trace_kind = mm_kind;
  r.trace_pc = uint32_t(mm_pc);
  r.trace_addr = uint32_t(mm_addr);
  r.trace_expected = uint32_t(mm_exp);
  r.trace_actual = uint32_t(mm_act);
  if (!gte_ran || !matched) {
    r.kind = 16;
  } else {
    compare(n, interp, &r);
  }
  if (r.kind == 0 && s_shadow_scheduler_bail) r.kind = 18;
  // 12. Outcome.
  if (r.kind == 0) {
    if (c->diff_passes < kTrustPasses) ++c->diff_passes;
  } else {
    c->diff_passes = 0;
    c->device_touch = 1;
    ++s_shadow_divs;
    if (s_shadow_scheduler_bail && c->state != 2) {
      if (c->state == 0) li::valid_count_add(-1);
      c->state = 2;
      li::set_last_msg("blacklist shadow scheduler divergence 0x%08X", c->entry);
    }
    if (!s_detail.captured) {
      s_detail.captured = 1;
      s_detail.addr = c->entry;
      std::memcpy(s_detail.native, n.gpr, sizeof n.gpr);
      std::memcpy(s_detail.interp, interp.gpr, sizeof interp.gpr);
      s_detail.native[32] = n.hi;
      s_detail.native[33] = n.lo;
      s_detail.interp[32] = interp.hi;
      s_detail.interp[33] = interp.lo;
    }
    add_record(r);
  }
  // 13. Finish.
  restore_settings();
  s_in_shadow = 0;
  return 1;
}

void overlay_shadow_escape(uint64_t epoch, int scheduler) {
  if (!s_in_shadow) return;
  if (!scheduler && epoch > s_shadow_epoch) return;
  const bool native_side = s_shadow_cand >= 0;
  if (native_side) {
    OverlayCandidate* c = li::candidate(s_shadow_cand);
    c->diff_passes = 0;
    c->device_touch = 1;
  }
  if (s_gte_replay) gte_replay_side_effects_end();
  if (s_cycle_replay) psx_cycle_replay_end();
  s_gte_replay = s_cycle_replay = false;
  psx_icache_shadow_abort();
  ls_shadow_abort();
  ++s_shadow_escapes;
  if (native_side) {
    ++s_shadow_escapes_native;
    gte_precision_speculative_end();
  }
  restore_settings();
  g_exec_phase = s_saved.phase;
  g_psx_call_bail = s_saved.call_bail;
  g_debug_current_func_addr = s_saved.func_addr;
  s_in_shadow = 0;
  s_shadow_cand = -1;
}

int overlay_loader_shadow_native_thread_switch_bail(void) {
  if (!s_in_shadow || s_shadow_cand < 0) return 0;
  s_shadow_scheduler_bail = 1;
  g_psx_call_bail = 1;
  return 1;
}

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divs, uint32_t* detail_entry) {
  if (calls != nullptr) *calls = s_shadow_calls;
  if (divs != nullptr) *divs = s_shadow_divs;
  if (detail_entry != nullptr) *detail_entry = s_detail.captured ? s_detail.addr : 0;
}

int overlay_loader_dump_shadow(char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  buf[0] = '\0';
  int n = 0;
  auto put = [&](const char* fmt, auto... args) { bounded_put(buf, size, &n, fmt, args...); };
  using ull = unsigned long long;
  put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
      "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
      li::diff_mode(), ull(s_shadow_calls), ull(s_shadow_divs), ull(s_shadow_skipped_dev),
      ull(overlay_loader_diffgate_interp()), s_in_shadow, overlay_loader_get_native_exec(), s_shadow_escapes,
      s_shadow_escapes_native);
  bool first = true;
  for (const Record& r : s_records) {
    if (size - n < 200) break;
    put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
        "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":-1,\"ram_native\":0,\"ram_interp\":0,"
        "\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%d,\"replay_ops\":%d,\"trace_kind\":%d,"
        "\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
        first ? "" : ",", ull(r.seq), r.addr, r.kind, r.index, r.reg, r.reg_native, r.reg_interp, r.hi, r.lo,
        ull(r.cycle_native), ull(r.cycle_interp), r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr,
        r.trace_expected, r.trace_actual);
    first = false;
  }
  put("]}");
  return n;
}

int overlay_loader_dump_shadow_detail(char* buf, int size) {
  static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                         "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                         "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  if (buf == nullptr || size <= 0) return 0;
  buf[0] = '\0';
  int n = 0;
  auto put = [&](const char* fmt, auto... args) { bounded_put(buf, size, &n, fmt, args...); };
  put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_detail.captured, s_detail.addr);
  bool first = true;
  for (int r = 0; r < 32; ++r) {
    if (s_detail.native[r] == s_detail.interp[r]) continue;
    put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r, kNames[r],
        s_detail.native[r], s_detail.interp[r]);
    first = false;
  }
  put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
      s_detail.native[32], s_detail.interp[32], s_detail.native[33], s_detail.interp[33]);
  return n;
}

}  // extern "C"
