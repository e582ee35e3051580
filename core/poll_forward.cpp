// The fast-forward of a pure polling loop.
//
// A guest that waits for an interrupt by reading I_STAT (or I_MASK) in a
// tight loop repeats the same round until a device event changes what it
// reads. When two reads from the same load instruction find the whole CPU
// state that decides what follows the same (registers, HI/LO, COP0, the
// load-latency scoreboard, the execution engine, the interrupt controller)
// and nothing else happened in between (no store, no other device register
// access, no interrupt delivery, no device step or schedule change, no
// instruction-cache fill or code write, no dispatch into compiled code, no
// interrupt check other than a quiet one), and the code the loop runs from
// that read back to it is pure (register ALU operations, branches and RAM
// loads, checked by evaluating the round's path from the words in RAM),
// then every following round is the same, k guest cycles apart, until the
// next device event. The rounds that end before the next service deadline
// (which never lies past the kept earliest device event, and which is
// where every device step, the watchdog and the cycle samples happen) are
// then accounted for at once: guest time moves on by m rounds, each
// skipped read goes into the device-read digest with its address, value
// and cycle, and the counters a round moves (register accesses, the
// interpreter's instruction count, the quiet interrupt checks) move by m
// times their change in one round. The safe-point polls of every
// PSX_CHECK_POLL_PERIOD-th check are never skipped: m stops before the
// check that would poll.
//
// Off in the eager reference, exact stepping, lockstep replay and
// recording, the data-shard recorder, frozen time, render passes, precise
// slices, a cycle scale other than 1, idle skip, the RAM read watch, a
// check observer, netplay and the precision geometry's notes (which follow
// every load and ALU operation), and whenever the load's guest address is not
// known (native overlay code, byte loads).
#include "core/poll_forward.h"

#include <cstring>
#include <initializer_list>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_cycle_scale.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_env.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/psx_overlay_static.h"
#include "diag/debug_trace.h"
#include "enhance/pgxp.h"
#include "interp/data_shards.h"
#include "interp/dirty_ram_interp.h"

extern "C" {
uint32_t g_psx_load_pc = 0;
uint64_t g_psx_device_activity = 0;
}

// The interpreter's counters and the precision geometry's switch, weak so
// that a program built without them (the core's own test programs) still
// links: absent, they stand for an interpreter that never runs and notes
// that are off.
extern uint64_t g_interp_last_poll_insns;
#pragma weak g_interp_last_poll_insns
#pragma weak g_dirty_ram_insns_run
#pragma weak psx_ov_static_address_misses
#pragma weak pgxp_active

namespace {

// Everything a round's course depends on, compared whole. Every byte is a
// field (the last word pads the record to whole 16-byte lanes), so take
// fills it all and the record is copied and compared in wide lanes.
struct PollState {
  uint32_t pc, addr, width, value, phase, istat, imask;
  uint32_t gpr[32];
  uint32_t hi, lo;
  uint32_t cop0[32];
  uint8_t countdown[33];
  uint8_t absorb, last_retired, pending_reg;
  uint32_t pending_latency;
  uint32_t pad;
};
static_assert(sizeof(PollState) == 336 && sizeof(PollState) % 16 == 0, "PollState has no padding");

// What must not move between two reads, and what moves by a fixed amount
// per round.
struct PollCounters {
  uint64_t cycle, mmio, stores, fetch_gen, exc_epoch, activity, compiled_entries, last_check_cycle;
  uint32_t last_check_pc;
  uint64_t insns, ov_misses, last_poll_insns, fast_count;
  uint64_t path[6];
};

// What one quiet round moves (besides one register access and period
// cycles).
struct RoundMoves {
  uint64_t checks, insns, ov_misses;
  bool polled;  // the interpreter's last poll moved with the round
  bool operator==(const RoundMoves&) const = default;
};

struct PollMemory {
  bool valid = false;
  uint32_t streak = 0;  // consecutive rounds found equal
  uint64_t period = 0;  // cycles of the last equal round
  RoundMoves moves{};   // of the last equal round
  // The remembered read is state[cur] with counters[cur]; a new read is
  // taken into the other pair, which becomes the remembered one by a flip
  // of cur rather than a copy.
  uint32_t cur = 0;
  PollState state[2];
  PollCounters counters[2];
};

PollMemory s_mem;
uint64_t s_rounds_skipped = 0;
uint64_t s_skips = 0;

constexpr uint32_t kMaxPathWords = 64;
constexpr uint64_t kMaxPeriod = 1u << 20;
// The instructions after which the interpreter's dispatch loop polls the
// interrupt controller whatever else it does (interp/dirty_ram_dispatch.cpp).
constexpr uint64_t kInterpPollGap = 4096;

bool ram_word_at(uint32_t addr, uint32_t* out) {
  if ((addr & 3) != 0 || addr >= 0xC0000000u) return false;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys >= 0x800000u) return false;
  const uint32_t off = phys & g_psx_ram_mask;
  if (off < 0x10000u) return false;  // the kernel area keeps the load-delay slot
  std::memcpy(out, g_psx_ram + off, 4);
  return true;
}

bool is_branch(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op == 0) {
    const uint32_t fn = w & 0x3F;
    return fn == 0x08 || fn == 0x09;
  }
  return op == 0x01 || (op >= 0x02 && op <= 0x07) || (op >= 0x14 && op <= 0x17);
}

// A RAM load the round may make: aligned, main RAM only.
bool ram_load(uint32_t op, uint32_t addr, uint32_t* out) {
  if (addr >= 0xC0000000u) return false;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys >= 0x800000u) return false;
  const uint32_t off = phys & g_psx_ram_mask;
  switch (op) {
    case 0x20: *out = uint32_t(int32_t(int8_t(g_psx_ram[off]))); return true;
    case 0x24: *out = g_psx_ram[off]; return true;
    case 0x21:
    case 0x25: {
      if ((addr & 1) != 0) return false;
      uint16_t h;
      std::memcpy(&h, g_psx_ram + (off & ~1u), 2);
      *out = op == 0x21 ? uint32_t(int32_t(int16_t(h))) : h;
      return true;
    }
    case 0x23:
      if ((addr & 3) != 0) return false;
      std::memcpy(out, g_psx_ram + (off & ~3u), 4);
      return true;
    default: return false;
  }
}

// One pure non-branch word on the registers; false for anything else.
bool run_plain(uint32_t w, uint32_t* r) {
  const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31;
  const uint32_t imm = w & 0xFFFF;
  const uint32_t simm = uint32_t(int32_t(int16_t(imm)));
  uint32_t v = 0, dst = 0;
  if (op == 0) {
    const uint32_t a = r[rs], b = r[rt];
    switch (w & 0x3F) {
      case 0x00: v = b << sa; break;
      case 0x02: v = b >> sa; break;
      case 0x03: v = uint32_t(int32_t(b) >> sa); break;
      case 0x04: v = b << (a & 31); break;
      case 0x06: v = b >> (a & 31); break;
      case 0x07: v = uint32_t(int32_t(b) >> (a & 31)); break;
      case 0x21: v = a + b; break;
      case 0x23: v = a - b; break;
      case 0x24: v = a & b; break;
      case 0x25: v = a | b; break;
      case 0x26: v = a ^ b; break;
      case 0x27: v = ~(a | b); break;
      case 0x2A: v = int32_t(a) < int32_t(b) ? 1 : 0; break;
      case 0x2B: v = a < b ? 1 : 0; break;
      default: return false;
    }
    dst = rd;
  } else {
    const uint32_t a = r[rs];
    switch (op) {
      case 0x09: v = a + simm; break;
      case 0x0A: v = int32_t(a) < int32_t(simm) ? 1 : 0; break;
      case 0x0B: v = a < simm ? 1 : 0; break;
      case 0x0C: v = a & imm; break;
      case 0x0D: v = a | imm; break;
      case 0x0E: v = a ^ imm; break;
      case 0x0F: v = imm << 16; break;
      case 0x20:
      case 0x21:
      case 0x23:
      case 0x24:
      case 0x25:
        if (!ram_load(op, a + simm, &v)) return false;
        break;
      default: return false;
    }
    dst = rt;
  }
  if (dst != 0) r[dst] = v;
  return true;
}

// A branch word: false when it is not one the round may contain; else
// *taken and *target.
bool branch_outcome(uint32_t w, uint32_t pc, const uint32_t* r, bool* taken, uint32_t* target) {
  const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
  const uint32_t rel = pc + 4 + (uint32_t(int32_t(int16_t(w & 0xFFFF))) << 2);
  const int32_t a = int32_t(r[rs]);
  switch (op) {
    case 0x01:
      if (rt == 0) *taken = a < 0;
      else if (rt == 1) *taken = a >= 0;
      else return false;
      *target = rel;
      return true;
    case 0x02:
      *taken = true;
      *target = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
      return true;
    case 0x04: *taken = r[rs] == r[rt]; break;
    case 0x05: *taken = r[rs] != r[rt]; break;
    case 0x06: *taken = a <= 0; break;
    case 0x07: *taken = a > 0; break;
    default: return false;
  }
  *target = rel;
  return true;
}

// The round that follows the read at pc, worked out from the words in RAM
// on the registers as the read left them: true when it is pure (only the
// words run_plain and branch_outcome accept, outside the kernel area) and
// comes back to pc by a taken branch, within kMaxPathWords words. The load
// at pc must be the one that read addr, and not lie in a delay slot (the
// word before it is no branch), so that the engines' state at the read is
// that of the round's start.
bool round_is_pure(const PollState& s, bool* loads_ram = nullptr) {
  uint32_t w = 0, before = 0;
  if (!ram_word_at(s.pc, &w) || !ram_word_at(s.pc - 4, &before) || is_branch(before)) return false;
  const uint32_t op = w >> 26;
  const bool width_ok = (op == 0x23 && s.width == 4) || ((op == 0x21 || op == 0x25) && s.width == 2);
  if (!width_ok) return false;
  uint32_t r[32];
  std::memcpy(r, s.gpr, sizeof r);
  const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31;
  // The snapshot holds the registers after the load: its base register may
  // be the destination.
  if (rs != rt && ((r[rs] + uint32_t(int32_t(int16_t(w & 0xFFFF)))) & 0x1FFFFFFFu) != (s.addr & 0x1FFFFFFFu)) {
    return false;
  }
  if (loads_ram != nullptr) *loads_ram = false;
  const auto note_load = [loads_ram](uint32_t word) {
    const uint32_t o = word >> 26;
    if (loads_ram != nullptr && o >= 0x20 && o <= 0x25) *loads_ram = true;
  };
  uint32_t pc = s.pc + 4;
  for (uint32_t n = 0; n < kMaxPathWords; ++n) {
    if (pc == s.pc) return false;  // falls into the read without a branch
    if (!ram_word_at(pc, &w)) return false;
    if (!is_branch(w)) {
      if (!run_plain(w, r)) return false;
      note_load(w);
      pc += 4;
      continue;
    }
    bool taken = false;
    uint32_t target = 0;
    if (!branch_outcome(w, pc, r, &taken, &target)) return false;
    uint32_t slot = 0;
    if (!ram_word_at(pc + 4, &slot) || is_branch(slot) || !run_plain(slot, r)) return false;
    note_load(slot);
    if (taken && target == s.pc) return true;
    pc = taken ? target : pc + 8;
    ++n;
  }
  return false;
}

bool mode_allows() {
  const PsxDeviceSchedule& sch = g_psx_device_schedule;
  return sch.eager == 0 && g_ls_mode == 0 && g_ls_replay_active == 0 && g_ds_recording == 0 &&
         g_event_step_conservative == 0 && g_psx_guest_time_frozen == 0 && g_psx_render_pass_active == 0 &&
         g_psx_precise_slice == 0 && g_psx_gcs_recip_q16 == 0x10000u && g_idle_skip_enabled == 0 &&
         g_ram_read_watch_active == 0 && g_psx_check_observer == nullptr && g_psx_check_netplay == 0 &&
         psx_in_device_service == 0 && g_psx_cyc_batch == 0 && (g_exec_phase == 1 || g_exec_phase == 3) &&
         (&pgxp_active == nullptr || pgxp_active() == 0);
}

void take_counters(PollCounters* c);

void take(CPUState* ctx, uint32_t pc, uint32_t addr, uint32_t width, uint32_t value, PollState* s,
          PollCounters* c) {
  s->pc = pc;
  s->addr = addr;
  s->width = width;
  s->value = value;
  s->phase = uint32_t(g_exec_phase);
  s->istat = i_stat;
  s->imask = i_mask;
  std::memcpy(s->gpr, ctx->gpr, sizeof s->gpr);
  s->hi = ctx->hi;
  s->lo = ctx->lo;
  std::memcpy(s->cop0, ctx->cop0, sizeof s->cop0);
  std::memcpy(s->countdown, ctx->load_countdown, sizeof s->countdown);
  s->absorb = ctx->absorb_index;
  s->last_retired = ctx->last_retired_load;
  s->pending_reg = ctx->pending_load_reg;
  s->pending_latency = ctx->pending_load_latency;
  s->pad = 0;
  // The state after the load: its destination holds what it read (the
  // caller writes it on return).
  uint32_t w = 0;
  if (ram_word_at(pc, &w)) {
    const uint32_t rt = (w >> 16) & 31;
    const uint32_t op = w >> 26;
    if (rt != 0) s->gpr[rt] = op == 0x21 ? uint32_t(int32_t(int16_t(value))) : value;
  }
  take_counters(c);
}

void take_counters(PollCounters* c) {
  c->cycle = psx_cycle_count;
  c->mmio = g_mmio_access_count;
  c->stores = g_guest_store_count;
  c->fetch_gen = g_psx_fetch_state_gen;
  c->exc_epoch = g_exc_setjmp_epoch;
  c->activity = g_psx_device_activity;
  c->compiled_entries = g_psx_game_compiled_entries;
  c->last_check_cycle = g_psx_last_check_cycle;
  c->last_check_pc = g_psx_last_check_pc;
  c->insns = &g_dirty_ram_insns_run != nullptr ? g_dirty_ram_insns_run : 0;
  c->ov_misses = &psx_ov_static_address_misses != nullptr ? psx_ov_static_address_misses : 0;
  c->last_poll_insns = &g_interp_last_poll_insns != nullptr ? g_interp_last_poll_insns : 0;
  c->fast_count = g_psx_check_fast_count;
  std::memcpy(c->path, g_psx_check_path, sizeof c->path);
}

// The round between the two reads moved only what a quiet round moves;
// with serviced set, the devices may also have been stepped or serviced.
bool quiet_round(const PollCounters& a, const PollCounters& b, bool serviced = false) {
  if (b.cycle <= a.cycle || b.cycle - a.cycle > kMaxPeriod) return false;
  if (b.mmio != a.mmio + 1 || b.stores != a.stores || b.fetch_gen != a.fetch_gen || b.exc_epoch != a.exc_epoch ||
      (b.activity != a.activity && !serviced) || b.compiled_entries != a.compiled_entries ||
      b.last_check_cycle != a.last_check_cycle || b.last_check_pc != a.last_check_pc) {
    return false;
  }
  const uint64_t checks = b.fast_count - a.fast_count;
  if (b.path[0] - a.path[0] != checks || b.path[2] - a.path[2] != checks) return false;
  for (int i : {1, 3, 4, 5}) {
    if (b.path[i] != a.path[i]) return false;
  }
  const uint64_t insns = b.insns - a.insns;
  const uint64_t moved = b.last_poll_insns - a.last_poll_insns;
  return moved == 0 || moved == insns;
}

// What the round between two reads moved.
RoundMoves moves_between(const PollCounters& a, const PollCounters& b) {
  return {b.fast_count - a.fast_count, b.insns - a.insns, b.ov_misses - a.ov_misses,
          b.last_poll_insns != a.last_poll_insns};
}

// Off when PSX_POLL_FORWARD begins with '0' (on when unset); the mode
// test keeps it off in the eager reference of the device schedule.
int poll_forward_enabled() {
  static PsxEnvSwitch s_sw = {"PSX_POLL_FORWARD", PSX_ENV_ON_UNLESS_ZERO};
  return psx_env_switch(&s_sw);
}

}  // namespace

extern "C" {

void psx_poll_forward_reset(void) {
  s_mem.valid = false;
  s_mem.streak = 0;
}

void psx_poll_forward_stats(uint64_t* rounds, uint64_t* skips) {
  if (rounds != nullptr) *rounds = s_rounds_skipped;
  if (skips != nullptr) *skips = s_skips;
}

void psx_poll_forward_note(CPUState* ctx, uint32_t addr, uint32_t width, uint32_t value) {
  const uint32_t pc = g_psx_load_pc;
  if (pc == 0 || ctx == nullptr || !mode_allows() || !poll_forward_enabled()) {
    s_mem.valid = false;
    return;
  }
  PollMemory& m = s_mem;
  const uint32_t next = m.cur ^ 1u;
  PollState& s = m.state[next];
  PollCounters& c = m.counters[next];
  take(ctx, pc, addr, width, value, &s, &c);
  // The remembered read's counters; they stay as they are through this
  // note, whichever pair is remembered at its end.
  const PollCounters& last = m.counters[m.cur];
  const bool state_same = m.valid && std::memcmp(&s, &m.state[m.cur], sizeof s) == 0;
  bool same = state_same && quiet_round(last, c);
  bool serviced = false;
  if (!same && state_same && m.streak >= 2 && quiet_round(last, c, true)) {
    // A round across a service of the devices (the deadline of an event
    // that did not change what the loop reads, or of the service horizon)
    // counts as one more equal round when it took as long and moved what
    // the equal rounds before it moved, and its path reads nothing from RAM
    // (which the devices' steps may have written) besides the polled
    // register: the rounds after it are then that round without the
    // service, and need not be watched twice again.
    bool loads_ram = true;
    serviced = c.cycle - last.cycle == m.period && moves_between(last, c) == m.moves &&
               round_is_pure(s, &loads_ram) && !loads_ram;
    same = serviced;
  }
  if (!same) {
    m.valid = true;
    m.streak = 0;
    m.cur = next;
    return;
  }
  const uint64_t k = c.cycle - last.cycle;
  if (!serviced) {
    m.streak = k == m.period ? m.streak + 1 : 1;
    m.period = k;
    m.moves = moves_between(last, c);
  }
  const PollCounters& before = last;
  m.cur = next;
  // Two equal rounds of the same length in a row, then the round's path.
  if (m.streak < 2 || (!serviced && !round_is_pure(s))) return;
  // The rounds that end before the service deadline (the kept earliest
  // event never lies before it), and before the check that polls.
  const uint64_t now = psx_cycle_count;
  if (psx_next_service_cycle <= now + k || psx_next_service_cycle > g_psx_device_schedule.next_event_cycle ||
      g_psx_device_schedule.valid == 0) {
    return;
  }
  uint64_t rounds = (psx_next_service_cycle - 1 - now) / k;
  const uint64_t checks = c.fast_count - before.fast_count;
  if (checks != 0) {
    const uint64_t room = PSX_CHECK_POLL_PERIOD - (c.fast_count & (PSX_CHECK_POLL_PERIOD - 1)) - 1;
    if (rounds * checks > room) rounds = room / checks;
  }
  const uint64_t insns = c.insns - before.insns;
  if (insns != 0 && c.last_poll_insns == before.last_poll_insns) {
    // The interpreter polls once kInterpPollGap instructions have run since
    // its last poll: a round that did not poll is skipped only while no
    // skipped round, nor the one after them, reaches that gap.
    const uint64_t gap = c.insns - c.last_poll_insns;
    if (gap + insns >= kInterpPollGap) return;
    const uint64_t room = (kInterpPollGap - 1 - gap - insns) / insns;
    if (rounds > room) rounds = room;
  }
  if (rounds == 0) return;
  mmio_read_digest_repeat(addr, value, now + k, k, rounds);
  g_mmio_access_count += rounds;
  psx_cycle_count = now + rounds * k;
  g_psx_device_schedule.deferred_cycle = psx_cycle_count;
  if (&g_dirty_ram_insns_run != nullptr) g_dirty_ram_insns_run += rounds * insns;
  if (&g_interp_last_poll_insns != nullptr && c.last_poll_insns != before.last_poll_insns) {
    g_interp_last_poll_insns += rounds * insns;
  }
  if (&psx_ov_static_address_misses != nullptr) {
    psx_ov_static_address_misses += rounds * (c.ov_misses - before.ov_misses);
  }
  g_psx_check_fast_count += rounds * checks;
  g_psx_check_path[0] += rounds * checks;
  g_psx_check_path[2] += rounds * checks;
  s_rounds_skipped += rounds;
  ++s_skips;
  // The skipped rounds' last read is the one just made: its state is the
  // kept one (equal to this read's, and the skip moves none of it), its
  // counters are those after the skip.
  take_counters(&c);
}

}  // extern "C"
