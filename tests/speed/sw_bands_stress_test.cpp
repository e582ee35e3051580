// The band threads under a long interleaving of everything their one caller
// does: row jobs queued, drains, the thread count moved between 1 and 16
// (workers raised right after they were lowered, while they are still
// awake, and new ones started), and split primitives run on the pool in
// between. Every row of every job must be drawn once, in the order queued,
// and every band of every pool run once. A lost wake-up shows as a run that
// never ends: the test's time limit fails it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "gpu/gpu_sw_bands.h"
#include "tests/speed/xorshift_rng.h"

namespace {

constexpr int kRows = 2048;
constexpr int kMaxBands = 40;

// Written by the row jobs: each band of rows belongs to one worker at a
// time and a drain separates the owners, so plain values do.
std::vector<int> g_last_job(kRows, -1);
std::vector<int> g_draws(kRows, 0);
std::atomic<bool> g_in_order{true};

struct RowJob {
  int job;
};

void draw_rows(const void* p, int y0, int y1) {
  const int j = static_cast<const RowJob*>(p)->job;
  for (int y = y0; y <= y1; ++y) {
    if (g_last_job[y] >= j) g_in_order.store(false, std::memory_order_relaxed);
    g_last_job[y] = j;
    ++g_draws[y];
  }
}

struct BandRun {
  std::atomic<int> runs[kMaxBands];
};

void run_band(void* p, int band) {
  static_cast<BandRun*>(p)->runs[band].fetch_add(1, std::memory_order_relaxed);
}

// The expected picture of the row jobs queued so far.
struct Expected {
  std::vector<int> last = std::vector<int>(kRows, -1);
  std::vector<int> draws = std::vector<int>(kRows, 0);
};

// Checks the rows drawn against the jobs queued; `where` names the step.
void expect_rows_drawn(const Expected& want, const std::string& where) {
  ASSERT_TRUE(g_in_order.load()) << where << ": a row drawn out of queue order";
  for (int y = 0; y < kRows; ++y) {
    ASSERT_EQ(g_draws[y], want.draws[y]) << where << ": draws of row " << y;
    ASSERT_EQ(g_last_job[y], want.last[y]) << where << ": last job of row " << y;
  }
}

// Queues `jobs` jobs of random rows, each recorded in `want`.
void queue_jobs(int jobs, Rng* rng, int* job, Expected* want) {
  for (; jobs > 0; --jobs, ++*job) {
    const int y0 = rng->range(0, kRows - 1), y1 = std::min(kRows - 1, y0 + rng->range(0, 120));
    for (int y = y0; y <= y1; ++y) {
      want->last[y] = *job;
      ++want->draws[y];
    }
    const RowJob ctx{*job};
    sw_rows_queue(y0, y1, &draw_rows, &ctx, sizeof ctx);
  }
}

void reset_rows() {
  g_last_job.assign(kRows, -1);
  g_draws.assign(kRows, 0);
  g_in_order.store(true);
}

}  // namespace

TEST(SwBandsStress, QueueAndPoolSurviveCountChangesAtEveryStep) {
  const int default_threads = sw_bands_threads();
  Expected want;
  reset_rows();
  Rng rng{0x5EED58u};
  int job = 0;
  int threads = 4;
  sw_bands_set_threads(threads);
  for (int step = 0; step < 60000; ++step) {
    const std::string where = "step " + std::to_string(step) + ", " + std::to_string(threads) + " threads";
    const int op = rng.range(0, 15);
    if (op <= 5) {
      // A new count, most often next to the last one so that workers just
      // lowered are raised again before they went to sleep.
      threads = op <= 3 ? std::clamp(threads + rng.range(-2, 2), 1, 16) : rng.range(1, 16);
      sw_bands_set_threads(threads);
    } else if (op <= 11) {
      // Jobs of a few bands to many, some starting inside a band.
      queue_jobs(rng.range(1, 3), &rng, &job, &want);
    } else if (op <= 13) {
      // A split primitive between queued jobs.
      BandRun run;
      for (auto& r : run.runs) r.store(0, std::memory_order_relaxed);
      const int bands = rng.range(1, kMaxBands);
      sw_bands_run(bands, &run_band, &run);
      for (int b = 0; b < kMaxBands; ++b)
        ASSERT_EQ(run.runs[b].load(), b < bands ? 1 : 0) << where << ": band " << b << " of " << bands;
    } else {
      sw_rows_drain();
      ASSERT_NO_FATAL_FAILURE(expect_rows_drawn(want, where));
    }
  }
  sw_rows_drain();
  ASSERT_NO_FATAL_FAILURE(expect_rows_drawn(want, "the end"));
  sw_bands_set_threads(default_threads);
}

// Workers lowered out of the count and raised into it again at once, over
// and over: the raised ones are still awake from their last job, and read
// the count while it changes. Each must take its bands of the jobs queued
// after the raise.
TEST(SwBandsStress, WorkersLoweredAndRaisedWhileAwakeTakeTheirBands) {
  const int default_threads = sw_bands_threads();
  Expected want;
  reset_rows();
  Rng rng{0x58A3u};
  int job = 0;
  for (int cycle = 0; cycle < 6000; ++cycle) {
    sw_bands_set_threads(rng.range(8, 16));
    queue_jobs(2, &rng, &job, &want);
    sw_bands_set_threads(rng.range(3, 5));
    queue_jobs(1, &rng, &job, &want);
    if (cycle % 64 == 63) {
      sw_rows_drain();
      ASSERT_NO_FATAL_FAILURE(expect_rows_drawn(want, "cycle " + std::to_string(cycle)));
    }
  }
  sw_rows_drain();
  ASSERT_NO_FATAL_FAILURE(expect_rows_drawn(want, "the end"));
  sw_bands_set_threads(default_threads);
}

// The count lowered right after a job that reaches every band, and jobs
// queued at once, over and over: a worker that left the count may still
// hold a stripe (claimed while it was counted) when the next jobs come,
// and the workers still counted pass that stripe by. Its holder must draw
// them before it leaves; a drain that never returns fails the test by its
// time limit.
TEST(SwBandsStress, StripesHeldByAWorkerThatLeftTheCountAreDrawn) {
  const int default_threads = sw_bands_threads();
  Expected want;
  reset_rows();
  Rng rng{0x51A9u};
  int job = 0;
  for (int cycle = 0; cycle < 20000; ++cycle) {
    sw_bands_set_threads(16);
    for (int y = 0; y < kRows; ++y) {
      want.last[y] = job;
      ++want.draws[y];
    }
    const RowJob all{job++};
    sw_rows_queue(0, kRows - 1, &draw_rows, &all, sizeof all);
    sw_bands_set_threads(rng.range(3, 4));
    queue_jobs(2, &rng, &job, &want);
    if (cycle % 512 == 511) {
      sw_rows_drain();
      ASSERT_NO_FATAL_FAILURE(expect_rows_drawn(want, "cycle " + std::to_string(cycle)));
    }
  }
  sw_rows_drain();
  ASSERT_NO_FATAL_FAILURE(expect_rows_drawn(want, "the end"));
  sw_bands_set_threads(default_threads);
}
