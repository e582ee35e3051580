// Render-pass planning: phases, picture selection, generation slots, cost
// estimate and budget, the store router, the VRAM write policy and journal,
// and stereo freshness. Owns no state.
#include "render/gl/render_pass_plan.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// At most 64 presents of one window are considered, and at most 16 alphas are planned from them.
// Slot scans stop at 32 because the masks are 32 bits wide and a larger shift would be undefined.
constexpr uint32_t kMaxPhases = 64;
constexpr uint32_t kMaxPlanned = 16;
constexpr uint32_t kMaxSlots = 32;

// Turns a window fraction into 16-bit fixed point, so 0.5 becomes 32768. The result stays within 1
// to 65535, so a planned phase never equals either end of the window. The negated test also sends
// NaN to 1.
uint32_t to_alpha(double fraction) {
  const double a = std::floor(fraction * 65536.0 + 0.5);
  if (!(a >= 1.0)) return 1;
  if (a > 65535.0) return 65535;
  return uint32_t(a);
}

bool finite_nonneg(double v) { return std::isfinite(v) && v >= 0.0; }

// Shared body of the three selection functions.
int select_impl(const uint32_t* alphas, uint32_t count, uint32_t* lo, uint32_t* hi, float* blend, double position,
                bool limit4, bool hold) {
  // NaN fails every ordered comparison, so it would slip past both end checks below and run the
  // search beyond the array.
  if (std::isnan(position) || (limit4 && position > 4.0)) return 0;
  if (alphas == nullptr || count == 0 || lo == nullptr || hi == nullptr || blend == nullptr) return 0;
  const double x = position * 65536.0;
  uint32_t l = 0, h = 0;
  float b = 0.f;
  // Positions outside the list stick to its first or last entry. A single-entry list always ends
  // in one of these two branches, so the interpolation can rely on a following entry.
  if (x <= double(alphas[0])) {
    l = h = 0;
  } else if (x >= double(alphas[count - 1])) {
    l = h = count - 1;
  } else {
    // Finds the last entry at or below x, so the alphas must ascend. With 16384 and 49152,
    // position 0.5 gives x = 32768, i = 0 and a weight of 0.5 between entries 0 and 1.
    uint32_t i = 0;
    while (i + 1 < count && !(x < double(alphas[i + 1]))) ++i;
    const double span = double(alphas[i + 1]) - double(alphas[i]);
    const double w = span != 0.0 ? (x - double(alphas[i])) / span : 0.0;
    // A weight within 1/256 of either neighbour selects that picture alone, leaving lo equal to hi
    // and the blend at 0.
    if (w <= 1.0 / 256.0) {
      l = h = i;
    } else if (w >= 255.0 / 256.0) {
      l = h = i + 1;
    } else {
      l = i;
      h = i + 1;
      b = float(w);
    }
  }
  // Hold shows one picture unblended. This comes after the snapping, so a weight of 255/256 or
  // more still moves on to the later picture.
  if (hold) {
    h = l;
    b = 0.f;
  }
  *lo = l;
  *hi = h;
  *blend = b;
  return 1;
}

// The sums are 64-bit so that large coordinates cannot overflow. A rectangle that shares an edge
// with the outer one counts as inside.
bool inside(int x, int y, int w, int h, int rx, int ry, int rw, int rh) {
  return x >= rx && y >= ry && int64_t(x) + w <= int64_t(rx) + rw && int64_t(y) + h <= int64_t(ry) + rh;
}

}  // namespace

// Writes the alphas to render and returns their count, while wanted receives the number of usable
// presents before any limit. A result of 0 with wanted above 0 therefore means that the budget
// allowed nothing.
uint32_t render_pass_plan_phases(const RenderPassPlanInput* in, uint32_t* alphas, uint32_t* wanted) {
  if (wanted != nullptr) *wanted = 0;
  if (in == nullptr || alphas == nullptr || in->max_alphas == 0) return 0;
  const double period = in->present_period, len = in->window_length, start = in->window_start;
  if (!std::isfinite(len) || !(len > 0.0) || !std::isfinite(period) || !(period > 0.0)) return 0;
  if (!std::isfinite(in->next_present) || !std::isfinite(start)) return 0;
  double t = in->next_present;
  // Steps to the first present strictly after the window start. With next present 10, period 4 and
  // start 18, three periods are added and t becomes 22.
  if (start >= t) t += (std::floor((start - t) / period) + 1.0) * period;
  const double end = start + len;
  if (!(t < end)) return 0;

  double fractions[kMaxPhases];
  uint32_t n = 0;
  for (; t < end && n < kMaxPhases; t += period) {
    const double f = (t - start) / len;
    if (f >= 1.0) break;
    // A present in the first 1/64 of the window gets no phase and is not counted in wanted.
    if (f < 1.0 / 64.0) continue;
    fractions[n++] = f;
  }
  if (n == 0) return 0;
  if (wanted != nullptr) *wanted = n;

  uint32_t allowed = n;
  if (in->max_alphas < allowed) allowed = in->max_alphas;
  if (kMaxPlanned < allowed) allowed = kMaxPlanned;
  // A NaN budget plans nothing, whereas a negative one skips the cost limit altogether.
  const double budget = std::isnan(in->budget) ? 0.0 : in->budget;
  if (budget >= 0.0) {
    const double cost = std::isfinite(in->cost) && in->cost > 0.0 ? in->cost : 0.0;
    if (cost > 0.0) {
      // Rounds down to whole pictures: budget 5 at cost 2 allows 2. Comparing as doubles first
      // keeps the cast in range even for a huge or infinite quotient.
      const double fit = std::floor(budget / cost);
      if (fit < double(allowed)) allowed = uint32_t(fit);
    } else {
      // Without a usable cost, any positive budget allows a single picture.
      allowed = budget > 0.0 ? (allowed < 1 ? allowed : 1) : 0;
    }
  }
  if (allowed == 0) return 0;
  if (allowed == n) {
    for (uint32_t i = 0; i < n; ++i) alphas[i] = to_alpha(fractions[i]);
    return n;
  }
  uint32_t written = 0;
  int64_t prev = -1;
  for (uint32_t k = 0; k < allowed; ++k) {
    // Splits the n phases into equal groups and takes the middle of each, which spreads the kept
    // ones over the window. Eight phases with three allowed give indexes 1, 4 and 6.
    uint64_t idx = uint64_t(std::floor((double(k) + 0.5) * double(n) / double(allowed)));
    if (idx > n - 1) idx = n - 1;
    if (int64_t(idx) == prev) continue;
    prev = int64_t(idx);
    alphas[written++] = to_alpha(fractions[idx]);
  }
  return written;
}

int render_pass_select(const uint32_t* alphas, uint32_t count, uint32_t* lo, uint32_t* hi, float* blend,
                       double position) {
  return select_impl(alphas, count, lo, hi, blend, position, false, false);
}

// Unlike render_pass_select, this refuses positions above 4.0 instead of staying on the last
// picture.
int render_pass_gen_select(const uint32_t* alphas, uint32_t count, uint32_t* lo, uint32_t* hi, float* blend,
                           double position) {
  return select_impl(alphas, count, lo, hi, blend, position, true, false);
}

int render_pass_gen_select_mode(const uint32_t* alphas, uint32_t count, int hold, uint32_t* lo, uint32_t* hi,
                                float* blend, double position) {
  return select_impl(alphas, count, lo, hi, blend, position, true, hold != 0);
}

// Equal orders keep the lowest slot index, and an empty mask gives -1.
int render_pass_generation_oldest(uint32_t mask, const uint64_t* orders, uint32_t count) {
  if (orders == nullptr) return -1;
  const uint32_t n = count < kMaxSlots ? count : kMaxSlots;
  int best = -1;
  for (uint32_t i = 0; i < n; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    if (best < 0 || orders[i] < orders[best]) best = int(i);
  }
  return best;
}

// Takes the first free slot, else the one with the lowest order. The current slot is never chosen,
// so the result is -1 if there is no other.
int render_pass_generation_write(int current, uint32_t occupied, const uint64_t* orders, uint32_t count) {
  if (orders == nullptr) return -1;
  const uint32_t n = count < kMaxSlots ? count : kMaxSlots;
  for (uint32_t i = 0; i < n; ++i)
    if (int(i) != current && (occupied & (1u << i)) == 0) return int(i);
  int best = -1;
  for (uint32_t i = 0; i < n; ++i) {
    if (int(i) == current) continue;
    if (best < 0 || orders[i] < orders[best]) best = int(i);
  }
  return best;
}

int render_pass_gen_flip_matches(int32_t flip_shown, int32_t gen_x, int32_t gen_y, int32_t gen_path, int32_t gen_w,
                                 int32_t gen_h, int32_t cur_x, int32_t cur_y, int32_t cur_path, int32_t cur_w,
                                 int32_t cur_h) {
  if (gen_path != cur_path || gen_w != cur_w || gen_h != cur_h) return 0;
  const bool same_origin = gen_x == cur_x && gen_y == cur_y;
  // With flip_shown set the two origins must differ; with it clear they must be equal.
  return (flip_shown != 0) != same_origin ? 1 : 0;
}

// An invalid sample leaves the average alone, and an average that is not positive is replaced
// outright. Otherwise average 8 and sample 4 give 7.
double render_pass_ema(double average, double sample) {
  if (!finite_nonneg(sample)) return average;
  return average > 0.0 ? 0.75 * average + 0.25 * sample : sample;
}

void render_pass_cost_add(RenderPassCost* c, int cold, double sample) {
  if (c == nullptr || !finite_nonneg(sample)) return;
  // Up to eight cold samples in a row are dropped. The ninth is accepted, so a run of cold passes
  // cannot block measuring forever.
  if (cold != 0 && c->cold_skips <= 7) {
    ++c->cold_skips;
    return;
  }
  c->cold_skips = 0;
  c->plans_since_sample = 0;
  if (c->sample_count < 3) {
    c->samples[c->sample_count++] = sample;
    if (c->sample_count < 3) return;
    const double a = c->samples[0], b = c->samples[1], d = c->samples[2];
    const double lo = a < b ? a : b, hi = a < b ? b : a;
    // Clamping the third sample between the other two yields the median, so one outlier has no
    // effect: 5, 9 and 2 give 5.
    c->estimate = d < lo ? lo : (d > hi ? hi : d);
    if (c->previous_estimate > 0.0) {
      // A drop of at least a quarter restores the default interval. Otherwise remeasuring gets
      // rarer, going 60, 120, 240 and so on up to 960 plans.
      if (c->estimate <= 0.75 * c->previous_estimate) {
        c->remeasure_interval = 0;
      } else if (c->remeasure_interval == 0) {
        c->remeasure_interval = 60;
      } else {
        c->remeasure_interval = 2 * (c->remeasure_interval < 480 ? c->remeasure_interval : 480);
      }
      c->previous_estimate = 0.0;
    }
    return;
  }
  c->estimate = c->estimate > 0.0 ? 0.25 * sample + 0.75 * c->estimate : sample;
}

// Reports 0 until three samples are in, which includes the time after a remeasure has begun.
double render_pass_cost_estimate(const RenderPassCost* c) {
  return c != nullptr && c->sample_count >= 3 ? c->estimate : 0.0;
}

// Counts plans made since the last accepted sample and returns 1 when that count reaches the
// interval, which discards the samples. The old estimate is kept for render_pass_cost_add to
// compare with the new median.
int render_pass_cost_note_plan(RenderPassCost* c) {
  if (c == nullptr || c->sample_count < 3) return 0;
  ++c->plans_since_sample;
  const uint32_t interval = c->remeasure_interval != 0 ? c->remeasure_interval : 30;
  if (c->plans_since_sample < interval) return 0;
  c->previous_estimate = c->estimate;
  c->sample_count = 0;
  c->cold_skips = 0;
  c->plans_since_sample = 0;
  return 1;
}

double render_pass_budget(double spare, double prior_pass, double window_length, double fraction) {
  if (!(window_length > 0.0) || !(fraction > 0.0)) return 0.0;
  const double s = spare > 0.0 ? spare : 0.0;
  const double p = prior_pass > 0.0 ? prior_pass : 0.0;
  // Spare 4 plus prior pass 2 at fraction 0.5 gives 3. The result never exceeds the window length.
  const double b = (s + p) * (fraction < 1.0 ? fraction : 1.0);
  return b < window_length ? b : window_length;
}

// Returns 0 when nothing needs saving, 1 when the rectangle left in x, y, w and h must be
// journaled before the write, and 2 when the write cannot be covered. The rectangle is clipped to
// VRAM in place.
int render_pass_vram_policy(const RenderPassJournal* j, int pass_x, int pass_y, int pass_w, int pass_h, int vram_w,
                            int vram_h, int journal_allowed, int* x, int* y, int* w, int* h) {
  if (x == nullptr || y == nullptr || w == nullptr || h == nullptr) return 2;
  if (*w <= 0 || *h <= 0) return 0;
  int64_t x0 = *x, y0 = *y, x1 = int64_t(*x) + *w, y1 = int64_t(*y) + *h;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > vram_w) x1 = vram_w;
  if (y1 > vram_h) y1 = vram_h;
  if (x1 <= x0 || y1 <= y0) {
    *w = 0;
    *h = 0;
    return 0;
  }
  *x = int(x0);
  *y = int(y0);
  *w = int(x1 - x0);
  *h = int(y1 - y0);
  if (inside(*x, *y, *w, *h, pass_x, pass_y, pass_w, pass_h)) return 0;
  if (journal_allowed == 0 || j == nullptr) return 2;
  const int n = j->count < 0 ? 0 : (j->count > kRpJournalEntries ? kRpJournalEntries : j->count);
  // One entry must contain the whole rectangle; coverage by several entries together is not
  // recognised.
  for (int i = 0; i < n; ++i)
    if (inside(*x, *y, *w, *h, j->x[i], j->y[i], j->w[i], j->h[i])) return 0;
  if (n >= kRpJournalEntries) return 2;
  if (n == kRpJournalEntries - 1) {
    // The last entry saves everything, so every later write is covered.
    *x = 0;
    *y = 0;
    *w = vram_w;
    *h = vram_h;
  }
  return 1;
}

// Copies the current pixels into the next entry and returns its index, or -1 with the count
// unchanged. It must run before the write it protects, and the rows must lie inside vram.
int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int stride, int x, int y, int w, int h) {
  if (j == nullptr || vram == nullptr || w <= 0 || h <= 0 || x < 0 || y < 0) return -1;
  if (j->count < 0 || j->count > kRpJournalEntries - 1) return -1;
  if (int64_t(x) + w > stride) return -1;
  const int k = j->count;
  const uint64_t need = uint64_t(w) * uint64_t(h);
  if (j->capacity[k] < need) {
    // If this fails, the old buffer and its capacity remain valid.
    void* p = std::realloc(j->pixels[k], size_t(need) * sizeof(uint16_t));
    if (p == nullptr) return -1;
    j->pixels[k] = static_cast<uint16_t*>(p);
    j->capacity[k] = need;
  }
  for (int r = 0; r < h; ++r)
    std::memcpy(j->pixels[k] + size_t(r) * size_t(w), vram + (size_t(y) + size_t(r)) * size_t(stride) + size_t(x),
                size_t(w) * sizeof(uint16_t));
  j->x[k] = x;
  j->y[k] = y;
  j->w[k] = w;
  j->h[k] = h;
  j->count = k + 1;
  return k;
}

void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int stride) {
  if (j == nullptr) return;
  const int n = j->count > kRpJournalEntries ? kRpJournalEntries : j->count;
  if (vram != nullptr) {
    // Newest first, because entries may overlap: a later one can hold pixels already changed since
    // an earlier save, so the oldest copy must land last.
    for (int k = n - 1; k >= 0; --k) {
      const int w = j->w[k], h = j->h[k];
      if (j->pixels[k] == nullptr || w <= 0 || h <= 0) continue;
      for (int r = 0; r < h; ++r)
        std::memcpy(vram + (size_t(j->y[k]) + size_t(r)) * size_t(stride) + size_t(j->x[k]),
                    j->pixels[k] + size_t(r) * size_t(w), size_t(w) * sizeof(uint16_t));
    }
  }
  // The buffers stay allocated for reuse by later entries; only render_pass_journal_free releases
  // them.
  j->count = 0;
}

void render_pass_journal_free(RenderPassJournal* j) {
  if (j == nullptr) return;
  for (int k = 0; k < kRpJournalEntries; ++k) {
    std::free(j->pixels[k]);
    j->pixels[k] = nullptr;
    j->capacity[k] = 0;
  }
  j->count = 0;
}

int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t current_cycle, uint64_t cycles_per_vblank) {
  if (current_cycle < pair_cycle) return 0;
  const uint64_t age = current_cycle - pair_cycle;
  // Beyond this limit the product would overflow, and the true threshold would exceed any possible
  // age, so the pair is fresh.
  if (cycles_per_vblank > UINT64_MAX / 24) return 1;
  return age <= 24 * cycles_per_vblank ? 1 : 0;
}
