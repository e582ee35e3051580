// The boundary probe: watched targets of calls made by native code, per-frame
// counting, the JSON report and the trip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "interp/dirty_ram_interp.h"
#include "interp/precise_slice.h"
#include "support/frame_count.h"
#include "tests/support/disc_builder.h"

namespace {

// Calls are fed to the probe by hand through dirty_ram_xprobe_call_note, with frame_count_restore
// choosing the frame each one is charged to. Results come back through the watch list getters, the
// JSON report or, for the trip, the exit of a child process. The watch list, frame number and
// nesting depth are process-wide, so the counting tests set their own list and frame before noting
// calls.
std::string json() {
  // The buffer is shared between calls, but the return copies it into a string, so a later report
  // leaves an earlier one intact.
  static char b[1 << 16];
  dirty_ram_xprobe_json(b, sizeof b);
  return b;
}

TEST(XProbe, WatchListSkipsBadNumbersAndRepeats) {
  // Seven entries, split by commas, semicolons, spaces or a tab, leave three. zz, -4 and 123x are
  // not accepted as numbers, and 0xA001A954 repeats 0x8001A954 once the segment bits are dropped.
  // A plain 0 is a valid address.
  setenv("PSX_XPROBE_WATCH", "0x8001A954, 0xA001A954;zz 0x80100000\t-4 123x 0", 1);
  ASSERT_EQ(dirty_ram_xprobe_watch_count(), 3);
  uint32_t a = 0;
  EXPECT_EQ(dirty_ram_xprobe_watch_get(0, &a), 1);
  EXPECT_EQ(a, 0x0001A954u);
  EXPECT_EQ(dirty_ram_xprobe_watch_get(1, &a), 1);
  EXPECT_EQ(a, 0x00100000u);
  EXPECT_EQ(dirty_ram_xprobe_watch_get(2, &a), 1);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(dirty_ram_xprobe_watch_get(3, &a), 0);
}

TEST(XProbe, CountsWatchedCrossingsPerFrame) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  dirty_ram_xprobe_watch_set("0x8001A954 0x80100000");
  CPUState ctx{};
  // Different values in the argument and return registers let the report's value fields be told
  // apart.
  ctx.gpr[4] = 0x44;
  ctx.gpr[2] = 0x22;
  frame_count_restore(5);
  dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80100010u, 0);
  dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80100010u, 1);
  dirty_ram_xprobe_call_note(&ctx, 0x80200000u, 0x80100010u, 0);  // not watched
  frame_count_restore(6);
  // Set after the frame number moves to 6 but before that frame's first call, because noting that
  // call is what resets the depth.
  g_mixed_depth = 2;
  dirty_ram_xprobe_call_note(&ctx, 0x80100000u, 0x80100020u, 0);
  EXPECT_EQ(g_mixed_depth, 0) << "a new frame resets the nesting";
  const std::string j = json();
  // rfind with position 0 tests for a prefix, so the report must begin with these fields.
  EXPECT_EQ(j.rfind("{\"tripped\":0,\"trip_frame\":0,\"mixed_depth_now\":0,\"first_depth_frame\":-1,", 0), 0u) << j;
  EXPECT_NE(j.find("\"watched\":[\"0x0001A954\",\"0x00100000\"]"), std::string::npos) << j;
  // Frame 5 saw three calls, but the one to 0x80200000 is not watched, which leaves two crossings.
  EXPECT_NE(j.find("{\"frame\":5,\"crossings\":2,\"hot\":2,\"deepest\":0,\"stack\":0,"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"frame\":6,\"crossings\":1,\"hot\":0,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"target\":\"0x8001A954\",\"value\":\"0x00000044\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"value\":\"0x00000022\",\"sp\":\"0x00000000\",\"ra\":\"0x00000000\",\"i_stat\""), std::string::npos);
  EXPECT_NE(j.find("\"kind\":1,\"site\":21}"), std::string::npos);
  // The report must leave room for its terminator, so at most size - 1 characters are reported,
  // and the '#' just past the given size must survive. At size 0 nothing may be written at all.
  for (int size : {0, 1, 2, 30}) {
    char b[64];
    std::memset(b, '#', sizeof b);
    const int n = dirty_ram_xprobe_json(b, size);
    EXPECT_LE(n, size > 0 ? size - 1 : 0);
    EXPECT_EQ(b[size], '#');
  }
}

TEST(XProbeDeathTest, TripsOnceAFrameExceedsItsCrossings) {
  disc_builder::TempDir tmp;
  const std::string here = std::filesystem::current_path().string();
  // The statement runs in a child, so its chdir does not move this process. With the limit armed
  // at 3, ten crossings pass in warm-up frame 0, three pass in frame 1 and the fourth trips. Exit
  // code 1 is told apart from 9 (chdir failed) and 0 (no trip), and the message printed after the
  // third crossing proves the trip did not come early.
  EXPECT_EXIT(
      {
        if (chdir(tmp.path().c_str()) != 0) std::_Exit(9);
        memory_init("/dev/zero");
        psx_cycles_reset_for_boot();
        dirty_ram_xprobe_watch_set("0x80100000");
        dirty_ram_xprobe_arm(3, 0, 1);
        CPUState ctx{};
        frame_count_restore(0);  // warm-up: never trips
        for (int i = 0; i < 10; ++i) dirty_ram_xprobe_call_note(&ctx, 0x80100000u, 0, 0);
        frame_count_restore(1);
        for (int i = 0; i < 3; ++i) dirty_ram_xprobe_call_note(&ctx, 0x80100000u, 0, 0);
        std::fprintf(stderr, "three crossings pass\n");
        dirty_ram_xprobe_call_note(&ctx, 0x80100000u, 0, 0);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1),
      "three crossings pass\nvelkarion: xprobe: interp<->compiled boundary onset trip \\(per-frame "
      "crossings/host-stack over armed threshold \xE2\x80\x94 see xprobe rings\\)");
  ASSERT_EQ(chdir(here.c_str()), 0);
}

}  // namespace
