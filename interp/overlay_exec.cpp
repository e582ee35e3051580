// Native call execution: the run of one native overlay function, the
// services native code reaches through its callback table (nested guest
// calls, interrupt checks at block exits, cycle charges, bad resume tokens),
// unit calls from the interpreter, and two traces: a ring of recent native
// runs and an optional fingerprint log.
//
// Every run saves and restores the flush hook, the execution phase and the
// in-progress entry, so nested runs (native code calling through the
// dispatcher into another library) hand their pending cycles over in order.
// A long-jump escape past running functions unwinds their records to the
// depth the escape target was set at.
#include "interp/overlay_exec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "support/crc32.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_loader_internal.h"
#include "interp/overlay_shadow.h"
#include "interp/precise_slice.h"
#include "support/frame_count.h"

namespace li = overlay_loader_internal;

extern "C" {
// Runs a candidate's function between two hand-overs of pending cycles: the caller's hook is
// flushed before the library's is installed, and the library's before the caller's returns. The
// run stack holds what an escape must put back, the active stack names functions whose code a
// guest write may hit, and a ring keeps recent history. Running functions come back through the
// callbacks for guest calls and interrupt checks; a check passes suppression and budget before
// delivery is considered. The fingerprint log keeps registers from before and after a call in a
// ring of its own.
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
// Above 0 while a unit call runs with deferral enabled; both interrupt checks then return at once.
int g_call_unit_depth = 0;
// A count rather than a flag, so that nested deliveries can each add and remove their own share.
int g_idle_note_suppress = 0;
// Raised by psx_native_bad_entry while the function runs and consumed by overlay_exec_run, which
// then reports the call as not served.
int g_native_bad_entry = 0;
}

extern "C" {
// Settings and counters the loader keeps (read at start-up).
uint32_t overlay_loader_irq_budget_cycles(void);
void overlay_loader_irq_flags(int* no_cdrom, int* defer_cdrom, int* post_pump);
int overlay_loader_irq_suppress_step(void);
void overlay_loader_count_suppressed(void);
}

namespace {

constexpr int kActiveCap = 64;
constexpr int kRunCap = 4096;
constexpr uint32_t kRingSize = 16384;
constexpr uint32_t kFpSize = 65536;

// seq starts at 1, so 0 marks a slot that was never used. returned stays 0 while the run is open
// and becomes 1 on return as well as on unwinding.
struct RingEntry {
  uint32_t addr;
  uint32_t crc;
  uint32_t frame;
  uint64_t seq;
  int32_t returned;
};

// One running native function, innermost last.
struct RunFrame {
  int cand;
  uint64_t epoch;          // setjmp epoch when the run began
  uint32_t ring_slot;
  uint32_t saved_inprogress;
  void (*saved_hook)(void);
  int saved_phase;
  bool pushed;             // holds a place on the active stack
};

struct FpRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t addr;
  uint32_t in_crc;
  uint32_t out_crc;
  int32_t native;
  // Both register arrays hold the 32 general registers, then hi at index 32 and lo at index 33.
  uint32_t in_regs[34];
  uint32_t out_regs[34];
};

int s_active_stack[kActiveCap];
int s_active_depth = 0;
RunFrame s_runs[kRunCap];
int s_run_depth = 0;
uint32_t s_native_inprogress = 0;
RingEntry s_nring[kRingSize];
uint64_t s_nring_pos = 0;
uint64_t s_native_calls_total = 0;
struct HotSlot {
  uint32_t entry;
  uint64_t count;
};
HotSlot s_native_hot[256];
uint32_t s_bad_entry_owner = 0;
uint32_t s_bad_entry_pc = 0;
uint64_t s_bad_entry_count = 0;

// Interrupt-check state.
uint64_t s_irq_last_check_cycle = ~0ull;
uint64_t s_ci_skip_unit = 0, s_ci_skip_supp = 0, s_ci_skip_none = 0, s_ci_skip_sr = 0, s_ci_skip_deliv = 0,
         s_ci_enter = 0;

std::vector<FpRecord> s_fp;
uint64_t s_fp_seq = 0;

// The environment is read once and the answer kept. Only an empty value or exactly "0" means off,
// so "01" switches it on.
bool perf_diag() {
  static int v = -1;
  if (v < 0) {
    const char* e = std::getenv("PSX_RUNTIME_PERF_DIAG");
    v = (e != nullptr && e[0] != '\0' && std::strcmp(e, "0") != 0) ? 1 : 0;
  }
  return v != 0;
}

void regs_of(const CPUState* ctx, uint32_t out[34]) {
  std::memcpy(out, ctx->gpr, 32 * 4);
  out[32] = ctx->hi;
  out[33] = ctx->lo;
}

// Covers registers 1 to 31, hi and lo; register 0 is constant on MIPS and left out. Bytes are laid
// out low first by hand, so the result does not depend on the host's byte order.
uint32_t regs_crc(const uint32_t r[34]) {
  uint8_t b[33 * 4];
  for (int i = 0; i < 33; ++i) {
    const uint32_t v = r[i + 1];
    b[i * 4] = uint8_t(v);
    b[i * 4 + 1] = uint8_t(v >> 8);
    b[i * 4 + 2] = uint8_t(v >> 16);
    b[i * 4 + 3] = uint8_t(v >> 24);
  }
  return crc32_compute(b, sizeof b);
}

// Ends the record of the innermost run (normal return or unwinding).
void pop_run(bool restore_hook) {
  RunFrame& f = s_runs[s_run_depth - 1];
  if (f.pushed && s_active_depth > 0) --s_active_depth;
  s_nring[f.ring_slot].returned = 1;
  s_native_inprogress = f.saved_inprogress;
  if (restore_hook) {
    g_overlay_flush_pending_cycles = f.saved_hook;
    g_exec_phase = f.saved_phase;
  }
  --s_run_depth;
}

// Budget step of the interrupt check: true when a check may be made now.
bool budget_allows() {
  const uint32_t budget = overlay_loader_irq_budget_cycles();
  if (budget == 0) return true;
  const uint64_t now = psx_get_cycle_count();
  if (s_irq_last_check_cycle != ~0ull && now - s_irq_last_check_cycle < budget) return false;
  s_irq_last_check_cycle = now;
  return true;
}

}  // namespace

extern "C" {

int overlay_exec_run(CPUState* ctx, int c, uint32_t addr, int range_path) {
  OverlayCandidate* cand = li::candidate(c);
  if (cand == nullptr) return 0;
  // 1. Ring entry.
  const uint32_t slot = uint32_t(s_nring_pos % kRingSize);
  ++s_nring_pos;
  // A range run records the requested address with its segment, an exact run the candidate's
  // entry.
  s_nring[slot] = {range_path ? addr : cand->entry, cand->crc, uint32_t(frame_count()), ++s_native_calls_total, 0};
  // 2. In-progress entry and the hot slots.
  RunFrame frame{};
  frame.cand = c;
  frame.epoch = g_exc_setjmp_epoch;
  frame.ring_slot = slot;
  frame.saved_inprogress = s_native_inprogress;
  s_native_inprogress = cand->entry;
  if (perf_diag()) {
    // The multiplier is odd, so neighbouring entries four bytes apart fall into different slots:
    // 0x00012340 shifted is 0x48D0 and lands in slot 208. A different entry in the same slot
    // replaces the old one and starts again at 1.
    HotSlot& h = s_native_hot[((cand->entry >> 2) * 0xB1u) & 0xFF];
    if (h.entry != cand->entry) h = {cand->entry, 1};
    else ++h.count;
  }
  // 3. Active stack (only while it has room; only what was pushed is popped).
  if (s_active_depth < kActiveCap) {
    s_active_stack[s_active_depth++] = c;
    frame.pushed = true;
  }
  ++*li::disp_native_counter();
  // 4. Range path: the resume token.
  if (range_path) ctx->pc = addr;
  // 5. Hand the caller's pending cycles over, install this library's hook.
  frame.saved_hook = g_overlay_flush_pending_cycles;
  frame.saved_phase = g_exec_phase;
  // The caller's cycles must be charged before its hook is replaced; afterwards only the new
  // library's pending count could be reached.
  if (g_overlay_flush_pending_cycles != nullptr) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = li::library_flush(cand->dll);
  g_exec_phase = 2;
  // Runs nested deeper than the run stack go untracked and are closed below from the local frame.
  const bool tracked = s_run_depth < kRunCap;
  if (tracked) s_runs[s_run_depth++] = frame;
  // 6. The function itself.
  cand->fn(ctx);
  // 7. The callee's pending cycles; the caller's hook and phase back.
  if (g_overlay_flush_pending_cycles != nullptr) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = frame.saved_hook;
  g_exec_phase = frame.saved_phase;
  // 8. Post-dispatch pump.
  int no_cdrom = 0, defer_cdrom = 0, post_pump = 0;
  overlay_loader_irq_flags(&no_cdrom, &defer_cdrom, &post_pump);
  // budget_allows stands last because it uses up the interval; asked earlier, it would spend it on
  // a pump that the other conditions forbid.
  if (post_pump && !psx_overlay_shadow_diff_active() && budget_allows()) {
    if (ctx->pc != 0) psx_check_interrupts_at(ctx, ctx->pc);
    else psx_check_interrupts(ctx);
  }
  // 9. Pop, returned flag, in-progress entry.
  if (tracked) {
    pop_run(false);
  } else {
    if (frame.pushed && s_active_depth > 0) --s_active_depth;
    s_nring[slot].returned = 1;
    s_native_inprogress = frame.saved_inprogress;
  }
  // 10. A refused resume token: not served.
  if (g_native_bad_entry) {
    g_native_bad_entry = 0;
    --*li::disp_native_counter();  // the dispatcher counts it as not served
    return 0;
  }
  return 1;
}

int overlay_exec_innermost(void) { return s_active_depth > 0 ? s_active_stack[s_active_depth - 1] : -1; }

int overlay_exec_is_running(int c) {
  for (int i = 0; i < s_active_depth; ++i) {
    if (s_active_stack[i] == c) return 1;
  }
  return 0;
}

// Finds running functions whose own code is being written. A candidate that is active twice is
// noted once for each place it holds, but not once per range.
void overlay_loader_active_write_check(uint32_t offset, uint32_t width) {
  // The bus reports RAM offsets; ranges are compared in the same fold.
  const uint32_t phys = offset & 0x1FFFFFFFu;
  for (int i = 0; i < s_active_depth; ++i) {
    OverlayCandidate* c = li::candidate(s_active_stack[i]);
    if (c == nullptr || c->state == 2) continue;
    for (int r = 0; r < c->range_count; ++r) {
      // Range starts below 8 MiB are folded onto RAM like the offset: with a mask of 0x1FFFFF,
      // 0x00210000 becomes 0x00010000. Other starts are compared as they are.
      const uint32_t start = c->range_start[r] < 0x800000u ? (c->range_start[r] & g_psx_ram_mask) : c->range_start[r];
      // Both intervals are half-open: for a range at 0x10000 of length 0x100, a four-byte write at
      // 0x100FC hits and one at 0x10100 does not. The sums are 64 bits wide so that an end near
      // the top cannot wrap to 0.
      if (start < uint64_t(phys) + width && phys < uint64_t(start) + c->range_len[r]) {
        li::note_selfmod(c, offset, width);
        break;
      }
    }
  }
}

// The two probe notes bracket the call, the last argument telling before (0) from after (1). Phase
// 3 holds only for the call itself.
void overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t ret_addr) {
  dirty_ram_xprobe_call_note(ctx, target, ret_addr, 0);
  const int saved = g_exec_phase;
  g_exec_phase = 3;
  psx_dispatch_call(ctx, target, ret_addr);
  g_exec_phase = saved;
  dirty_ram_xprobe_call_note(ctx, target, ret_addr, 1);
}

void overlay_cpu_charge(uint32_t cycles) { psx_cpu_charge(cycles); }

// Leaves the token in pc, so execution can go on from that address once the run has been reported
// as not served.
void psx_native_bad_entry(CPUState* ctx, uint32_t entry, uint32_t token) {
  g_native_bad_entry = 1;
  s_bad_entry_owner = entry;
  s_bad_entry_pc = token;
  ++s_bad_entry_count;
  ctx->pc = token;
}

}  // extern "C"

namespace {

// The common part of both interrupt checks; false when it returned early.
bool ci_prelude() {
  if (g_call_unit_depth > 0) {
    ++s_ci_skip_unit;
    return false;
  }
  if (psx_overlay_shadow_diff_active()) {
    overlay_loader_count_suppressed();
    ++s_ci_skip_supp;
    return false;
  }
  if (!overlay_loader_irq_suppress_step()) {
    ++s_ci_skip_supp;
    return false;
  }
  int no_cdrom = 0, defer = 0, pump = 0;
  overlay_loader_irq_flags(&no_cdrom, &defer, &pump);
  // Skips only when bit 2, the CD-ROM interrupt, is the sole enabled one pending; together with
  // another interrupt the check goes on.
  if (no_cdrom && (i_stat & i_mask) == 4) {
    overlay_loader_count_suppressed();
    ++s_ci_skip_supp;
    return false;
  }
  if (!budget_allows()) {
    overlay_loader_count_suppressed();
    ++s_ci_skip_supp;
    return false;
  }
  return true;
}

bool ci_needed(CPUState* ctx) {
  if ((i_stat & i_mask) == 0) {
    ++s_ci_skip_none;
    return false;
  }
  // cop0[12] is the Status register; bit 0 enables interrupts and bit 10 unmasks the hardware
  // line, and both must be set. A value of 0x400 alone is counted as a skip.
  if ((ctx->cop0[12] & 0x401u) != 0x401u) {
    ++s_ci_skip_sr;
    return false;
  }
  if (!psx_interrupt_delivery_needed(ctx)) {
    ++s_ci_skip_deliv;
    return false;
  }
  ++s_ci_enter;
  return true;
}

template <typename F>
void deliver(F&& f) {
  int no_cdrom = 0, defer = 0, pump = 0;
  overlay_loader_irq_flags(&no_cdrom, &defer, &pump);
  if (defer && (i_stat & 4u) != 0) {
    // Hides the CD-ROM bit for the delivery and sets it again afterwards, so it stays pending.
    // With i_stat at 5 the handler sees 1; if it acknowledges that, 4 is left.
    i_stat &= ~4u;
    f();
    i_stat |= 4u;
  } else {
    f();
  }
}

}  // namespace

extern "C" {

void overlay_ci_wrapper(CPUState* ctx) {
  if (!ci_prelude() || !ci_needed(ctx)) return;
  deliver([&] { psx_check_interrupts(ctx); });
}

void overlay_ci_at_wrapper(CPUState* ctx, uint32_t target) {
  if (!ci_prelude() || !ci_needed(ctx)) return;
  // A delivery at the function's own return or inside its own code counts as
  // idle only when the idle detector says so; native code must not trip it.
  bool idle_suppress = target == ctx->gpr[31];
  if (!idle_suppress) {
    const OverlayCandidate* c = li::candidate(overlay_exec_innermost());
    const uint32_t phys = target & 0x1FFFFFFFu;
    idle_suppress = c != nullptr && (target & 0xE0000000u) == c->segment && overlay_candidate_contains(c, phys);
  }
  if (idle_suppress) ++g_idle_note_suppress;
  deliver([&] { psx_check_interrupts_at(ctx, target); });
  if (idle_suppress) --g_idle_note_suppress;
}

// Only exact entries, loaded or named by a lazy manifest, go on to the dispatcher; a resume point
// inside a function is not enough here. Returns 0 when the call was not served.
int overlay_loader_call_native(CPUState* ctx, uint32_t target, uint32_t) {
  if (!li::active() || !overlay_loader_get_native_exec()) return 0;
  const uint32_t seg = target & 0xE0000000u;
  // Addresses below 0x20000000 count as segment 0. The range from there to 0x7FFFFFFF and
  // everything from 0xC0000000 up is refused.
  if (target >= 0x20000000u && seg != 0x80000000u && seg != 0xA0000000u) return 0;
  const uint32_t phys = target & 0x1FFFFFFFu;
  bool known = false;
  for (int c = li::index_first(phys); c >= 0 && !known; c = li::candidate(c)->next) {
    known = li::candidate(c)->segment == (target < 0x20000000u ? 0 : seg);
  }
  for (int l = li::lazy_entry_head(phys); l >= 0 && !known; l = li::lazy_manifest(l)->next_entry) {
    known = li::lazy_manifest(l)->man.entry == target;
  }
  if (!known) return 0;
  OverlayRegsSnap snap;
  const bool fp = overlay_fp_enabled() != 0;
  // The registers have to be copied before the dispatch, which changes them in place.
  if (fp) overlay_regs_snap(&snap, ctx);
  const int saved_unit = g_call_unit_depth;
  if (overlay_unit_defer_enabled()) ++g_call_unit_depth;
  const int served = overlay_loader_dispatch(ctx, target);
  // Puts the remembered value back instead of counting down, so the depth is right whether or not
  // deferral raised it.
  g_call_unit_depth = saved_unit;
  if (fp && served) overlay_fp_log(target, &snap, ctx, 1);
  return served;
}

void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
  // The hook belongs to code that will not return, so its cycles are charged now, and it is
  // cleared to keep later code from flushing through it.
  if (g_overlay_flush_pending_cycles != nullptr) {
    g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = nullptr;
  }
  // Runs that began inside the escape target's handler are abandoned.
  while (s_run_depth > 0 && s_runs[s_run_depth - 1].epoch >= epoch) pop_run(false);
  overlay_shadow_escape(epoch, 0);
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
  if (g_overlay_flush_pending_cycles != nullptr) {
    g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = nullptr;
  }
  while (s_run_depth > 0) pop_run(false);
  // Also drops active places that no run record accounts for.
  s_active_depth = 0;
  overlay_shadow_escape(0, 1);
}

uint32_t overlay_loader_native_inprogress(void) { return s_native_inprogress; }
uint32_t overlay_loader_get_inprogress(void) { return s_native_inprogress; }

void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* token, uint64_t* count) {
  if (owner != nullptr) *owner = s_bad_entry_owner;
  if (token != nullptr) *token = s_bad_entry_pc;
  if (count != nullptr) *count = s_bad_entry_count;
}

// Returns the busiest entry since the last call and clears all counts, so each call opens a new
// measuring window. Without any counted run both entry and count are 0. The return value keeps the
// low 32 bits; the pointer receives the full count.
uint32_t overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count) {
  int best = -1;
  for (int i = 0; i < 256; ++i) {
    if (s_native_hot[i].count > 0 && (best < 0 || s_native_hot[i].count > s_native_hot[best].count)) best = i;
  }
  const uint32_t e = best >= 0 ? s_native_hot[best].entry : 0;
  const uint64_t n = best >= 0 ? s_native_hot[best].count : 0;
  for (HotSlot& h : s_native_hot) h.count = 0;
  if (entry != nullptr) *entry = e;
  if (count != nullptr) *count = n;
  return uint32_t(n);
}

int overlay_loader_dump_native_ring(char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  int n = 0;
  auto put = [&](const char* fmt, auto... args) {
    if (n >= size) return;
    const int w = std::snprintf(buf + n, size_t(size - n), fmt, args...);
    // When text is cut, n stops at size - 1, the place of the terminating NUL, and so never
    // exceeds what the buffer holds.
    if (w > 0) n = (n + w < size) ? n + w : size - 1;
  };
  put("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
      overlay_loader_get_native_exec(), static_cast<unsigned long long>(s_native_calls_total),
      static_cast<unsigned long long>(*li::would_run_counter()), s_native_inprogress);
  bool first = true;
  for (uint32_t k = 0; k < kRingSize && k < s_nring_pos; ++k) {
    if (size - n < 140) break;
    // Walks back from the newest run: after three runs the position is 3 and k = 0 reads slot 2.
    const RingEntry& e = s_nring[(s_nring_pos - 1 - k) % kRingSize];
    if (e.seq == 0) break;
    put("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", first ? "" : ",",
        e.addr, e.crc, e.frame, static_cast<unsigned long long>(e.seq), e.returned);
    first = false;
  }
  put("]}");
  return n;
}

int overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

void overlay_loader_native_nesting(int* depth, uint32_t* entry) {
  if (depth != nullptr) *depth = s_active_depth;
  if (entry != nullptr) *entry = s_native_inprogress;
}

void overlay_loader_set_native_nesting(int depth, uint32_t entry) {
  // A depth outside 0 to 64 is ignored, but the entry is stored in either case.
  if (depth >= 0 && depth <= kActiveCap) s_active_depth = depth;
  s_native_inprogress = entry;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter) {
  if (unit != nullptr) *unit = s_ci_skip_unit;
  if (supp != nullptr) *supp = s_ci_skip_supp;
  if (none != nullptr) *none = s_ci_skip_none;
  if (sr != nullptr) *sr = s_ci_skip_sr;
  if (deliv != nullptr) *deliv = s_ci_skip_deliv;
  if (enter != nullptr) *enter = s_ci_enter;
}

int overlay_fp_enabled(void) {
  static int v = -1;
  if (v < 0) {
    const char* e = std::getenv("PSX_OVERLAY_FP_LOG");
    // Here a first character of 0 is enough to switch the log off, so "01" means off. The answer
    // is kept after the first call.
    v = (e != nullptr && e[0] != '\0' && e[0] != '0') ? 1 : 0;
  }
  return v;
}

void overlay_regs_snap(OverlayRegsSnap* dst, const CPUState* ctx) {
  for (int i = 0; i < 32; ++i) dst->gpr[i] = ctx->gpr[i];
  dst->hi = ctx->hi;
  dst->lo = ctx->lo;
}

uint32_t overlay_regs_crc(const CPUState* ctx) {
  uint32_t r[34];
  regs_of(ctx, r);
  return regs_crc(r);
}

void overlay_fp_log(uint32_t addr, const OverlayRegsSnap* in, const CPUState* ctx, int native) {
  if (!overlay_fp_enabled() || in == nullptr) return;
  // The ring takes its memory with the first record, so a run without the log pays nothing for it.
  if (s_fp.empty()) s_fp.resize(kFpSize);
  // The slot comes from the count before it is raised, so the record with seq 1 lies in slot 0.
  FpRecord& r = s_fp[s_fp_seq % kFpSize];
  r.seq = ++s_fp_seq;
  r.cycle = psx_get_cycle_count();
  r.addr = addr & 0x1FFFFFFFu;
  std::memcpy(r.in_regs, in->gpr, 32 * 4);
  r.in_regs[32] = in->hi;
  r.in_regs[33] = in->lo;
  regs_of(ctx, r.out_regs);
  r.in_crc = regs_crc(r.in_regs);
  r.out_crc = regs_crc(r.out_regs);
  r.native = native;
}

// Writes the surviving records oldest first and returns their number, or -1 when the path is null
// or cannot be opened. An empty log gives an empty array and 0.
int overlay_loader_write_fp_file(const char* path) {
  FILE* f = path != nullptr ? std::fopen(path, "w") : nullptr;
  if (f == nullptr) return -1;
  std::fputs("[", f);
  // After 65,540 records the oldest four are overwritten, so the walk starts at 4, which is slot 4
  // and seq 5.
  const uint64_t first = s_fp_seq > kFpSize ? s_fp_seq - kFpSize : 0;
  int written = 0;
  for (uint64_t s = first; s < s_fp_seq; ++s) {
    const FpRecord& r = s_fp[s % kFpSize];
    std::fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,",
                 written ? ",\n" : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                 r.addr, r.in_crc, r.out_crc, r.native);
    for (int side = 0; side < 2; ++side) {
      std::fputs(side == 0 ? "\"in_regs\":[" : ",\"out_regs\":[", f);
      const uint32_t* regs = side == 0 ? r.in_regs : r.out_regs;
      for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", regs[i]);
      std::fputs("]", f);
    }
    std::fputs("}", f);
    ++written;
  }
  std::fputs("]\n", f);
  std::fclose(f);
  return written;
}

}  // extern "C"
