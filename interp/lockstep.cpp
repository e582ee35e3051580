#include "interp/lockstep.h"
#include "support/bounded_text.h"

#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "diag/debug_trace.h"
#include "interp/dirty_ram_interp.h"
#include "interp/precise_slice.h"
#include "support/frame_count.h"

extern "C" {
int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
}

namespace {

constexpr int kTraceCap = 65536;

struct TraceEntry {
  uint8_t kind;  // 0 read, 1 write
  uint8_t width;
  uint32_t addr;
  uint32_t value;
};

TraceEntry s_trace[kTraceCap];
int s_count = 0;
int s_replay_index = 0;
bool s_overflow = false;
bool s_unreplayable = false;
bool s_saw_exception = false;
bool s_overrun = false;
bool s_mismatch = false;
int s_mm_kind = 0, s_mm_pc = 0, s_mm_addr = 0, s_mm_expected = 0, s_mm_actual = 0;
// 0 none, 1 shadow recording, 2 shadow replaying, 3 function verifier,
// 4 block verifier recording, 5 block verifier replaying.
int s_owner = 0;
bool s_complete = false;

void mismatch(int kind, uint32_t addr, uint32_t expected, uint32_t actual) {
  if (s_mismatch) return;
  s_mismatch = true;
  s_mm_kind = kind;
  s_mm_pc = int(g_debug_last_store_pc);
  s_mm_addr = int(addr);
  s_mm_expected = int(expected);
  s_mm_actual = int(actual);
}

// Function and block verifier settings and reports.
uint32_t s_block_first = 0, s_block_last = 0;
bool s_block_record_only = false;
uint32_t s_fn_first = 0, s_fn_last = 0;
bool s_fn_record_only = false;
bool s_fn_active = false, s_fn_recording = false, s_fn_saw_irq = false;
int s_fn_nesting = 0;  // calls entered inside the verified call, not yet returned
uint32_t s_fn_entry = 0, s_fn_frame = 0;
CPUState s_fn_initial = {};
uint64_t s_fn_segments_checked = 0, s_fn_skipped_irq = 0, s_fn_skipped_overflow = 0, s_fn_skipped_unhandled = 0,
         s_fn_skipped_conflict = 0, s_fn_skipped_disabled = 0;

struct Divergence {
  bool found;
  const char* kind;
  uint32_t frame, entry, pc, addr, expected, actual;
  int reg;
  uint32_t trace_ops, replay_ops, steps;
  int div_idx;
  TraceEntry kept[48];
  int kept_count;
};
Divergence s_fn = {false, "none", 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, -1, {}, 0};
Divergence s_block = {false, "none", 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, -1, {}, 0};
uint64_t s_blocks_checked = 0;

// Interprets s from `from` in replay mode (reads fed from the trace, writes
// checked against it) until the next address is `stop` (0 = no such
// address; with after_step the first instruction always runs), a mismatch,
// an overrun, an unsupported instruction or `cap` steps. The interpreter's
// unsupported report, the last store address and the current compiled
// function are left as they were.
struct ReplayRun {
  uint32_t a;
  uint32_t steps;
  bool unsupported;
  bool capped;
};

ReplayRun replay_steps(CPUState* s, uint32_t from, uint32_t stop, bool after_step, uint32_t cap, int owner) {
  const int saved_unsupported = g_unsupported_seen;
  const uint32_t saved_store = g_debug_last_store_pc;
  const uint32_t saved_func = g_debug_current_func_addr;
  s_replay_index = 0;
  s_overrun = s_mismatch = false;
  s_owner = owner;
  g_ls_mode = 2;
  g_ls_replay_active = 1;
  ReplayRun r = {from, 0, false, false};
  s->pc = from;
  for (;;) {
    if (stop != 0 && r.a == stop && (r.steps > 0 || !after_step)) break;
    if (s_mismatch || s_overrun) break;
    if (r.steps >= cap) {
      r.capped = true;
      break;
    }
    const uint32_t phys = r.a & 0x1FFFFFFFu;
    uint32_t word = 0;
    if (phys < 0x800000u) std::memcpy(&word, memory_get_ram_ptr() + (phys & g_psx_ram_mask), 4);
    uint32_t next = r.a + 4;
    g_unsupported_seen = 0;
    const int transfer = exec_one_fetched(s, r.a, word, &next);
    ++r.steps;
    if (g_unsupported_seen) {
      r.unsupported = true;
      break;
    }
    r.a = transfer ? s->pc : next;
    s->pc = r.a;
  }
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_owner = 0;
  g_unsupported_seen = saved_unsupported;
  g_debug_last_store_pc = saved_store;
  g_debug_current_func_addr = saved_func;
  return r;
}

// The register comparison after a replay that reached the compiled run's
// end: the first differing register, then hi, then lo.
void compare_registers(Divergence* d, const CPUState& interp, const CPUState& compiled, const char* gpr_kind) {
  for (int r = 0; r < 32; ++r) {
    if (interp.gpr[r] != compiled.gpr[r]) {
      d->kind = gpr_kind;
      d->reg = r;
      d->expected = interp.gpr[r];
      d->actual = compiled.gpr[r];
      return;
    }
  }
  if (interp.hi != compiled.hi) {
    d->kind = "hi";
    d->expected = interp.hi;
    d->actual = compiled.hi;
  } else if (interp.lo != compiled.lo) {
    d->kind = "lo";
    d->expected = interp.lo;
    d->actual = compiled.lo;
  }
}

void set_mismatch_kind(Divergence* d) {
  d->kind = s_mm_kind == 1 ? "read-addr" : s_mm_kind == 2 ? "write-addr" : "write-val";
  // The trace holds the compiled run's access, the replay is the
  // interpreter's.
  d->addr = uint32_t(s_mm_addr);
  d->expected = uint32_t(s_mm_actual);
  d->actual = uint32_t(s_mm_expected);
}

void keep_trace(Divergence* d) {
  d->kept_count = s_count < 48 ? s_count : 48;
  std::memcpy(d->kept, s_trace, sizeof(TraceEntry) * size_t(d->kept_count));
}

// Replays the recorded call in the interpreter on a copy of its initial
// state and records the first divergence from the compiled run's result.
void fn_replay_and_compare(const CPUState* compiled) {
  CPUState s = s_fn_initial;
  const uint32_t final_pc = compiled->pc;
  const ReplayRun r = replay_steps(&s, s_fn_entry, final_pc, false, 250000, 3);
  Divergence d = {true, "none", s_fn_frame, s_fn_entry, r.a, 0, 0, 0, -1, uint32_t(s_count), uint32_t(s_replay_index),
                  r.steps, s_replay_index, {}, 0};
  if (s_mismatch) {
    set_mismatch_kind(&d);
  } else if (s_overrun) {
    d.kind = "trace-exhausted";
  } else if (r.capped) {
    d.kind = "path-cap";
  } else if (r.unsupported) {
    d.kind = "unsupported";
  } else if (s_replay_index != s_count) {
    d.kind = "trace-leftover";
  } else if (r.a != final_pc) {
    d.kind = "pc";
    d.expected = r.a;
    d.actual = final_pc;
  } else {
    compare_registers(&d, s, *compiled, "gpr");
  }
  if (std::strcmp(d.kind, "none") == 0) return;
  keep_trace(&d);
  s_fn = d;
}

// Block verifier: the block being recorded, its initial state and frame.
uint32_t s_blk_addr = 0, s_blk_frame = 0;
CPUState s_blk_initial = {};
bool s_blk_saw_exception = false;

constexpr uint32_t kBlockReplayCap = 512;

// Replays the recorded block on a copy of its initial state until the
// interpreter reaches the next block; `compiled` is the compiled run's state
// there. An unsupported instruction gives no verdict.
void block_replay_and_compare(uint32_t next_block, const CPUState* compiled) {
  CPUState s = s_blk_initial;
  const ReplayRun r = replay_steps(&s, s_blk_addr, next_block, true, kBlockReplayCap, 5);
  if (r.unsupported) return;
  ++s_blocks_checked;
  Divergence d = {true, "none", s_blk_frame, s_blk_addr, r.a, 0, 0, 0, -1, uint32_t(s_count), uint32_t(s_replay_index),
                  r.steps, s_replay_index, {}, 0};
  if (s_mismatch) {
    set_mismatch_kind(&d);
  } else if (s_overrun) {
    d.kind = "trace-exhausted";
  } else if (r.capped) {
    d.kind = "path-cap";
  } else if (s_replay_index != s_count) {
    d.kind = "compiled-extra-ops";
  } else {
    compare_registers(&d, s, *compiled, "reg");
  }
  if (std::strcmp(d.kind, "none") == 0) return;
  keep_trace(&d);
  s_block = d;
}

// Ends the block recording in progress (without replaying it).
void block_stop_recording() {
  if (s_owner != 4) return;
  g_ls_mode = 0;
  s_owner = 0;
}

int report_json(char* buf, int size, bool func) {
  if (buf == nullptr || size <= 0) return 0;
  buf[0] = '\0';
  int n = 0;
  auto put = [&](const char* fmt, auto... args) { bounded_put(buf, size, &n, fmt, args...); };
  using ull = unsigned long long;
  const Divergence& d = func ? s_fn : s_block;
  if (func) {
    put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
        "\"div_idx\":%d,\"trace\":[",
        d.found ? 1 : 0, d.kind, d.frame, d.entry, d.pc, d.addr, d.expected, d.actual, d.reg,
        ull(s_fn_segments_checked), ull(s_fn_skipped_irq), ull(s_fn_skipped_overflow), ull(s_fn_skipped_unhandled),
        ull(s_fn_skipped_conflict), ull(s_fn_skipped_disabled), s_fn_first, s_fn_last, d.trace_ops, d.replay_ops,
        d.steps, d.div_idx);
  } else {
    put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
        "\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
        d.found ? 1 : 0, d.kind, d.frame, d.entry, d.pc, d.addr, d.expected, d.actual, d.reg, ull(s_blocks_checked),
        s_block_first, s_block_last, d.div_idx);
  }
  for (int i = 0; i < d.kept_count; ++i) {
    if (size - n < 48) break;
    const TraceEntry& e = d.kept[i];
    put("%s\"%c%d:%08X=%08X\"", i ? "," : "", e.kind ? 'W' : 'R', int(e.width), e.addr, e.value);
  }
  put("]}");
  return n;
}

}  // namespace

extern "C" {

uint32_t ls_read_hook(uint32_t addr, int width, uint32_t value) {
  if (g_ls_mode == 1) {
    if (s_count < kTraceCap) s_trace[s_count++] = {0, uint8_t(width), addr, value};
    else s_overflow = true;
    return value;
  }
  if (g_ls_mode == 2) {
    if (s_replay_index >= s_count) {
      s_overrun = true;
      return 0;
    }
    const TraceEntry& e = s_trace[s_replay_index];
    if (e.kind != 0 || e.width != width || e.addr != addr) {
      mismatch(1, addr, e.addr, addr);
      return 0;
    }
    ++s_replay_index;
    return e.value;
  }
  return value;
}

void ls_write_hook(uint32_t addr, int width, uint32_t value) {
  if (g_ls_mode == 1) {
    if (s_count < kTraceCap) s_trace[s_count++] = {1, uint8_t(width), addr, value};
    else s_overflow = true;
    return;
  }
  if (g_ls_mode == 2) {
    if (s_replay_index >= s_count) {
      s_overrun = true;
      return;
    }
    const TraceEntry& e = s_trace[s_replay_index];
    if (e.kind != 1 || e.width != width || e.addr != addr) {
      mismatch(2, addr, e.addr, addr);
      return;
    }
    ++s_replay_index;
    if (e.value != value) mismatch(3, addr, e.value, value);
  }
}

void ls_shadow_record_unreplayable(void) {
  if (g_ls_mode == 1) s_unreplayable = true;
}

void ls_note_exception_entry(void) {
  if (g_ls_mode == 1 && s_owner == 1) s_saw_exception = true;
  if (g_ls_mode == 1 && s_owner == 3) s_fn_saw_irq = true;
  if (g_ls_mode == 1 && s_owner == 4) s_blk_saw_exception = true;
}

// Whether a verifier or a recording or replay holds the trace; an armed
// function verifier counts, as its recording may start at any block.
static bool trace_busy() { return s_owner != 0 || g_ls_mode != 0 || g_ls_replay_active != 0 || s_fn_active; }

int ls_shadow_record_begin(void) {
  if (trace_busy()) return 0;
  s_count = 0;
  s_replay_index = 0;
  s_overflow = s_unreplayable = s_saw_exception = s_overrun = s_mismatch = false;
  s_complete = false;
  s_owner = 1;
  g_ls_mode = 1;
  return 1;
}

int ls_shadow_record_end(int* ops, int* saw_exception) {
  if (ops != nullptr) *ops = s_count;
  if (saw_exception != nullptr) *saw_exception = s_saw_exception ? 1 : 0;
  if (s_owner != 1) return 0;
  g_ls_mode = 0;
  s_owner = 0;
  s_complete = true;
  return (!s_overflow && !s_unreplayable) ? 1 : 0;
}

int ls_shadow_replay_begin(void) {
  if (trace_busy()) return 0;
  if (!s_complete || s_overflow || s_unreplayable) return 0;
  s_replay_index = 0;
  s_overrun = s_mismatch = false;
  s_owner = 2;
  g_ls_mode = 2;
  g_ls_replay_active = 1;
  return 1;
}

int ls_shadow_replay_end(int* index, int* kind, int* pc, int* addr, int* expected, int* actual) {
  if (index != nullptr) *index = s_replay_index;
  if (kind != nullptr) *kind = s_mismatch ? s_mm_kind : 0;
  if (pc != nullptr) *pc = s_mismatch ? s_mm_pc : 0;
  if (addr != nullptr) *addr = s_mismatch ? s_mm_addr : 0;
  if (expected != nullptr) *expected = s_mismatch ? s_mm_expected : 0;
  if (actual != nullptr) *actual = s_mismatch ? s_mm_actual : 0;
  if (s_owner != 2) return 0;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_owner = 0;
  return (!s_overrun && !s_mismatch && s_replay_index == s_count) ? 1 : 0;
}

void ls_shadow_abort(void) {
  // Only the shadow comparison's own recording or replay: a verifier that
  // holds the trace keeps it.
  if (s_owner != 1 && s_owner != 2) return;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_owner = 0;
}

// ---- Function verifier ----------------------------------------------------

void ls_set_window(uint32_t first, uint32_t last) {
  s_block_first = first;
  s_block_last = last;
  if (last == 0) block_stop_recording();
}
void ls_set_record_only(int on) { s_block_record_only = on != 0; }
void ls_func_set_window(uint32_t first, uint32_t last) {
  s_fn_first = first;
  s_fn_last = last;
}
void ls_func_set_record_only(int on) { s_fn_record_only = on != 0; }

void ls_func_enter(uint32_t addr, int flag) {
  // A call made while a verified call runs belongs to that call's
  // recording; only its matching exit is told apart.
  if (s_fn_active) {
    ++s_fn_nesting;
    return;
  }
  if (flag == 0 || s_fn_last == 0 || s_fn.found) return;
  if (s_owner != 0 || g_ls_mode != 0 || g_ls_replay_active != 0) {
    ++s_fn_skipped_conflict;
    return;
  }
  if (psx_get_in_exception()) {
    ++s_fn_skipped_irq;
    return;
  }
  const uint32_t frame = uint32_t(frame_count());
  if (frame < s_fn_first || frame > s_fn_last) {
    ++s_fn_skipped_disabled;
    return;
  }
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys < 0x10000u || phys >= 0x800000u) return;
  s_fn_active = true;
  s_fn_nesting = 0;
  s_fn_recording = false;
  s_fn_saw_irq = false;
  s_fn_entry = addr;
  s_fn_frame = frame;
}

void ls_at_leader(uint32_t block, const CPUState* ctx) {
  if (ctx == nullptr) return;
  // The block recorded so far ends here: replay it against the state the
  // compiled code reached.
  if (s_owner == 4) {
    block_stop_recording();
    if (!s_block_record_only && !s_overflow && !s_unreplayable && !s_blk_saw_exception && !s_block.found) {
      block_replay_and_compare(block, ctx);
    }
  }
  // The function verifier's recording starts at the first block of the
  // armed call and covers every block until the call returns.
  if (s_fn_active) {
    if (s_fn_recording || s_owner != 0 || g_ls_mode != 0 || g_ls_replay_active != 0) return;
    s_fn_initial = *ctx;
    s_count = 0;
    s_overflow = s_unreplayable = s_overrun = s_mismatch = false;
    s_owner = 3;
    g_ls_mode = 1;
    s_fn_recording = true;
    return;
  }
  if (s_block_last == 0 || s_block.found || s_owner != 0 || g_ls_mode != 0 || g_ls_replay_active != 0) return;
  const uint32_t frame = uint32_t(frame_count());
  if (frame < s_block_first || frame > s_block_last) return;
  const uint32_t phys = block & 0x1FFFFFFFu;
  if (phys < 0x10000u || phys >= 0x800000u) return;
  s_blk_initial = *ctx;
  s_blk_addr = block;
  s_blk_frame = frame;
  s_blk_saw_exception = false;
  s_count = 0;
  s_replay_index = 0;
  s_overflow = s_unreplayable = s_overrun = s_mismatch = false;
  s_complete = false;
  s_owner = 4;
  g_ls_mode = 1;
}

void ls_func_exit(uint32_t addr, CPUState* ctx, int ran) {
  if (!s_fn_active) return;
  if (s_fn_nesting > 0) {
    --s_fn_nesting;
    return;
  }
  s_fn_active = false;
  const bool recorded = s_fn_recording;
  if (s_fn_recording) {
    s_fn_recording = false;
    if (s_owner == 3) {
      g_ls_mode = 0;
      s_owner = 0;
    }
  }
  if (addr != s_fn_entry) {
    ++s_fn_skipped_conflict;
    return;
  }
  if (!recorded || ran == 0 || s_count == 0 || ctx == nullptr) {
    ++s_fn_skipped_unhandled;
    return;
  }
  if (s_fn_saw_irq) {
    ++s_fn_skipped_irq;
    return;
  }
  if (s_overflow) {
    ++s_fn_skipped_overflow;
    return;
  }
  ++s_fn_segments_checked;
  if (s_fn_record_only) return;
  fn_replay_and_compare(ctx);
}

int ls_get_func_json(char* buf, int size) {
  return report_json(buf, size, true);
}

int ls_get_diverge_json(char* buf, int size) {
  return report_json(buf, size, false);
}

void ls_suppress_begin(void) { ++g_ls_suppress_record; }
void ls_suppress_end(void) {
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

}  // extern "C"
