// Guest time: one 64-bit count of guest CPU cycles (33,868,800 per second).
//
// Charges are collected in a small batch and moved into psx_cycle_count when
// the batch reaches its limit (outside compiled code) or at block boundaries
// (inside compiled code). Devices are brought up to date when the count
// reaches psx_next_service_cycle; the service loop then advances them in
// steps that end exactly on each device event.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "interp/dirty_ram_interp.h"

extern "C" {
// Cycles already given to the devices' time line (excludes the open batch).
extern uint64_t psx_cycle_count;
// The current guest time as every reader must see it: psx_cycle_count plus
// the cycles charged but not yet flushed.
uint64_t psx_get_cycle_count(void);

extern uint32_t g_psx_cyc_batch;        // charged, not yet in psx_cycle_count
extern uint32_t g_psx_cyc_batch_limit;  // 1..64 while a batch is open outside compiled code
extern uint64_t psx_next_service_cycle; // 0 = service at the next charge
extern int psx_in_device_service;
extern int g_event_step_conservative;   // exact event stepping
extern int g_psx_guest_time_frozen;
extern int g_psx_render_pass_active;

// Optional cycle-sample hook (count, elapsed periods); period 0 = off.
typedef void (*PsxCycleSampleHook)(uint64_t count, uint32_t periods);
extern uint32_t psx_cycle_sample_period;
extern PsxCycleSampleHook psx_cycle_sample_hook;

// Charging.
void psx_cyc_charge(uint32_t n);
void psx_cpu_charge(uint32_t n);
void psx_advance_cycles(uint32_t n);
void psx_advance_cycles_slow(uint32_t n);
void psx_cyc_batch_flush(void);

// The device service loop.
void psx_devices_service_to_now(void);
uint32_t psx_devices_recompute_deadline(void);
void psx_devices_mmio_sync(void);
// The sync before a read of the interrupt controller (I_STAT, I_MASK): when
// no device event lies between the last service and now, the devices' steps
// wait (their span holds no event, so the steps change nothing the guest
// can see) and, while the deadline lies ahead, nothing else runs: the check
// is against the kept earliest event and the deadline. Otherwise as
// psx_devices_mmio_sync. PSX_DEVICE_SYNC_EAGER=1 steps them at every sync,
// as the reference the lockstep tests compare against.
void psx_devices_irq_read_sync(void);
// The sync before a read of a root counter register: as
// psx_devices_irq_read_sync, with the counters alone brought up to date
// when they run on guest cycles alone; otherwise as psx_devices_mmio_sync.
void psx_devices_timer_read_sync(void);
// The kept earliest device event, as the register-read fast route sees it
// (owned by the service loop; see psx_devices_irq_read_sync).
struct PsxDeviceSchedule {
  uint64_t next_event_cycle;  // absolute guest cycle of the earliest device event
  uint64_t deferred_cycle;    // the devices' steps stand deferred up to here
  int32_t valid;              // next_event_cycle holds (0: ask the devices again)
  int32_t eager;              // the eager reference mode: -1 unread, 0 off, 1 on
};
extern PsxDeviceSchedule g_psx_device_schedule;
// Steps the devices through a waiting span, so that a reader outside the
// service loop sees them as the last sync left them.
void psx_devices_settle(void);
// The cycles the devices' steps stand deferred outside a service: the span
// up to the last sync that needed no step (see psx_devices_irq_read_sync),
// which holds no device event and which psx_devices_settle would step; 0
// inside a service. A device that shows a counter its steps move (the
// CD-ROM's trace of a read's sector delay) shows it less these cycles, as
// the steps would leave it.
uint64_t psx_devices_steps_behind(void);
// Something outside the service loop may have moved a device's next event:
// the next sync asks the devices again.
void psx_devices_note_changed(void);
// psx_devices_service_to_now, left out when the last service already
// brought every device to the current cycle and nothing has changed the
// schedule since (a loop that advances to each event and then services).
void psx_devices_service_unless_current(void);
// How many of the next `sure` cycles (1 or more) a loop that advances one
// cycle and then services, over a device that has an event on every one of
// those cycles, may charge at once with the same result: 1 unless the
// scheduled service mode is on and no cycle sample, watchdog or PC sample
// falls before the last of them.
uint32_t psx_devices_walk_span(uint32_t sure);

void psx_event_step_conservative_env_init(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState* ctx);
int psx_cycle_replay_begin(uint64_t recorded_count);
uint64_t psx_cycle_replay_end(void);
// 1 while a cycle-replay window is open (the native side of a shadow
// comparison runs inside one).
int psx_cycle_replay_open(void);

// Multiply/divide and GTE latencies.
uint32_t psx_mult_latency_s(int32_t v);
uint32_t psx_mult_latency_u(uint32_t v);
void psx_muldiv_set(CPUState* ctx, uint32_t latency);
void psx_muldiv_stall(CPUState* ctx);
uint32_t psx_gte_cmd_latency(uint32_t cmd);
void psx_gte_set(CPUState* ctx, uint32_t latency);
void psx_gte_read(CPUState* ctx, uint32_t dest);
void psx_gte_stall(CPUState* ctx);

// Frozen render transactions and uncharged sections. The caller owns the
// record; begin fills it and end reads it back.
struct PsxCycleFreezeState {
  uint64_t cycle_count;
  uint64_t next_service_cycle;
  uint32_t batch;
  uint32_t batch_limit;
  uint32_t in_device_service;
  int32_t compiled_depth;
  uint32_t scale_frac;
  uint32_t scale_gate_open;
  uint32_t scale_ram_open;
};
static_assert(sizeof(PsxCycleFreezeState) == 48);
typedef void (*PsxCycleOverrunFn)(void);
int psx_cycle_freeze_begin(PsxCycleFreezeState* state, uint64_t limit, PsxCycleOverrunFn overrun);
void psx_cycle_freeze_end(PsxCycleFreezeState* state);
int psx_cycle_uncharged_begin(PsxCycleFreezeState* state, uint64_t limit);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(PsxCycleFreezeState* state);

// The guest cycle scale (owned by the cycle-scale module): the Q16
// reciprocal of the live scale (0x10000 for 1) and the carried fraction.
extern uint32_t g_psx_gcs_recip_q16;
extern uint32_t g_psx_gcs_frac;
void psx_guest_cycle_scale_vblank(void);
void psx_guest_cycle_scale_snapshot(uint32_t* frac, uint32_t* gate_open, uint32_t* ram_open);
void psx_guest_cycle_scale_restore(uint32_t frac, uint32_t gate_open, uint32_t ram_open);
// Set by the savestate loader when the CPU timing section was restored;
// consumed by psx_cycles_resync_after_restore.
extern int g_boot_state_cpu_timing_restored;
}

// Exact stepping or lockstep replay take every advance through the slow path.
inline bool psx_slow_advance_mode() { return g_event_step_conservative != 0 || g_ls_replay_active != 0; }

// The charge's common case, inline for the callers that charge once per
// guest word (psx_cpu_charge, the uncached fetch from ROM): unscaled time
// outside the slow modes, where the batch and n go into the count in one
// step and the devices are serviced when due. Returns false, having charged
// nothing, when the charge needs psx_cpu_charge's general path.
inline bool psx_cpu_charge_plain(uint32_t n) {
  const uint32_t b = g_psx_cyc_batch;
  const uint32_t s = b + n;
  if (__builtin_expect(g_psx_gcs_recip_q16 != 0x10000u || psx_slow_advance_mode() || n == 0 || s < b, 0)) {
    return false;
  }
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_cycle_count += s;
  if (psx_in_device_service == 0 && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle)) {
    psx_devices_service_to_now();
  }
  return true;
}

// The common case of psx_devices_irq_read_sync, inline for the bus: the
// batch goes into the count and, when the count lies before both the
// deadline and the kept earliest event (which the deadline never passes),
// the read only notes how far the devices' steps stand deferred and true
// is returned. Otherwise nothing changes and false is returned: the caller
// then takes psx_devices_irq_read_sync.
inline bool psx_devices_irq_read_quick() {
  const PsxDeviceSchedule& s = g_psx_device_schedule;
  const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
  if (s.valid == 0 || s.eager != 0 || now >= psx_next_service_cycle || psx_next_service_cycle > s.next_event_cycle ||
      now < s.deferred_cycle || g_psx_guest_time_frozen != 0 || psx_in_device_service != 0 ||
      g_event_step_conservative != 0 || g_ls_replay_active != 0) {
    return false;
  }
  if (g_psx_cyc_batch != 0) {
    // The flush: the count stays before the deadline, so nothing is due.
    psx_cycle_count = now;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  g_psx_device_schedule.deferred_cycle = now;
  return true;
}

// The devices as the service loop sees them. The real table calls the
// device modules; tests install their own to observe order and steps.
struct PsxDeviceOps {
  void (*service_scheduled_events)(void);  // VBlank before each step
  // Distance to the next VBlank as the loop steps it: like
  // interrupts_cycles_to_vblank, but a VBlank held back reports when the hold
  // can end instead of 0. for_deadline asks for the service deadline.
  uint32_t (*vblank_distance)(int for_deadline);
  uint32_t (*timers_to_irq)(uint32_t mask);
  uint32_t (*cdrom_to_irq)(uint32_t mask);
  uint32_t (*dma_to_event)(void);
  uint32_t (*sio_to_irq)(uint32_t mask);
  uint32_t (*spu_sample_to_next)(void);
  void (*sio_advance)(uint32_t n);
  void (*cdrom_advance)(uint32_t n);
  void (*dma_advance)(uint32_t n);
  void (*timers_advance)(uint32_t n);
  void (*interrupts_advance)(uint32_t n);
  void (*spu_sample_service)(void);
};
// The table of the real devices.
extern const PsxDeviceOps psx_device_ops_real;
// Installs a table (null restores the real one).
void psx_devices_set_ops(const PsxDeviceOps* ops);
