// The output queue keeps the last 16,384 rendered frames: a full queue drops
// its oldest frame for each new one, and pops take frames oldest first. The
// queue is written and read in whole runs up to the ring's end, so pops and
// renders of many sizes must give exactly the frames a queue of indexes
// says, with the drop count it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

constexpr size_t kQueueFrames = 16384;

// CD audio of distinct frames played straight through.
void start_scene() {
  reset_spu(0x8001);
  W(0x1B0, 0x7FFF);
  W(0x1B2, 0x7FFF);
  std::vector<int16_t> cd(2 * 80000);
  for (size_t i = 0; i < cd.size() / 2; ++i) {
    cd[2 * i] = static_cast<int16_t>(static_cast<int>((i * 7919) % 60000) - 30000);
    cd[2 * i + 1] = static_cast<int16_t>(static_cast<int>((i * 104729) % 60000) - 30000);
  }
  spu_cd_audio_push(cd.data(), static_cast<int>(cd.size() / 2));
}

struct Step {
  uint64_t render;  // frames rendered
  int pop;          // frames then asked for
};

TEST(SpuOutputQueue, RendersAndPopsOfManySizesKeepTheLastFramesInOrder) {
  const Step steps[] = {{100, 30},    {5000, 0},   {16000, 7000}, {3000, 16384}, {20000, 1},
                        {1, 16383},   {2047, 5},   {12000, 12000}, {4097, 4096}, {9000, 20000}};
  // Every rendered frame, popped every 1,000 frames (before the queue fills).
  start_scene();
  std::vector<int16_t> all;
  uint64_t total = 0;
  for (const Step& s : steps) total += s.render;
  for (uint64_t done = 0; done < total; done += 1000) {
    run_frames(std::min<uint64_t>(1000, total - done));
    const std::vector<int16_t> pcm = pop_all();
    all.insert(all.end(), pcm.begin(), pcm.end());
  }
  ASSERT_EQ(all.size(), 2 * total);

  start_scene();
  const uint64_t drops_before = spu_output_overflow_drops();
  std::deque<size_t> model;  // indexes into all
  size_t rendered = 0;
  uint64_t drops = 0;
  std::vector<int16_t> dst(2 * 20000);
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "render " << s.render << ", pop " << s.pop);
    run_frames(s.render);
    for (uint64_t i = 0; i < s.render; ++i) {
      model.push_back(rendered++);
      if (model.size() > kQueueFrames) {
        model.pop_front();
        ++drops;
      }
    }
    ASSERT_EQ(spu_output_available(), static_cast<int>(model.size()));
    const int got = spu_output_pop(dst.data(), s.pop);
    ASSERT_EQ(got, std::min<int>(s.pop, static_cast<int>(model.size())));
    for (int i = 0; i < got; ++i) {
      const size_t at = model.front();
      model.pop_front();
      ASSERT_EQ(dst[2 * i], all[2 * at]) << "frame " << i;
      ASSERT_EQ(dst[2 * i + 1], all[2 * at + 1]) << "frame " << i;
    }
    EXPECT_EQ(spu_output_overflow_drops() - drops_before, drops);
  }
}

}  // namespace
