// Dynamic resolution: two controllers that move the OpenGL internal scale
// (the level, 1..32) between a floor and a ceiling so that the host keeps up
// with the guest's frame rate.
//
// The frame-window controller (dynres_*) judges the main thread's busy time
// per emulated frame; the render-thread controller (dynrt_*) judges the
// render thread's cost per rendered frame and the main thread's waits for
// it. Both are plain records with pure functions over them: they take one
// sample per emulated frame with the time in seconds, return the level they
// want and never touch the renderer. The load a level costs is modelled as
// a share s of area-bound load plus a fixed rest: the load at level b from
// load L measured at level a is L * ((b^2 / a^2) * s + (1 - s)); s is
// learned from every verified step. A time that never happened is -1e9 s.
#pragma once

#include <cstdint>

inline constexpr double kDynresNever = -1e9;
inline constexpr int kDynresLevels = 33;  // levels 0..32

// The step a controller took last, until a later window verifies it.
struct DynresPendingStep {
  int32_t active;
  int32_t from;
  int32_t to;
  int32_t windows;  // windows closed since the step
  int32_t down;
  double before;     // load before the step
  double predicted;  // load predicted after it
  double bp_before;  // back-pressure share before it (render thread)
};

// ---- Frame-window controller ---------------------------------------------------

struct DynresParams {
  double window_s;
  double late_factor;
  double gap_factor;
  double gap_hold_s;
  double busy_load;
  int32_t busy_late;
  double busy2_load;
  double down_target_load;
  double down_min_interval_s;
  int32_t late_frames_down;
  double undo_ratio;
  double undo_delay_s;
  double down_block_s;
  double down_block_max_s;
  double down_block_reset_s;
  double up_load;
  double headroom_s;
  double settle_up_s;
  double settle_down_s;
  double relapse_s;
  double up_block_s;
  double up_block_max_s;
  double up_block_reset_s;
  double share_init;
  double share_rate;
  double step_cost_init_s;
};

struct DynresController {
  DynresParams params;
  int32_t floor, ceiling, level;
  int32_t forced;  // 0: not forced
  double scaled_share;
  // The open window.
  double win_period_s, win_busy_s, win_interval_s;
  int32_t win_count, win_late;
  // The last closed window.
  double last_load;
  double last_vblank_hz;
  int32_t last_late;
  double prev_load;  // -1: none since the last reset
  double hold_until;
  double headroom_acc_s;
  int32_t up_ready;
  double last_step_t, last_down_t;
  int32_t last_step_up;
  double up_arrival_t[kDynresLevels];
  double up_blocked_until[kDynresLevels];
  double up_block_dur_s[kDynresLevels];
  double down_blocked_until;
  double down_block_dur_s;
  double last_down_block_t;
  DynresPendingStep pending;
  int32_t undo_level;  // 0: none
  double undo_at;
  double step_cost_s;
  uint64_t downs, ups, undos, relapses, windows, held_windows;
  const char* last_reason;
  double last_reason_t;
};

// One emulated frame as the host frame measured it.
struct DynresSample {
  double period_s;    // target frame period
  double interval_s;  // wall time since the previous sample
  double busy_s;      // the part of it the main thread worked for the frame
  int32_t held;       // the frame must not count
};

void dynres_default_params(DynresParams* params);
// Zeroes and initialises c; params null takes the defaults.
void dynres_init(DynresController* c, const DynresParams* params, int floor, int ceiling, int level);
// The load predicted at level `to` from load measured at `from`; the load
// itself when either level is 0 or less.
double dynres_predict(const DynresController* c, int from, int to, double load);
// Seconds until up steps to the level are allowed (0 above level 32).
double dynres_up_blocked_s(const DynresController* c, unsigned level, double now);
// No sample counts before now + seconds; the open window restarts.
void dynres_hold(DynresController* c, double now, double seconds);
// Feeds the measured time of one resolution step into the running estimate.
void dynres_note_step_cost(DynresController* c, double seconds);
// Forces the level (clamped); 0 or less releases. The level in force.
int dynres_force(DynresController* c, int level);
// One frame; the level wanted.
int dynres_sample(DynresController* c, const DynresSample* sample, double now);

// ---- Render-thread controller --------------------------------------------------------

struct DynrtParams {
  double window_s;
  double margin;
  int32_t over_windows;
  double hard_load;
  double bp_over_share;
  double bp_idle_share;
  double slow_factor;
  double guest_cost_ratio;
  double up_load;
  double headroom_s;
  double settle_s;
  double undo_ratio;
  double down_block_s;
  double down_block_max_s;
  double down_block_reset_s;
  double strike_expire_s;
  double relapse_s;
  double up_block_s;
  double up_block_max_s;
  double up_block_reset_s;
  double share_init;
  double share_rate;
  double gap_factor;
  double gap_hold_s;
  double thin_ratio;
  double descent_window_s;
  double descent_target_load;
};

struct DynrtController {
  DynrtParams params;
  int32_t floor, ceiling, level;
  int32_t forced;
  double scaled_share;
  // The open window.
  double win_period_s, win_interval_s, win_cost_s, win_bp_s, win_fg_s;
  int32_t win_count, win_frames;
  // The last closed window.
  double load;
  double bp_share;
  double guest_hz;
  double load_no_fg;
  int32_t guest_bound;
  int32_t over;
  int32_t over_count;
  double hold_until;
  double headroom_acc_s;
  double last_step_t;
  double up_arrival_t[kDynresLevels];
  double up_blocked_until[kDynresLevels];
  double up_block_dur_s[kDynresLevels];
  double down_blocked_until;
  double down_block_dur_s;
  double last_down_block_t;
  DynresPendingStep pending;
  int32_t strike;
  int32_t strike_level;
  double strike_t;
  int32_t descent_armed;
  int32_t descent_used;
  double descent_deadline;  // 0: starts at the next window close
  uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
  const char* last_reason;
  double last_reason_t;
};

struct DynrtSample {
  double period_s;
  double interval_s;
  int32_t frames;  // frames the render thread measured since the last sample
  double cost_s;   // their render cost, frame generation included
  double bp_s;     // main-thread waits for the render thread
  int32_t held;
  double fg_s;  // estimated frame-generation time inside cost_s
};

void dynrt_default_params(DynrtParams* params);
void dynrt_init(DynrtController* c, const DynrtParams* params, int floor, int ceiling, int level);
double dynrt_predict(const DynrtController* c, int from, int to, double load);
double dynrt_up_blocked_s(const DynrtController* c, unsigned level, double now);
void dynrt_hold(DynrtController* c, double now, double seconds);
int dynrt_force(DynrtController* c, int level);
int dynrt_sample(DynrtController* c, const DynrtSample* sample, double now);
// Arms the fast descent (when its window is positive); it starts at the
// next window close.
void dynrt_arm_descent(DynrtController* c);
// The level a fast descent from `level` with this load would choose.
int dynrt_descent_target(const DynrtController* c, int level, double load);
