// The rasteriser's band threads: every band of every job runs exactly once,
// on no more threads than asked for, while the thread count goes up and down.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "gpu/gpu_sw_bands.h"

namespace {

struct Job {
  std::vector<std::atomic<int>>* runs;
  std::mutex* lock;
  std::set<std::thread::id>* threads;
};

}  // namespace

TEST(SwBands, EveryBandRunsOnceOnAtMostTheThreadsAskedFor) {
  std::vector<std::atomic<int>> runs(64);
  std::mutex lock;
  for (int threads : {1, 2, 3, 4, 8, 2, 16, 1, 4}) {
    sw_bands_set_threads(threads);
    ASSERT_EQ(sw_bands_threads(), threads);
    std::set<std::thread::id> seen;
    for (int job = 0; job < 300; ++job) {
      const int bands = 1 + job % 64;
      for (auto& r : runs) r = 0;
      Job j{&runs, &lock, &seen};
      sw_bands_run(
          bands,
          [](void* p, int band) {
            Job* j = static_cast<Job*>(p);
            (*j->runs)[band].fetch_add(1);
            std::lock_guard<std::mutex> g(*j->lock);
            j->threads->insert(std::this_thread::get_id());
          },
          &j);
      for (int b = 0; b < 64; ++b)
        ASSERT_EQ(runs[b].load(), b < bands ? 1 : 0) << "band " << b << " of " << bands << ", " << threads
                                                     << " thread(s)";
    }
    EXPECT_LE(static_cast<int>(seen.size()), threads);
    if (threads == 1) {
      EXPECT_EQ(seen.count(std::this_thread::get_id()), 1u);
    }
  }
  sw_bands_set_threads(0);
  EXPECT_EQ(sw_bands_threads(), 1);  // clamped to one thread at least
  sw_bands_run(0, [](void*, int) { FAIL() << "no band to run"; }, nullptr);
}
