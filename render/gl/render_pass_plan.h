// Render-pass planning: the arithmetic and bookkeeping beneath render-pass
// transactions. Pure functions over records passed by pointer: no GL, no
// globals. Times are host performance-counter ticks in doubles. The store
// rule the bus applies during a pass lives in core/render_pass_store.h.
#pragma once

#include <cstdint>

#include "core/render_pass_store.h"

// The window a plan covers.
struct RenderPassPlanInput {
  double next_present;    // tick of the next scheduled present
  double present_period;  // ticks between presents
  double window_start;
  double window_length;
  double cost;    // estimated ticks per pass, 0 when unknown
  double budget;  // ticks passes may spend, negative for unlimited
  uint32_t max_alphas;
};

// Running estimate of one pass's cost; all zero is empty.
struct RenderPassCost {
  double estimate;
  double samples[3];
  uint32_t sample_count;  // the estimate is valid at 3
  uint32_t cold_skips;
  uint32_t plans_since_sample;
  uint32_t remeasure_interval;  // plans, 0 for the default of 30
  double previous_estimate;     // > 0 while a re-measurement runs
};


enum : int { kRpJournalEntries = 64 };

// The saved VRAM regions of one pass. Pixel buffers are owned by the journal
// and kept between passes for reuse.
struct RenderPassJournal {
  int32_t count;
  int32_t x[kRpJournalEntries], y[kRpJournalEntries], w[kRpJournalEntries], h[kRpJournalEntries];
  uint16_t* pixels[kRpJournalEntries];
  uint64_t capacity[kRpJournalEntries];
};

// Alphas (Q16 positions in a plan window) of the present ticks worth a pass;
// returns the number written, *wanted the useful phases before any limit.
uint32_t render_pass_plan_phases(const RenderPassPlanInput* in, uint32_t* alphas, uint32_t* wanted);
// Picture choice inside a generation at position p (fraction of its length).
int render_pass_select(const uint32_t* alphas, uint32_t count, uint32_t* lo, uint32_t* hi, float* blend,
                       double position);
int render_pass_gen_select(const uint32_t* alphas, uint32_t count, uint32_t* lo, uint32_t* hi, float* blend,
                           double position);
int render_pass_gen_select_mode(const uint32_t* alphas, uint32_t count, int hold, uint32_t* lo, uint32_t* hi,
                                float* blend, double position);
// Generation slots (up to 32).
int render_pass_generation_oldest(uint32_t mask, const uint64_t* orders, uint32_t count);
int render_pass_generation_write(int current, uint32_t occupied, const uint64_t* orders, uint32_t count);
// Whether a generation matches the real frame just captured.
int render_pass_gen_flip_matches(int32_t flip_shown, int32_t gen_x, int32_t gen_y, int32_t gen_path, int32_t gen_w,
                                 int32_t gen_h, int32_t cur_x, int32_t cur_y, int32_t cur_path, int32_t cur_w,
                                 int32_t cur_h);
double render_pass_ema(double average, double sample);
void render_pass_cost_add(RenderPassCost* cost, int cold, double sample);
double render_pass_cost_estimate(const RenderPassCost* cost);
int render_pass_cost_note_plan(RenderPassCost* cost);
double render_pass_budget(double spare, double prior_pass, double window_length, double fraction);
// 0 write freely, 1 save the (clipped) region first, 2 refuse.
int render_pass_vram_policy(const RenderPassJournal* j, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int journal_allowed, int* x, int* y, int* w, int* h);
int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int stride, int x, int y, int w, int h);
void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int stride);
void render_pass_journal_free(RenderPassJournal* j);
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t current_cycle, uint64_t cycles_per_vblank);
