// The GPU timeline: the freeze, the window of held records and the
// gpu_timeline command's range, errors and cap.
#include <gtest/gtest.h>

#include "core/psx_cycles.h"
#include "diag/gpu_timeline.h"
#include "support/frame_count.h"
#include "tests/diag_rings/ring_test_util.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;

namespace {

// Records events with gpu_timeline_note() and reads them back by sequence number or through the
// gpu_timeline command. Each record takes its cycle and frame from the global counters at the
// moment of the note, so the tests set those first. The expected totals and sequence numbers hold
// only if the timeline is empty when a test starts.
TEST(GpuTimeline, FrozenNotesAreDropped) {
  frame_count_restore(7);
  psx_cycle_count = 1234;
  gpu_timeline_note(2, 16, 32);
  gpu_timeline_set_frozen(1);
  gpu_timeline_note(1, 0, 0);
  // A note made while frozen does not use up a sequence number, so the next accepted one gets 1.
  EXPECT_EQ(gpu_timeline_total(), 1u);
  gpu_timeline_set_frozen(0);
  gpu_timeline_note(0x109, 1, 2);  // kind keeps 8 bits
  ASSERT_EQ(gpu_timeline_total(), 2u);
  GpuTimelineEntry e{};
  ASSERT_EQ(gpu_timeline_get(0, &e), 1);
  EXPECT_EQ(e.cycle, 1234u);
  EXPECT_EQ(e.frame, 7u);
  EXPECT_EQ(e.detail, 16u);
  EXPECT_EQ(e.value, 32u);
  ASSERT_EQ(gpu_timeline_get(1, &e), 1);
  // 0x109 & 0xFF is 9, the kind named "fill"; 0 and 10 have no name.
  EXPECT_STREQ(gpu_timeline_kind_name(e.kind), "fill");
  EXPECT_EQ(gpu_timeline_get(2, &e), 0);
  EXPECT_STREQ(gpu_timeline_kind_name(0), "?");
  EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
}

TEST(GpuTimeline, After40000NotesTheOldest7232AreGone) {
  for (int i = 0; i < 40000; ++i) gpu_timeline_note(1, 0, uint32_t(i));
  GpuTimelineEntry e{};
  e.value = 77;
  // The ring holds 32768 records, and 40000 - 32768 = 7232 is the oldest one left.
  EXPECT_EQ(gpu_timeline_get(7231, &e), 0);
  EXPECT_EQ(e.value, 77u);  // untouched
  ASSERT_EQ(gpu_timeline_get(7232, &e), 1);
  EXPECT_EQ(e.value, 7232u);
}

TEST(GpuTimeline, CommandRangeAndErrors) {
  EXPECT_EQ(run(R"({"cmd":"gpu_timeline","id":1})"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"frames\":[0,0],\"events\":[],\"truncated\":false}\n");
  // Frame f gets sequence 2f (vblank) and 2f + 1 (present), so the default range of frames 12 to
  // 19 opens at sequence 24 and ends at 39.
  for (uint64_t f = 0; f < 20; ++f) {
    frame_count_restore(f);
    gpu_timeline_note(1, uint32_t(f & 1), 0);
    gpu_timeline_note(6, 3, uint32_t(f));
  }
  EXPECT_EQ(run(R"({"cmd":"gpu_timeline","id":2,"from":5,"to":3})"),
            "{\"id\":2,\"ok\":false,\"error\":\"to < from\"}\n");
  // Default: the newest frame and the seven before it.
  std::string r = run(R"({"cmd":"gpu_timeline","id":3})");
  EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"total\":40,\"frames\":[0,19],\"events\":[[24,", 0), 0u) << r;
  EXPECT_EQ(count(r, "\"vblank\""), 8u);
  EXPECT_NE(r.find(",[39,0,19,\"present\",3,19]],\"truncated\":false}"), std::string::npos) << r;
  // A negative start counts from frame 0.
  r = run(R"({"cmd":"gpu_timeline","id":4,"from":-3,"to":"1"})");
  EXPECT_EQ(count(r, "\"present\""), 2u);
  EXPECT_NE(r.find("\"events\":[[0,0,0,\"vblank\",0,0],"), std::string::npos) << r;
}

TEST(GpuTimeline, At4096EventsTheListIsTruncated) {
  frame_count_restore(3);
  for (int i = 0; i < 5000; ++i) gpu_timeline_note(9, 0x00100010u, 0x00200020u);
  const std::string r = run(R"({"cmd":"gpu_timeline","id":5,"from":0,"to":3})");
  // The cap limits the list only: total still reports all 5000 notes.
  EXPECT_EQ(count(r, "\"fill\""), 4096u);
  EXPECT_NE(r.find("],\"truncated\":true}\n"), std::string::npos);
  EXPECT_EQ(number(r, "total"), 5000);
}

}  // namespace
