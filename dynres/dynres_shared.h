// What the two dynamic-resolution controllers share: initialisation of the
// common state, holds, the share model, learning and the step blocks. Both
// controller records name these fields alike. Internal to dynres/dynres*.cpp.
#pragma once

#include <algorithm>
#include <cstring>

#include "dynres/dynres.h"

namespace dynres_shared {

inline int clamp_level(int level, int floor, int ceiling) { return std::min(std::max(level, floor), ceiling); }

// The share model: load at level `to` from load measured at `from`.
inline double predict(double share, int from, int to, double load) {
  if (from <= 0 || to <= 0) return load;
  const double ratio = (double(to) * to) / (double(from) * from);
  return load * (ratio * share + (1.0 - share));
}

template <typename C, typename P>
void init_common(C* c, const P* params, const P& defaults, int floor, int ceiling, int level) {
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->params = params != nullptr ? *params : defaults;
  if (ceiling < 2) ceiling = 1;
  if (ceiling > 32) ceiling = 32;
  if (floor < 2) floor = 1;
  floor = std::min(floor, ceiling);
  c->floor = floor;
  c->ceiling = ceiling;
  c->level = clamp_level(level, floor, ceiling);
  c->scaled_share = c->params.share_init;
  c->last_step_t = kDynresNever;
  for (int i = 0; i < kDynresLevels; ++i) {
    c->up_arrival_t[i] = kDynresNever;
    c->up_block_dur_s[i] = c->params.up_block_s;
  }
  c->down_block_dur_s = c->params.down_block_s;
  c->last_down_block_t = kDynresNever;
  c->last_reason = "start";
}

template <typename C>
double up_blocked_s(const C* c, unsigned level, double now) {
  if (level >= unsigned(kDynresLevels)) return 0.0;
  return std::max(0.0, c->up_blocked_until[level] - now);
}

template <typename C>
void set_reason(C* c, const char* reason, double now) {
  c->last_reason = reason;
  c->last_reason_t = now;
}

// Learning from a verified step that did not fail: before B, measured M.
template <typename C>
void learn(C* c, const DynresPendingStep& p, double measured) {
  if (p.before <= 0.05 || p.from == p.to) return;
  const double area = (double(p.to) * p.to) / (double(p.from) * p.from) - 1.0;
  double r = (measured / p.before - 1.0) / area;
  r = std::min(std::max(r, 0.1), 0.95);
  c->scaled_share += (r - c->scaled_share) * c->params.share_rate;
}

// Down steps are refused for a while; the while doubles on each repeat and
// starts again after a quiet spell.
template <typename C>
void block_down_steps(C* c, double now) {
  const double d = now - c->last_down_block_t > c->params.down_block_reset_s ? c->params.down_block_s
                                                                              : c->down_block_dur_s;
  c->down_blocked_until = now + d;
  c->down_block_dur_s = std::min(2.0 * d, c->params.down_block_max_s);
  c->last_down_block_t = now;
}

// A down step soon after reaching the level by an up step is a relapse:
// up steps to that level are blocked for a doubling while.
template <typename C>
void note_relapse(C* c, int from, double now) {
  if (now - c->up_arrival_t[from] < c->params.relapse_s) {
    c->up_blocked_until[from] = now + c->up_block_dur_s[from];
    c->up_block_dur_s[from] = std::min(2.0 * c->up_block_dur_s[from], c->params.up_block_max_s);
    c->relapses += 1;
  }
  c->up_arrival_t[from] = kDynresNever;
}

// A level held long enough after an up step gets its block duration back.
template <typename C>
void up_block_reset(C* c, double now) {
  const int l = c->level;
  if (now - c->up_arrival_t[l] >= c->params.up_block_reset_s) {
    c->up_block_dur_s[l] = c->params.up_block_s;
    c->up_arrival_t[l] = kDynresNever;
  }
}

}  // namespace dynres_shared
