// Rewind: settings from the environment, captures in the poll, the strip's
// navigation with key repeat, loads that drop newer snapshots, and the
// open/close animation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "state/psx_rewind.h"
#include "state/safe_points.h"
#include "tests/state/machine_fixture.h"

using namespace state_test;

namespace {

// Drives the rewind module through its calls and checks what it reports. The table suites and the
// plain settings tests feed it environment variables and setter calls, then read back the value it
// settles on. The machine tests configure it for a capture on each frame and a ring of 50, and
// move time by hand: a noted frame makes a capture due, and the next poll takes it. Module state
// and environment are process-wide, so the fixture sets its variables before it configures and
// shuts the module down afterwards.
struct EnvCase {
  const char* name;
  const char* value;  // null: unset
  int pref;           // given through the setter (-1: none)
  uint32_t want;
};

void set_or_unset(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

// The wanted depths are 50, 100, 150 and 200. A value halfway between two goes to the lower one,
// as 75 to 50 and 125 to 100, and a value out of range goes to an end. A negative value ends at
// the top, 200, not at the bottom.
class RewindDepthEnv : public ::testing::TestWithParam<EnvCase> {};
TEST_P(RewindDepthEnv, Snaps) {
  set_or_unset("PSX_REWIND_DEPTH", GetParam().value);
  // The setter only matters here because the same row has removed the variable: 180 then snaps to
  // 200 by the same rounding.
  if (GetParam().pref >= 0) psx_rewind_set_depth(GetParam().pref);
  EXPECT_EQ(psx_rewind_depth(), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Table, RewindDepthEnv,
                         ::testing::Values(EnvCase{"75", "75", -1, 50}, EnvCase{"130", "130", -1, 150},
                                           EnvCase{"3", "3", -1, 50}, EnvCase{"1000", "1000", -1, 200},
                                           EnvCase{"neg", "-5", -1, 200}, EnvCase{"125", "125", -1, 100},
                                           EnvCase{"unset", nullptr, -1, 50}, EnvCase{"pref", nullptr, 180, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

// The steps seen here are 1, 4, 8, 12 and 15, unevenly spaced. Ties again go down, 10 to 8 and 6
// to 4, while 11 is nearer to 12. Zero gives 1, so the interval is never 0, and a negative value
// gives the longest, 15.
class RewindIntervalEnv : public ::testing::TestWithParam<EnvCase> {};
TEST_P(RewindIntervalEnv, Snaps) {
  set_or_unset("PSX_REWIND_INTERVAL", GetParam().value);
  if (GetParam().pref >= 0) psx_rewind_set_interval(GetParam().pref);
  EXPECT_EQ(psx_rewind_interval(), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Table, RewindIntervalEnv,
                         ::testing::Values(EnvCase{"10", "10", -1, 8}, EnvCase{"60", "60", -1, 15},
                                           EnvCase{"0", "0", -1, 1}, EnvCase{"neg", "-3", -1, 15},
                                           EnvCase{"2", "2", -1, 1}, EnvCase{"6", "6", -1, 4},
                                           EnvCase{"unset", nullptr, -1, 15}, EnvCase{"pref", nullptr, 11, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

// This interval is clamped to 1..16 without snapping, so 7 stays 7. The rows leave pref at -1
// because this test calls no setter.
class RewindFmvEnv : public ::testing::TestWithParam<EnvCase> {};
TEST_P(RewindFmvEnv, Clamps) {
  set_or_unset("PSX_REWIND_FMV_INTERVAL", GetParam().value);
  EXPECT_EQ(psx_rewind_fmv_interval(), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Table, RewindFmvEnv,
                         ::testing::Values(EnvCase{"unset", nullptr, -1, 4}, EnvCase{"7", "7", -1, 7},
                                           EnvCase{"0", "0", -1, 1}, EnvCase{"40", "40", -1, 16},
                                           EnvCase{"neg", "-1", -1, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RewindSettings, EnvironmentZeroWinsOverTheSetting) {
  setenv("PSX_REWIND", "0", 1);
  psx_rewind_set_enabled(1);
  EXPECT_EQ(psx_rewind_configure(1, 2), 0);
  // Enabling once more after the configure call shows that the zero holds at run time too, not
  // just at start.
  psx_rewind_set_enabled(1);
  EXPECT_EQ(psx_rewind_enabled(), 0);
}

TEST(RewindSettings, SettingEnablesWithoutTheEnvironment) {
  unsetenv("PSX_REWIND");
  psx_rewind_set_enabled(1);
  psx_rewind_set_depth(100);
  psx_rewind_set_interval(4);
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_rewind_configure(1, 2), 1);
  // The seconds are depth times interval over 60 frames: 100 * 4 / 60 = 6.67, printed as 6.7.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "velkarion: rewind on (interval=4 fmv=4 depth=100 ~6.7s) \xE2\x80\x94 F8 / View / L3\n");
  EXPECT_EQ(psx_rewind_enabled(), 1);
  psx_rewind_shutdown();
  EXPECT_EQ(psx_rewind_enabled(), 0);
}

class RewindMachine : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    setenv("PSX_REWIND", "1", 1);
    setenv("PSX_REWIND_INTERVAL", "1", 1);
    setenv("PSX_REWIND_DEPTH", "50", 1);
    // The block lives in the module, not in the fixture, so one left by an earlier test in this
    // process would stop the captures.
    psx_rewind_set_title_blocked(0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_rewind_configure(kBios, kEntry), 1);
    testing::internal::GetCapturedStdout();
    fill_machine(&ctx, 1);
  }
  void TearDown() override { psx_rewind_shutdown(); }
  // n frames, each with a capture at a safe point.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      psx_rewind_note_frame();
      // Register 8 changes while the ring grows, so successive captures differ; at 50 snapshots
      // the count, and with it the value, stands still.
      ctx.gpr[8] = 0x1000u + psx_rewind_snap_count();
      psx_rewind_poll(&ctx, 0x80010100u);
    }
  }
  // Reads the frame number under the selection, which is the newest snapshot after a capture. An
  // empty list gives 0, which cannot be mistaken for a frame, as the first one noted is 1.
  uint32_t selected_frame() {
    uint32_t count = 0, sel = 0;
    const RewindThumb* t = psx_rewind_thumb_list(&count, &sel);
    return count ? t[sel].frame : 0;
  }
};

TEST_F(RewindMachine, CapturesEveryIntervalAndKeepsTheDepth) {
  frames(3);
  EXPECT_EQ(psx_rewind_snap_count(), 3u);
  EXPECT_EQ(selected_frame(), 3u);
  // A capture that finds no safe resume PC stays due.
  psx_rewind_note_frame();
  const uint32_t pc = ctx.pc;
  // With the CPU in the exception vector, a return address of 0 and a hint of 0, no candidate is
  // left. The later poll captures without another noted frame, which proves the capture was still
  // due.
  ctx.pc = 0x80000080u;
  ctx.gpr[31] = 0;
  psx_rewind_poll(&ctx, 0);
  EXPECT_EQ(psx_rewind_snap_count(), 3u);
  ctx.pc = pc;
  psx_rewind_poll(&ctx, 0x80010100u);
  EXPECT_EQ(psx_rewind_snap_count(), 4u);
  // Full: the oldest goes from both the ring and the list.
  frames(60);
  EXPECT_EQ(psx_rewind_snap_count(), 50u);
  uint32_t count = 0, sel = 0;
  const RewindThumb* t = psx_rewind_thumb_list(&count, &sel);
  // Frames 1 to 64 have been captured by now, and 50 fit: 64 - 50 + 1 = 15 is the oldest left.
  EXPECT_EQ(t[0].frame, 15u);
  EXPECT_EQ(t[49].frame, 64u);
  // The display is off: transparent thumbnails.
  EXPECT_EQ(t[0].px[0], 0u);
}

TEST_F(RewindMachine, OpeningWithoutSnapshotsAndAcceptDoingNothing) {
  EXPECT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_is_open(), 1);
  // A call with nothing held counts as the release, so that the accept 10 ms later is a fresh
  // press.
  psx_rewind_nav_held(0, 0, 0, 0, 1000);
  psx_rewind_nav_held(0, 0, 1, 0, 1010);
  EXPECT_EQ(psx_rewind_is_open(), 1);
  // Frames do not count while open.
  psx_rewind_note_frame();
  psx_rewind_poll(&ctx, 0x80010100u);
  EXPECT_EQ(psx_rewind_snap_count(), 0u);
  psx_rewind_nav_held(0, 0, 0, 1, 1020);
  EXPECT_EQ(psx_rewind_is_open(), 0);
}

TEST_F(RewindMachine, HeldKeyRepeatsAfter280ThenEvery70Ms) {
  frames(20);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(selected_frame(), 20u);
  // The keys held while opening do not act until released.
  psx_rewind_nav_held(1, 0, 0, 0, 0);
  EXPECT_EQ(selected_frame(), 20u);
  psx_rewind_nav_held(0, 0, 0, 0, 10);
  struct Step {
    double t;
    int left;
    uint32_t want;
  } steps[] = {{100, 1, 19}, {379, 1, 19}, {380, 1, 18}, {449, 1, 18}, {450, 1, 17},
               {520, 1, 16}, {600, 0, 16}, {610, 1, 15}, {889, 1, 15}, {890, 1, 14}};
  // The press at 100 moves at once, the first repeat comes at 100 + 280 = 380, and the next at 450
  // and 520. The release at 600 resets the delay: the press at 610 moves at once and repeats at
  // 890, not at 680.
  for (const Step& s : steps) {
    psx_rewind_nav_held(s.left, 0, 0, 0, s.t);
    EXPECT_EQ(selected_frame(), s.want) << s.t;
  }
  // Right goes the other way and stops at the newest.
  psx_rewind_nav_held(0, 0, 0, 0, 900);
  // Calls 300 ms apart are beyond both the delay and the repeat time, so each one moves. Six moves
  // lead from 14 to 20, and the rest push against the end.
  for (int i = 0; i < 10; ++i) psx_rewind_nav_held(0, 1, 0, 0, 1000 + 300.0 * i);
  EXPECT_EQ(selected_frame(), 20u);
  psx_rewind_move(-100);
  EXPECT_EQ(selected_frame(), 1u);
}

TEST_F(RewindMachine, AnimationEasesOutOver180Ms) {
  frames(1);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_needs_present(), 1);
  // The toggle takes no time, so the first tick after it starts the clock, here at 1000 and for
  // the closing at 2000. Halfway, at 90 of 180 ms, easing out gives 1 - (1 - 0.5)^2 = 0.75 open,
  // and closing mirrors it to 0.25.
  psx_rewind_present_tick(1000);
  EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.0f);
  psx_rewind_present_tick(1090);
  EXPECT_NEAR(psx_rewind_slide(), 0.75f, 1e-4);
  psx_rewind_present_tick(1180);
  EXPECT_FLOAT_EQ(psx_rewind_slide(), 1.0f);
  psx_rewind_toggle();  // close
  psx_rewind_present_tick(2000);
  psx_rewind_present_tick(2090);
  EXPECT_NEAR(psx_rewind_slide(), 0.25f, 1e-4);
  psx_rewind_present_tick(2180);
  EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.0f);
  EXPECT_EQ(psx_rewind_needs_present(), 0);
}

TEST_F(RewindMachine, TitleBlockClosesAndStopsCaptures) {
  frames(2);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_set_title_blocked(1);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  // Frames noted under the block are not made up for later: the one frame after it adds a single
  // snapshot.
  frames(3);
  EXPECT_EQ(psx_rewind_snap_count(), 2u);
  EXPECT_EQ(psx_rewind_toggle(), 0);
  psx_rewind_set_title_blocked(0);
  frames(1);
  EXPECT_EQ(psx_rewind_snap_count(), 3u);
}

// Every moment the ring holds is rebuilt bit for bit: the container the
// capture took, after older moments were evicted and after moments that
// changed the whole machine or only a word of it.
TEST_F(RewindMachine, EveryHeldMomentIsRebuiltBitForBit) {
  std::vector<std::vector<uint8_t>> taken;
  std::vector<uint32_t> at_frame;
  for (int i = 0; i < 56; ++i) {
    if (i % 3 == 0) {
      fill_machine(&ctx, 100 + uint32_t(i));
    } else {
      memory_get_ram_ptr()[0x1000 + i] = uint8_t(i);
      ctx.gpr[9] = uint32_t(i);
    }
    psx_rewind_note_frame();
    psx_rewind_poll(&ctx, 0x80010100u);
    // The same container, taken again at once.
    CPUState copy = ctx;
    // The capture stores the resume PC from the poll's hint, so the reference needs the same pc.
    // It is set in a copy to keep ctx as it was for the next round.
    copy.pc = 0x80010100u;
    uint8_t* blob = nullptr;
    size_t len = 0;
    ASSERT_EQ(boot_state_save_buffer_raw(&copy, kBios, kEntry, &blob, &len), 1);
    taken.emplace_back(blob, blob + len);
    std::free(blob);
    at_frame.push_back(selected_frame());
  }
  ASSERT_EQ(psx_rewind_snap_count(), 50u);
  uint64_t whole = 0;
  // 56 captures into 50 places evict indices 0 to 5, so the first one held is 6.
  for (size_t i = 6; i < taken.size(); ++i) {
    size_t len = 0;
    uint8_t* got = psx_rewind_snapshot(at_frame[i], &len);
    ASSERT_NE(got, nullptr) << "frame " << at_frame[i];
    EXPECT_TRUE(len == taken[i].size() && std::memcmp(got, taken[i].data(), len) == 0) << "frame " << at_frame[i];
    std::free(got);
    whole += taken[i].size();
  }
  size_t len = 0;
  EXPECT_EQ(psx_rewind_snapshot(at_frame[0], &len), nullptr) << "evicted";
  // The differences take a part of what the whole containers would.
  EXPECT_LT(psx_rewind_bytes_held(), whole / 2) << psx_rewind_bytes_held() << " of " << whole;
}
