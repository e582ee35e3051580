// The post-load probe: when PSX_POST_LOAD_PROBE starts with '1', each state
// load arms a watch over the next 300 host frames that prints, on standard
// error, what the guest and the devices did in each of them, and where the
// guest was while no GPU command arrived (a stall). Main thread only.
#pragma once

#include <cstdint>

// Everything one probe step reads. Counters grow monotonically; the probe
// prints their differences.
struct PlpSample {
  // Counters.
  uint64_t gp0, vb_raise, vb_deliver, vb_ack;
  uint64_t dirty_blocks, dirty_insns, dirty_pumps, stores;
  uint64_t idle_skips, idle_skip_cycles, cycles;
  uint64_t chk[6];  // interrupt-check paths: entries, SR exits, nothing pending, checks, evaluations, delivered
  uint64_t ci[6];   // compiled-interrupt skips: unit, suppressed, none, SR, delivered, entered
  uint64_t hz_hits, hz_cycles;
  uint64_t adv_calls, adv_sum, svc_calls;
  uint32_t adv_max;
  uint64_t host_ticks, host_freq;
  // Read as they are.
  uint32_t pc, ra, tcb, sr, cause;
  int32_t gp9f8, gpa48;
  uint32_t irq_pc, resume_pc, func, store_pc, idle_pc;
  int32_t unit, disp;  // overlay call depth, dispatch depth
  uint32_t fb_w, fb_h, fb_x, fb_y;
  int32_t fb_disabled, fb_24;
  int32_t rect_dirty;
  int32_t cd_pending, cd_cmd, cd_delay, cd_read, cd_read_delay, cd_xa, cd_wait, cd_boost;
  int32_t exc, cool;
  uint32_t istat, imask;
  // The OpenGL present probe of this VBlank (taken, so reset by the read).
  uint64_t swaps, skips, dirty_marks;
  int32_t forced;
};

// Reads the current sample (tests replace it).
extern void (*g_plp_read)(PlpSample* out);
// Switches the device loop's cycle diagnostics (zeroing them when on).
extern void (*g_plp_cycle_diag_set)(int on);

// Arms the probe after a state load when PSX_POST_LOAD_PROBE is on;
// otherwise makes sure it is off.
void post_load_probe_arm(void);
// One host frame body ended; turbo: it ran as a turbo-load frame, reached:
// it reached presentation.
void post_load_probe_step(int turbo, int reached);
// VBlanks the probe still watches.
int post_load_probe_left(void);
// Re-reads PSX_POST_LOAD_PROBE at the next arm (tests).
void post_load_probe_reset(void);
void post_load_probe_stall_pc_dump(const char* tag);
void post_load_probe_live_pc_dump(const char* tag);

// Runs the probe step when the host frame body ends, whichever way it leaves.
struct PostLoadProbeScope {
  int turbo = 0;
  int reached = 0;
  PostLoadProbeScope() = default;
  PostLoadProbeScope(const PostLoadProbeScope&) = delete;
  PostLoadProbeScope& operator=(const PostLoadProbeScope&) = delete;
  ~PostLoadProbeScope() { post_load_probe_step(turbo, reached); }
};
