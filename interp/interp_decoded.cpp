// The decoded interpreter step.
//
// interp_run runs instructions with exactly the effects of the reference
// step exec_one_fetched (interp/interp.cpp), in the same order, but from
// each word's decoded entry (interp/decode_cache.h): the kind, register
// fields, immediate and scoreboard slots are not worked out again, the
// per-instruction cycle services of the common case (the cycle step, the
// batched charge, the RAM load timing) run in line instead of through
// calls, the rarely used modes are read once per run and again only after a
// call out, the execution bitmap and the instruction cache are not looked
// at again for a word found marked and cached since the fetch state last
// changed, the widescreen hooks are skipped while none is live, and the run
// goes on without returning to the chain loop while the loop would only go
// on: to the next word on the page, or to a taken branch's target after a
// quiet interrupt poll (a target that passed the loop's checks is
// remembered until the next call out, so a loop's branches pass them once,
// and so are the store modes a plain RAM store found). Calls, COP0, the
// GTE's loads and stores, traps, refused words and every word while a rare
// mode is on are handed to the reference step in full; the GTE register
// moves and commands are run here. The equivalence tests
// (tests/interp/decoded_step_test.cpp, tests/interp/chain_fast_path_test.cpp,
// tests/speed/run_step_test.cpp) run the guest programs and tables of
// sequences both ways and compare registers, RAM, the CPU timing state,
// the TTY, guest cycles, the execution bitmaps, the cache tags and the
// interrupt-check and overlay-lookup counters.
#include <cstring>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/fn_hooks.h"
#include "core/gte.h"
#include "core/load_timing.h"
#include "core/memory.h"
#include "core/poll_forward.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/psx_muldiv.h"
#include "core/ram_store.h"
#include "diag/debug_trace.h"
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"
#include "interp/data_shards.h"
#include "interp/decode_cache.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_loop_bulk.h"
#include "interp/interp_internal.h"
#include "interp/overlay_loader.h"
#include "interp/ws_interp.h"

namespace {

InterpLoadDelay& s_ld = g_interp_ld;

__attribute__((always_inline)) inline void set_reg(CPUState* ctx, uint32_t r, uint32_t v) {
  ctx->gpr[r] = v;
  ctx->gpr[0] = 0;
}

// ---------------------------------------------------------------------------
// Modes. The decoded step runs a word only while every mode it leaves to the
// reference step is off (modes_plain): no delayed load pending, no mod
// instruction hooks, no draw-distance clamp, no lockstep replay, the
// instruction-cache switch read, and charges at scale 1 without exact
// stepping or a device service in progress. Those modes change only inside
// code the step calls out to: the device service behind a charge that
// closes the batch, the bus behind a store or a slow load, the
// multiply/divide timing, an instruction-cache miss, the backdrop rewrite
// and the reference step. Each such call sets s_recheck; the modes are then
// read again before the next word, and later charges of the same word take
// the full service. The precise-geometry notes do nothing while tracking
// is inactive, so they are skipped then; that switch is read with the
// modes. The widescreen hooks and the notes themselves switch no mode.
// ---------------------------------------------------------------------------

bool s_recheck = true;
// Whether the precise-geometry notes are made: tracking was active when the
// modes were read, or a call out came since (notes_on).
bool s_notes = true;

// The part of the interrupt check's quiet predicate that only calls change
// (psx_check_interrupts_quiet_state), read at a branch when not known since
// the last call out.
bool s_quiet_state_known = false;
bool s_quiet_state = false;  // false too while not known

// Branch targets the chain loop was found to go on at since the last call
// out (chain_goes_on): each slot holds a target whose every check that only
// a call out can change was passed (not 0 or the stop address, outside the
// kernel area, on a dirty page, without an overlay row or native overlay
// candidate, no mod entry hooks), with its decoded entry and RAM offset.
// Direct-mapped by word address. A slot counts only while it holds the
// number of call outs made (s_calls_out) it was filled at.
//
// A slot also holds the straight run that starts at its target, once
// checked (run_checked): the words from the target up to and including the
// next branch (run_words of them; 0: none), each a word this step runs
// without the reference step, decoded from the word RAM holds, run at its
// address since the fetch state last changed, the branch not past the
// run's end (the page's last word or the word before the stop address) and
// its delay slot on the same page and a word this step runs. Until the next
// call out none of that can change: RAM on a page with executed code is
// written only through the bus (a store there is never plain) or by DMA,
// and the fetch state and the modes change only inside calls out. So while
// no call out comes, the run's words are taken from the entries one after
// the other without looking at RAM, the fetch state or the modes again.
//
// The run's timing (run_timing_*): the cycle step and load timing of its
// words depend only on the timing state (the CPU's scoreboard slots, absorb
// slot, pending load and its latency: TimingState) at the run's start, not on
// any value the words compute. A run whose words all make no call out on
// their plain path (timing_deferrable) and that once ran whole with no call
// out and no close of the batch keeps the state it began with (timing_in),
// the state it ended with (timing_out) and the cycles it charged
// (timing_charge). A later start in the same state runs the words without
// their timing and then takes the end state and the cycles at once, when
// the open batch takes them without closing (batch_takes), as the words'
// one-by-one charges would have been taken. The widescreen hooks and the
// precise-geometry notes, which take calls inside the words, were off when
// the timing was recorded, and so stay while the slot counts.
struct TimingState {
  uint64_t q[5];
};
static_assert(offsetof(CPUState, pending_load_latency) + 4 - offsetof(CPUState, load_countdown) == sizeof(TimingState));

struct TargetMemo {
  uint64_t calls_out;
  const InterpDecoded* entry;
  uint32_t pc;
  uint32_t off;
  uint32_t run_words;
  bool run_checked;
  bool timing_deferrable;
  bool timing_known;
  bool timing_same;  // timing_out is timing_in (a loop's only run, steady)
  // The timing is known and its charge is 1-63 cycles, as the step from
  // one run of a chain to the next takes it (chain_next_deferred).
  bool chain_ready;
  uint32_t timing_charge;
  // The call outs as of the bulk step's answer that the run's words, as a
  // self loop, are of no shape it takes (interp_loop_bulk's never); 0: not
  // found. While it is s_calls_out and the slot holds the same target, the
  // words are the same and so is the answer: the round needs no call.
  uint64_t bulk_never_at;
  // The run a lean step from this run's end to lean_next_pc went on to,
  // found a step by lean_step's tests of the two memos during the lean
  // steps begun with lean_next_key (LeanChain::key): those memos change
  // only outside the lean steps, so the tests stand until they end.
  TargetMemo* lean_next;
  uint32_t lean_next_pc;
  uint64_t lean_next_key;
  // timing_out's version (s_timing_version when it was recorded), and the
  // memo and version of the end state timing_in was last found equal to.
  uint64_t out_version;
  const TargetMemo* in_from;
  uint64_t in_from_version;
  TimingState timing_in;
  TimingState timing_out;
  // The run's words that call out on their plain path are all GTE register
  // moves and commands (at least one; gte_run_kinds). Their waits flush the
  // batch and wait for the GTE, so the run's timing depends on the GTE's
  // remaining busy time too, and its cycles leave the batch: such a run's
  // timing is taken at once as gte_run_take makes it (see there).
  bool gte_run;
  bool gte_sets_ready;  // the run holds a GTE command
  // The run's branch is a J or conditional branch back to the run's first
  // word: a self loop, whose rounds the bulk step may take.
  bool self_loop;
  // A GTE run's timing (gte_run_take): the GTE's busy time left at the
  // run's start (0: none), the cycles charged after its last GTE word (the
  // batch it leaves) and the GTE's ready cycle as of the count it ends at.
  uint64_t gte_wait_in;
  uint32_t gte_tail;
  int64_t gte_ready_delta;
};
constexpr uint32_t kTargetSlots = 64;
TargetMemo s_targets[kTargetSlots];
uint64_t s_calls_out = 1;  // slots start at 0: none counts

__attribute__((always_inline)) inline TargetMemo& target_slot(uint32_t pc) {
  return s_targets[(pc >> 2) & (kTargetSlots - 1)];
}

// Inside a checked straight run (TargetMemo) with no call out since it
// began: the words left from the current one up to and including the run's
// branch; 0 outside. A call out ends the run's shortcut.
uint32_t s_run_left = 0;

// Inside a checked run whose words run without their timing (run_start,
// catch_up).
bool s_defer = false;

// After a call out: the modes are read again before the next word, the
// quiet state at the next branch, and each branch target's checks.
__attribute__((always_inline)) inline void called_out() {
  s_recheck = true;
  s_notes = true;
  s_quiet_state_known = false;
  s_quiet_state = false;
  s_run_left = 0;
  ++s_calls_out;
}

__attribute__((always_inline)) inline bool modes_plain() {
  return (s_ld.armed | uint32_t(g_psx_mod_instruction_hooks) | uint32_t(g_psx_draw_distance_clamp_live) |
          uint32_t(g_ls_replay_active) | uint32_t(g_event_step_conservative) | uint32_t(psx_in_device_service)) ==
             0 &&
         g_psx_icache_active >= 0 && g_psx_gcs_recip_q16 == 0x10000u;
}

// The precise-geometry notes are made while tracking is active, and after a
// call out in the same word (which may have switched it; the notes check it
// themselves).
__attribute__((always_inline)) inline bool notes_on() { return s_notes; }

// True when the decoded step may run the next word; reads the modes again
// after a call out.
__attribute__((always_inline)) inline bool modes_fresh() {
  if (s_recheck) {
    if (!modes_plain()) return false;
    s_notes = pgxp_active() != 0;
    s_recheck = false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Cycle services. These are the common cases of psx_cyc_charge,
// psx_cyc_step and the RAM load paths of psx_cyc_load_word,
// psx_cyc_load_half and psx_cyc_load_byte (core/psx_cycles.cpp,
// core/memory.cpp), written out so that they need no call; every other case
// calls the service itself, which then does exactly what it would have done.
// ---------------------------------------------------------------------------

// psx_cyc_charge (n) with the modes plain: the charge joins the open batch
// while the batch stays below its limit (inside a compiled frame, always);
// a charge that closes the batch moves it (with n) into the count in line
// when no device service comes due by that, as psx_cyc_charge would.
// kFresh: no call out came since the modes were read (s_recheck is false).
template <bool kFresh = false>
__attribute__((always_inline)) inline void charge(uint32_t n) {
  if (kFresh || !s_recheck) {
    const uint32_t b = g_psx_cyc_batch;
    const uint32_t s = b + n;
    // The common case first: an open batch that stays below its limit takes
    // the charge, whether or not the batch is deferred.
    if (b != 0 && s < g_psx_cyc_batch_limit && s >= b) {
      g_psx_cyc_batch = s;
      return;
    }
    if (s >= b) {
      if (g_psx_cyc_bb_defer >= 1) {
        g_psx_cyc_batch = s;
        return;
      }
      if (b == 0) {
        uint32_t limit = 1;
        if (psx_next_service_cycle > psx_cycle_count) {
          const uint64_t d = psx_next_service_cycle - psx_cycle_count;
          limit = d < 64 ? uint32_t(d) : 64;
        }
        if (s < limit) {
          g_psx_cyc_batch = s;
          g_psx_cyc_batch_limit = limit;
          return;
        }
      } else if (s < g_psx_cyc_batch_limit) {
        g_psx_cyc_batch = s;
        return;
      }
      const uint64_t count = psx_cycle_count + s;
      if (psx_next_service_cycle != 0 && count < psx_next_service_cycle) {
        psx_cycle_count = count;
        if (b != 0) {
          g_psx_cyc_batch = 0;
          g_psx_cyc_batch_limit = 0;
        }
        return;
      }
    }
  }
  psx_cyc_charge(n);
  called_out();
}

// The absorbed cycle: the absorb slot's countdown takes it, else it is
// charged.
template <bool kFresh = false>
__attribute__((always_inline)) inline void step_absorb(CPUState* ctx) {
  uint8_t& cd = ctx->load_countdown[ctx->absorb_index];
  if (cd != 0) {
    --cd;
  } else {
    charge<kFresh>(1);
  }
}

// Clears the countdowns of the word's registers (its role mask).
__attribute__((always_inline)) inline void clear_slots(CPUState* ctx, const InterpDecoded& d) {
  if (d.clear_count != 0) {
    ctx->load_countdown[d.clear[0]] = 0;
    ctx->load_countdown[d.clear[1]] = 0;
    ctx->load_countdown[d.clear[2]] = 0;
  }
}

// The role mask as a bit set.
__attribute__((always_inline)) inline uint32_t clear_mask(const InterpDecoded& d) {
  return d.clear_count == 0 ? 0 : (1u << d.clear[0]) | (1u << d.clear[1]) | (1u << d.clear[2]);
}

// psx_cyc_step (ctx, role mask). (During lockstep replay the reference
// step runs every word.)
template <bool kFresh = false>
__attribute__((always_inline)) inline void cycle_step(CPUState* ctx, const InterpDecoded& d) {
  step_absorb<kFresh>(ctx);
  clear_slots(ctx, d);
  const uint8_t r = ctx->pending_load_reg;
  ctx->load_countdown[r] = uint8_t(ctx->pending_load_latency);
  ctx->last_retired_load = r;
  // With no load pending (the common case) the absorb slot and the pending
  // register stay as they are.
  if (r != PSX_LOAD_SLOT_NONE) {
    ctx->absorb_index |= uint8_t(r & 31);
    ctx->pending_load_reg = PSX_LOAD_SLOT_NONE;
  }
}

// The load-delay timing of a RAM load on the fast path.
__attribute__((always_inline)) inline void ram_load_timing(CPUState* ctx, uint32_t dest, const InterpDecoded& d) {
  step_absorb(ctx);
  clear_slots(ctx, d);
  psx_ram_load_timing(ctx, dest, [](uint32_t n) { charge(n); });
}

__attribute__((always_inline)) inline bool is_load_kind(uint32_t kind) {
  return kind - IK_LB <= uint32_t(IK_LWR - IK_LB);
}


// ---------------------------------------------------------------------------
// A checked run's timing taken at once (TargetMemo). While s_defer holds,
// the run's words run without their cycle step and load timing; every place
// where such a word would call out or raise an exception first makes the
// timing of the run's words before it, and its own when that comes before
// the call (catch_up), one by one as they would have been made. That is
// exact: the whole run's charges stay in the open batch (batch_takes), so
// made later they move nothing else, and nothing the words do on their
// plain paths reads the timing state or the batch. The run's words are the
// entries from s_defer_begin up to the current one (s_defer_cur).
// ---------------------------------------------------------------------------

const InterpDecoded* s_defer_begin = nullptr;
const InterpDecoded* s_defer_cur = nullptr;

// The CPU's timing state, as five words (the scoreboard lies 8-byte
// aligned in CPUState).
__attribute__((always_inline)) inline uint64_t* timing_words(CPUState* ctx) {
  static_assert(offsetof(CPUState, load_countdown) % 8 == 0);
  return reinterpret_cast<uint64_t*>(ctx->load_countdown);
}

__attribute__((always_inline)) inline void read_timing(CPUState* ctx, TimingState* t) {
  const uint64_t* q = timing_words(ctx);
  for (int i = 0; i < 5; ++i) t->q[i] = q[i];
}

__attribute__((always_inline)) inline void write_timing(CPUState* ctx, const TimingState& t) {
  uint64_t* q = timing_words(ctx);
  for (int i = 0; i < 5; ++i) q[i] = t.q[i];
}

// Whether two timing states, as their five words, are equal.
__attribute__((always_inline)) inline bool same_timing_words(const uint64_t* a, const uint64_t* b) {
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4])) == 0;
}

__attribute__((always_inline)) inline bool timing_is(CPUState* ctx, const TimingState& t) {
  return same_timing_words(timing_words(ctx), t.q);
}

__attribute__((always_inline)) inline bool same_timing(const TimingState& a, const TimingState& b) {
  return same_timing_words(a.q, b.q);
}

// The limit a charge that opens the batch gives it (charge).
__attribute__((always_inline)) inline uint32_t batch_open_limit() {
  uint32_t limit = 1;
  if (psx_next_service_cycle > psx_cycle_count) {
    const uint64_t d = psx_next_service_cycle - psx_cycle_count;
    limit = d < 64 ? uint32_t(d) : 64;
  }
  return limit;
}

// Whether charges of t cycles in all, made one after another with the modes
// plain, each join the batch in line without closing it (charge): every sum
// on the way is at most the last. *limit: the batch's limit after them.
__attribute__((always_inline)) inline bool batch_takes(uint32_t t, uint32_t* limit) {
  const uint32_t b = g_psx_cyc_batch;
  *limit = g_psx_cyc_batch_limit;
  if (t == 0) return true;
  const uint32_t s = b + t;
  if (s < b) return false;
  if (g_psx_cyc_bb_defer >= 1) return true;
  if (b != 0) return s < *limit;
  *limit = batch_open_limit();
  return t < *limit;
}

// Those charges, as they leave the batch (limit from batch_takes).
__attribute__((always_inline)) inline void batch_take(uint32_t t, uint32_t limit) {
  g_psx_cyc_batch += t;
  g_psx_cyc_batch_limit = limit;
}

// One word's timing: its load timing, or its cycle step.
__attribute__((always_inline)) inline void word_timing(CPUState* ctx, const InterpDecoded& d) {
  if (is_load_kind(d.kind)) {
    if (psx_load_delay_on()) ram_load_timing(ctx, d.rt, d);
  } else {
    cycle_step(ctx, d);
  }
}

inline bool gte_wait_quiet(CPUState* ctx, uint32_t* waited);

// The timing a GTE register move or command makes after its cycle step
// (execute's GTE cases): the GTE's wait, and for a read the pending load of
// its wait, for a command its busy time. In a GTE run taken at once the wait
// reaches no device service (run_start), so the runtime's own wait, kept
// here as execute has it, is not reached.
__attribute__((noinline)) void gte_word_wait(CPUState* ctx, const InterpDecoded& d) {
  uint32_t waited;
  const bool quiet = !s_recheck && gte_wait_quiet(ctx, &waited);
  switch (d.kind) {
    case IK_MFC2:
    case IK_CFC2:
      if (quiet) {
        ctx->pending_load_latency = waited;
        ctx->pending_load_reg = uint8_t(d.rt);
        return;
      }
      psx_gte_read(ctx, d.rt);
      break;
    case IK_MTC2:
    case IK_CTC2:
      if (quiet) return;
      psx_gte_stall(ctx);
      break;
    default:  // IK_GTE_CMD
      if (quiet) {
        ctx->gte_ready_cycle = psx_cycle_count + psx_gte_cmd_latency(d.word & 0x1FFFFFFu);
        return;
      }
      psx_gte_set(ctx, psx_gte_cmd_latency(d.word & 0x1FFFFFFu));
      break;
  }
  called_out();
}

// Makes the timing of the words run without it, from s_defer_begin up to
// the current word, as they would have made it one by one; with_current:
// the current word's own timing before its operation (its cycle step or
// load timing) too. The GTE words before the current one make their waits
// after their cycle step (their operation was made and reads no timing).
__attribute__((noinline, cold)) void catch_up(CPUState* ctx, bool with_current) {
  s_defer = false;
  for (const InterpDecoded* x = s_defer_begin; x != s_defer_cur; ++x) {
    word_timing(ctx, *x);
    if (uint32_t(x->kind) - IK_MFC2 <= uint32_t(IK_GTE_CMD - IK_MFC2)) gte_word_wait(ctx, *x);
  }
  if (with_current) word_timing(ctx, *s_defer_cur);
}

// Before a call out or an exception of a word run without its timing:
// with_current when the word's own timing comes before that point.
template <bool kDeferred>
__attribute__((always_inline)) inline void defer_out(CPUState* ctx, bool with_current) {
  if (kDeferred && s_defer) catch_up(ctx, with_current);
}

// psx_cyc_load_word and psx_cyc_load_half: main RAM directly; any other
// address, and every load while a load/store mode or recording is on, takes
// the slow path.
// pc is the load's guest address for the slow path (0: not a plain load).
// kDeferred: the word runs without its timing (s_defer). Its run's timing
// was recorded with no call out, so this very word then took the fast path
// below in the same span without a call out: the modes it tests were off
// then and still are, and only the address is tested.
template <typename T, uint32_t (*Slow)(CPUState*, uint32_t, uint32_t, uint32_t), bool kDeferred>
__attribute__((always_inline)) inline uint32_t load_ram(CPUState* ctx, uint32_t addr, const InterpDecoded& d,
                                                        uint32_t pc) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if ((!kDeferred && (g_ls_mode != 0 || g_ds_recording != 0)) || phys >= 0x800000u) {
    defer_out<kDeferred>(ctx, false);
    called_out();
    g_psx_load_pc = pc;
    return Slow(ctx, addr, d.rt, clear_mask(d));
  }
  if (!kDeferred && psx_load_delay_on()) ram_load_timing(ctx, d.rt, d);
  T v;
  std::memcpy(&v, g_psx_ram + (phys & g_psx_ram_mask & ~uint32_t(sizeof(T) - 1)), sizeof(T));
  return v;
}

template <bool kDeferred>
__attribute__((always_inline)) inline uint32_t load_word(CPUState* ctx, uint32_t addr, const InterpDecoded& d,
                                                         uint32_t pc) {
  return load_ram<uint32_t, psx_cyc_load_word_slow, kDeferred>(ctx, addr, d, pc);
}

template <bool kDeferred>
__attribute__((always_inline)) inline uint32_t load_half(CPUState* ctx, uint32_t addr, const InterpDecoded& d,
                                                         uint32_t pc) {
  return load_ram<uint16_t, psx_cyc_load_half_slow, kDeferred>(ctx, addr, d, pc);
}

// The poll-proof cycles of slow-path RAM loads, read once.
int s_poll_proof = -1;

// psx_cyc_load_byte: for a RAM address without poll-proof cycles its timing
// is the RAM load timing above, and the byte comes straight from RAM when
// nothing needs the hooked read. kDeferred: as for load_ram, only the
// address is tested.
template <bool kDeferred>
__attribute__((always_inline)) inline uint32_t load_byte(CPUState* ctx, uint32_t addr, const InterpDecoded& d) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (!kDeferred && s_poll_proof < 0) s_poll_proof = int(psx_poll_proof_cycles());
  if (phys >= 0x800000u || addr >= 0xC0000000u || (!kDeferred && s_poll_proof != 0)) {
    defer_out<kDeferred>(ctx, false);
    called_out();
    return psx_cyc_load_byte(ctx, addr, d.rt, clear_mask(d));
  }
  if (!kDeferred && psx_load_delay_on()) ram_load_timing(ctx, d.rt, d);
  if (kDeferred || (g_ls_mode == 0 && g_ls_replay_active == 0 && g_ds_recording == 0 &&
                    g_ram_read_watch_active == 0 && g_dma_exec_depth <= 0)) {
    return g_psx_ram[phys & g_psx_ram_mask];
  }
  defer_out<kDeferred>(ctx, true);
  called_out();
  return psx_read_byte(addr);
}

// The GTE's wait before a move (psx_gte_stall, and psx_gte_read's part of
// it) with the modes plain: the batch's flush, then the wait for a running
// command. Made in line, true, with the cycles waited, when neither reaches
// the next device service (so the runtime's own would call nothing);
// false, with nothing changed, otherwise. Only while no call out came
// since the modes were read (s_recheck false): the modes are then plain.
// The count as the last wait made in line left it (a GTE run's recording
// tells by it that the batch it ends with was opened after its last GTE
// word).
uint64_t s_gte_flush_count = 0;

__attribute__((always_inline)) inline bool gte_wait_quiet(CPUState* ctx, uint32_t* waited) {
  const uint32_t b = g_psx_cyc_batch;
  const uint64_t count = psx_cycle_count + b;
  const uint64_t ready = ctx->gte_ready_cycle;
  const uint64_t w = ready > count ? ready - count : 0;
  const uint64_t end = count + w;
  if ((b | w) != 0 && (psx_next_service_cycle == 0 || end >= psx_next_service_cycle)) return false;
  if (b != 0) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  psx_cycle_count = end;
  s_gte_flush_count = end;
  *waited = uint32_t(w);
  return true;
}

// The multiply/divide unit's timing (psx_muldiv_set and psx_muldiv_stall,
// core/psx_cycles.cpp) with the modes plain: both first move the batch into
// the count, the stall then waits for the running multiply or divide. Made
// in line, true, when no cycle moved reaches the next device service (so
// the runtime's own would call nothing); false, with nothing changed,
// otherwise. Only while no call out came since the modes were read
// (s_recheck false): the charges are then at scale 1, so the latency is
// the cycles themselves, and no device service is in progress.
__attribute__((always_inline)) inline bool muldiv_set_quiet(CPUState* ctx, uint32_t latency) {
  const uint32_t b = g_psx_cyc_batch;
  const uint64_t count = psx_cycle_count + b;
  if (b != 0) {
    if (psx_next_service_cycle == 0 || count >= psx_next_service_cycle) return false;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count = count;
  }
  ctx->muldiv_ready_cycle = count + latency;
  return true;
}

__attribute__((always_inline)) inline bool muldiv_stall_quiet(CPUState* ctx) {
  const uint32_t b = g_psx_cyc_batch;
  const uint64_t count = psx_cycle_count + b;
  const uint64_t ready = ctx->muldiv_ready_cycle;
  const uint64_t w = ready > count ? ready - count : 0;
  // A wait of one cycle takes it from the ready cycle and moves no count.
  const uint32_t moved = w > 1 ? uint32_t(w) : 0;
  if ((b | moved) != 0 && (psx_next_service_cycle == 0 || count + moved >= psx_next_service_cycle)) return false;
  if (b != 0) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  psx_cycle_count = count;
  if (w == 1) {
    ctx->muldiv_ready_cycle = ready - 1;
  } else if (w > 1) {
    uint8_t& cd = ctx->load_countdown[ctx->absorb_index];
    cd = w >= cd ? 0 : uint8_t(cd - w);
    psx_cycle_count = count + moved;
  }
  return true;
}

// A multiply or divide's timing, and the wait of a read of its result: in
// line where the quiet forms above take it, else through the runtime (a
// call out).
__attribute__((always_inline)) inline void muldiv_set(CPUState* ctx, uint32_t latency) {
  if (s_recheck || !muldiv_set_quiet(ctx, latency)) {
    psx_muldiv_set(ctx, latency);
    called_out();
  }
}

__attribute__((always_inline)) inline void muldiv_stall(CPUState* ctx) {
  if (s_recheck || !muldiv_stall_quiet(ctx)) {
    psx_muldiv_stall(ctx);
    called_out();
  }
}

// ---------------------------------------------------------------------------
// The step
// ---------------------------------------------------------------------------

// psx_store (core/ram_store.h), with the modes remembered. The modes and
// watches that make every store take the hooked path change only inside
// calls out (the bus, the reference step, the device service), so once a
// store found them plain they stay so until the next call out
// (s_store_modes_at holds s_calls_out as of that store); the part that
// depends on the address and pc is tested at every store.
uint64_t s_store_modes_at = 0;

// kDeferred: the word runs without its timing (s_defer); as for load_ram,
// the store was plain when its run's timing was recorded, so the callback
// is the bus's own and the modes are plain: only the address is tested.
template <uint32_t kWidth, bool kDeferred>
__attribute__((always_inline)) inline bool store(CPUState* ctx, uint32_t addr, uint32_t value, uint32_t store_pc) {
  const PsxStoreFn writer = psx_store_callback<kWidth>(ctx);
  if (kDeferred) {
    if (psx_ram_store_if_plain<true>(addr, value, kWidth, store_pc)) return false;
  } else if (writer == kPsxBusStore<kWidth>) {
    const uint32_t off = psx_ram_store_plain_at(addr, kWidth, store_pc);
    if (off != UINT32_MAX) {
      bool plain = s_store_modes_at == s_calls_out;
      if (!plain && psx_ram_store_modes_plain()) {
        plain = true;
        s_store_modes_at = s_calls_out;
      }
      if (plain) {
        psx_ram_store_plain_write(off, value, kWidth);
        return false;
      }
    }
  }
  defer_out<kDeferred>(ctx, true);
  writer(addr, value);
  return true;
}

// Kinds that are loads, and kinds the backdrop rewrite may replace (ADDI,
// ADDIU, ADDU, OR).
constexpr uint64_t kBackdropKinds =
    (1ull << IK_ADDI) | (1ull << IK_ADDIU) | (1ull << IK_ADDU) | (1ull << IK_OR);
static_assert(IK_KIND_COUNT <= 64);

// The slot's decoded entry: the word after the branch's entry when both lie
// on one page and RAM still holds its word, else a fresh lookup.
__attribute__((always_inline)) inline const InterpDecoded* slot_entry(const InterpDecoded* branch, uint32_t slot_pc) {
  const uint32_t off = slot_pc & 0x1FFFFFFFu;
  if ((slot_pc & 0xFFFu) != 0 && off < g_psx_ram_size) {
    uint32_t live;
    std::memcpy(&live, g_psx_ram + off, 4);
    const InterpDecoded* e = branch + 1;
    if (e->word == live) return e;
  }
  return decode_cache_lookup(slot_pc);
}

// What execute answers for a branch or jump: its delay slot runs next
// (run_delay_slot), then control goes to the destination it left in *dest.
constexpr int kBranch = 3;
// The result of a branch or jump whose delay slot raised nothing: pc is
// its destination. The chain loop sees it as 1.
constexpr int kBranchDone = 2;

__attribute__((always_inline)) inline int branch_to(uint32_t* dest_out, uint32_t dest) {
  *dest_out = dest;
  return kBranch;
}

// ---------------------------------------------------------------------------
// Widescreen hooks. While any of them can answer otherwise than with
// widescreen off (g_psx_ws_interp_live) the step calls them exactly as the
// reference step does, through the functions below, which take the plain
// result and return the one to use; while none can, the plain result
// stands and no call is made.
// ---------------------------------------------------------------------------

__attribute__((always_inline)) inline bool ws_live() { return g_psx_ws_interp_live != 0; }

// ws_live for a word: a word run without its timing (kDeferred) belongs to
// a run recorded with the hooks off, which stay so until a call out (which
// ends s_defer first).
template <bool kDeferred>
__attribute__((always_inline)) inline bool ws_on() {
  return (!kDeferred || !s_defer) && ws_live();
}

// The widescreen keep override of a taken branch.
inline bool keep_override(uint32_t pc, bool taken) {
  return taken && psx_ws_is_cull_branch_keep_site(pc) != 0 && psx_ws_x_margin() > 0;
}

__attribute__((noinline)) uint32_t ws_sub(uint32_t pc, const InterpDecoded& d, uint32_t b, uint32_t plain) {
  if (d.rs == 0 && psx_ws_is_cull_negsub_site(pc)) return uint32_t(-(int32_t(b) + psx_ws_x_margin()));
  return plain;
}

__attribute__((noinline)) int ws_slt(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t a, uint32_t b, int r) {
  int out = r;
  if (psx_ws_cull_scale_site(pc, w, int32_t(a), int32_t(b), &out)) return out;
  if (psx_ws_aspect_cone_site(ctx, pc, w, r, &out)) return out;
  if (psx_ws_cull_keep_site(pc, w, r, &out)) return out;
  return r;
}

__attribute__((noinline)) int ws_sltu(uint32_t pc, uint32_t w, uint32_t a, uint32_t b, int r) {
  int out = r;
  if (psx_ws_cull_scale_site(pc, w, int32_t(a), int32_t(b), &out)) return out;
  if (psx_ws_cull_keep_site(pc, w, r, &out)) return out;
  return r;
}

// ADDI and ADDIU.
__attribute__((noinline)) uint32_t ws_addi(uint32_t pc, const InterpDecoded& d, uint32_t a) {
  int out = 0;
  if (psx_ws_angle_site(pc, d.word, &out)) return uint32_t(out);
  if (d.kind == IK_ADDIU && d.rs == 0 && d.rt != 0 && psx_ws_is_signed_x_bound_site(pc, d.word)) {
    return uint32_t(psx_ws_screen_x_bound(int32_t(d.imm)));
  }
  uint32_t bias = 0;
  if (psx_ws_is_cull_bias_lower_site(pc)) {
    bias = 0u - psx_ws_activation_margin();
  } else if (psx_ws_is_cull_bias_site(pc)) {
    bias = psx_ws_activation_margin();
  }
  return a + d.imm + bias;
}

// SLTI: the result before the final != 0.
__attribute__((noinline)) int ws_slti(CPUState* ctx, uint32_t pc, const InterpDecoded& d, uint32_t a, int r) {
  const uint32_t w = d.word;
  const uint32_t imm16 = w & 0xFFFF;
  int out = r;
  if (psx_ws_aspect_cone_site(ctx, pc, w, r, &out)) return out;
  if (psx_ws_cull_keep_site(pc, w, r, &out)) return out;
  if (psx_ws_is_cull_depth_site(pc)) return int32_t(a) < psx_ws_depth_bound(int32_t(d.imm));
  if (psx_ws_is_cull_slti_lower_site(pc)) return psx_ws_cull_slti_lower(int32_t(a), int(imm16));
  if (psx_ws_is_cull_slti_site(pc) ||
      (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(int(imm16)) && ws_cull_site(pc))) {
    return psx_ws_cull_slti(int32_t(a), int(imm16));
  }
  return r;
}

// SLTIU: the result before the final != 0.
__attribute__((noinline)) int ws_sltiu(uint32_t pc, const InterpDecoded& d, uint32_t a, int r) {
  const uint32_t w = d.word;
  const uint32_t imm16 = w & 0xFFFF;
  int out = r;
  if (psx_ws_cull_keep_site(pc, w, r, &out)) return out;
  if (psx_ws_is_cull_depth_site(pc)) return a < uint32_t(psx_ws_depth_bound(int32_t(d.imm)));
  if (psx_ws_is_cull_vxrange_site(pc)) return psx_ws_cull_vxrange(a, int(w));
  // SLTIU compares with the sign-extended immediate taken as unsigned.
  if (psx_ws_is_cull_range_site(pc)) return a < d.imm + 2 * psx_ws_activation_margin();
  if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(int(imm16)) && ws_cull_site(pc)) {
    return psx_ws_cull_sltiu(int32_t(a), imm16);
  }
  return r;
}

// LW's loaded value.
__attribute__((noinline)) uint32_t ws_lw(uint32_t pc, uint32_t v) {
  if (psx_ws_is_local_viewport_width_site(pc)) return uint32_t(psx_ws_local_viewport_width(int32_t(v)));
  if (psx_ws_is_cull_plane_nx_site(pc)) return uint32_t(psx_ws_plane_nx(int32_t(v)));
  if (psx_ws_is_cull_xclip_load_site(pc)) return uint32_t(psx_ws_xclip_bound(int32_t(v)));
  return uint32_t(ws_clip_edge_load(pc, int32_t(v)));
}

// BEQ, BNE, BLEZ, BGTZ: the taken answer after the keep override and the
// kind's own site.
__attribute__((noinline)) bool ws_branch(uint32_t pc, const InterpDecoded& d, int32_t a, bool taken) {
  if (keep_override(pc, taken)) taken = false;
  if (d.kind == IK_BNE) return psx_ws_masked_reject_site(pc, d.word, a, taken) != 0;
  if (d.kind == IK_BLEZ || d.kind == IK_BGTZ) return psx_ws_nclip_branch(pc, d.word, a, taken) != 0;
  return taken;
}

// BLTZ, BGEZ and their linking forms: the plain comparison through the cull
// sites (before the link register is written).
__attribute__((noinline)) bool ws_regimm_compare(uint32_t pc, const InterpDecoded& d, int32_t v) {
  if (d.kind == IK_BLTZ || d.kind == IK_BLTZAL) {
    const bool site = psx_ws_is_cull_bltz_site(pc) || (psx_ws_auto_cull_on() && ws_cull_bltz_site(pc));
    return site ? psx_ws_cull_bltz(v) != 0 : v < 0;
  }
  return psx_ws_is_cull_bgez_site(pc) ? psx_ws_cull_bgez(v) != 0 : v >= 0;
}

// ... and after the link register is written.
__attribute__((noinline)) bool ws_regimm_taken(uint32_t pc, const InterpDecoded& d, int32_t v, bool taken) {
  if (keep_override(pc, taken)) taken = false;
  return psx_ws_nclip_branch(pc, d.word, v, taken) != 0;
}

__attribute__((always_inline)) inline void alu(CPUState* ctx, const InterpDecoded& d, uint32_t result, uint32_t op1,
                                               uint32_t op2) {
  set_reg(ctx, d.rd, result);
  if (notes_on()) psx_pgxp_alu(ctx, d.word, result, op1, op2);
}

// The precise-geometry note of an immediate ALU instruction, out of the
// immediates' line.
__attribute__((noinline, cold)) void imm_note(CPUState* ctx, uint32_t w, uint32_t result, uint32_t op1, uint32_t op2) {
  psx_pgxp_alu(ctx, w, result, op1, op2);
}

// Executes the decoded instruction (step 10 of exec_one_fetched). The
// widescreen and precise-geometry hooks are called exactly where the
// reference step calls them.
// A branch or jump answers kBranch with its destination in *dest.
// kDeferred: the word runs without its timing (s_defer), which is made
// before every call out and exception (defer_out).
template <bool kMayBranch, bool kDeferred>
__attribute__((always_inline)) inline int execute(CPUState* ctx, uint32_t pc, const InterpDecoded& d,
                                                  uint32_t* dest) {
  const uint32_t w = d.word;
  const uint32_t rt = d.rt;
  switch (d.kind) {
    // SPECIAL.
    case IK_SLL: {
      const uint32_t b = ctx->gpr[rt];
      alu(ctx, d, b << d.imm, b, d.imm);
      return 0;
    }
    case IK_SRL: {
      const uint32_t b = ctx->gpr[rt];
      alu(ctx, d, b >> d.imm, b, d.imm);
      return 0;
    }
    case IK_SRA: {
      const uint32_t b = ctx->gpr[rt];
      alu(ctx, d, uint32_t(int32_t(b) >> d.imm), b, d.imm);
      return 0;
    }
    case IK_SLLV: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      alu(ctx, d, b << (a & 31), b, a);
      return 0;
    }
    case IK_SRLV: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      alu(ctx, d, b >> (a & 31), b, a);
      return 0;
    }
    case IK_SRAV: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      alu(ctx, d, uint32_t(int32_t(b) >> (a & 31)), b, a);
      return 0;
    }
    case IK_ADD:
    case IK_ADDU: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      alu(ctx, d, a + b, a, b);
      return 0;
    }
    case IK_SUB: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      uint32_t v = a - b;
      if (ws_on<kDeferred>()) v = ws_sub(pc, d, b, v);
      set_reg(ctx, d.rd, v);
      return 0;
    }
    case IK_AND: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      alu(ctx, d, a & b, a, b);
      return 0;
    }
    case IK_OR: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      alu(ctx, d, a | b, a, b);
      return 0;
    }
    case IK_XOR: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      alu(ctx, d, a ^ b, a, b);
      return 0;
    }
    case IK_NOR: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      alu(ctx, d, ~(a | b), a, b);
      return 0;
    }
    case IK_SLT: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      int r = int32_t(a) < int32_t(b);
      if (ws_on<kDeferred>()) r = ws_slt(ctx, pc, w, a, b, r);
      set_reg(ctx, d.rd, uint32_t(r));
      return 0;
    }
    case IK_SLTU: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      int r = a < b;
      if (ws_on<kDeferred>()) r = ws_sltu(pc, w, a, b, r);
      set_reg(ctx, d.rd, uint32_t(r));
      return 0;
    }
    case IK_MFHI:
      defer_out<kDeferred>(ctx, true);
      muldiv_stall(ctx);
      set_reg(ctx, d.rd, ctx->hi);
      return 0;
    case IK_MTHI: ctx->hi = ctx->gpr[d.rs]; return 0;
    case IK_MFLO:
      defer_out<kDeferred>(ctx, true);
      muldiv_stall(ctx);
      set_reg(ctx, d.rd, ctx->lo);
      return 0;
    case IK_MTLO: ctx->lo = ctx->gpr[d.rs]; return 0;
    case IK_MULT: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      const int64_t p = int64_t(int32_t(a)) * int64_t(int32_t(b));
      ctx->hi = uint32_t(uint64_t(p) >> 32);
      ctx->lo = uint32_t(p);
      defer_out<kDeferred>(ctx, true);
      if (notes_on()) psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, a, b);
      muldiv_set(ctx, psx_mult_latency_of(a ^ uint32_t(int32_t(a) >> 31)));
      return 0;
    }
    case IK_MULTU: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      const uint64_t p = uint64_t(a) * uint64_t(b);
      ctx->hi = uint32_t(p >> 32);
      ctx->lo = uint32_t(p);
      defer_out<kDeferred>(ctx, true);
      if (notes_on()) psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, a, b);
      muldiv_set(ctx, psx_mult_latency_of(a));
      return 0;
    }
    case IK_DIV:
    case IK_DIVU: {
      const uint32_t a = ctx->gpr[d.rs], b = ctx->gpr[rt];
      const PsxDivResult q = d.kind == IK_DIV ? psx_div_s(a, b) : psx_div_u(a, b);
      ctx->lo = q.lo;
      ctx->hi = q.hi;
      defer_out<kDeferred>(ctx, true);
      if (notes_on()) psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, a, b);
      muldiv_set(ctx, 37);
      return 0;
    }

    // Immediates.
    case IK_ADDI:
    case IK_ADDIU: {
      const uint32_t a = ctx->gpr[d.rs];
      const uint32_t v = ws_on<kDeferred>() ? ws_addi(pc, d, a) : a + d.imm;
      set_reg(ctx, rt, v);
      if (__builtin_expect(notes_on(), 0)) imm_note(ctx, w, v, a, d.imm);
      return 0;
    }
    case IK_SLTI: {
      const uint32_t a = ctx->gpr[d.rs];
      int r = int32_t(a) < int32_t(d.imm);
      if (ws_on<kDeferred>()) r = ws_slti(ctx, pc, d, a, r);
      set_reg(ctx, rt, uint32_t(r != 0));
      if (__builtin_expect(notes_on(), 0)) imm_note(ctx, w, uint32_t(r != 0), a, d.imm);
      return 0;
    }
    case IK_SLTIU: {
      const uint32_t a = ctx->gpr[d.rs];
      int r = a < d.imm;
      if (ws_on<kDeferred>()) r = ws_sltiu(pc, d, a, r);
      set_reg(ctx, rt, uint32_t(r != 0));
      if (__builtin_expect(notes_on(), 0)) imm_note(ctx, w, uint32_t(r != 0), a, d.imm);
      return 0;
    }
    case IK_ANDI: {
      const uint32_t a = ctx->gpr[d.rs];
      set_reg(ctx, rt, a & d.imm);
      if (__builtin_expect(notes_on(), 0)) imm_note(ctx, w, a & d.imm, a, d.imm);
      return 0;
    }
    case IK_ORI: {
      const uint32_t a = ctx->gpr[d.rs];
      if (d.rs == 0 && rt != 0 && ws_on<kDeferred>() && psx_ws_is_signed_x_bound_site(pc, w)) {
        set_reg(ctx, rt, uint32_t(psx_ws_screen_x_bound(int(w & 0xFFFF))));
      } else {
        set_reg(ctx, rt, a | d.imm);
      }
      if (__builtin_expect(notes_on(), 0)) imm_note(ctx, w, rt != 0 ? ctx->gpr[rt] : 0, a, d.imm);
      return 0;
    }
    case IK_XORI: {
      const uint32_t a = ctx->gpr[d.rs];
      set_reg(ctx, rt, a ^ d.imm);
      if (__builtin_expect(notes_on(), 0)) imm_note(ctx, w, a ^ d.imm, a, d.imm);
      return 0;
    }
    case IK_LUI: {
      uint32_t v = d.imm;
      if (ws_on<kDeferred>() && psx_ws_is_signed_x_bound_site(pc, w)) v = uint32_t(psx_ws_player_x_bound(int32_t(v)));
      set_reg(ctx, rt, v);
      if (__builtin_expect(notes_on(), 0)) imm_note(ctx, w, v, ctx->gpr[d.rs], d.imm);
      return 0;
    }

    // Loads.
    case IK_LB:
    case IK_LBU: {
      const uint32_t addr = ctx->gpr[d.rs] + d.imm;
      const uint32_t b = load_byte<kDeferred>(ctx, addr, d);
      const uint32_t v = d.kind == IK_LB ? uint32_t(int32_t(int8_t(b))) : b & 0xFF;
      set_reg(ctx, rt, v);
      if (notes_on()) psx_pgxp_load(ctx, w, addr, v);
      return 0;
    }
    case IK_LH:
    case IK_LHU: {
      const uint32_t addr = ctx->gpr[d.rs] + d.imm;
      if (addr & 1) {
        defer_out<kDeferred>(ctx, false);
        return interp_address_error(ctx, pc, addr, 4);
      }
      uint32_t v = load_half<kDeferred>(ctx, addr, d, pc) & 0xFFFF;
      if (d.kind == IK_LH) v = uint32_t(int32_t(int16_t(v)));
      if (ws_on<kDeferred>()) v = uint32_t(ws_clip_edge_load(pc, int32_t(v)));
      set_reg(ctx, rt, v);
      if (notes_on()) psx_pgxp_load(ctx, w, addr, v);
      return 0;
    }
    case IK_LW: {
      const uint32_t addr = ctx->gpr[d.rs] + d.imm;
      if (addr & 3) {
        defer_out<kDeferred>(ctx, false);
        return interp_address_error(ctx, pc, addr, 4);
      }
      uint32_t v = load_word<kDeferred>(ctx, addr, d, pc);
      if (ws_on<kDeferred>()) v = ws_lw(pc, v);
      set_reg(ctx, rt, v);
      if (notes_on()) psx_pgxp_load(ctx, w, addr, v);
      return 0;
    }
    case IK_LWL:
    case IK_LWR: {
      const uint32_t addr = ctx->gpr[d.rs] + d.imm;
      const uint32_t old = ctx->gpr[rt];
      const uint32_t m = load_word<kDeferred>(ctx, addr & ~3u, d, 0);
      const uint32_t sh = (addr & 3) * 8;
      const uint32_t v = d.kind == IK_LWL ? (old & (0x00FFFFFFu >> sh)) | (m << (24 - sh))
                                          : (old & ~(0xFFFFFFFFu >> sh)) | (m >> sh);
      set_reg(ctx, rt, v);
      if (notes_on()) psx_pgxp_load(ctx, w, addr, v);
      return 0;
    }

    // Stores.
    case IK_SB:
    case IK_SH:
    case IK_SW:
    case IK_SWL:
    case IK_SWR: {
      const uint32_t addr = ctx->gpr[d.rs] + d.imm;
      uint32_t v = ctx->gpr[rt];
      g_debug_last_store_pc = pc;
      // A plain RAM store (core/ram_store.h) calls nothing that could
      // switch a mode: the modes stay as read.
      bool out = true;
      switch (d.kind) {
        // Narrow stores hand the bus the whole source register
        // (core/memory.h).
        case IK_SB: out = store<1, kDeferred>(ctx, addr, v, pc); break;
        case IK_SH:
          if (addr & 1) {
            defer_out<kDeferred>(ctx, true);
            return interp_address_error(ctx, pc, addr, 5);
          }
          if (ws_on<kDeferred>()) {
            defer_out<kDeferred>(ctx, true);
            called_out();
            if (psx_ws_is_backdrop_site(pc)) v = uint32_t(psx_ws_backdrop_x(int32_t(v)));
          }
          out = store<2, kDeferred>(ctx, addr, v, pc);
          break;
        case IK_SW:
          if (addr & 3) {
            defer_out<kDeferred>(ctx, true);
            return interp_address_error(ctx, pc, addr, 5);
          }
          out = store<4, kDeferred>(ctx, addr, v, pc);
          break;
        case IK_SWL:
          defer_out<kDeferred>(ctx, true);
          psx_swl(ctx, addr, v);
          break;
        default:
          defer_out<kDeferred>(ctx, true);
          psx_swr(ctx, addr, v);
          break;
      }
      if (out) called_out();
      if (notes_on()) psx_pgxp_store(ctx, w, addr, v);
      return 0;
    }

    // GTE register moves, as exec_cop2 makes them: the GTE wait, the
    // register access, the precise-geometry note. A wait that reaches no
    // device service is made in line (gte_wait_quiet); the register access
    // and the note switch no mode, so the move then makes no call out and
    // a checked run and the branch memos go on past it. Otherwise the
    // runtime's wait, after which the note checks itself whether tracking
    // is on.
    case IK_MFC2:
    case IK_CFC2: {
      defer_out<kDeferred>(ctx, true);
      uint32_t waited;
      if (!s_recheck && gte_wait_quiet(ctx, &waited)) {
        ctx->pending_load_latency = waited;
        ctx->pending_load_reg = uint8_t(rt);
        const uint32_t v = d.kind == IK_MFC2 ? gte_read_data(ctx, d.rd) : gte_read_ctrl(ctx, d.rd);
        set_reg(ctx, rt, v);
        if (notes_on()) psx_pgxp_cop2(ctx, w, v, 0);
        return 0;
      }
      psx_gte_read(ctx, rt);
      const uint32_t v = d.kind == IK_MFC2 ? gte_read_data(ctx, d.rd) : gte_read_ctrl(ctx, d.rd);
      called_out();
      set_reg(ctx, rt, v);
      psx_pgxp_cop2(ctx, w, v, 0);
      return 0;
    }
    case IK_MTC2:
    case IK_CTC2: {
      defer_out<kDeferred>(ctx, true);
      uint32_t waited;
      if (!s_recheck && gte_wait_quiet(ctx, &waited)) {
        const uint32_t v = ctx->gpr[rt];
        if (d.kind == IK_MTC2) {
          gte_write_data(ctx, d.rd, v);
        } else {
          gte_write_ctrl(ctx, d.rd, v);
        }
        if (notes_on()) psx_pgxp_cop2(ctx, w, v, 0);
        return 0;
      }
      psx_gte_stall(ctx);
      const uint32_t v = ctx->gpr[rt];
      if (d.kind == IK_MTC2) {
        gte_write_data(ctx, d.rd, v);
      } else {
        gte_write_ctrl(ctx, d.rd, v);
      }
      called_out();
      psx_pgxp_cop2(ctx, w, v, 0);
      return 0;
    }
    // A GTE command, as exec_cop2 runs it (gte_execute): its effects, then
    // psx_gte_set's wait for the command before and the new busy time. With
    // no render-pass projection hook installed (which may rewrite the
    // matrix and uninstall itself) the effects switch no mode; the wait is
    // then made in line when it reaches no device service, at scale 1 (the
    // modes are plain) the busy time being the latency itself, and the
    // command makes no call out.
    case IK_GTE_CMD: {
      defer_out<kDeferred>(ctx, true);
      const uint32_t cmd = w & 0x1FFFFFFu;
      if (!s_recheck && g_psx_projection_command == nullptr) {
        gte_execute_impl(ctx, cmd, false);
        uint32_t waited;
        if (gte_wait_quiet(ctx, &waited)) {
          ctx->gte_ready_cycle = psx_cycle_count + psx_gte_cmd_latency(cmd);
          return 0;
        }
        psx_gte_set(ctx, psx_gte_cmd_latency(cmd));
      } else {
        gte_execute(ctx, cmd);
      }
      called_out();
      return 0;
    }
    default: break;
  }
  if (!kMayBranch) return 0;  // a delay slot holds no control transfer
  switch (d.kind) {
    case IK_JR: {
      const uint32_t a = ctx->gpr[d.rs];
      if (a & 3) {
        defer_out<kDeferred>(ctx, true);
        return interp_address_error(ctx, pc, a, 4);
      }
      return branch_to(dest, a);
    }
    case IK_J: return branch_to(dest, ((pc + 4) & 0xF0000000u) | d.imm);
    case IK_BEQ:
    case IK_BNE: {
      const uint32_t a = ctx->gpr[d.rs];
      bool taken = d.kind == IK_BEQ ? a == ctx->gpr[rt] : a != ctx->gpr[rt];
      if (ws_on<kDeferred>()) taken = ws_branch(pc, d, int32_t(a), taken);
      return branch_to(dest, taken ? pc + 4 + d.imm : pc + 8);
    }
    case IK_BLEZ:
    case IK_BGTZ: {
      const int32_t a = int32_t(ctx->gpr[d.rs]);
      bool taken = d.kind == IK_BLEZ ? a <= 0 : a > 0;
      if (ws_on<kDeferred>()) taken = ws_branch(pc, d, a, taken);
      return branch_to(dest, taken ? pc + 4 + d.imm : pc + 8);
    }
    default: {  // BLTZ, BGEZ, BLTZAL, BGEZAL
      const int32_t v = int32_t(ctx->gpr[d.rs]);
      const bool live = ws_on<kDeferred>();
      bool taken = d.kind == IK_BLTZ || d.kind == IK_BLTZAL ? v < 0 : v >= 0;
      if (live) taken = ws_regimm_compare(pc, d, v);
      if (d.kind == IK_BLTZAL || d.kind == IK_BGEZAL) set_reg(ctx, 31, pc + 8);
      if (live) taken = ws_regimm_taken(pc, d, v, taken);
      return branch_to(dest, taken ? pc + 4 + d.imm : pc + 8);
    }
  }
}

// Steps 5 and 7 of exec_one_fetched (step 6 has nothing to do for a kind the
// decoded step runs), and the note on the entry when the word is then
// marked and cached at pc, or the cache is off, and no change of the fetch
// state came between.
__attribute__((always_inline)) inline void fetch_state(CPUState* ctx, uint32_t pc, const InterpDecoded& d) {
  const uint64_t gen = g_psx_fetch_state_gen;
  // 5. Execution bitmaps (the decoded entry's pc is word-aligned RAM).
  const uint32_t off = pc & 0x1FFFFFFFu;
  const uint32_t bit = 1u << ((off >> 2) & 31);
  uint32_t& word_bits = g_dirty_ram_exec_pc_bitmap[off >> 7];
  if ((word_bits & bit) == 0) {
    word_bits |= bit;
    g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
  }
  // 7. Instruction cache (its switch is read, no replay).
  const uint32_t tag = (pc & 0xFFC) >> 2;
  if (g_psx_icache_active > 0 && g_psx_icache_tv[tag] != pc) {
    psx_icache_fetch_miss(ctx, pc);
    called_out();
  }
  if (g_psx_fetch_state_gen == gen && (g_psx_icache_active == 0 || g_psx_icache_tv[tag] == pc)) {
    d.seen_pc = pc;
    d.seen_gen = gen;
  }
}

// The steps of exec_one_fetched, numbered as there, for a kind the decoded
// step runs (below kDecodedDelegated) while the modes are plain; the result
// as execute's (a branch's delay slot is run by the caller). Nothing run
// inside the step decodes pc's word afresh. in_delay_area: pc lies where
// loads use the load-delay slot. current: the word is known marked and
// cached as of now (a word of a checked run with no call out since).
// kDeferred: a word of a checked run whose timing is taken at once
// (s_defer; current holds).
template <bool kMayBranch, bool kDeferred = false>
__attribute__((always_inline)) inline int exec_body(CPUState* ctx, uint32_t pc, const InterpDecoded& d,
                                                    uint32_t* dest, bool in_delay_area, bool current = false) {
  const uint32_t kind = d.kind;
  const bool is_load = is_load_kind(kind);
  const uint32_t rt = d.rt;
  // 1, 2. No delayed load pending, no mod instruction hooks.
  // 3. A delayed load keeps rt's current value.
  const bool delayed = in_delay_area && is_load && rt != 0;
  const uint32_t rt_before = ctx->gpr[rt];
  // 4. No draw-distance clamp.
  // 5 and 7 need nothing when the word ran at pc while the fetch state had
  // the generation it has now: it is marked and cached (or the cache off).
  if (!current && (d.seen_pc != pc || d.seen_gen != g_psx_fetch_state_gen)) fetch_state(ctx, pc, d);
  // 8. Cycle charge (loads are charged by their timing operations).
  // A word of a checked run begins with no call out since the modes were
  // read.
  if (kDeferred) {
    s_defer_cur = &d;
  } else if (!is_load) {
    if (current) {
      cycle_step<true>(ctx, d);
    } else {
      cycle_step(ctx, d);
    }
  }
  // 9. Backdrop rewrite.
  if (ws_on<kDeferred>() && ((kBackdropKinds >> kind) & 1) != 0 && psx_ws_backdrop_preload()) {
    defer_out<kDeferred>(ctx, true);
    called_out();
    if (ws_backdrop_interp_rewrite(ctx, pc, d.word)) return 0;
  }
  // 10. Execute.
  const int result = execute<kMayBranch, kDeferred>(ctx, pc, d, dest);
  // 11. A delayed load becomes visible from the second instruction after it
  // (no other load was pending).
  if (delayed && !g_unsupported_seen) {
    const uint32_t loaded = ctx->gpr[rt];
    if (loaded != rt_before) {
      ctx->gpr[rt] = rt_before;
      s_ld = {rt, loaded, 0, 1};
      called_out();
    }
  }
  return result;
}

// Kinds whose plain path neither calls out nor raises an exception (no
// overflow trap, no address, no multiply/divide unit): run without their
// timing, such a word in a delay slot leaves the slot state unread.
constexpr uint64_t kNeverRaisingKinds =
    (1ull << IK_SLL) | (1ull << IK_SRL) | (1ull << IK_SRA) | (1ull << IK_SLLV) | (1ull << IK_SRLV) |
    (1ull << IK_SRAV) | (1ull << IK_ADDU) | (1ull << IK_AND) | (1ull << IK_OR) | (1ull << IK_XOR) |
    (1ull << IK_NOR) | (1ull << IK_SLT) | (1ull << IK_SLTU) | (1ull << IK_ADDIU) | (1ull << IK_SLTI) |
    (1ull << IK_SLTIU) | (1ull << IK_ANDI) | (1ull << IK_ORI) | (1ull << IK_XORI) | (1ull << IK_LUI);
static_assert(IK_LUI < 64);

// The delay slot of the branch at branch_pc, whose entry is branch
// (exec_delay_slot from the decoded entry), then pc = dest: kBranchDone, or
// 1 when the slot's instruction raised an exception (which set pc).
// in_delay_area: the slot lies where loads use the load-delay slot.
// current: the branch ends a checked run and no call out came since the
// run began, so the slot's entry follows the branch's and is current
// (run_word_current), no control transfer, and the modes are as read.
// kDeferred: the run's timing is taken at once (s_defer; current holds).
template <bool kDeferred = false>
__attribute__((always_inline)) inline int run_delay_slot(CPUState* ctx, uint32_t branch_pc,
                                                         const InterpDecoded* branch, uint32_t dest,
                                                         bool in_delay_area, bool current = false) {
  const uint32_t slot_pc = branch_pc + 4;
  const InterpDecoded* e = current ? branch + 1 : slot_entry(branch, slot_pc);
  int raised = 0;
  if (kDeferred && ((kNeverRaisingKinds >> e->kind) & 1) != 0) {
    // Without its timing such a word makes no call and raises nothing, so
    // nothing reads the slot state while it runs.
    uint32_t no_dest;
    exec_body<false, true>(ctx, slot_pc, *e, &no_dest, in_delay_area, true);
    ++g_dirty_ram_insns_run;
  } else if (current) {
    const InterpSlotState saved = g_interp_slot;
    g_interp_slot = {branch_pc, 0};
    uint32_t no_dest;
    exec_body<false, kDeferred>(ctx, slot_pc, *e, &no_dest, in_delay_area, true);
    raised = g_interp_slot.exception;
    g_interp_slot = saved;
    ++g_dirty_ram_insns_run;
  } else if (e == nullptr || e->kind >= kDecodedDelegated || !modes_fresh()) {
    called_out();
    raised = exec_delay_slot(ctx, slot_pc);
  } else if (interp_kind_is_control(e->kind)) {
    interp_unsupported(slot_pc, e->word, "control-transfer in delay slot");
  } else {
    const InterpSlotState saved = g_interp_slot;
    g_interp_slot = {branch_pc, 0};
    uint32_t no_dest;
    exec_body<false>(ctx, slot_pc, *e, &no_dest, in_delay_area);
    raised = g_interp_slot.exception;
    g_interp_slot = saved;
    ++g_dirty_ram_insns_run;
  }
  if (raised != 0) return 1;
  ctx->pc = dest;
  return kBranchDone;
}

// The same out of line, for a run's first word outside a chain.
__attribute__((noinline)) int delay_slot_out_of_line(CPUState* ctx, uint32_t branch_pc, const InterpDecoded* branch,
                                                     uint32_t dest) {
  return run_delay_slot(ctx, branch_pc, branch, dest, interp_in_delayed_load_area(branch_pc + 4));
}

// The MTC0 that writes SR, after which the chain loop checks for a software
// interrupt.
__attribute__((always_inline)) inline bool is_mtc0_sr(uint32_t word) { return (word & 0xFFE0F000u) == 0x40806000u; }

// The last word whose successor may still run in the chain from start: the
// page's last word, or the word before the stop address when that comes
// first.
__attribute__((always_inline)) inline uint32_t run_end_of(const InterpChain& chain, uint32_t start) {
  uint32_t end = start | 0xFFCu;
  const uint32_t before_stop = chain.stop_pc - 4;
  if (chain.stop_pc != 0 && before_stop >= start && before_stop < end) end = before_stop;
  return end;
}

// RAM's word at offset off.
__attribute__((always_inline)) inline uint32_t ram_word_at(uint32_t off) {
  uint32_t live;
  std::memcpy(&live, g_psx_ram + off, 4);
  return live;
}

// Whether the entry e, for the word at pc (RAM offset off), holds RAM's word
// and is a word this step runs whose steps 5 and 7 (fetch_state) have
// nothing to do: the word is marked in the execution bitmap and the
// instruction cache holds it at pc, or the cache is off. Asked of the
// bitmap and the tags themselves rather than of the word's note, so that a
// line filled for other code (which moves the fetch state's generation)
// leaves the answer for this word as it is.
inline bool run_word_current(const InterpDecoded& e, uint32_t pc, uint32_t off) {
  uint32_t live;
  std::memcpy(&live, g_psx_ram + off, 4);
  if (e.word != live || e.kind >= kDecodedDelegated || g_psx_icache_active < 0) return false;
  if (((g_dirty_ram_exec_pc_bitmap[off >> 7] >> ((off >> 2) & 31)) & 1u) == 0) return false;
  return g_psx_icache_active == 0 || g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc;
}

// Kinds whose plain path calls out (the multiply/divide timing, the GTE,
// the partial stores): a run holding one has its timing made word by word.
constexpr uint64_t kCallingKinds = (1ull << IK_MFHI) | (1ull << IK_MFLO) | (1ull << IK_MULT) | (1ull << IK_MULTU) |
                                   (1ull << IK_DIV) | (1ull << IK_DIVU) | (1ull << IK_MFC2) | (1ull << IK_CFC2) |
                                   (1ull << IK_MTC2) | (1ull << IK_CTC2) | (1ull << IK_GTE_CMD) | (1ull << IK_SWL) |
                                   (1ull << IK_SWR);

constexpr uint64_t kGteKinds =
    (1ull << IK_MFC2) | (1ull << IK_CFC2) | (1ull << IK_MTC2) | (1ull << IK_CTC2) | (1ull << IK_GTE_CMD);

// A straight run as checked_run finds it: its words up to and including the
// branch (0: none), and the calling kinds among them and the delay slot, as
// a mask.
struct CheckedRun {
  uint32_t words;
  uint64_t calling_kinds;
};

inline void set_tcodes(const InterpDecoded* e, uint32_t words);

// Whether the run of words entries from e at pc ends in a J or conditional
// branch whose target is pc.
inline bool run_is_self_loop(const InterpDecoded* e, uint32_t pc, uint32_t words) {
  const InterpDecoded& b = e[words - 1];
  const uint32_t bpc = pc + 4 * (words - 1);
  if (b.kind == IK_J) return (((bpc + 4) & 0xF0000000u) | b.imm) == pc;
  if (b.kind >= IK_BEQ && b.kind <= IK_BGEZ) return bpc + 4 + b.imm == pc;
  return false;
}

// The words of the straight run from the target at pc (entry e, RAM offset
// off) up to and including its branch, when every word of it and the
// branch's delay slot are current (run_word_current), no word before the
// branch transfers control, the branch lies at or before end and its delay
// slot on the same page and no control transfer; else 0. The run's calling
// kinds are gathered in the same pass over its words.
__attribute__((noinline)) CheckedRun checked_run(const InterpDecoded* e, uint32_t pc, uint32_t off, uint32_t end) {
  uint64_t kinds = 0;
  for (uint32_t k = 0; pc + 4 * k <= end; ++k) {
    const uint32_t a = pc + 4 * k;
    if (!run_word_current(e[k], a, off + 4 * k)) return {0, 0};
    kinds |= (kCallingKinds >> e[k].kind & 1) << e[k].kind;
    if (e[k].kind < kDecodedFirstControl) continue;
    const uint32_t slot = a + 4;
    if ((slot & 0xFFFu) == 0 || !run_word_current(e[k + 1], slot, off + 4 * (k + 1)) ||
        interp_kind_is_control(e[k + 1].kind)) {
      return {0, 0};
    }
    kinds |= (kCallingKinds >> e[k + 1].kind & 1) << e[k + 1].kind;
    set_tcodes(e, k + 1);
    return {k + 1, kinds};
  }
  return {0, 0};
}

// Whether the checked run (its branch entry last, then its delay slot)
// may run without its timing as its charges joining the batch
// (TargetMemo): no word calls out on its plain path.
inline bool timing_deferrable(const CheckedRun& run) { return run.words != 0 && run.calling_kinds == 0; }

// Whether it is a GTE run (TargetMemo::gte_run): its calling words are GTE
// register moves and commands, at least one, none in the delay slot (which
// plain_word does not run). e: the run's first entry.
inline bool gte_run_kinds(const InterpDecoded* e, const CheckedRun& run) {
  if (run.words == 0 || ((kGteKinds >> e[run.words].kind) & 1) != 0) return false;
  return run.calling_kinds != 0 && (run.calling_kinds & ~kGteKinds) == 0;
}

// The GTE's busy time left as of the count and batch (0: none).
__attribute__((always_inline)) inline uint64_t gte_busy_left(const CPUState* ctx) {
  const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
  return ctx->gte_ready_cycle > now ? ctx->gte_ready_cycle - now : 0;
}

// The run being recorded (run_start): its slot, and the call outs, count and
// batch at its start.
TargetMemo* s_rec = nullptr;
uint64_t s_rec_calls = 0;
uint64_t s_rec_count = 0;
uint32_t s_rec_batch = 0;

// At the start of a checked run whose first entry is e (slot: its target's
// memo): run it without its timing when its timing is known for the state
// it starts in and the batch takes its charge (s_defer), else record it.
// Both need the widescreen hooks and the precise-geometry notes off, since
// those take calls inside the words.
uint32_t s_defer_limit = 0;  // the batch's limit after a run without its timing
uint64_t s_timing_version = 0;

// prev: the memo of the run that ran just before without its timing, with
// nothing between that changed the timing state (its timing_out holds).
// A GTE run (TargetMemo::gte_run) starts without its timing, or is
// recorded, from an empty batch (its limit 0 too; the interrupt poll before
// it leaves it so), outside a compiled frame's deferred batch, and without
// it is run only when its cycles end before the next device service: each
// of its charges and GTE waits is then made in line, the waits flushing the
// batch, so the state it ends in follows from the timing state and the
// GTE's busy time at its start, its cycles and the deadline alone
// (gte_run_take).
__attribute__((always_inline)) inline bool gte_run_start_plain() {
  return (g_psx_cyc_batch | g_psx_cyc_batch_limit) == 0 && g_psx_cyc_bb_defer < 1;
}

__attribute__((always_inline)) inline bool gte_run_fits(CPUState* ctx, const TargetMemo& slot) {
  return gte_run_start_plain() && psx_next_service_cycle != 0 &&
         psx_cycle_count + slot.timing_charge < psx_next_service_cycle && timing_is(ctx, slot.timing_in) &&
         gte_busy_left(ctx) == slot.gte_wait_in;
}

__attribute__((always_inline)) inline void run_start(CPUState* ctx, TargetMemo& slot, const InterpDecoded* e,
                                                     const TargetMemo* prev) {
  s_rec = nullptr;
  if (slot.gte_run) {
    if (slot.timing_known && gte_run_fits(ctx, slot)) {
      s_defer = true;
      s_defer_begin = e;
      return;
    }
    if (ws_live() || s_notes || !gte_run_start_plain()) return;
    slot.gte_wait_in = gte_busy_left(ctx);
    s_gte_flush_count = UINT64_MAX;
  } else if (slot.timing_known) {
    const bool same = prev != nullptr && slot.in_from == prev && slot.in_from_version == prev->out_version;
    if ((same || timing_is(ctx, slot.timing_in)) && batch_takes(slot.timing_charge, &s_defer_limit)) {
      if (!same && prev != nullptr) {
        slot.in_from = prev;
        slot.in_from_version = prev->out_version;
      }
      s_defer = true;
      s_defer_begin = e;
      return;
    }
  } else if (!slot.timing_deferrable || ws_live() || s_notes) {
    return;
  }
  read_timing(ctx, &slot.timing_in);
  slot.timing_known = false;
  slot.chain_ready = false;
  slot.in_from = nullptr;
  slot.in_from_version = 0;
  s_rec = &slot;
  s_rec_calls = s_calls_out;
  s_rec_count = psx_cycle_count;
  s_rec_batch = g_psx_cyc_batch;
}

// After the delay slot of a checked run that ran whole (kBranchDone, no
// call out): a run without its timing takes it now; a recorded one keeps
// it when its charges joined the batch without closing it. The answer: the
// memo when the run took its timing at once (the state is its timing_out).
// A GTE run's timing at once, as its words make it one by one from an empty
// batch before the deadline (gte_run_fits): the count moves to the last GTE
// word's wait, the batch holds the charges after it (opened with the limit
// the count then gives), and a command left the GTE busy until its ready
// cycle.
__attribute__((always_inline)) inline void gte_run_take(CPUState* ctx, const TargetMemo& slot) {
  write_timing(ctx, slot.timing_out);
  const uint64_t end = psx_cycle_count + slot.timing_charge;
  const uint32_t tail = slot.gte_tail;
  psx_cycle_count = end - tail;
  g_psx_cyc_batch = tail;
  g_psx_cyc_batch_limit = tail == 0 ? 0 : batch_open_limit();
  if (slot.gte_sets_ready) ctx->gte_ready_cycle = uint64_t(int64_t(end) + slot.gte_ready_delta);
}

__attribute__((always_inline)) inline const TargetMemo* run_finish(CPUState* ctx, TargetMemo& slot) {
  if (s_defer) {
    s_defer = false;
    if (slot.gte_run) {
      // The next run starts from the timing state, not from this memo: no
      // run's in_from_version holds a GTE run's version, so neither
      // chain_next_deferred nor lean_step takes a step from one.
      gte_run_take(ctx, slot);
      return nullptr;
    }
    if (!slot.timing_same) write_timing(ctx, slot.timing_out);
    batch_take(slot.timing_charge, s_defer_limit);
    return &slot;
  }
  TargetMemo* const rec = s_rec;
  s_rec = nullptr;
  if (rec != nullptr && rec->gte_run) {
    // Kept when every word made its timing in line (no call out) and the
    // batch it ends with was opened after its last GTE word's wait.
    if (s_rec_calls == s_calls_out && s_gte_flush_count == psx_cycle_count && g_psx_cyc_batch < 64) {
      read_timing(ctx, &rec->timing_out);
      const uint64_t end = psx_cycle_count + g_psx_cyc_batch;
      rec->timing_charge = uint32_t(end - s_rec_count);
      rec->gte_tail = g_psx_cyc_batch;
      rec->gte_ready_delta = int64_t(ctx->gte_ready_cycle - end);
      rec->timing_same = false;
      rec->out_version = ++s_timing_version;
      rec->timing_known = end - s_rec_count < (1ull << 31);
      rec->chain_ready = false;
    }
    return nullptr;
  }
  if (rec != nullptr && s_rec_calls == s_calls_out && s_rec_count == psx_cycle_count &&
      g_psx_cyc_batch >= s_rec_batch) {
    read_timing(ctx, &rec->timing_out);
    rec->timing_same = same_timing(rec->timing_out, rec->timing_in);
    rec->timing_charge = g_psx_cyc_batch - s_rec_batch;
    rec->out_version = ++s_timing_version;
    rec->timing_known = true;
    rec->chain_ready = rec->timing_charge - 1 < 63u;
  }
  return nullptr;
}

// After a branch that completed (kBranchDone, pc its target): whether the
// chain loop would do nothing at the target but count the branch, poll
// quietly, count the overlay lookup's address miss and run the next word
// there with this step. That is its branch path (dirty_ram_dispatch) when no
// word was refused, no call bail or RFE escape is pending, the target is not
// 0 or the stop address, lies on a dirty RAM page outside the kernel area,
// is a remembered address without an overlay row and no native overlay
// candidate, no mod hooks an entry, neither the debug server's turn nor the
// instruction guard comes with this branch ((count + 1) and count + 1
// against the guard, count being the loop's count before it), and its word
// runs here. The interrupt poll (unless one was made at this cycle and
// address) must move the batch without a device service and then be quiet.
// Everything before the poll only reads; a poll that is not quiet after
// the batch moved is made in full by the loop, which finds the batch moved
// as the check itself would have moved it. When the answer is yes, the
// loop's effects are made here in its order and the target's entry goes to
// *entry. branch is the branch's entry, at branch_pc.
// *run_words is the length of the target's checked straight run (see
// TargetMemo) when the target was remembered, its run checked, and the
// instruction guard lies beyond the run's branch; else 0; *run_slot is then
// the target's memo.
__attribute__((always_inline)) inline bool chain_goes_on(CPUState* ctx, const InterpChain& chain, uint32_t count,
                                                         InterpDirtyMemo* memo, uint32_t branch_pc,
                                                         const InterpDecoded* branch, const InterpDecoded** entry,
                                                         uint32_t* run_words, TargetMemo** run_slot) {
  const uint32_t pc = ctx->pc;
  if (g_unsupported_seen || g_psx_call_bail != 0 || g_rfe_escape_pending != 0 || ((count + 1) % 4096) == 0 ||
      count + 1 >= chain.guard) {
    return false;
  }
  // A target remembered since the last call out passed every check below
  // that only a call out can change, and was a word this step runs (and no
  // call out came since to switch the modes): while RAM holds the word its
  // entry was decoded from, the answer stands. Once its straight run is
  // checked (not empty), RAM holds it until the next call out: the run's
  // words were marked executed, so a store to their page is never plain.
  TargetMemo& slot = target_slot(pc);
  const InterpDecoded* e = nullptr;
  const bool known = slot.calls_out == s_calls_out && slot.pc == pc;
  bool filled = false;
  bool again = false;
  if (known && (slot.run_words != 0 || slot.entry->word == ram_word_at(slot.off))) {
    e = slot.entry;
  } else {
    if (pc == 0 || pc == chain.stop_pc) return false;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const uint32_t off = phys < 0x800000u ? (phys & g_psx_ram_mask) : phys;
    if (off < 0x10000u || !interp_page_dirty_memo(memo, pc, off) || !interp_overlay_unlisted(pc) ||
        overlay_loader_is_candidate(phys) != 0 || g_psx_mod_function_entry_hooks != 0) {
      return false;
    }
    // The target's entry: on the branch's page, the entry as far from the
    // branch's as the target is from the branch (while RAM holds its word).
    if (((pc ^ branch_pc) & 0xFFFFF003u) == 0) {
      uint32_t live;
      std::memcpy(&live, g_psx_ram + off, 4);
      e = branch + (int32_t(pc - branch_pc) >> 2);
      if (e->word != live) e = decode_cache_lookup(pc);
    } else {
      e = decode_cache_find(pc, g_psx_ram, g_psx_ram_size);
    }
    if (e == nullptr || e->kind >= kDecodedDelegated || !modes_fresh()) return false;
    // The slot held this target with its run checked before the call out
    // that emptied it: a target visited more than once between calls out.
    again = slot.pc == pc && slot.run_checked && slot.run_words != 0;
    slot.calls_out = s_calls_out;
    slot.entry = e;
    slot.pc = pc;
    slot.off = off;
    slot.run_words = 0;
    slot.run_checked = false;
    slot.gte_run = false;
    slot.bulk_never_at = 0;
    filled = true;
  }
  // The target's straight run is checked at the second visit since the
  // slot was filled; for a target whose run was checked before the last
  // call out already at the visit that fills the slot, so that a loop whose
  // rounds are cut short by calls out runs its first round after each one
  // as a run (its timing recorded) rather than word by word through the
  // full step. Checking at every fill costs more than it saves: most
  // targets are reached once between two calls out. A run found not current
  // at the fill (its words not yet run at their addresses since the fetch
  // state changed) is checked again at the next visit, which ran them.
  if (!slot.run_checked && (!filled || again)) {
    const CheckedRun run = checked_run(e, pc, slot.off, run_end_of(chain, pc));
    if (run.words != 0 || !filled) {
      slot.run_words = run.words;
      slot.run_checked = true;
      slot.gte_run = gte_run_kinds(e, run);
      slot.self_loop = run.words != 0 && run_is_self_loop(e, pc, run.words);
      slot.gte_sets_ready = slot.gte_run && (run.calling_kinds >> IK_GTE_CMD & 1) != 0;
      slot.timing_deferrable = slot.gte_run || timing_deferrable(run);
      slot.timing_known = false;
      slot.chain_ready = false;
    }
  }
  // The next-word steps of the run's words after the first stay below the
  // guard (count + 1 is the count at the target).
  uint32_t words = 0;
  if (slot.run_words != 0 && uint64_t(count) + slot.run_words < chain.guard) words = slot.run_words;
  const bool poll = !psx_interrupts_checked_at_current_cycle_inline(pc);
  if (poll) {
    if (g_psx_guest_time_frozen != 0 || !interp_flush_batch_without_service()) return false;
    if (!s_quiet_state_known) {
      s_quiet_state = psx_check_interrupts_quiet_state(ctx);
      s_quiet_state_known = true;
    }
    if (!s_quiet_state || !psx_check_interrupts_quiet_turn()) return false;
  }
  ++g_dirty_ram_insns_run;
  if (poll) {
    g_interp_last_poll_insns = g_dirty_ram_insns_run;
    psx_check_interrupts_count_quiet();
  }
  ++psx_ov_static_address_misses;
  *entry = e;
  *run_words = words;
  *run_slot = &slot;
  return true;
}

// At the end of a run that ran whole without its timing (prev, its memo;
// no call out since it began), run_finish, chain_goes_on and run_start in
// one for the common case of a chain of such runs: the target's run is
// checked, lies below the guard, begins in the state prev ends in (it was
// found to begin in the version of prev's end state: versions are unique,
// and prev's is set) and charges 1-63 cycles (chain_ready); the poll's
// flush of the batch with prev's charge in it and the next run's charge
// move no device (the count after the flush plus that charge stays before
// the next service: one compare); the quiet state is known (s_quiet_state
// is false while it is not) and this check's turn is quiet. The modes read
// plain with no call out since, so the flush needs no mode test; the
// refused word, call bail and RFE escape that chain_goes_on tests first
// were clear when prev began (there or here) and only calls out set them.
// Only reads before the answer: when it is no, run_finish, chain_goes_on
// and run_start decide as before. When it is yes, their effects are made
// here in their order and the run is started without its timing (*entry,
// *run_slot).
__attribute__((always_inline)) inline void chain_step_take(CPUState* ctx, TargetMemo& slot, const TargetMemo* prev,
                                                          uint32_t b, uint64_t flushed, uint64_t deadline,
                                                          const InterpDecoded** entry, TargetMemo** run_slot);

__attribute__((always_inline)) inline bool chain_next_deferred(CPUState* ctx, const InterpChain& chain,
                                                               uint32_t count, const TargetMemo* prev,
                                                               const InterpDecoded** entry, TargetMemo** run_slot) {
  const uint32_t pc = ctx->pc;
  TargetMemo& slot = target_slot(pc);
  const uint32_t t = slot.timing_charge;
  if (((count + 1) % 4096) == 0 || slot.pc != pc || slot.calls_out != s_calls_out || slot.run_words == 0 ||
      uint64_t(count) + slot.run_words >= chain.guard || !slot.chain_ready ||
      slot.in_from_version != prev->out_version || g_psx_cyc_bb_defer >= 1 || !s_quiet_state ||
      ((g_psx_check_fast_count + 1) & (PSX_CHECK_POLL_PERIOD - 1)) == 0) {
    return false;
  }
  // prev's charge joins the batch (run_finish), which the poll then moves.
  const uint32_t b = g_psx_cyc_batch + prev->timing_charge;
  const uint64_t flushed = psx_cycle_count + b;
  // The poll is made unless one was made at this cycle and address
  // (psx_interrupts_checked_at_current_cycle_inline).
  if (g_psx_last_check_cycle == flushed && ((g_psx_last_check_pc ^ pc) & 0x1FFFFFFFu) == 0) return false;
  const uint64_t deadline = psx_next_service_cycle;
  if (flushed + t >= deadline) return false;
  chain_step_take(ctx, slot, prev, b, flushed, deadline, entry, run_slot);
  return true;
}

// The effects of chain_next_deferred's step once it was found to be taken:
// slot the next run's memo, b the batch with prev's charge in it, flushed
// the count after the poll's flush.
__attribute__((always_inline)) inline void chain_step_take(CPUState* ctx, TargetMemo& slot, const TargetMemo* prev,
                                                          uint32_t b, uint64_t flushed, uint64_t deadline,
                                                          const InterpDecoded** entry, TargetMemo** run_slot) {
  if (!prev->timing_same) write_timing(ctx, prev->timing_out);
  if (b != 0) {
    psx_cycle_count = flushed;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  } else {
    g_psx_cyc_batch_limit = s_defer_limit;
  }
  g_interp_last_poll_insns = ++g_dirty_ram_insns_run;
  psx_check_interrupts_count_quiet();
  ++psx_ov_static_address_misses;
  const uint64_t room = deadline - flushed;
  s_defer_begin = slot.entry;
  s_defer_limit = room < 64 ? uint32_t(room) : 64;
  s_run_left = slot.run_words;
  *entry = slot.entry;
  *run_slot = &slot;
}

// chain_next_deferred for a step that follows one it took, in the same
// chain of runs without their timing with no call out and no bulk step
// between. What only a call out changes was found as the step needs it then
// and stays so (the deferred batch, the quiet state, the deadline, the last
// check's cycle and address, the call-out count); the count and the quiet
// checks' count only grow: below the bounds taken at that step the count is
// no debug server turn and leaves room for any run (at most a page of
// words) below the guard, and the next check is not the one that polls.
// What is left is tested at every step.
//
// The steps' effects are kept in a LeanChain until the chain leaves the
// lean steps (lean_flush), since nothing but the steps themselves reads
// them meanwhile: the runs' words read no timing state, no counter and no
// cycle. Each step flushes a batch of at least one cycle (every run of the
// chain charges 1-63), so after it the batch is empty, and the timing
// state is the end state of the last run that changes it.
struct LeanChain {
  bool on = false;
  uint64_t key = 0;  // unique to each lean_begin (TargetMemo::lean_next_key)
  uint32_t count_bound = 0;  // the count stays below it
  // The steps stay below it: g_psx_check_fast_count, which moves only when
  // the steps' effects are made, plus the steps stays short of the check
  // that polls.
  uint64_t steps_bound = 0;
  uint64_t deadline = 0;
  uint64_t last_check_cycle = 0;
  uint32_t last_check_pc = 0;
  uint64_t calls_out = 0;
  // The effects so far: steps taken, the count after the last flush (at
  // the start: the count and batch as the first step finds them, since the
  // runs between charge nothing until they end), the run whose end state
  // the timing state holds (null: as it is), the instruction count at the
  // last poll and the memo of the run begun last (its entry and the room
  // from the count to the deadline give the deferred run's begin and
  // limit).
  uint64_t steps = 0;
  uint64_t cycles = 0;
  const TargetMemo* timing = nullptr;
  uint64_t last_poll = 0;
  const TargetMemo* last_slot = nullptr;
};

// Begins the lean steps after a step chain_next_deferred took.
__attribute__((always_inline)) inline void lean_begin(LeanChain* l, const InterpChain& chain, uint32_t count) {
  const uint32_t r = (count + 1) % 4096;
  const uint64_t turn = uint64_t(count) + (r == 0 ? 0 : 4096 - r);
  const uint64_t room = chain.guard > 1024 ? uint64_t(chain.guard) - 1024 : 0;
  const uint64_t f = g_psx_check_fast_count;
  static uint64_t s_lean_keys = 0;
  l->on = true;
  l->key = ++s_lean_keys;
  l->count_bound = uint32_t(turn < room ? turn : room);
  l->steps_bound = (PSX_CHECK_POLL_PERIOD - ((f + 1) & (PSX_CHECK_POLL_PERIOD - 1))) & (PSX_CHECK_POLL_PERIOD - 1);
  l->deadline = psx_next_service_cycle;
  l->last_check_cycle = g_psx_last_check_cycle;
  l->last_check_pc = g_psx_last_check_pc;
  l->calls_out = s_calls_out;
  l->steps = 0;
  l->cycles = psx_cycle_count + g_psx_cyc_batch;
  l->timing = nullptr;
}

// Makes the lean steps' effects, as chain_step_take made them step by step.
__attribute__((always_inline)) inline void lean_flush(CPUState* ctx, LeanChain* l) {
  if (!l->on) return;
  l->on = false;
  if (l->steps == 0) return;
  if (l->timing != nullptr) write_timing(ctx, l->timing->timing_out);
  psx_cycle_count = l->cycles;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_interp_last_poll_insns = l->last_poll;
  g_psx_check_path[0] += l->steps;
  g_psx_check_path[2] += l->steps;
  g_psx_check_fast_count += l->steps;
  psx_ov_static_address_misses += l->steps;
  s_defer_begin = l->last_slot->entry;
  const uint64_t room = l->deadline - l->cycles;
  s_defer_limit = room < 64 ? uint32_t(room) : 64;
}

// One lean step from the run prev just ended to the run at pc: false with
// nothing changed when the step is not one (the chain loop's full check then
// decides). insns: g_dirty_ram_insns_run as the lean steps keep it.
__attribute__((always_inline)) inline bool lean_step(LeanChain* l, uint32_t pc, uint32_t count, uint64_t* insns,
                                                     const TargetMemo* prev, TargetMemo** run_slot) {
  TargetMemo& slot = target_slot(pc);
  if (count >= l->count_bound || l->steps >= l->steps_bound || slot.pc != pc ||
      slot.calls_out != l->calls_out || slot.run_words == 0 || !slot.chain_ready ||
      slot.in_from_version != prev->out_version) {
    return false;
  }
  const uint64_t flushed = l->cycles + prev->timing_charge;
  if (l->last_check_cycle == flushed && ((l->last_check_pc ^ pc) & 0x1FFFFFFFu) == 0) return false;
  if (flushed + slot.timing_charge >= l->deadline) return false;
  if (!prev->timing_same) l->timing = prev;
  l->cycles = flushed;
  l->last_poll = ++*insns;
  ++l->steps;
  l->last_slot = &slot;
  *run_slot = &slot;
  return true;
}

// lean_step to the run slot, whose memo tests against prev's a step in the
// same lean steps found passed (TargetMemo::lean_next): only the tests of
// what the steps themselves move are made again.
// It leaves last_poll and last_slot to its caller, which makes them at its
// ends (chain_threaded).
__attribute__((always_inline)) inline bool lean_step_known(LeanChain* l, uint32_t pc, uint32_t count,
                                                           const TargetMemo* prev, const TargetMemo* slot) {
  if (count >= l->count_bound || l->steps >= l->steps_bound) return false;
  const uint64_t flushed = l->cycles + prev->timing_charge;
  if (l->last_check_cycle == flushed && ((l->last_check_pc ^ pc) & 0x1FFFFFFFu) == 0) return false;
  if (flushed + slot->timing_charge >= l->deadline) return false;
  if (!prev->timing_same) l->timing = prev;
  l->cycles = flushed;
  ++l->steps;
  return true;
}

// The number of lean steps after the one just taken whose lean_step_known
// tests of the step bound, the last check and the deadline cannot fail,
// whatever runs they go between: each step adds one step and the charge of
// the run it ends, which a step's run holds in 1-63 cycles (chain_ready),
// so the j-th adds at most 63 j cycles and at least j to l.cycles.
__attribute__((always_inline)) inline uint32_t lean_fuel(const LeanChain& l) {
  constexpr uint64_t kMaxCharge = 63;
  // Step j is begun with l.steps + j - 1 steps taken.
  uint64_t f = l.steps_bound > l.steps ? l.steps_bound - l.steps : 0;
  // Step j's flushed count and its run's charge stay below the deadline.
  const uint64_t fc = l.deadline > l.cycles + kMaxCharge + 1 ? (l.deadline - l.cycles - kMaxCharge - 1) / kMaxCharge : 0;
  if (fc < f) f = fc;
  // Step j's flushed count lies above l.cycles, so it meets a last check at
  // or before l.cycles never, and one after it not while it stays below.
  if (l.last_check_cycle > l.cycles) {
    const uint64_t fl = (l.last_check_cycle - l.cycles - 1) / kMaxCharge;
    if (fl < f) f = fl;
  }
  return f < UINT32_MAX ? uint32_t(f) : UINT32_MAX;
}

// A run begun without its timing (s_defer) right after a run of its own
// memo (prev == &slot): a settled round of a self loop. A word fill or copy
// runs its next rounds at once, then the round starts again at the count
// they left. Both ways a run starts (run_start and chain_next_deferred)
// come here.
__attribute__((always_inline)) inline void settled_round_bulk(CPUState* ctx, uint32_t pc, const InterpDecoded* e,
                                                              TargetMemo& slot, const TargetMemo* prev,
                                                              uint32_t* count, uint32_t guard) {
  if (s_defer && prev == &slot && slot.bulk_never_at != s_calls_out) {
    bool never = false;
    if (interp_loop_bulk(ctx, pc, e, slot.run_words, s_calls_out, count, guard, &never) != 0) {
      s_defer = false;
      run_start(ctx, slot, e, prev);
    } else if (never) {
      slot.bulk_never_at = s_calls_out;
    }
  }
}


// ---------------------------------------------------------------------------
// A checked run's words without their timing (s_defer), in one tight loop.
// While s_defer holds, exec_body leaves each word nothing to do but its
// operation: the run's words are current, the modes plain, the widescreen
// hooks and the precise-geometry notes off, and no word may call out on its
// plain path (timing_deferrable). plain_word makes exactly that operation
// when the word's plain path holds for its operands and answers false,
// having changed nothing, when it does not (a load or store off the plain
// RAM path, an address error, a kind the step runs otherwise): the word is
// then left to exec_body, which makes the timing of the words before it and
// goes on as before. The counters the chain loop keeps per word are moved by
// the caller for the words run here, before anything else can read them.
// ---------------------------------------------------------------------------

// The loads and stores of plain_words and plain_word: load_byte and load_ram
// as a word without its timing test the address, store as such a word tests
// the store. False, nothing read or written, off the plain RAM path.
__attribute__((always_inline)) inline bool plain_load_byte(const uint32_t* g, const InterpDecoded& d, uint32_t* v) {
  const uint32_t addr = g[d.rs] + d.imm;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys >= 0x800000u || addr >= 0xC0000000u) return false;
  const uint32_t b = g_psx_ram[phys & g_psx_ram_mask];
  *v = d.kind == IK_LB ? uint32_t(int32_t(int8_t(b))) : b;
  return true;
}

__attribute__((always_inline)) inline bool plain_load_half(const uint32_t* g, const InterpDecoded& d, uint32_t* v) {
  const uint32_t addr = g[d.rs] + d.imm;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if ((addr & 1) != 0 || phys >= 0x800000u) return false;
  uint16_t h;
  std::memcpy(&h, g_psx_ram + (phys & g_psx_ram_mask & ~1u), 2);
  *v = d.kind == IK_LH ? uint32_t(int32_t(int16_t(h))) : h;
  return true;
}

__attribute__((always_inline)) inline bool plain_load_word(const uint32_t* g, const InterpDecoded& d, uint32_t* v) {
  const uint32_t addr = g[d.rs] + d.imm;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if ((addr & 3) != 0 || phys >= 0x800000u) return false;
  std::memcpy(v, g_psx_ram + (phys & g_psx_ram_mask & ~3u), 4);
  return true;
}

// LWL and LWR: the register's kept bytes merged with the word's.
__attribute__((always_inline)) inline bool plain_load_part(const uint32_t* g, const InterpDecoded& d, uint32_t* v) {
  const uint32_t addr = g[d.rs] + d.imm;
  const uint32_t phys = (addr & ~3u) & 0x1FFFFFFFu;
  if (phys >= 0x800000u) return false;
  uint32_t m;
  std::memcpy(&m, g_psx_ram + (phys & g_psx_ram_mask & ~3u), 4);
  const uint32_t old = g[d.rt];
  const uint32_t sh = (addr & 3) * 8;
  *v = d.kind == IK_LWL ? (old & (0x00FFFFFFu >> sh)) | (m << (24 - sh)) : (old & ~(0xFFFFFFFFu >> sh)) | (m >> sh);
  return true;
}

// SB, SH and SW at pc.
__attribute__((always_inline)) inline bool plain_store(const uint32_t* g, const InterpDecoded& d, uint32_t pc) {
  const uint32_t addr = g[d.rs] + d.imm;
  const uint32_t width = d.kind == IK_SW ? 4 : d.kind == IK_SH ? 2 : 1;
  if ((addr & (width - 1)) != 0) return false;
  const uint32_t off = psx_ram_store_plain_at(addr, width, pc);
  if (off == UINT32_MAX) return false;
  g_debug_last_store_pc = pc;
  psx_ram_store_plain_write(off, g[d.rt], width);
  return true;
}

// plain_words runs up to n words from e at pc so, direct-threaded: each
// word's operation ends by going straight to the next word's, through a
// table of the kinds' labels (the table's rows follow InterpKind's order,
// pinned below). The answer: the words made, fewer than n when the word
// after them is one plain_word answers false for (nothing done for it).
static_assert(IK_SLL == 1 && IK_ADD == 7 && IK_MFHI == 16 && IK_ADDI == 24 && IK_LUI == 31 && IK_LB == 32 &&
              IK_LWR == 38 && IK_SB == 39 && IK_SWR == 43 && IK_MFC2 == 44 && IK_GTE_CMD == 48 && IK_JR == 49 &&
              IK_BGEZAL == 58 && IK_OTHER == 60 && IK_KIND_COUNT == 61);

// kGte: the run is a GTE run, whose GTE words run here too (their calls
// would cost every other run the saving of registers around them).
template <bool kGte>
__attribute__((noinline, optimize("no-crossjumping"))) uint32_t plain_words(CPUState* ctx, const InterpDecoded* e, uint32_t pc, uint32_t n) {
  static const void* const kOps[IK_KIND_COUNT] = {
      &&stop,                                                              // IK_EMPTY
      &&op_sll, &&op_srl, &&op_sra, &&op_sllv, &&op_srlv, &&op_srav,      // shifts
      &&op_addu, &&op_addu, &&op_sub, &&op_and, &&op_or, &&op_xor, &&op_nor, &&op_slt, &&op_sltu,
      &&stop, &&stop, &&op_mthi, &&op_mtlo, &&stop, &&stop, &&stop, &&stop,  // MFHI .. DIVU
      &&op_addiu, &&op_addiu, &&op_slti, &&op_sltiu, &&op_andi, &&op_ori, &&op_xori, &&op_lui,
      &&op_lb, &&op_lb, &&op_lh, &&op_lh, &&op_lw, &&op_lwlr, &&op_lwlr,  // loads
      &&op_store, &&op_store, &&op_store, &&stop, &&stop,                  // SB SH SW SWL SWR
      kGte ? &&op_mfc2 : &&stop, kGte ? &&op_cfc2 : &&stop, kGte ? &&op_mtc2 : &&stop,  // GTE
      kGte ? &&op_ctc2 : &&stop, kGte ? &&op_gte_cmd : &&stop,
      &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop,  // control
      &&stop, &&stop,                                                      // delegated
  };
  uint32_t* const g = ctx->gpr;
  const InterpDecoded* const begin = e;
  const InterpDecoded* const end = e + n;
  const InterpDecoded* d = e;
  uint32_t v;
  if (d == end) goto stop;
  goto *kOps[d->kind];
// The next word, dispatched from each operation's own jump, so that each
// predicts the word that follows it.
#define VELK_NEXT()                 \
  do {                              \
    if (++d == end) goto stop;      \
    goto *kOps[d->kind];            \
  } while (0)
// A word's result into its register (register 0 stays 0), then the next.
#define VELK_PUT(r, v) \
  do {                 \
    g[r] = (v);        \
    g[0] = 0;          \
    VELK_NEXT();       \
  } while (0)
op_sll:
  VELK_PUT(d->rd, g[d->rt] << d->imm);
op_srl:
  VELK_PUT(d->rd, g[d->rt] >> d->imm);
op_sra:
  VELK_PUT(d->rd, uint32_t(int32_t(g[d->rt]) >> d->imm));
op_sllv:
  VELK_PUT(d->rd, g[d->rt] << (g[d->rs] & 31));
op_srlv:
  VELK_PUT(d->rd, g[d->rt] >> (g[d->rs] & 31));
op_srav:
  VELK_PUT(d->rd, uint32_t(int32_t(g[d->rt]) >> (g[d->rs] & 31)));
op_addu:  // ADD and ADDU
  VELK_PUT(d->rd, g[d->rs] + g[d->rt]);
op_sub:
  VELK_PUT(d->rd, g[d->rs] - g[d->rt]);
op_and:
  VELK_PUT(d->rd, g[d->rs] & g[d->rt]);
op_or:
  VELK_PUT(d->rd, g[d->rs] | g[d->rt]);
op_xor:
  VELK_PUT(d->rd, g[d->rs] ^ g[d->rt]);
op_nor:
  VELK_PUT(d->rd, ~(g[d->rs] | g[d->rt]));
op_slt:
  VELK_PUT(d->rd, uint32_t(int32_t(g[d->rs]) < int32_t(g[d->rt])));
op_sltu:
  VELK_PUT(d->rd, uint32_t(g[d->rs] < g[d->rt]));
op_mthi:
  ctx->hi = g[d->rs];
  VELK_NEXT();
op_mtlo:
  ctx->lo = g[d->rs];
  VELK_NEXT();
op_addiu:  // ADDI and ADDIU
  VELK_PUT(d->rt, g[d->rs] + d->imm);
op_slti:
  VELK_PUT(d->rt, uint32_t(int32_t(g[d->rs]) < int32_t(d->imm)));
op_sltiu:
  VELK_PUT(d->rt, uint32_t(g[d->rs] < d->imm));
op_andi:
  VELK_PUT(d->rt, g[d->rs] & d->imm);
op_ori:
  VELK_PUT(d->rt, g[d->rs] | d->imm);
op_xori:
  VELK_PUT(d->rt, g[d->rs] ^ d->imm);
op_lui:
  VELK_PUT(d->rt, d->imm);
// Loads and stores: off the plain RAM path the word is left to the step.
op_lb:  // LB and LBU
  if (!plain_load_byte(g, *d, &v)) goto stop;
  VELK_PUT(d->rt, v);
op_lh:  // LH and LHU
  if (!plain_load_half(g, *d, &v)) goto stop;
  VELK_PUT(d->rt, v);
op_lw:
  if (!plain_load_word(g, *d, &v)) goto stop;
  VELK_PUT(d->rt, v);
op_lwlr:  // LWL and LWR
  if (!plain_load_part(g, *d, &v)) goto stop;
  VELK_PUT(d->rt, v);
op_store:  // SB, SH and SW
  if (!plain_store(g, *d, pc + 4 * uint32_t(d - begin))) goto stop;
  VELK_NEXT();
// The GTE's register moves and commands (only a GTE run holds them: their
// waits are its timing), as execute makes them with the precise-geometry
// notes off. A command runs here only while no render-pass projection hook
// is installed.
op_mfc2:
  if (!kGte) goto stop;
  VELK_PUT(d->rt, gte_read_data(ctx, d->rd));
op_cfc2:
  if (!kGte) goto stop;
  VELK_PUT(d->rt, gte_read_ctrl(ctx, d->rd));
op_mtc2:
  if (!kGte) goto stop;
  gte_write_data(ctx, d->rd, g[d->rt]);
  VELK_NEXT();
op_ctc2:
  if (!kGte) goto stop;
  gte_write_ctrl(ctx, d->rd, g[d->rt]);
  VELK_NEXT();
op_gte_cmd:
  if (!kGte || g_psx_projection_command != nullptr) goto stop;
  gte_execute_impl(ctx, d->word & 0x1FFFFFFu, false);
  VELK_NEXT();
#undef VELK_PUT
#undef VELK_NEXT
stop:
  return uint32_t(d - begin);
}

// One word so (the answer: it was made).
__attribute__((always_inline)) inline bool plain_word(CPUState* ctx, const InterpDecoded& d, uint32_t pc) {
  uint32_t* const g = ctx->gpr;
  const uint32_t rt = d.rt;
  const auto put = [g](uint32_t r, uint32_t v) {
    g[r] = v;
    g[0] = 0;
  };
  switch (d.kind) {
    case IK_SLL: put(d.rd, g[rt] << d.imm); return true;
    case IK_SRL: put(d.rd, g[rt] >> d.imm); return true;
    case IK_SRA: put(d.rd, uint32_t(int32_t(g[rt]) >> d.imm)); return true;
    case IK_SLLV: put(d.rd, g[rt] << (g[d.rs] & 31)); return true;
    case IK_SRLV: put(d.rd, g[rt] >> (g[d.rs] & 31)); return true;
    case IK_SRAV: put(d.rd, uint32_t(int32_t(g[rt]) >> (g[d.rs] & 31))); return true;
    case IK_ADD:
    case IK_ADDU: put(d.rd, g[d.rs] + g[rt]); return true;
    case IK_SUB: put(d.rd, g[d.rs] - g[rt]); return true;
    case IK_AND: put(d.rd, g[d.rs] & g[rt]); return true;
    case IK_OR: put(d.rd, g[d.rs] | g[rt]); return true;
    case IK_XOR: put(d.rd, g[d.rs] ^ g[rt]); return true;
    case IK_NOR: put(d.rd, ~(g[d.rs] | g[rt])); return true;
    case IK_SLT: put(d.rd, uint32_t(int32_t(g[d.rs]) < int32_t(g[rt]))); return true;
    case IK_SLTU: put(d.rd, uint32_t(g[d.rs] < g[rt])); return true;
    case IK_MTHI: ctx->hi = g[d.rs]; return true;
    case IK_MTLO: ctx->lo = g[d.rs]; return true;
    case IK_ADDI:
    case IK_ADDIU: put(rt, g[d.rs] + d.imm); return true;
    case IK_SLTI: put(rt, uint32_t(int32_t(g[d.rs]) < int32_t(d.imm))); return true;
    case IK_SLTIU: put(rt, uint32_t(g[d.rs] < d.imm)); return true;
    case IK_ANDI: put(rt, g[d.rs] & d.imm); return true;
    case IK_ORI: put(rt, g[d.rs] | d.imm); return true;
    case IK_XORI: put(rt, g[d.rs] ^ d.imm); return true;
    case IK_LUI: put(rt, d.imm); return true;
    // Loads and stores: off the plain RAM path the word is left to the step.
    case IK_LB:
    case IK_LBU: {
      uint32_t v;
      if (!plain_load_byte(g, d, &v)) return false;
      put(rt, v);
      return true;
    }
    case IK_LH:
    case IK_LHU: {
      uint32_t v;
      if (!plain_load_half(g, d, &v)) return false;
      put(rt, v);
      return true;
    }
    case IK_LW: {
      uint32_t v;
      if (!plain_load_word(g, d, &v)) return false;
      put(rt, v);
      return true;
    }
    case IK_LWL:
    case IK_LWR: {
      uint32_t v;
      if (!plain_load_part(g, d, &v)) return false;
      put(rt, v);
      return true;
    }
    case IK_SB:
    case IK_SH:
    case IK_SW: return plain_store(g, d, pc);
    default: return false;
  }
}

// The branch of a checked run without its timing: true with its
// destination when it is one whose plain path writes nothing (the linking
// forms and a misaligned JR are left to exec_body).
__attribute__((always_inline)) inline bool plain_branch(const CPUState* ctx, const InterpDecoded& d, uint32_t pc,
                                                        uint32_t* dest) {
  const uint32_t* const g = ctx->gpr;
  const uint32_t a = g[d.rs];
  bool taken;
  switch (d.kind) {
    case IK_JR:
      if ((a & 3) != 0) return false;
      *dest = a;
      return true;
    case IK_J: *dest = ((pc + 4) & 0xF0000000u) | d.imm; return true;
    case IK_BEQ: taken = a == g[d.rt]; break;
    case IK_BNE: taken = a != g[d.rt]; break;
    case IK_BLEZ: taken = int32_t(a) <= 0; break;
    case IK_BGTZ: taken = int32_t(a) > 0; break;
    case IK_BLTZ: taken = int32_t(a) < 0; break;
    case IK_BGEZ: taken = int32_t(a) >= 0; break;
    default: return false;
  }
  *dest = taken ? pc + 4 + d.imm : pc + 8;
  return true;
}

// ---------------------------------------------------------------------------
// A chain of plain runs, direct-threaded (run_plain). The words of the
// checked runs, each run's branch and delay slot, and the lean steps from one
// run to the next run in one loop without a call: every operation ends by
// going straight to the next one's, through a table of labels indexed by the
// word's tcode (InterpDecoded). A run's branch is its only control transfer,
// so the same table leads to it; its delay slot is reached through a table of
// its own, whose operations end at the step. A set-on-less-than whose
// result the run's branch tests against register 0 is fused with it into one
// operation (the compare's write, then the branch's decision on the value
// written), so a loop's compare and branch take one dispatch. Each operation
// makes exactly what plain_word and plain_branch make; one they refuse ends
// the loop at its word with nothing done for it, as run_plain's own path
// would end there.
// ---------------------------------------------------------------------------

// Fused operations (InterpDecoded::tcode beyond the kinds): SLT, SLTU, SLTI
// or SLTIU, then BNE or BEQ of its destination against register 0.
enum : uint8_t {
  TC_SLT_BNEZ = IK_KIND_COUNT,
  TC_SLT_BEQZ,
  TC_SLTU_BNEZ,
  TC_SLTU_BEQZ,
  TC_SLTI_BNEZ,
  TC_SLTI_BEQZ,
  TC_SLTIU_BNEZ,
  TC_SLTIU_BEQZ,
  TC_COUNT
};

// The tcode of compare word c when branch word b follows it: fused when c
// writes a register other than 0 that b compares with register 0, else c's
// kind. A function of the two words alone.
inline uint8_t fused_tcode(const InterpDecoded& c, const InterpDecoded& b) {
  uint32_t r = 0;
  uint8_t base = 0;
  switch (c.kind) {
    case IK_SLT: r = c.rd; base = TC_SLT_BNEZ; break;
    case IK_SLTU: r = c.rd; base = TC_SLTU_BNEZ; break;
    case IK_SLTI: r = c.rt; base = TC_SLTI_BNEZ; break;
    case IK_SLTIU: r = c.rt; base = TC_SLTIU_BNEZ; break;
    default: return c.kind;
  }
  if (r == 0 || (b.kind != IK_BNE && b.kind != IK_BEQ)) return c.kind;
  if (!((b.rs == r && b.rt == 0) || (b.rs == 0 && b.rt == r))) return c.kind;
  return uint8_t(base + (b.kind == IK_BEQ ? 1 : 0));
}

// The tcodes of a checked run's words (its branch entry is e[words - 1]):
// each word's kind, the word before the branch fused with it where it can
// be. Set at every check of the run, so that a run checked since the last
// call out holds tcodes made from the words RAM holds.
inline void set_tcodes(const InterpDecoded* e, uint32_t words) {
  for (uint32_t k = 0; k < words; ++k) e[k].tcode = e[k].kind;
  if (words >= 2) e[words - 2].tcode = fused_tcode(e[words - 2], e[words - 1]);
}

// plain_store for the threaded chain, a store of W bytes: *vpage is the
// 4 KiB page of guest addresses (address >> 12) whose every store's address
// tests psx_ram_store_plain_at found plain (psx_ram_store_page_whole), or
// all ones. Those tests read the address only above its low 12 bits, and
// the bitmaps and the text guard they read change only in calls, which the
// chain does not make, so for a store into that page only the store's pc is
// left to test.
template <uint32_t W>
__attribute__((always_inline)) inline bool chain_store(uint32_t* g, const InterpDecoded& d, uint32_t pc,
                                                       uint32_t* vpage) {
  const uint32_t addr = g[d.rs] + d.imm;
  if ((addr & (W - 1)) != 0) return false;
  uint32_t off;
  if (__builtin_expect((addr >> 12) == *vpage && pc != kPsxWatchedStorePc, 1)) {
    off = psx_ram_store_offset(addr, W);
  } else {
    off = psx_ram_store_plain_at(addr, W, pc);
    if (off == UINT32_MAX) return false;
    if (psx_ram_store_page_whole(off)) *vpage = addr >> 12;
  }
  g_debug_last_store_pc = pc;
  psx_ram_store_plain_write(off, g[d.rt], W);
  return true;
}

// Where run_plain's chain stands: the current word (entry and address), the
// words left in its run up to and including its branch, the chain loop's
// count and g_dirty_ram_insns_run as run_plain keeps them, the run's memo,
// and after a branch its destination.
struct PlainPos {
  const InterpDecoded* e;
  uint32_t pc;
  uint32_t left;
  uint32_t n;
  uint64_t insns;
  TargetMemo* slot;
  uint32_t dest;
};

enum ThreadEnd {
  kThreadWord,      // the word at pos->e is refused (nothing done for it)
  kThreadBranched,  // the run's branch and delay slot ran (pos->dest), no lean step was taken
  kThreadSelf,      // a lean step went from a run to itself (pos at the run's first word)
  kThreadStepped,   // a lean step went on to another run (plain_round; pos at its first word)
};

__attribute__((noinline, optimize("no-crossjumping"))) ThreadEnd chain_threaded(CPUState* ctx, InterpChain& chain, LeanChain* lean,
                                                   PlainPos* pos) {
  static_assert(TC_COUNT <= 256);
  static const void* const kOps[TC_COUNT] = {
      &&w_stop,                                                            // IK_EMPTY
      &&w_sll, &&w_srl, &&w_sra, &&w_sllv, &&w_srlv, &&w_srav,            // shifts
      &&w_addu, &&w_addu, &&w_sub, &&w_and, &&w_or, &&w_xor, &&w_nor, &&w_slt, &&w_sltu,
      &&w_stop, &&w_stop, &&w_mthi, &&w_mtlo, &&w_stop, &&w_stop, &&w_stop, &&w_stop,  // MFHI .. DIVU
      &&w_addiu, &&w_addiu, &&w_slti, &&w_sltiu, &&w_andi, &&w_ori, &&w_xori, &&w_lui,
      &&w_lb, &&w_lb, &&w_lh, &&w_lh, &&w_lw, &&w_lwlr, &&w_lwlr,        // loads
      &&w_sb, &&w_sh, &&w_sw, &&w_stop, &&w_stop,                          // SB SH SW SWL SWR
      &&w_stop, &&w_stop, &&w_stop, &&w_stop, &&w_stop,                    // GTE
      &&b_jr, &&b_j, &&b_beq, &&b_bne, &&b_blez, &&b_bgtz, &&b_bltz, &&b_bgez,  // control
      &&w_stop, &&w_stop,                                                  // BLTZAL, BGEZAL
      &&w_stop, &&w_stop,                                                  // delegated
      &&f_slt_bnez, &&f_slt_beqz, &&f_sltu_bnez, &&f_sltu_beqz,            // fused
      &&f_slti_bnez, &&f_slti_beqz, &&f_sltiu_bnez, &&f_sltiu_beqz,
  };
  static const void* const kSlot[IK_KIND_COUNT] = {
      &&w_stop,                                                            // IK_EMPTY
      &&s_sll, &&s_srl, &&s_sra, &&s_sllv, &&s_srlv, &&s_srav,            // shifts
      &&s_addu, &&s_addu, &&s_sub, &&s_and, &&s_or, &&s_xor, &&s_nor, &&s_slt, &&s_sltu,
      &&w_stop, &&w_stop, &&s_mthi, &&s_mtlo, &&w_stop, &&w_stop, &&w_stop, &&w_stop,  // MFHI .. DIVU
      &&s_addiu, &&s_addiu, &&s_slti, &&s_sltiu, &&s_andi, &&s_ori, &&s_xori, &&s_lui,
      &&s_lb, &&s_lb, &&s_lh, &&s_lh, &&s_lw, &&s_lwlr, &&s_lwlr,        // loads
      &&s_sb, &&s_sh, &&s_sw, &&w_stop, &&w_stop,                          // SB SH SW SWL SWR
      &&w_stop, &&w_stop, &&w_stop, &&w_stop, &&w_stop,                    // GTE
      &&w_stop, &&w_stop, &&w_stop, &&w_stop, &&w_stop, &&w_stop, &&w_stop, &&w_stop, &&w_stop, &&w_stop,
      &&w_stop, &&w_stop,                                                  // delegated
  };
  uint32_t* const g = ctx->gpr;
  const InterpDecoded* e = pos->e;
  // The words since seg_e (at seg_pc, with the count n0 there) ran in this
  // run.
  const InterpDecoded* seg_e = e;
  uint32_t seg_pc = pos->pc;
  uint32_t n0 = pos->n;
  TargetMemo* cur = pos->slot;
  uint32_t dest = 0;
  uint32_t v = 0;
  bool taken = false;
  const InterpDecoded* s = nullptr;  // the delay slot's entry
  uint32_t plain_vpage = UINT32_MAX;  // chain_store
  const void* slot_ret = nullptr;     // where a slot run through kSlot goes on
  uint32_t n = 0;
  TargetMemo* was = nullptr;
  const uint64_t calls_out = s_calls_out;
  // The lean steps' state in a local of its own, which no store of the
  // guest's words can reach, put back at every end.
  LeanChain ln = *lean;
  // Every lean step moves the count and the instruction count by one more
  // than the words it ends, so the instruction count at seg_e is n0 + ins_d
  // + ln.steps, and a lean step leaves last_poll at that of the run it goes
  // to: neither is kept per step but made at the ends. A lean step was
  // taken here when ln.steps moved from steps0.
  const uint64_t steps0 = ln.steps;
  const uint64_t ins_d = pos->insns - pos->n - steps0;
  // The known steps lean_fuel found would pass lean_step_known's tests of
  // the step bound, the last check and the deadline; a known step within
  // them tests only the count.
  uint32_t fuel = 0;
#define VELK_INS0 (uint64_t(n0) + ins_d + ln.steps)
#define VELK_PC_OF(x) (seg_pc + 4u * uint32_t((x) - seg_e))
// The operations, once for the run's words (W: the word e, then the next)
// and once for the delay slot (S: the slot s, then the step).
#define VELK_PUT(r, val, NEXT) \
  do {                         \
    g[r] = (val);              \
    g[0] = 0;                  \
    NEXT;                      \
  } while (0)
#define VELK_OPS(P, X, NEXT)                                                \
  P##sll : VELK_PUT(X->rd, g[X->rt] << X->imm, NEXT);                       \
  P##srl : VELK_PUT(X->rd, g[X->rt] >> X->imm, NEXT);                       \
  P##sra : VELK_PUT(X->rd, uint32_t(int32_t(g[X->rt]) >> X->imm), NEXT);    \
  P##sllv : VELK_PUT(X->rd, g[X->rt] << (g[X->rs] & 31), NEXT);             \
  P##srlv : VELK_PUT(X->rd, g[X->rt] >> (g[X->rs] & 31), NEXT);             \
  P##srav : VELK_PUT(X->rd, uint32_t(int32_t(g[X->rt]) >> (g[X->rs] & 31)), NEXT); \
  P##addu : VELK_PUT(X->rd, g[X->rs] + g[X->rt], NEXT);                     \
  P##sub : VELK_PUT(X->rd, g[X->rs] - g[X->rt], NEXT);                      \
  P##and : VELK_PUT(X->rd, g[X->rs] & g[X->rt], NEXT);                      \
  P##or : VELK_PUT(X->rd, g[X->rs] | g[X->rt], NEXT);                       \
  P##xor : VELK_PUT(X->rd, g[X->rs] ^ g[X->rt], NEXT);                      \
  P##nor : VELK_PUT(X->rd, ~(g[X->rs] | g[X->rt]), NEXT);                   \
  P##slt : VELK_PUT(X->rd, uint32_t(int32_t(g[X->rs]) < int32_t(g[X->rt])), NEXT); \
  P##sltu : VELK_PUT(X->rd, uint32_t(g[X->rs] < g[X->rt]), NEXT);           \
  P##mthi : ctx->hi = g[X->rs];                                             \
  NEXT;                                                                     \
  P##mtlo : ctx->lo = g[X->rs];                                             \
  NEXT;                                                                     \
  P##addiu : VELK_PUT(X->rt, g[X->rs] + X->imm, NEXT);                      \
  P##slti : VELK_PUT(X->rt, uint32_t(int32_t(g[X->rs]) < int32_t(X->imm)), NEXT); \
  P##sltiu : VELK_PUT(X->rt, uint32_t(g[X->rs] < X->imm), NEXT);            \
  P##andi : VELK_PUT(X->rt, g[X->rs] & X->imm, NEXT);                       \
  P##ori : VELK_PUT(X->rt, g[X->rs] | X->imm, NEXT);                        \
  P##xori : VELK_PUT(X->rt, g[X->rs] ^ X->imm, NEXT);                       \
  P##lui : VELK_PUT(X->rt, X->imm, NEXT);                                   \
  P##lb : if (!plain_load_byte(g, *X, &v)) goto w_stop;                     \
  VELK_PUT(X->rt, v, NEXT);                                                 \
  P##lh : if (!plain_load_half(g, *X, &v)) goto w_stop;                     \
  VELK_PUT(X->rt, v, NEXT);                                                 \
  P##lw : if (!plain_load_word(g, *X, &v)) goto w_stop;                     \
  VELK_PUT(X->rt, v, NEXT);                                                 \
  P##lwlr : if (!plain_load_part(g, *X, &v)) goto w_stop;                   \
  VELK_PUT(X->rt, v, NEXT);                                                 \
  P##sb : if (!chain_store<1>(g, *X, VELK_PC_OF(X), &plain_vpage)) goto w_stop; \
  NEXT;                                                                     \
  P##sh : if (!chain_store<2>(g, *X, VELK_PC_OF(X), &plain_vpage)) goto w_stop; \
  NEXT;                                                                     \
  P##sw : if (!chain_store<4>(g, *X, VELK_PC_OF(X), &plain_vpage)) goto w_stop; \
  NEXT;
#define VELK_NEXT_WORD \
  do {                 \
    ++e;               \
    goto *kOps[e->tcode]; \
  } while (0)
#define VELK_TO_STEP goto *slot_ret

  goto *kOps[e->tcode];
  VELK_OPS(w_, e, VELK_NEXT_WORD)
  VELK_OPS(s_, s, VELK_TO_STEP)

// The run's branch: its decision and destination, then its delay slot (a
// refused slot leaves the branch undone) and the step, all in a copy of
// their own for every kind of branch, so that each copy's dispatch of the
// next run's first word is a jump of its own, predicted on its own. The
// delay slots that loops hold most, ADDIU and the no-op, run in line; any
// other goes through the slot table and comes back to its branch's copy.
#define VELK_TAIL(L)                                       \
  s = e + 1;                                               \
  if (__builtin_expect(s->kind == IK_ADDIU, 1)) {         \
    g[s->rt] = g[s->rs] + s->imm;                          \
    g[0] = 0;                                              \
  } else if (s->word != 0) {                               \
    slot_ret = &&L##_ret;                                  \
    goto *kSlot[s->kind];                                  \
  }                                                        \
  L##_ret : {                                              \
    n = n0 + uint32_t(e - seg_e);                          \
    was = cur;                                             \
    if (__builtin_expect(!ln.on, 0)) goto branched;        \
    if (__builtin_expect(was->lean_next_key == ln.key && was->lean_next_pc == dest, 1)) { \
      TargetMemo* const next = was->lean_next;             \
      if (__builtin_expect(fuel != 0 && n < ln.count_bound, 1)) { \
        --fuel;                                            \
        if (!was->timing_same) ln.timing = was;            \
        ln.cycles += was->timing_charge;                   \
        ++ln.steps;                                        \
      } else {                                             \
        if (!lean_step_known(&ln, dest, n, was, next)) goto branched; \
        fuel = lean_fuel(ln);                              \
      }                                                    \
      cur = next;                                          \
    } else {                                               \
      uint64_t insns = uint64_t(n) + ins_d + ln.steps + 1; \
      fuel = 0;                                            \
      if (!lean_step(&ln, dest, n, &insns, was, &cur)) goto branched; \
      was->lean_next = cur;                                \
      was->lean_next_pc = dest;                            \
      was->lean_next_key = ln.key;                         \
    }                                                      \
    ++n;                                                   \
    e = cur->entry;                                        \
    seg_e = e;                                             \
    seg_pc = dest;                                         \
    n0 = n;                                                \
    if (was == cur && was->bulk_never_at != calls_out) goto self_loop; \
    goto *kOps[e->tcode];                                  \
  }
#define VELK_RELATIVE(L)                                   \
  {                                                        \
    const uint32_t bpc = VELK_PC_OF(e);                    \
    dest = taken ? bpc + 4 + e->imm : bpc + 8;             \
  }                                                        \
  VELK_TAIL(L)
b_jr:
  v = g[e->rs];
  if ((v & 3) != 0) goto w_stop;
  dest = v;
  VELK_TAIL(b_jr)
b_j:
  dest = ((VELK_PC_OF(e) + 4) & 0xF0000000u) | e->imm;
  VELK_TAIL(b_j)
b_beq:
  taken = g[e->rs] == g[e->rt];
  VELK_RELATIVE(b_beq)
b_bne:
  taken = g[e->rs] != g[e->rt];
  VELK_RELATIVE(b_bne)
b_blez:
  taken = int32_t(g[e->rs]) <= 0;
  VELK_RELATIVE(b_blez)
b_bgtz:
  taken = int32_t(g[e->rs]) > 0;
  VELK_RELATIVE(b_bgtz)
b_bltz:
  taken = int32_t(g[e->rs]) < 0;
  VELK_RELATIVE(b_bltz)
b_bgez:
  taken = int32_t(g[e->rs]) >= 0;
  VELK_RELATIVE(b_bgez)
// A fused compare: its write, then the branch after it on the value.
#define VELK_FUSED(L, r, val, when) \
  L : v = (val);                    \
  g[r] = v;                         \
  g[0] = 0;                         \
  ++e;                              \
  taken = (v != 0) == (when);       \
  VELK_RELATIVE(L)
  VELK_FUSED(f_slt_bnez, e->rd, uint32_t(int32_t(g[e->rs]) < int32_t(g[e->rt])), true)
  VELK_FUSED(f_slt_beqz, e->rd, uint32_t(int32_t(g[e->rs]) < int32_t(g[e->rt])), false)
  VELK_FUSED(f_sltu_bnez, e->rd, uint32_t(g[e->rs] < g[e->rt]), true)
  VELK_FUSED(f_sltu_beqz, e->rd, uint32_t(g[e->rs] < g[e->rt]), false)
  VELK_FUSED(f_slti_bnez, e->rt, uint32_t(int32_t(g[e->rs]) < int32_t(e->imm)), true)
  VELK_FUSED(f_slti_beqz, e->rt, uint32_t(int32_t(g[e->rs]) < int32_t(e->imm)), false)
  VELK_FUSED(f_sltiu_bnez, e->rt, uint32_t(g[e->rs] < e->imm), true)
  VELK_FUSED(f_sltiu_beqz, e->rt, uint32_t(g[e->rs] < e->imm), false)
#undef VELK_FUSED
#undef VELK_RELATIVE
#undef VELK_TAIL

// The ends after a branch and its slot: no lean step (the loop's own path
// decides), or a step from a run to itself (the bulk step may take it).
// A lean step taken here leaves last_poll and last_slot at those of the run
// it went to, the current one (see ins_d).
branched:
  ctx->pc = dest;
  if (ln.steps != steps0) {
    chain.moved = true;
    ln.last_poll = VELK_INS0;
    ln.last_slot = cur;
  }
  *lean = ln;
  *pos = {e, VELK_PC_OF(e), 1, n, uint64_t(n) + ins_d + ln.steps + 1, was, dest};
  return kThreadBranched;
self_loop:
  ctx->pc = dest;
  chain.moved = true;
  ln.last_poll = VELK_INS0;
  ln.last_slot = cur;
  *lean = ln;
  *pos = {e, dest, cur->run_words, n, VELK_INS0, cur, dest};
  return kThreadSelf;

// A word refused: nothing done for it.
w_stop: {
  const uint32_t k = uint32_t(e - seg_e);
  const uint64_t ins0 = VELK_INS0;
  uint32_t seg_left = pos->left;
  // pc is the destination of the last branch the loop took a step from.
  if (ln.steps != steps0) {
    ctx->pc = seg_pc;
    chain.moved = true;
    ln.last_poll = ins0;
    ln.last_slot = cur;
    seg_left = cur->run_words;
  }
  *lean = ln;
  *pos = {e, VELK_PC_OF(e), seg_left - k, n0 + k, ins0 + k, cur, dest};
  return kThreadWord;
}
#undef VELK_INS0
#undef VELK_PC_OF
#undef VELK_PUT
#undef VELK_OPS
#undef VELK_NEXT_WORD
#undef VELK_TO_STEP
}

// ---------------------------------------------------------------------------
// A checked run's words with their timing, direct-threaded (interp_run's
// run path while the run's timing is not taken at once). While no call out
// came since the run began, the modes are plain and the widescreen hooks and
// the precise-geometry notes off, each word's operation and its timing (the
// cycle step, or a RAM load's timing) are what exec_body makes for it with
// current set, and the charges, the multiply/divide unit's waits and the
// plain RAM accesses are made in line without a call. timed_words makes
// them with the batch, its limit and the count in locals, which nothing it
// calls reads, and stops before a word whose timing or access would need a
// call (a charge that brings a device service due, a wait that reaches it,
// a load or store off the plain RAM path, a misaligned address, a kind it
// does not run): every such test is made before anything of the word is
// changed, so exec_body then makes that word as it would have. Its answer
// is the number of words made.
// ---------------------------------------------------------------------------

// timed_words is called for more words than this (fewer are quicker made
// by exec_body in line).
constexpr uint32_t kTimedWordsMin = 4;

// charge<true> on the batch b, its limit lim and the count c: false, with
// nothing changed, where it would call psx_cyc_charge.
__attribute__((always_inline)) inline bool charge_local(uint64_t& c, uint32_t& b, uint32_t& lim, uint32_t n,
                                                        bool compiled_frame, uint64_t next_service) {
  const uint32_t s = b + n;
  if (s < b) return false;
  if (b != 0 && s < lim) {
    b = s;
    return true;
  }
  if (compiled_frame) {
    b = s;
    return true;
  }
  if (b == 0) {
    uint32_t limit = 1;
    if (next_service > c) {
      const uint64_t d = next_service - c;
      limit = d < 64 ? uint32_t(d) : 64;
    }
    if (s < limit) {
      b = s;
      lim = limit;
      return true;
    }
  }
  const uint64_t count = c + s;
  if (next_service != 0 && count < next_service) {
    c = count;
    if (b != 0) {
      b = 0;
      lim = 0;
    }
    return true;
  }
  return false;
}

// Steps 5 and 7 of exec_one_fetched (fetch_state) for a word outside a
// checked run, in line, on timed_words' copies of the count and batch: the
// word is marked in the execution bitmaps, and a cached word the cache does
// not hold fills its line (fetch_general) and is charged at once
// (psx_cpu_charge_plain) when that brings no device service due; the miss
// is then a call out as it is for fetch_state, after which the modes, which
// only a device service could have changed, are read again. False when the
// word is left to exec_body (RAM holds another word, a kind the step does
// not run, an uncached word, a charge that reaches the service, or the
// notes switched on by the miss's call out): whatever was made here before
// that (a mark, a fill) is what exec_body's fetch_state would make first,
// and it then finds it made. A page marked executed here for the first time
// is no longer one plain stores may go to: *plain_page forgets it.
__attribute__((always_inline)) inline bool fetch_inline(CPUState* ctx, const InterpDecoded& d, uint32_t pc,
                                                        uint64_t& count, uint32_t& b, uint32_t& lim,
                                                        uint64_t next_service, uint32_t* plain_page) {
  const uint32_t off = pc & 0x1FFFFFFFu;
  uint32_t live;
  std::memcpy(&live, g_psx_ram + off, 4);
  if (d.word != live || d.kind >= kDecodedDelegated || g_psx_icache_active < 0) return false;
  const uint32_t bit = 1u << ((off >> 2) & 31);
  uint32_t& word_bits = g_dirty_ram_exec_pc_bitmap[off >> 7];
  if ((word_bits & bit) == 0) {
    word_bits |= bit;
    g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
    if ((off >> 12) == *plain_page) *plain_page = UINT32_MAX;
  }
  const uint32_t idx = (pc & 0xFFCu) >> 2;
  if (g_psx_icache_active == 0 || g_psx_icache_tv[idx] == pc) return true;
  if (pc >= 0xA0000000u) return false;
  const uint32_t word = (pc >> 2) & 3u;
  const uint32_t cost = 7 - word;
  if (next_service == 0 || count + b + cost >= next_service) return false;
  ctx->load_countdown[ctx->absorb_index] = 0;
  ctx->absorb_index = 0;
  const uint32_t line = pc & ~0xFu;
  const uint32_t base = idx & ~3u;
  for (uint32_t k = 0; k < 4; ++k) g_psx_icache_tv[base + k] = (line + 4 * k) | 2u;
  for (uint32_t k = word; k < 4; ++k) g_psx_icache_tv[base + k] = line + 4 * k;
  ++g_psx_fetch_state_gen;
  count += b + cost;
  b = 0;
  lim = 0;
  called_out();
  if (!modes_plain()) return false;
  s_notes = pgxp_active() != 0;
  s_recheck = false;
  return !s_notes;
}

// kCheck: the words are not those of a checked run, so each first takes
// its fetch steps in line (fetch_inline); the first that cannot is left to
// exec_body.
template <bool kCheck>
__attribute__((noinline, optimize("no-crossjumping"))) uint32_t timed_words(CPUState* ctx, const InterpDecoded* e,
                                                                           uint32_t pc, uint32_t n) {
  static const void* const kOps[IK_KIND_COUNT] = {
      &&stop,                                                              // IK_EMPTY
      &&op_sll, &&op_srl, &&op_sra, &&op_sllv, &&op_srlv, &&op_srav,      // shifts
      &&op_addu, &&op_addu, &&op_sub, &&op_and, &&op_or, &&op_xor, &&op_nor, &&op_slt, &&op_sltu,
      &&op_mfhi, &&op_mflo, &&op_mthi, &&op_mtlo, &&op_mult, &&op_multu, &&op_div, &&op_divu,
      &&op_addiu, &&op_addiu, &&op_slti, &&op_sltiu, &&op_andi, &&op_ori, &&op_xori, &&op_lui,
      &&op_lb, &&op_lb, &&op_lh, &&op_lh, &&op_lw, &&op_lwlr, &&op_lwlr,  // loads
      &&op_store, &&op_store, &&op_store, &&stop, &&stop,                  // SB SH SW SWL SWR
      &&stop, &&stop, &&stop, &&stop, &&stop,                              // GTE
      &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop,  // control
      &&stop, &&stop,                                                      // delegated
  };
  uint32_t* const g = ctx->gpr;
  uint8_t* const cd = ctx->load_countdown;
  const InterpDecoded* const begin = e;
  const InterpDecoded* const end = e + n;
  const InterpDecoded* d = e;
  // What only a call changes, read once.
  const uint64_t next_service = psx_next_service_cycle;
  const bool compiled_frame = g_psx_cyc_bb_defer >= 1;
  // The load and store modes, read at the first load or store (-1: not
  // yet), since a short stretch of words often has none.
  int load_timing = -1, loads_plain = -1, bytes_plain = -1, stores_plain = -1;
#define VELK_LOADS_PLAIN()                                                  \
  do {                                                                      \
    if (loads_plain < 0) {                                                  \
      load_timing = psx_load_delay_on() ? 1 : 0;                            \
      loads_plain = g_ls_mode == 0 && g_ds_recording == 0;                  \
    }                                                                       \
  } while (0)
  uint64_t count = psx_cycle_count;
  uint32_t b = g_psx_cyc_batch;
  uint32_t lim = g_psx_cyc_batch_limit;
  uint32_t plain_page = UINT32_MAX;  // chain_store's page memo
  // The word's charges on copies (tc, tb, tl), committed once all its tests
  // passed.
  uint64_t tc = 0;
  uint32_t tb = 0, tl = 0;
  uint8_t* absorb = nullptr;
  bool absorbed = false;
  uint32_t addr = 0, v = 0, off = 0, width = 0;
  if (d == end) goto stop;
  if (kCheck && !fetch_inline(ctx, *d, pc, count, b, lim, next_service, &plain_page)) goto stop;
  goto *kOps[d->kind];

// The absorbed cycle of the word at d, on the copies: false (nothing
// changed) when it needs the call.
#define VELK_CYCLE_PRE()                                                             \
  absorb = &cd[ctx->absorb_index];                                                   \
  absorbed = *absorb != 0;                                                           \
  tc = count;                                                                        \
  tb = b;                                                                            \
  tl = lim;                                                                          \
  if (!absorbed && !charge_local(tc, tb, tl, 1, compiled_frame, next_service)) goto stop;
#define VELK_CYCLE_COMMIT()  \
  if (absorbed) --*absorb;   \
  count = tc;                \
  b = tb;                    \
  lim = tl;                  \
  clear_slots(ctx, *d);
// The rest of the cycle step: the pending load retired.
#define VELK_RETIRE()                                        \
  {                                                          \
    const uint8_t r = ctx->pending_load_reg;                 \
    cd[r] = uint8_t(ctx->pending_load_latency);              \
    ctx->last_retired_load = r;                              \
    if (r != PSX_LOAD_SLOT_NONE) {                           \
      ctx->absorb_index |= uint8_t(r & 31);                  \
      ctx->pending_load_reg = PSX_LOAD_SLOT_NONE;            \
    }                                                        \
  }
#define VELK_STEP()      \
  VELK_CYCLE_PRE()       \
  VELK_CYCLE_COMMIT()    \
  VELK_RETIRE()
// Each operation goes on to the next word's through a jump of its own.
#define VELK_NEXT()                                                                             \
  do {                                                                                          \
    if (++d == end) goto stop;                                                                  \
    if (kCheck && !fetch_inline(ctx, *d, pc + 4 * uint32_t(d - begin), count, b, lim, next_service,          \
                                &plain_page)) {                                                 \
      goto stop;                                                                                \
    }                                                                                           \
    goto *kOps[d->kind];                                                                        \
  } while (0)
#define VELK_PUT(r, val) \
  do {                   \
    g[r] = (val);        \
    g[0] = 0;            \
    VELK_NEXT();         \
  } while (0)
op_sll:
  VELK_STEP();
  VELK_PUT(d->rd, g[d->rt] << d->imm);
op_srl:
  VELK_STEP();
  VELK_PUT(d->rd, g[d->rt] >> d->imm);
op_sra:
  VELK_STEP();
  VELK_PUT(d->rd, uint32_t(int32_t(g[d->rt]) >> d->imm));
op_sllv:
  VELK_STEP();
  VELK_PUT(d->rd, g[d->rt] << (g[d->rs] & 31));
op_srlv:
  VELK_STEP();
  VELK_PUT(d->rd, g[d->rt] >> (g[d->rs] & 31));
op_srav:
  VELK_STEP();
  VELK_PUT(d->rd, uint32_t(int32_t(g[d->rt]) >> (g[d->rs] & 31)));
op_addu:  // ADD and ADDU
  VELK_STEP();
  VELK_PUT(d->rd, g[d->rs] + g[d->rt]);
op_sub:
  VELK_STEP();
  VELK_PUT(d->rd, g[d->rs] - g[d->rt]);
op_and:
  VELK_STEP();
  VELK_PUT(d->rd, g[d->rs] & g[d->rt]);
op_or:
  VELK_STEP();
  VELK_PUT(d->rd, g[d->rs] | g[d->rt]);
op_xor:
  VELK_STEP();
  VELK_PUT(d->rd, g[d->rs] ^ g[d->rt]);
op_nor:
  VELK_STEP();
  VELK_PUT(d->rd, ~(g[d->rs] | g[d->rt]));
op_slt:
  VELK_STEP();
  VELK_PUT(d->rd, uint32_t(int32_t(g[d->rs]) < int32_t(g[d->rt])));
op_sltu:
  VELK_STEP();
  VELK_PUT(d->rd, uint32_t(g[d->rs] < g[d->rt]));
op_mthi:
  VELK_STEP();
  ctx->hi = g[d->rs];
  VELK_NEXT();
op_mtlo:
  VELK_STEP();
  ctx->lo = g[d->rs];
  VELK_NEXT();
op_addiu:  // ADDI and ADDIU
  VELK_STEP();
  VELK_PUT(d->rt, g[d->rs] + d->imm);
op_slti:
  VELK_STEP();
  VELK_PUT(d->rt, uint32_t(int32_t(g[d->rs]) < int32_t(d->imm)));
op_sltiu:
  VELK_STEP();
  VELK_PUT(d->rt, uint32_t(g[d->rs] < d->imm));
op_andi:
  VELK_STEP();
  VELK_PUT(d->rt, g[d->rs] & d->imm);
op_ori:
  VELK_STEP();
  VELK_PUT(d->rt, g[d->rs] | d->imm);
op_xori:
  VELK_STEP();
  VELK_PUT(d->rt, g[d->rs] ^ d->imm);
op_lui:
  VELK_STEP();
  VELK_PUT(d->rt, d->imm);

// The multiply/divide unit: its start (muldiv_set_quiet) and the wait of a
// read of its result (muldiv_stall_quiet), on the batch and count after
// the word's cycle step.
#define VELK_MULDIV_START(latency)                                         \
  VELK_CYCLE_PRE();                                                        \
  if (tb != 0 && (next_service == 0 || tc + tb >= next_service)) goto stop; \
  VELK_CYCLE_COMMIT();                                                     \
  VELK_RETIRE();                                                           \
  {                                                                        \
    const uint32_t a = g[d->rs], bb = g[d->rt];                            \
    const uint32_t lat = (latency);                                        \
    MULDIV_RESULT;                                                         \
    if (b != 0) {                                                          \
      count += b;                                                          \
      b = 0;                                                               \
      lim = 0;                                                             \
    }                                                                      \
    ctx->muldiv_ready_cycle = count + lat;                                 \
  }                                                                        \
  VELK_NEXT();
op_mult:
#define MULDIV_RESULT                                                      \
  {                                                                        \
    const int64_t p = int64_t(int32_t(a)) * int64_t(int32_t(bb));          \
    ctx->hi = uint32_t(uint64_t(p) >> 32);                                 \
    ctx->lo = uint32_t(p);                                                 \
  }
  VELK_MULDIV_START(psx_mult_latency_of(a ^ uint32_t(int32_t(a) >> 31)))
#undef MULDIV_RESULT
op_multu:
#define MULDIV_RESULT                                                      \
  {                                                                        \
    const uint64_t p = uint64_t(a) * uint64_t(bb);                         \
    ctx->hi = uint32_t(p >> 32);                                           \
    ctx->lo = uint32_t(p);                                                 \
  }
  VELK_MULDIV_START(psx_mult_latency_of(a))
#undef MULDIV_RESULT
op_div:
#define MULDIV_RESULT                                                      \
  {                                                                        \
    const PsxDivResult q = psx_div_s(a, bb);                               \
    ctx->lo = q.lo;                                                        \
    ctx->hi = q.hi;                                                        \
  }
  VELK_MULDIV_START(37u)
#undef MULDIV_RESULT
op_divu:
#define MULDIV_RESULT                                                      \
  {                                                                        \
    const PsxDivResult q = psx_div_u(a, bb);                               \
    ctx->lo = q.lo;                                                        \
    ctx->hi = q.hi;                                                        \
  }
  VELK_MULDIV_START(37u)
#undef MULDIV_RESULT
#undef VELK_MULDIV_START
#define VELK_MULDIV_WAIT(reg)                                                        \
  VELK_CYCLE_PRE();                                                                  \
  {                                                                                  \
    const uint64_t now = tc + tb;                                                    \
    const uint64_t ready = ctx->muldiv_ready_cycle;                                  \
    const uint64_t w = ready > now ? ready - now : 0;                                \
    const uint32_t moved = w > 1 ? uint32_t(w) : 0;                                  \
    if ((tb | moved) != 0 && (next_service == 0 || now + moved >= next_service)) goto stop; \
    VELK_CYCLE_COMMIT();                                                             \
    VELK_RETIRE();                                                                   \
    if (b != 0) {                                                                    \
      b = 0;                                                                         \
      lim = 0;                                                                       \
    }                                                                                \
    count = now;                                                                     \
    if (w == 1) {                                                                    \
      ctx->muldiv_ready_cycle = ready - 1;                                           \
    } else if (w > 1) {                                                              \
      uint8_t& a = cd[ctx->absorb_index];                                            \
      a = w >= a ? 0 : uint8_t(a - w);                                               \
      count = now + moved;                                                           \
    }                                                                                \
  }                                                                                  \
  VELK_PUT(d->rd, reg);
op_mfhi:
  VELK_MULDIV_WAIT(ctx->hi)
op_mflo:
  VELK_MULDIV_WAIT(ctx->lo)
#undef VELK_MULDIV_WAIT

// RAM loads: the address tested first, then the absorbed cycle and the
// load's own timing (psx_ram_load_timing) on the copies, then the read.
#define VELK_LOAD_TIMING()                                                                \
  if (load_timing) {                                                                      \
    VELK_CYCLE_PRE();                                                                     \
    const uint8_t pending = ctx->pending_load_reg;                                        \
    const uint8_t slot = pending == d->rt ? 0 : pending;                                  \
    if (!charge_local(tc, tb, tl, slot == PSX_LOAD_SLOT_NONE ? 7u : 5u, compiled_frame,   \
                      next_service)) {                                                    \
      goto stop;                                                                          \
    }                                                                                     \
    VELK_CYCLE_COMMIT();                                                                  \
    cd[slot] = uint8_t(ctx->pending_load_latency);                                        \
    ctx->last_retired_load = slot;                                                        \
    const uint8_t s = uint8_t((slot & 31) | ctx->absorb_index);                           \
    cd[s] = 0;                                                                            \
    ctx->absorb_index = 0;                                                                \
    ctx->pending_load_latency = 5;                                                        \
    ctx->pending_load_reg = uint8_t(d->rt);                                               \
  }
op_lb:  // LB and LBU
  VELK_LOADS_PLAIN();
  if (bytes_plain < 0) {
    bytes_plain = loads_plain && s_poll_proof == 0 && g_ls_replay_active == 0 && g_ram_read_watch_active == 0 &&
                  g_dma_exec_depth <= 0;
  }
  addr = g[d->rs] + d->imm;
  if (!bytes_plain || (addr & 0x1FFFFFFFu) >= 0x800000u || addr >= 0xC0000000u) goto stop;
  VELK_LOAD_TIMING();
  v = g_psx_ram[addr & 0x1FFFFFFFu & g_psx_ram_mask];
  VELK_PUT(d->rt, d->kind == IK_LB ? uint32_t(int32_t(int8_t(v))) : v);
op_lh:  // LH and LHU
  VELK_LOADS_PLAIN();
  addr = g[d->rs] + d->imm;
  if (!loads_plain || (addr & 1) != 0 || (addr & 0x1FFFFFFFu) >= 0x800000u) goto stop;
  VELK_LOAD_TIMING();
  {
    uint16_t h;
    std::memcpy(&h, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask & ~1u), 2);
    VELK_PUT(d->rt, d->kind == IK_LH ? uint32_t(int32_t(int16_t(h))) : h);
  }
op_lw:
  VELK_LOADS_PLAIN();
  addr = g[d->rs] + d->imm;
  if (!loads_plain || (addr & 3) != 0 || (addr & 0x1FFFFFFFu) >= 0x800000u) goto stop;
  VELK_LOAD_TIMING();
  std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask & ~3u), 4);
  VELK_PUT(d->rt, v);
op_lwlr:  // LWL and LWR
  VELK_LOADS_PLAIN();
  addr = g[d->rs] + d->imm;
  if (!loads_plain || ((addr & ~3u) & 0x1FFFFFFFu) >= 0x800000u) goto stop;
  VELK_LOAD_TIMING();
  {
    uint32_t m;
    std::memcpy(&m, g_psx_ram + ((addr & ~3u) & 0x1FFFFFFFu & g_psx_ram_mask & ~3u), 4);
    const uint32_t old = g[d->rt];
    const uint32_t sh = (addr & 3) * 8;
    VELK_PUT(d->rt, d->kind == IK_LWL ? (old & (0x00FFFFFFu >> sh)) | (m << (24 - sh))
                                      : (old & ~(0xFFFFFFFFu >> sh)) | (m >> sh));
  }
#undef VELK_LOAD_TIMING

// SB, SH and SW: the plain store tested first (the bus's own callbacks, the
// modes and the address), then the cycle step and the write.
op_store: {
  const uint32_t store_pc = pc + 4 * uint32_t(d - begin);
  addr = g[d->rs] + d->imm;
  width = d->kind == IK_SW ? 4 : d->kind == IK_SH ? 2 : 1;
  if (stores_plain < 0) {
    stores_plain = ctx->write_word == kPsxBusStore<4> && ctx->write_half == kPsxBusStore<2> &&
                   ctx->write_byte == kPsxBusStore<1> &&
                   (s_store_modes_at == s_calls_out || psx_ram_store_modes_plain());
  }
  if (!stores_plain || (addr & (width - 1)) != 0) goto stop;
  if (addr < 0xC0000000u && (addr & 0x1FFFFFFFu) < 0x800000u &&
      (psx_ram_store_offset(addr, width) >> 12) == plain_page && store_pc != kPsxWatchedStorePc) {
    off = psx_ram_store_offset(addr, width);
  } else {
    off = psx_ram_store_plain_at(addr, width, store_pc);
    if (off == UINT32_MAX) goto stop;
    if (psx_ram_store_page_whole(off)) plain_page = off >> 12;
  }
  VELK_STEP();
  g_debug_last_store_pc = store_pc;
  psx_ram_store_plain_write(off, g[d->rt], width);
  VELK_NEXT();
}
#undef VELK_PUT
#undef VELK_LOADS_PLAIN
#undef VELK_NEXT
#undef VELK_STEP
#undef VELK_RETIRE
#undef VELK_CYCLE_COMMIT
#undef VELK_CYCLE_PRE
stop:
  psx_cycle_count = count;
  g_psx_cyc_batch = b;
  g_psx_cyc_batch_limit = lim;
  return uint32_t(d - begin);
}

// How run_plain left the chain loop's run.
enum PlainEnd {
  kPlainWord,     // the word at *e (*cur) is left to exec_body
  kPlainWhole,    // the run's branch and delay slot ran (r is kBranchDone)
  kPlainNextRun,  // the chain went on to the next run, which does not run without its timing
};

// Runs the checked run's words from *e at *cur (s_run_left of them up to and
// including its branch; s_defer holds) while their plain paths hold, moving
// the chain loop's counters (g_dirty_ram_insns_run, *count, s_run_left) per
// word as the loop does. After its branch and delay slot (the slot counted
// and ctx->pc set to the branch's destination, as run_delay_slot leaves
// them) the chain goes on here while chain_next_deferred takes the step to
// the next run, with the settled round's bulk step after it, and that run
// again runs without its timing: the loop's own path for that case, taken
// here without going back to it for every run.
// One round of a self loop the bulk step may still take, as chain_threaded
// would run it and its step, without that loop's set-up: the bulk step is
// tried after every such round (run_plain), so chain_threaded would end
// after it anyway. kThreadSelf after a lean step back to the same run.
__attribute__((noinline)) ThreadEnd plain_round(CPUState* ctx, InterpChain& chain, LeanChain* lean, PlainPos* pos) {
  const InterpDecoded* e = pos->e;
  uint32_t pc = pos->pc;
  uint32_t left = pos->left;
  const uint32_t k = left > 1 ? plain_words<false>(ctx, e, pc, left - 1) : 0;
  left -= k;
  pos->insns += k;
  pos->n += k;
  e += k;
  pc += 4 * k;
  pos->e = e;
  pos->pc = pc;
  pos->left = left;
  uint32_t dest;
  if (left != 1 || !plain_branch(ctx, *e, pc, &dest) || !plain_word(ctx, e[1], pc + 4)) return kThreadWord;
  ++pos->insns;
  ctx->pc = dest;
  pos->dest = dest;
  TargetMemo* const was = pos->slot;
  if (!lean->on || !lean_step(lean, dest, pos->n, &pos->insns, was, &pos->slot)) return kThreadBranched;
  chain.moved = true;
  pos->e = pos->slot->entry;
  pos->pc = dest;
  pos->left = pos->slot->run_words;
  return was == pos->slot ? kThreadSelf : kThreadStepped;
}

__attribute__((noinline)) PlainEnd run_plain(CPUState* ctx, InterpChain& chain, uint32_t* count,
                                             const InterpDecoded** e_io, uint32_t* cur_io, TargetMemo** run_slot) {
  PlainPos pos{*e_io, *cur_io, s_run_left, *count, g_dirty_ram_insns_run, *run_slot, 0};
  LeanChain lean;
  // Leaves with the loop's state as its own path would leave it.
  const auto leave = [&](PlainEnd end) {
    lean_flush(ctx, &lean);
    g_dirty_ram_insns_run = pos.insns;
    s_run_left = pos.left;
    *count = pos.n;
    *e_io = pos.e;
    *cur_io = pos.pc;
    *run_slot = pos.slot;
    return end;
  };
  for (;;) {
    // A self loop's round that the bulk step is tried after runs on its
    // own; every other goes through the threaded chain.
    TargetMemo* const round_slot = pos.slot;
    const ThreadEnd end = round_slot->self_loop && round_slot->bulk_never_at != s_calls_out
                              ? plain_round(ctx, chain, &lean, &pos)
                              : chain_threaded(ctx, chain, &lean, &pos);
    if (end == kThreadWord) return leave(kPlainWord);
    if (end == kThreadStepped) continue;
    TargetMemo* const was_slot = pos.slot;
    if (end == kThreadBranched) {
      lean_flush(ctx, &lean);
      g_dirty_ram_insns_run = pos.insns;
      s_run_left = pos.left;
      const InterpDecoded* next = nullptr;
      TargetMemo* slot = pos.slot;
      if (!chain.branches || !chain_next_deferred(ctx, chain, pos.n, was_slot, &next, &slot)) {
        return leave(kPlainWhole);
      }
      pos.insns = g_dirty_ram_insns_run;
      pos.left = s_run_left;
      pos.e = next;
      pos.slot = slot;
      lean_begin(&lean, chain, pos.n);
      ++pos.n;
      chain.moved = true;
      pos.pc = pos.dest;
    }
    // settled_round_bulk; the lean steps end before it, and the step after
    // a bulk step is checked in full. A loop the bulk step never takes goes
    // on with the lean steps (the call would change nothing).
    if (was_slot == pos.slot && was_slot->bulk_never_at != s_calls_out) {
      lean_flush(ctx, &lean);
      g_dirty_ram_insns_run = pos.insns;
      s_run_left = pos.left;
      bool never = false;
      if (interp_loop_bulk(ctx, pos.pc, pos.e, was_slot->run_words, s_calls_out, &pos.n, chain.guard, &never) != 0) {
        pos.insns = g_dirty_ram_insns_run;
        s_defer = false;
        run_start(ctx, *pos.slot, pos.e, was_slot);
        if (!s_defer) return leave(kPlainNextRun);
      } else {
        if (never) was_slot->bulk_never_at = s_calls_out;
        lean_begin(&lean, chain, pos.n);
      }
    }
  }
}

// run_plain for a GTE run (TargetMemo::gte_run): its words, branch and
// delay slot while their plain paths hold, as run_plain runs a run's; no
// step goes on from a GTE run (chain_next_deferred), so the chain loop then
// takes over.
__attribute__((noinline)) PlainEnd run_gte_plain(CPUState* ctx, uint32_t* count, const InterpDecoded** e_io,
                                                 uint32_t* cur_io) {
  const InterpDecoded* e = *e_io;
  uint32_t pc = *cur_io;
  uint32_t left = s_run_left;
  const uint32_t k = left > 1 ? plain_words<true>(ctx, e, pc, left - 1) : 0;
  left -= k;
  g_dirty_ram_insns_run += k;
  *count += k;
  e += k;
  pc += 4 * k;
  PlainEnd end = kPlainWord;
  uint32_t dest;
  if (left == 1 && plain_branch(ctx, *e, pc, &dest) && plain_word(ctx, e[1], pc + 4)) {
    ++g_dirty_ram_insns_run;
    ctx->pc = dest;
    end = kPlainWhole;
  }
  s_run_left = left;
  *e_io = e;
  *cur_io = pc;
  return end;
}

}  // namespace

int interp_run(CPUState* ctx, InterpChain& chain, uint32_t* pc, uint32_t* word, uint32_t* next, uint32_t* n) {
  uint32_t cur = *pc;
  const InterpDecoded* e = decode_cache_find(cur, g_psx_ram, g_psx_ram_size);
  // The chain loop ran other code since the last run: read the modes.
  called_out();
  if (e == nullptr || e->kind >= kDecodedDelegated || !modes_fresh()) {
    const uint32_t w = e != nullptr ? e->word : interp_fetch_word(cur);
    *word = w;
    return exec_one_fetched(ctx, cur, w, next);
  }
  uint32_t cur_word = e->word;
  uint32_t count = *n;
  uint32_t dest = 0;
  // The next address when the last word, run by the reference step, left
  // another than the following word (else the following word).
  uint32_t next_left = 0;
  bool next_is_left = false;
  int r;
  if (!chain.on || (cur & 0x1FFFFFFFu) < 0x10000u) {
    // One word: the chain loop takes the next.
    r = exec_body<true>(ctx, cur, *e, &dest, interp_in_delayed_load_area(cur));
    if (r == kBranch) r = delay_slot_out_of_line(ctx, cur, e, dest);
  } else {
    // Go on while the chain loop would only continue at the next word: the
    // word lies on this page outside the kernel area (so no load uses the
    // load-delay slot), it is not the stop address and the instruction guard
    // is not reached; and at a taken branch's target while the loop would
    // only continue there (chain_goes_on).
    const uint32_t count_limit = chain.guard - 1;
    InterpDirtyMemo memo;
    uint32_t run_end = run_end_of(chain, cur);
    // Words of a checked straight run (s_run_left) need no look at RAM, the
    // fetch state or the modes; in_run: cur's word is one of them, begun
    // with no call out since the run began (s_run_left then counts it).
    s_run_left = 0;
    s_rec = nullptr;
    bool in_run = false;
    TargetMemo* run_slot = nullptr;
    for (;;) {
      if (in_run) {
        if (s_defer) {
          r = exec_body<true, true>(ctx, cur, *e, &dest, false, true);
        } else {
          // The run's words up to the first that needs exec_body, with
          // their timing in line (timed_words); a few words are quicker
          // made here than through its call.
          if (s_run_left > kTimedWordsMin && !s_notes && !ws_live()) {
            const uint32_t k = timed_words<false>(ctx, e, cur, s_run_left - 1);
            s_run_left -= k;
            cur += 4 * k;
            e += k;
            g_dirty_ram_insns_run += k;
            count += k;
          }
          r = exec_body<true>(ctx, cur, *e, &dest, false, true);
        }
        if (r == 0 && s_run_left > 1) {
          // The run's next word, as the search below would find it.
          --s_run_left;
          cur += 4;
          ++e;
          ++g_dirty_ram_insns_run;
          ++count;
          continue;
        }
        cur_word = e->word;
        // A call out or an exception ends the run's shortcut; the branch
        // keeps it for its delay slot while no call out came. (The run lies
        // on one page before any stop: its end is the one its first word
        // gives.)
        if (r != kBranch) {
          in_run = false;
          run_end = run_end_of(chain, cur);
        }
      } else {
        // Words outside a checked run: those the loop below would go on to
        // one by one (up to the run end and the guard) while each is
        // current and runs with its timing in line (timed_words), then
        // the loop goes on after the last of them.
        uint32_t k = 0;
        if (!s_recheck && !s_notes && !ws_live()) {
          const uint32_t room = (run_end - cur) / 4;
          const uint32_t guard_room = count_limit > count ? count_limit - count : 0;
          const uint32_t words = 1 + (room < guard_room ? room : guard_room);
          if (words > kTimedWordsMin) k = timed_words<true>(ctx, e, cur, words);
        }
        if (k != 0) {
          cur += 4 * (k - 1);
          e += k - 1;
          g_dirty_ram_insns_run += k - 1;
          count += k - 1;
          cur_word = e->word;
          r = 0;
        } else {
          r = exec_body<true>(ctx, cur, *e, &dest, false);
        }
      }
      if (r == kBranch) {
        bool whole = in_run && s_run_left != 0;
        if (whole && s_defer) {
          r = run_delay_slot<true>(ctx, cur, e, dest, false, true);
        } else {
          r = run_delay_slot(ctx, cur, e, dest, false, whole);
        }
      // A run begun without its timing goes through run_plain, which comes
      // here when its branch and delay slot ran whole.
      after_slot:
        // A run that ran whole takes or keeps its timing (a call out or an
        // exception made it word by word).
        const TargetMemo* prev = nullptr;
        if (whole && r == kBranchDone && s_run_left != 0) {
          TargetMemo* const was_slot = run_slot;
          if (s_defer && chain.branches && chain_next_deferred(ctx, chain, count, run_slot, &e, &run_slot)) {
            ++count;
            chain.moved = true;
            cur = ctx->pc;
            cur_word = e->word;
            settled_round_bulk(ctx, cur, e, *run_slot, was_slot, &count, chain.guard);
            if (s_defer && run_plain(ctx, chain, &count, &e, &cur, &run_slot) == kPlainWhole) {
              cur_word = e->word;
              whole = true;
              r = kBranchDone;
              goto after_slot;
            }
            cur_word = e->word;
            continue;
          }
          prev = run_finish(ctx, *run_slot);
        }
        in_run = false;
        if (r == kBranchDone && chain.branches &&
            chain_goes_on(ctx, chain, count, &memo, cur, e, &e, &s_run_left, &run_slot)) {
          ++count;
          chain.moved = true;
          cur = ctx->pc;
          cur_word = e->word;
          in_run = s_run_left != 0;
          if (in_run) {
            run_start(ctx, *run_slot, e, prev);
            settled_round_bulk(ctx, cur, e, *run_slot, prev, &count, chain.guard);
            if (s_defer && (run_slot->gte_run ? run_gte_plain(ctx, &count, &e, &cur)
                                              : run_plain(ctx, chain, &count, &e, &cur, &run_slot)) == kPlainWhole) {
              cur_word = e->word;
              in_run = true;
              whole = true;
              r = kBranchDone;
              goto after_slot;
            }
            cur_word = e->word;
          } else {
            run_end = run_end_of(chain, cur);
          }
          continue;
        }
        break;
      }
      // The next word; words the decoded step leaves to the reference step
      // run here until the next decoded one.
      const InterpDecoded* f = nullptr;
      while (r == 0 && cur != run_end && count < count_limit) {
        cur += 4;
        f = e + 1;
        uint32_t live;
        std::memcpy(&live, g_psx_ram + (cur & 0x1FFFFFFFu), 4);
        if (f->word != live) f = decode_cache_lookup(cur);
        ++g_dirty_ram_insns_run;
        ++count;
        e = f;
        cur_word = live;
        if (f->kind < kDecodedDelegated && modes_fresh()) break;
        // The reference step; the loop takes over when it left anything to
        // check (a refused word, an MTC0 to SR, another next address).
        f = nullptr;
        uint32_t after = cur + 4;
        r = exec_one_fetched(ctx, cur, live, &after);
        called_out();
        if (g_unsupported_seen || is_mtc0_sr(live) || after != cur + 4) {
          next_left = after;
          next_is_left = true;
          break;
        }
      }
      if (f == nullptr) break;
    }
  }
  *n = count;
  *pc = cur;
  *word = cur_word;
  *next = next_is_left ? next_left : cur + 4;
  return r == kBranchDone ? 1 : r;
}
