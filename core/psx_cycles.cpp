// Guest cycle accounting, the device service loop and the per-instruction
// timing services of compiled code.
#include "core/psx_cycles.h"

#include <algorithm>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/load_timing.h"
#include "core/memory.h"
#include "core/poll_forward.h"
#include "core/plp_cycle_diag.h"
#include "core/psx_env.h"
#include "core/psx_generated.h"
#include "core/psx_muldiv.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "diag/starvation_ring.h"
#include "interp/data_shards.h"
#include "interp/dirty_ram_interp.h"
#include "core/psx_cycle_scale.h"

extern "C" {
uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
uint64_t psx_next_service_cycle = 0;
int psx_in_device_service = 0;
int g_event_step_conservative = 0;
int g_psx_guest_time_frozen = 0;
int g_psx_render_pass_active = 0;
uint32_t psx_cycle_sample_period = 0;
PsxCycleSampleHook psx_cycle_sample_hook = nullptr;
int g_plp_cycle_diag = 0;
uint64_t g_plp_adv_calls = 0;
uint64_t g_plp_adv_sum = 0;
uint32_t g_plp_adv_max_chunk = 0;
uint64_t g_plp_svc_calls = 0;
PsxDeviceSchedule g_psx_device_schedule = {0, 0, 0, -1};
}

namespace {

constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint64_t kHorizon = 0x4000;
constexpr uint64_t kWatchdogPeriod = 0x10000;
constexpr uint64_t kPcSamplePeriod = 0x100000;

uint64_t s_devices_synced_cycle = 0;
// The cycle of the last whole service that left every device there with the
// schedule computed from them (UINT64_MAX: none since the schedule changed).
uint64_t s_serviced_cycle = UINT64_MAX;
uint64_t s_next_watchdog = 0;
uint64_t s_next_pc_sample = 0;
uint64_t s_next_cycle_sample = 0;

uint64_t s_freeze_start = 0;
uint64_t s_freeze_limit = 0;
PsxCycleOverrunFn s_freeze_overrun = nullptr;
int s_uncharged_active = 0;
int s_uncharged_thawed = 0;
int s_cycle_replay_active = 0;
uint64_t s_cycle_replay_live = 0;

const PsxDeviceOps* s_ops = &psx_device_ops_real;

// The event schedule. When the deadline is computed from devices that are
// up to date, the earliest device event is kept as an absolute guest cycle;
// it stays valid until a device register is touched or something else may
// have moved a device's next event (s_event_cycle_valid 0). An interrupt
// controller read before that cycle does not step the devices: the span
// from s_devices_synced_cycle up to s_deferred_cycle holds no device event
// and is stepped, exactly as every sync would have stepped it, at the next
// service or when a reader settles the devices.
uint64_t& s_next_event_cycle = g_psx_device_schedule.next_event_cycle;
int32_t& s_event_cycle_valid = g_psx_device_schedule.valid;
uint64_t& s_deferred_cycle = g_psx_device_schedule.deferred_cycle;
// How far the root counters stand ahead of the joint device steps: a
// counter register read between events brings only the counters up to date
// when they count guest cycles alone, and the joint steps then leave them
// out over that span (the counters step the same in any split of an
// event-free span).
uint64_t s_timers_lead = 0;
// The reference mode steps the devices at every sync (test use).
int32_t& s_eager_sync = g_psx_device_schedule.eager;

bool eager_sync() {
  if (s_eager_sync < 0) {
    static PsxEnvSwitch s_sw = {"PSX_DEVICE_SYNC_EAGER", PSX_ENV_ONE};
    s_eager_sync = psx_env_switch(&s_sw);
  }
  return s_eager_sync != 0;
}

inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The next events of the devices asked on every step whose answer moves
// with guest time alone between their events (the root counters, the CD-ROM
// controller and the SPU sample clock), kept as absolute guest cycles
// between the service loop's steps and across services. An entry is asked
// again once its cycle is reached (the device's own event, or the bound it
// gave), after a VBlank or an SPU sample event (both run work that may move
// any device), and whenever the schedule changes (a register access, reset,
// restore, freeze, exact stepping, a host-side change). The counters keep
// theirs only while they count guest cycles alone (their clock otherwise
// follows the video timing) and the controller only while no CD-ROM DMA
// transfer runs (the transfer moves the controller's state on every step).
// Between those points each device moves on its own time line alone, so the
// distance it would report falls by exactly the cycles stepped; an entry
// taken from a bound rather than an event only adds a step that changes
// nothing. The eager reference and test device tables ask every device at
// every step.
struct KeptEvent {
  uint64_t at;  // absolute cycle; UINT64_MAX: no event
  bool valid;
};
KeptEvent s_kept_timers = {0, false};
KeptEvent s_kept_cdrom = {0, false};
KeptEvent s_kept_spu = {0, false};
// The VBlank count the entries were kept under (a VBlank raised anywhere,
// in the service loop or when a held VBlank is let go, forgets them).
uint64_t s_kept_vblanks = 0;

inline void forget_kept_events() {
  s_kept_timers.valid = false;
  s_kept_cdrom.valid = false;
  s_kept_spu.valid = false;
}

inline void schedule_changed() {
  ++g_psx_device_activity;
  s_event_cycle_valid = 0;
  s_serviced_cycle = UINT64_MAX;
  forget_kept_events();
}

inline bool kept_events_on(const PsxDeviceOps* ops) { return ops == &psx_device_ops_real && !eager_sync(); }

// The distance to the device's next event: from the kept entry while it
// holds and lies ahead, else from the query, kept when the device may keep
// it (asked only then: what it depends on changes only with a register
// write, a restore or a host-side change, each of which forgets the entry).
template <uint32_t (*Query)(), bool (*MayKeep)()>
inline uint32_t kept_distance(KeptEvent& k) {
  const uint64_t now = psx_cycle_count;
  if (k.valid && k.at > now) return k.at == UINT64_MAX ? kNever : uint32_t(std::min<uint64_t>(k.at - now, kNever - 1));
  const uint32_t d = Query();
  k.valid = MayKeep();
  k.at = d == kNever ? UINT64_MAX : now + d;
  return d;
}

uint32_t timers_next() { return timers_cycles_to_irq(kNever); }
uint32_t cdrom_next() { return cdrom_cycles_to_irq(kNever); }
bool timers_may_keep() { return timers_run_on_cycles_alone() != 0; }
bool cdrom_may_keep() { return dma_cdrom_transfer_active() == 0; }
bool always() { return true; }

// The common tail of every charge: add k and service the devices when due.
inline void advance_by(uint32_t k) {
  if (psx_slow_advance_mode()) {
    psx_advance_cycles_slow(k);
    return;
  }
  psx_cycle_count += k;
  if (!psx_in_device_service &&
      (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle)) {
    psx_devices_service_to_now();
  }
}

// Moves the batch together with k into the count (the batch first when the
// sum would overflow 32 bits).
inline void flush_with(uint32_t k) {
  uint32_t b = g_psx_cyc_batch;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  uint32_t s = b + k;
  if (s < b) {
    advance_by(b);
    advance_by(k);
  } else {
    advance_by(s);
  }
}

// Applies the cycle scale to n cycles, carrying the Q16 fraction.
inline uint32_t scale_cycles(uint32_t n) {
  uint64_t v = uint64_t(n) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
  g_psx_gcs_frac = uint32_t(v & 0xFFFF);
  return uint32_t(v >> 16);
}

void freeze_limit_check() {
  if (s_freeze_limit == 0) return;
  uint64_t now = psx_cycle_count + g_psx_cyc_batch;
  if (now - s_freeze_start <= s_freeze_limit) return;
  if (s_uncharged_active) {
    // The section keeps its time: thaw into normal running; the devices
    // catch up over the whole span at the next charge.
    g_psx_guest_time_frozen = 0;
    s_freeze_limit = 0;
    s_uncharged_thawed = 1;
    psx_next_service_cycle = 0;
    return;
  }
  PsxCycleOverrunFn cb = s_freeze_overrun;
  s_freeze_overrun = nullptr;
  if (cb != nullptr) cb();
}

void frozen_service() {
  ++g_psx_device_activity;
  psx_next_service_cycle = psx_cycle_count + kHorizon;
  freeze_limit_check();
}

void step_devices_to(uint64_t target);
uint32_t set_deadline(uint32_t raw);
void sampled_service_tail(uint64_t target);

// A service that falls due for the cycle sample alone: the deadline was the
// next sample, the kept earliest device event lies past target and the
// devices' steps may wait (the real devices, no eager reference, no exact
// stepping or replay, no step counting). The steps over a span without an
// event change nothing the guest sees, however they are split: they are
// left for the next service that meets an event or a register access that
// needs the devices, and a reader outside the loop settles them (as after
// the reads of psx_devices_irq_read_sync).
inline bool sample_falls_due_alone(uint64_t target) {
  return psx_cycle_sample_period != 0 && psx_cycle_sample_hook != nullptr && psx_next_service_cycle != 0 &&
         psx_next_service_cycle == s_next_cycle_sample && target >= s_next_cycle_sample && s_event_cycle_valid != 0 &&
         target < s_next_event_cycle && target >= s_deferred_cycle && kept_events_on(s_ops) &&
         !psx_slow_advance_mode() && g_plp_cycle_diag != 1;
}

// The distance to the earliest device event. With kept set the devices
// stand at psx_cycle_count and the kept entries are used (see KeptEvent);
// *spu receives the SPU sample event's distance.
inline uint32_t next_device_event(const PsxDeviceOps* ops, int for_deadline, bool kept = false,
                                  uint32_t* spu = nullptr) {
  if (kept) {
    if (s_kept_vblanks != g_vblank_raise_count) {
      s_kept_vblanks = g_vblank_raise_count;
      forget_kept_events();
    }
    // The SPU sample event is always asked, since a step onto it forgets
    // the kept entries. A DMA event on the next cycle (each word of a GPU
    // list walk) makes the answer 1 whatever the other devices say, as
    // every caller takes a distance below 1 as 1, and their queries change
    // nothing: they are left out then.
    const uint32_t s = kept_distance<psx_spu_sample_event_cycles_to_next, always>(s_kept_spu);
    if (spu != nullptr) *spu = s;
    const uint32_t dma = ops->dma_to_event();
    if (dma <= 1) return 1;
    uint32_t next = min_u32(ops->vblank_distance(for_deadline), dma);
    next = min_u32(next, kept_distance<timers_next, timers_may_keep>(s_kept_timers));
    next = min_u32(next, kept_distance<cdrom_next, cdrom_may_keep>(s_kept_cdrom));
    next = min_u32(next, ops->sio_to_irq(kNever));
    return min_u32(next, s);
  }
  uint32_t next = ops->vblank_distance(for_deadline);
  next = min_u32(next, ops->timers_to_irq(kNever));
  next = min_u32(next, ops->cdrom_to_irq(kNever));
  next = min_u32(next, ops->dma_to_event());
  next = min_u32(next, ops->sio_to_irq(kNever));
  const uint32_t s = ops->spu_sample_to_next();
  if (spu != nullptr) *spu = s;
  return min_u32(next, s);
}

// The root counters over k cycles of a joint step, less the span they
// already stand ahead of it (s_timers_lead).
inline void step_timers(const PsxDeviceOps* ops, uint32_t k) {
  if (s_timers_lead == 0) {
    ops->timers_advance(k);
  } else if (s_timers_lead >= k) {
    s_timers_lead -= k;
  } else {
    ops->timers_advance(uint32_t(k - s_timers_lead));
    s_timers_lead = 0;
  }
}

inline void step_devices(const PsxDeviceOps* ops, uint32_t k) {
  if (g_plp_cycle_diag == 1) {
    ++g_plp_adv_calls;
    g_plp_adv_sum += k;
    if (k > g_plp_adv_max_chunk) g_plp_adv_max_chunk = k;
  }
  psx_cycle_count += k;
  ops->sio_advance(k);
  ops->cdrom_advance(k);
  ops->dma_advance(k);
  step_timers(ops, k);
  ops->interrupts_advance(k);
  ops->spu_sample_service();
}

// The cycles from the count on that are all words of the GPU list walk
// and nothing else: the walker's sure words, before every other device's
// next event (the kept entries stand at the count; spu is the SPU sample
// event's distance) and within left. 0 when fewer than two.
uint32_t walker_words_run(const PsxDeviceOps* ops, uint64_t left, uint32_t spu) {
  // The run ends before the SPU's next sample event and within left: the
  // walker's count need go no further.
  const uint64_t cap = std::min<uint64_t>(left, spu > 1 ? spu - 1 : 0);
  uint32_t run = dma_gpu_walk_words_sure(cap >= 2 ? uint32_t(cap) : kNever);
  if (run < 2) return 0;
  if (run > left) run = uint32_t(left);
  uint32_t others = min_u32(ops->vblank_distance(0), spu);
  others = min_u32(others, kept_distance<timers_next, timers_may_keep>(s_kept_timers));
  others = min_u32(others, kept_distance<cdrom_next, cdrom_may_keep>(s_kept_cdrom));
  others = min_u32(others, ops->sio_to_irq(kNever));
  if (others <= 2) return 0;
  return run < others ? run : others - 1;
}

// A run of walker words stepped as the loop steps them one a cycle: each
// word on its own cycle (the other DMA parts only count down there), then
// the other devices, which have no event in the run and do not look at the
// walk, over the run at once. A word that raises an interrupt ends the run
// there.
void step_walker_words(const PsxDeviceOps* ops, uint32_t run) {
  const uint32_t done = dma_gpu_walk_words(run);
  ops->sio_advance(done);
  ops->cdrom_advance(done);
  step_timers(ops, done);
  ops->interrupts_advance(done);
  ops->spu_sample_service();
}

}  // namespace

extern "C" {

uint64_t psx_get_cycle_count(void) { return psx_cycle_count + g_psx_cyc_batch; }

void psx_cyc_charge(uint32_t n) {
  if (g_psx_gcs_recip_q16 != 0x10000) {
    psx_cpu_charge(n);
    return;
  }
  if (psx_slow_advance_mode()) {
    psx_advance_cycles(n);
    return;
  }
  if (psx_in_device_service) {
    psx_cycle_count += n;
    return;
  }
  uint32_t b = g_psx_cyc_batch;
  uint32_t s = b + n;
  if (s < b) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    advance_by(b);
    advance_by(n);
    return;
  }
  if (g_psx_cyc_bb_defer >= 1) {
    g_psx_cyc_batch = s;
    return;
  }
  if (b == 0) {
    uint32_t limit = 1;
    if (psx_next_service_cycle > psx_cycle_count) {
      uint64_t d = psx_next_service_cycle - psx_cycle_count;
      limit = d < 64 ? uint32_t(d) : 64;
    }
    if (s < limit) {
      g_psx_cyc_batch = s;
      g_psx_cyc_batch_limit = limit;
      return;
    }
    advance_by(n);
    return;
  }
  if (s < g_psx_cyc_batch_limit) {
    g_psx_cyc_batch = s;
    return;
  }
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  advance_by(s);
}

void psx_cpu_charge(uint32_t n) {
  // Unscaled time outside the slow modes is the common case (e.g. every
  // uncached fetch from ROM); a zero charge there changes nothing.
  if (psx_cpu_charge_plain(n)) return;
  uint32_t k = scale_cycles(n);
  if (k == 0) return;
  flush_with(k);
}

void psx_advance_cycles(uint32_t n) { flush_with(n); }

void psx_cyc_batch_flush(void) {
  uint32_t b = g_psx_cyc_batch;
  if (b == 0) return;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  advance_by(b);
}

void psx_advance_cycles_slow(uint32_t n) {
  if (g_ls_replay_active) {
    if (s_cycle_replay_active) psx_cycle_count += n;
    return;
  }
  if (n == 0) return;
  if (g_psx_guest_time_frozen) {
    psx_cycle_count += n;
    if (psx_cycle_count >= psx_next_service_cycle) frozen_service();
    return;
  }
  if (g_event_step_conservative) {
    const PsxDeviceOps* ops = s_ops;
    psx_in_device_service = 1;
    ops->service_scheduled_events();
    for (uint32_t i = 0; i < n; ++i) {
      step_devices(ops, 1);
      ops->service_scheduled_events();
      if (!g_event_step_conservative) {
        // Switched off midway: the rest goes in steps bounded by VBlank.
        uint32_t left = n - i - 1;
        while (left > 0) {
          uint32_t step = min_u32(left, ops->vblank_distance(0));
          if (step == 0) step = 1;
          step_devices(ops, step);
          left -= step;
        }
        break;
      }
    }
    psx_in_device_service = 0;
    s_devices_synced_cycle = psx_cycle_count;
    s_deferred_cycle = psx_cycle_count;
    schedule_changed();
    psx_next_service_cycle = 0;
    return;
  }
  psx_cycle_count += n;
  if (!psx_in_device_service &&
      (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle)) {
    psx_devices_service_to_now();
  }
}

void psx_devices_service_to_now(void) {
  if (g_psx_guest_time_frozen) {
    frozen_service();
    return;
  }
  if (psx_in_device_service) return;
  psx_in_device_service = 1;
  if (g_plp_cycle_diag == 1) ++g_plp_svc_calls;
  const uint64_t target = psx_cycle_count;
  if (sample_falls_due_alone(target)) {
    // No device event lies up to target: the devices' steps wait, as
    // after a register read that needs none, and the service does only
    // what it does after them.
    s_deferred_cycle = target;
    sampled_service_tail(target);
    return;
  }
  step_devices_to(target);
  psx_cycle_count = target;
  sampled_service_tail(target);
}

uint32_t psx_devices_recompute_deadline(void) {
  const uint32_t raw =
      next_device_event(s_ops, 1, s_devices_synced_cycle == psx_cycle_count && kept_events_on(s_ops));
  // Computed from devices that stand at the count, the earliest event is
  // kept for the syncs that follow.
  if (s_devices_synced_cycle == psx_cycle_count && s_deferred_cycle == psx_cycle_count) {
    s_next_event_cycle = raw == kNever ? UINT64_MAX : psx_cycle_count + (raw < 1 ? 1 : raw);
    s_event_cycle_valid = 1;
  } else {
    s_event_cycle_valid = 0;
  }
  return set_deadline(raw);
}

void psx_devices_mmio_sync(void) {
  psx_cyc_batch_flush();
  if (g_psx_guest_time_frozen) {
    frozen_service();
    return;
  }
  if (s_deferred_cycle == psx_cycle_count) {
    psx_devices_settle();
    psx_devices_recompute_deadline();
  } else {
    psx_devices_service_to_now();
  }
}

}  // extern "C"

namespace {

// A register read between device events (see psx_devices_irq_read_sync);
// with timers set, the root counters are brought up to the read first.
void deferred_read_sync(bool timers) {
  psx_cyc_batch_flush();
  const uint64_t now = psx_cycle_count;
  if (g_psx_guest_time_frozen || psx_in_device_service || psx_slow_advance_mode() || !s_event_cycle_valid ||
      now >= s_next_event_cycle || now < s_deferred_cycle || eager_sync() ||
      (timers && (s_ops != &psx_device_ops_real || !timers_run_on_cycles_alone()))) {
    psx_devices_mmio_sync();
    return;
  }
  if (timers) {
    // No counter event lies before now, and the counters depend on no
    // other device: they alone are stepped to the read.
    uint64_t at = s_devices_synced_cycle + s_timers_lead;
    if (now > at) {
      psx_in_device_service = 1;
      while (at < now) {
        const uint32_t step = uint32_t(std::min<uint64_t>(now - at, kHorizon));
        s_ops->timers_advance(step);
        at += step;
      }
      psx_in_device_service = 0;
      s_timers_lead = now - s_devices_synced_cycle;
    }
  }
  // No device event up to now: the registers read are what the devices'
  // steps would leave them, and the steps wait. While the deadline lies
  // ahead (it never lies past the kept event), the service that falls due
  // there does the bookkeeping: the read only notes how far the devices'
  // steps stand deferred.
  if (now < psx_next_service_cycle && psx_next_service_cycle <= s_next_event_cycle) {
    s_deferred_cycle = now;
    return;
  }
  if (s_deferred_cycle == now) {
    set_deadline(uint32_t(std::min<uint64_t>(s_next_event_cycle - now, kNever)));
    return;
  }
  s_deferred_cycle = now;
  psx_in_device_service = 1;
  sampled_service_tail(now);
}

}  // namespace

extern "C" {

void psx_devices_irq_read_sync(void) { deferred_read_sync(false); }

void psx_devices_timer_read_sync(void) { deferred_read_sync(true); }

void psx_devices_note_changed(void) { schedule_changed(); }

void psx_devices_service_unless_current(void) {
  // A second service on the cycle of the last one, with nothing changed
  // since, would step nothing, ask the devices for the same next event and
  // find the samples, the watchdog and the PC sample done for that cycle.
  if (g_psx_cyc_batch == 0 && s_event_cycle_valid != 0 && s_serviced_cycle == psx_cycle_count &&
      s_devices_synced_cycle == psx_cycle_count && s_deferred_cycle == psx_cycle_count &&
      g_psx_guest_time_frozen == 0 && psx_in_device_service == 0 && !psx_slow_advance_mode() && !eager_sync()) {
    return;
  }
  psx_devices_service_to_now();
}

uint32_t psx_devices_walk_span(uint32_t sure) {
  // Charged one by one, each of these cycles is a service of its own: the
  // device steps of that cycle, then the service's tail (deadline, cycle
  // samples, watchdog, PC sample). Charged at once, the same steps run
  // cycle by cycle inside one service (the walker's next step is always
  // the next cycle) and only the tail of the last one runs: the same
  // result while no tail in between would do more than set the deadline,
  // and while the first cycle already falls due.
  if (sure <= 1 || g_psx_cyc_batch != 0 || psx_in_device_service || g_psx_guest_time_frozen ||
      psx_slow_advance_mode() || eager_sync() || psx_next_service_cycle == 0 ||
      psx_next_service_cycle > psx_cycle_count + 1) {
    return 1;
  }
  const uint64_t now = psx_cycle_count;
  uint64_t n = sure;
  for (const uint64_t at : {s_next_watchdog, s_next_pc_sample}) {
    if (at <= now) return 1;
    if (at - now < n) n = at - now;
  }
  if (psx_cycle_sample_period != 0 && psx_cycle_sample_hook != nullptr) {
    // The next cycle sample no further than a period ahead: a tail before
    // it neither takes a sample nor moves it.
    if (s_next_cycle_sample <= now || s_next_cycle_sample - now > psx_cycle_sample_period) return 1;
    if (s_next_cycle_sample - now < n) n = s_next_cycle_sample - now;
  }
  return uint32_t(n);
}

uint64_t psx_devices_steps_behind(void) {
  if (psx_in_device_service || s_deferred_cycle <= s_devices_synced_cycle) return 0;
  return s_deferred_cycle - s_devices_synced_cycle;
}

void psx_devices_settle(void) {
  if (s_deferred_cycle <= s_devices_synced_cycle || psx_in_device_service) return;
  const uint64_t live = psx_cycle_count;
  psx_in_device_service = 1;
  step_devices_to(s_deferred_cycle);
  psx_in_device_service = 0;
  psx_cycle_count = live;
}

}  // extern "C"

namespace {

// Steps every device from s_devices_synced_cycle up to target, each event
// on a step of its own; leaves psx_cycle_count at target.
void step_devices_to(uint64_t target) {
  ++g_psx_device_activity;
  const PsxDeviceOps* ops = s_ops;
  if (s_devices_synced_cycle < target) {
    psx_cycle_count = s_devices_synced_cycle;
    const bool kept = kept_events_on(ops);
    for (;;) {
      ops->service_scheduled_events();
      if (psx_cycle_count >= target) break;
      uint32_t spu = kNever;
      uint32_t next = next_device_event(ops, 0, kept, &spu);
      if (next < 1) next = 1;
      uint64_t left = target - psx_cycle_count;
      if (next == 1 && kept && left >= 2 && g_plp_cycle_diag != 1) {
        const uint32_t run = walker_words_run(ops, left, spu);
        if (run >= 2) {
          step_walker_words(ops, run);
          continue;
        }
      }
      uint32_t step = left < next ? uint32_t(left) : next;
      if (step >= 2 && step == next) {
        // The cycle an event falls on is always a step of its own.
        step_devices(ops, step - 1);
        step_devices(ops, 1);
      } else {
        step_devices(ops, step);
      }
      if (step >= spu) forget_kept_events();
    }
    s_devices_synced_cycle = target;
  }
  if (s_deferred_cycle < s_devices_synced_cycle) s_deferred_cycle = s_devices_synced_cycle;
  psx_cycle_count = target;
}

// Deadline d from the distance to the earliest event (kNever: none).
uint32_t set_deadline(uint32_t raw) {
  uint32_t d = raw;
  if (d < 1) d = 1;
  if (d > kHorizon) d = uint32_t(kHorizon);
  if (psx_cycle_sample_period != 0 && s_next_cycle_sample > psx_cycle_count &&
      s_next_cycle_sample - psx_cycle_count < d) {
    d = uint32_t(s_next_cycle_sample - psx_cycle_count);
  }
  psx_next_service_cycle = psx_cycle_count + d;
  return d;
}

// What a service does after the devices' steps: the cycle-sample hook, the
// deadline, the watchdog and the PC sample. Entered with
// psx_in_device_service set; clears it.
void sampled_service_tail(uint64_t target) {
  ++g_psx_device_activity;
  if (psx_cycle_sample_period != 0 && psx_cycle_sample_hook != nullptr) {
    const uint64_t period = psx_cycle_sample_period;
    if (s_next_cycle_sample - 1 >= target + period) {
      s_next_cycle_sample = target + period;
    } else if (target >= s_next_cycle_sample) {
      uint64_t e = (target - s_next_cycle_sample) / period + 1;
      s_next_cycle_sample += e * period;
      psx_cycle_sample_hook(target, e > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(e));
    }
  }

  if (s_devices_synced_cycle == target) {
    psx_devices_recompute_deadline();
    s_serviced_cycle = target;
  } else {
    // The devices' steps are deferred: the deadline comes from the kept
    // earliest event, as the devices would report it at target.
    set_deadline(uint32_t(std::min<uint64_t>(s_next_event_cycle - target, kNever)));
  }
  psx_in_device_service = 0;

  if (target >= s_next_watchdog) {
    s_next_watchdog = target + kWatchdogPeriod;
    starvation_watchdog_check();
  }
  if (target >= s_next_pc_sample) {
    s_next_pc_sample = target + kPcSamplePeriod;
    starvation_ring_pc_sample();
  }
}

}  // namespace

extern "C" {

int g_boot_state_cpu_timing_restored = 0;

void psx_event_step_conservative_env_init(void) {
  static PsxEnvSwitch s_sw = {"PSX_EVENT_STEP_CONSERVATIVE", PSX_ENV_ONE};
  g_event_step_conservative = psx_env_switch(&s_sw);
}

void psx_cycles_reset_for_boot(void) {
  psx_poll_forward_reset();
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  psx_cycle_count = 0;
  s_devices_synced_cycle = 0;
  s_deferred_cycle = 0;
  schedule_changed();
  s_timers_lead = 0;
  psx_next_service_cycle = 0;
  s_next_watchdog = 0;
  s_next_pc_sample = 0;
  s_next_cycle_sample = 0;
  psx_in_device_service = 0;
}

void psx_cycles_resync_after_restore(CPUState* ctx) {
  psx_poll_forward_reset();
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  s_devices_synced_cycle = psx_cycle_count;
  s_deferred_cycle = psx_cycle_count;
  schedule_changed();
  s_timers_lead = 0;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  if (ctx != nullptr && !g_boot_state_cpu_timing_restored) {
    ctx->muldiv_ready_cycle = psx_cycle_count;
    ctx->gte_ready_cycle = psx_cycle_count;
    std::memset(ctx->load_countdown, 0, sizeof ctx->load_countdown);
    ctx->absorb_index = 0;
    ctx->last_retired_load = PSX_LOAD_SLOT_NONE;
    ctx->pending_load_reg = PSX_LOAD_SLOT_NONE;
    ctx->pending_load_latency = 0;
  }
  g_boot_state_cpu_timing_restored = 0;
  dirty_ram_ld_delay_discard();
  dirty_ram_irq_ambient_resync_after_restore();
  psx_idle_reset();
}

int psx_cycle_replay_begin(uint64_t recorded_count) {
  if (!g_ls_replay_active || s_cycle_replay_active) return 0;
  s_cycle_replay_live = psx_cycle_count;
  psx_cycle_count = recorded_count;
  s_cycle_replay_active = 1;
  return 1;
}

uint64_t psx_cycle_replay_end(void) {
  uint64_t reached = psx_cycle_count;
  if (s_cycle_replay_active) {
    psx_cycle_count = s_cycle_replay_live;
    s_cycle_replay_active = 0;
  }
  return reached;
}

int psx_cycle_replay_open(void) { return s_cycle_replay_active; }

// ---------------------------------------------------------------------------
// Multiply/divide and GTE latencies
// ---------------------------------------------------------------------------

uint32_t psx_mult_latency_s(int32_t v) { return psx_mult_latency_of(uint32_t(v ^ (v >> 31))); }

uint32_t psx_mult_latency_u(uint32_t v) { return psx_mult_latency_of(v); }

void psx_muldiv_set(CPUState* ctx, uint32_t latency) {
  psx_cyc_batch_flush();
  ctx->muldiv_ready_cycle = psx_cycle_count + scale_cycles(latency);
}

void psx_muldiv_stall(CPUState* ctx) {
  psx_cyc_batch_flush();
  if (ctx->muldiv_ready_cycle <= psx_cycle_count) return;
  uint64_t w = ctx->muldiv_ready_cycle - psx_cycle_count;
  if (w == 1) {
    ctx->muldiv_ready_cycle -= 1;
    return;
  }
  uint8_t& cd = ctx->load_countdown[ctx->absorb_index];
  cd = w >= cd ? 0 : uint8_t(cd - w);
  advance_by(uint32_t(w));
}

static const uint8_t PSX_GTE_LAT_M1[64] = {
    /*00*/ 14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,
    /*10*/ 7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    /*20*/ 29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,
    /*30*/ 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,
};

uint32_t psx_gte_cmd_latency(uint32_t cmd) { return PSX_GTE_LAT_M1[cmd & 0x3F]; }

void psx_gte_set(CPUState* ctx, uint32_t latency) {
  psx_cyc_batch_flush();
  if (ctx->gte_ready_cycle > psx_cycle_count) advance_by(uint32_t(ctx->gte_ready_cycle - psx_cycle_count));
  ctx->gte_ready_cycle = psx_cycle_count + scale_cycles(latency);
}

void psx_gte_read(CPUState* ctx, uint32_t dest) {
  psx_cyc_batch_flush();
  if (ctx->gte_ready_cycle > psx_cycle_count) {
    uint32_t w = uint32_t(ctx->gte_ready_cycle - psx_cycle_count);
    ctx->pending_load_latency = w;
    advance_by(w);
  } else {
    ctx->pending_load_latency = 0;
  }
  ctx->pending_load_reg = uint8_t(dest);
}

void psx_gte_stall(CPUState* ctx) {
  psx_cyc_batch_flush();
  if (ctx->gte_ready_cycle > psx_cycle_count) advance_by(uint32_t(ctx->gte_ready_cycle - psx_cycle_count));
}

// ---------------------------------------------------------------------------
// Frozen render transactions and uncharged sections
// ---------------------------------------------------------------------------

static void freeze_save(PsxCycleFreezeState* st) {
  st->cycle_count = psx_cycle_count;
  st->next_service_cycle = psx_next_service_cycle;
  st->batch = g_psx_cyc_batch;
  st->batch_limit = g_psx_cyc_batch_limit;
  st->in_device_service = uint32_t(psx_in_device_service);
  st->compiled_depth = g_psx_cyc_bb_defer;
  psx_guest_cycle_scale_snapshot(&st->scale_frac, &st->scale_gate_open, &st->scale_ram_open);
}

static int freeze_enter(PsxCycleFreezeState* st, uint64_t limit) {
  if (st == nullptr || g_psx_guest_time_frozen) return 0;
  schedule_changed();
  freeze_save(st);
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_in_device_service = 0;
  s_freeze_start = psx_cycle_count;
  s_freeze_limit = limit;
  g_psx_guest_time_frozen = 1;
  psx_next_service_cycle = psx_cycle_count + kHorizon;
  return 1;
}

int psx_cycle_freeze_begin(PsxCycleFreezeState* state, uint64_t limit, PsxCycleOverrunFn overrun) {
  if (!freeze_enter(state, limit)) return 0;
  s_freeze_overrun = overrun;
  g_psx_render_pass_active = 1;
  return 1;
}

void psx_cycle_freeze_end(PsxCycleFreezeState* state) {
  schedule_changed();
  g_psx_render_pass_active = 0;
  g_psx_guest_time_frozen = 0;
  s_freeze_overrun = nullptr;
  s_freeze_limit = 0;
  if (state == nullptr) return;
  psx_cycle_count = state->cycle_count;
  psx_next_service_cycle = state->next_service_cycle;
  g_psx_cyc_batch = state->batch;
  g_psx_cyc_batch_limit = state->batch_limit;
  psx_in_device_service = int(state->in_device_service);
  g_psx_cyc_bb_defer = state->compiled_depth;
  psx_guest_cycle_scale_restore(state->scale_frac, state->scale_gate_open, state->scale_ram_open);
}

int psx_cycle_uncharged_begin(PsxCycleFreezeState* state, uint64_t limit) {
  if (!freeze_enter(state, limit)) return 0;
  s_freeze_overrun = nullptr;
  s_uncharged_active = 1;
  s_uncharged_thawed = 0;
  return 1;
}

uint64_t psx_cycle_uncharged_counted(void) {
  if (!s_uncharged_active) return 0;
  return psx_cycle_count + g_psx_cyc_batch - s_freeze_start;
}

int psx_cycle_uncharged_end(PsxCycleFreezeState* state) {
  schedule_changed();
  const int thawed = s_uncharged_thawed;
  g_psx_guest_time_frozen = 0;
  s_uncharged_active = 0;
  s_uncharged_thawed = 0;
  s_freeze_limit = 0;
  if (state == nullptr) return 0;
  if (!thawed) {
    psx_cycle_count = state->cycle_count;
    psx_next_service_cycle = state->next_service_cycle;
  } else {
    // A thawed section keeps its time: the batch charged since the thaw
    // goes into the count before the saved batch is put back.
    psx_cyc_batch_flush();
  }
  g_psx_cyc_batch = state->batch;
  g_psx_cyc_batch_limit = state->batch_limit;
  psx_in_device_service = int(state->in_device_service);
  g_psx_cyc_bb_defer = state->compiled_depth;
  return thawed ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Per-instruction step and the RAM fast path of compiled loads
// ---------------------------------------------------------------------------

// The charge of compiled code: inside a compiled frame at scale 1 and
// without exact stepping it is one add to the batch.
static inline void charge_inline(uint32_t n) {
  const uint32_t s = g_psx_cyc_batch + n;
  if (g_psx_cyc_bb_defer >= 1 && s >= n && g_psx_gcs_recip_q16 == 0x10000u && !psx_in_device_service &&
      !psx_slow_advance_mode()) {
    g_psx_cyc_batch = s;
    return;
  }
  psx_cyc_charge(n);
}

static inline void step_absorb(CPUState* ctx) {
  uint8_t& cd = ctx->load_countdown[ctx->absorb_index];
  if (cd != 0) {
    --cd;
  } else {
    charge_inline(1);
  }
}

static inline void clear_mask(CPUState* ctx, uint32_t mask) {
  mask &= ~1u;
  while (mask != 0) {
    ctx->load_countdown[__builtin_ctz(mask)] = 0;
    mask &= mask - 1;
  }
}

void psx_cyc_step(CPUState* ctx, uint32_t mask) {
  step_absorb(ctx);
  clear_mask(ctx, mask);
  const uint8_t r = ctx->pending_load_reg;
  ctx->load_countdown[r] = uint8_t(ctx->pending_load_latency);
  ctx->last_retired_load = r;
  ctx->absorb_index |= uint8_t(r & 31);
  ctx->pending_load_reg = PSX_LOAD_SLOT_NONE;
}

// Timing of a RAM load on the fast path (load-delay timing on).
static inline void fast_load_timing(CPUState* ctx, uint32_t dest, uint32_t mask) {
  step_absorb(ctx);
  clear_mask(ctx, mask);
  psx_ram_load_timing(ctx, dest, [](uint32_t n) { charge_inline(n); });
}

}  // extern "C"

// A word or halfword load: main RAM directly; other addresses, and every load
// while a load/store mode or recording is on, take the slow path.
template <typename T, uint32_t (*Slow)(CPUState*, uint32_t, uint32_t, uint32_t)>
static inline uint32_t ram_load(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (g_ls_mode != 0 || g_ds_recording != 0 || phys >= 0x800000u) {
    return Slow(ctx, addr, dest, mask);
  }
  if (psx_load_delay_on()) fast_load_timing(ctx, dest, mask);
  T v;
  std::memcpy(&v, g_psx_ram + (phys & g_psx_ram_mask & ~uint32_t(sizeof(T) - 1)), sizeof(T));
  return v;
}

extern "C" {

uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask) {
  return ram_load<uint32_t, psx_cyc_load_word_slow>(ctx, addr, dest, mask);
}

uint32_t psx_cyc_load_half(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask) {
  return ram_load<uint16_t, psx_cyc_load_half_slow>(ctx, addr, dest, mask);
}

// Unaligned word access, little-endian R3000 rules.
uint32_t psx_lwl(CPUState* ctx, uint32_t addr, uint32_t old_value, uint32_t dest, uint32_t mask) {
  const uint32_t w = psx_cyc_load_word(ctx, addr & ~3u, dest, mask);
  const uint32_t sh = (addr & 3) * 8;
  return (old_value & (0x00FFFFFFu >> sh)) | (w << (24 - sh));
}

uint32_t psx_lwr(CPUState* ctx, uint32_t addr, uint32_t old_value, uint32_t dest, uint32_t mask) {
  const uint32_t w = psx_cyc_load_word(ctx, addr & ~3u, dest, mask);
  const uint32_t sh = (addr & 3) * 8;
  return (old_value & ~(0xFFFFFFFFu >> sh)) | (w >> sh);
}

// SWL and SWR to an I/O register: the CPU drives the bytes it stores on
// their lanes (the source shifted) with the byte enables of those lanes, and
// the register sees no old content (partial-word stores to I/O are latched
// by the register's bus, not merged in memory). On the bus that is the byte,
// halfword or word store with the same bus word and lowest enabled byte,
// which is what the width's store callback is handed here.
inline bool io_register(uint32_t addr) { return addr < 0xC0000000u && (addr & 0x1FFFFFFFu) - 0x1F801000u < 0x3000u; }

void psx_swl(CPUState* ctx, uint32_t addr, uint32_t value) {
  const uint32_t a = addr & ~3u;
  if (io_register(a)) {
    switch (addr & 3) {
      case 0: ctx->write_byte(a, value >> 24); return;
      case 1: ctx->write_half(a, value >> 16); return;
      case 2: ctx->write_half(a, value >> 8); return;
      default: ctx->write_word(a, value); return;
    }
  }
  const uint32_t m = ctx->read_word(a);
  const uint32_t sh = (addr & 3) * 8;
  ctx->write_word(a, (m & ~(0xFFFFFFFFu >> (24 - sh))) | (value >> (24 - sh)));
}

void psx_swr(CPUState* ctx, uint32_t addr, uint32_t value) {
  const uint32_t a = addr & ~3u;
  if (io_register(a)) {
    switch (addr & 3) {
      case 0: ctx->write_word(a, value); return;
      case 1: ctx->write_half(a, value << 8); return;
      case 2: ctx->write_half(a + 2, value); return;
      default: ctx->write_byte(a + 3, value); return;
    }
  }
  const uint32_t m = ctx->read_word(a);
  const uint32_t sh = (addr & 3) * 8;
  ctx->write_word(a, (m & ~(0xFFFFFFFFu << sh)) | (value << sh));
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The device table
// ---------------------------------------------------------------------------

// The serial port counts its time in signed cycles; the loop's steps are
// never above 0x4000.
static void sio_advance_step(uint32_t n) { sio_advance(int32_t(n)); }

const PsxDeviceOps psx_device_ops_real = {
    interrupts_service_scheduled_events,
    interrupts_vblank_service_distance,
    timers_cycles_to_irq,
    cdrom_cycles_to_irq,
    dma_cycles_to_internal_event,
    sio_cycles_to_irq,
    psx_spu_sample_event_cycles_to_next,
    sio_advance_step,
    cdrom_advance,
    dma_advance,
    timers_advance,
    interrupts_advance_cycles,
    psx_spu_sample_event_service,
};

void psx_devices_set_ops(const PsxDeviceOps* ops) {
  s_ops = ops != nullptr ? ops : &psx_device_ops_real;
  schedule_changed();
}
