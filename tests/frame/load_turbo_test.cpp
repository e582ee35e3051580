// Load turbo, movie skipping and the frame's audio on fake CD-ROM, MDEC and
// netplay flags.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "devices/sio.h"
#include "host/audio_output.h"
#include "host/host_settings.h"
#include "host/load_turbo.h"
#include "host/mod_owned.h"

namespace {

// The state that the injected table reads. The defaults describe a started machine with no load,
// no movie and no session, so a test sets just the fields it is about. boosts and pumps go the
// other way: the code under test fills them through the table.
struct Fake {
  int started = 1, loading = 0, cd_wait = 0, reading = 0, xa = 0, boot_turbo = 0;
  uint32_t mdec = 0;
  int netplay = 0, resim = 0, selfcheck = 0;
  int boosts = 0;
  std::vector<int> pumps;  // sink flag per pump
} g;

// The initialiser is positional, so the entries have to stay in the member order of
// LoadTurboInputs. The lambdas capture nothing and look at the global g when called, which lets a
// test change a field between two steps while the table stays const.
const LoadTurboInputs kFake = {
    [] { return g.started; },   [] { return g.loading; }, [] { return g.cd_wait; },
    [] { return g.reading; },   [] { return g.xa; },      [] { return g.boot_turbo; },
    [] { return g.mdec; },      [] { ++g.boosts; },       [] { return g.netplay; },
    [] { return g.resim; },     [] { return g.selfcheck; }, [](bool sink) { g.pumps.push_back(sink ? 1 : 0); },
};

class LoadTurbo : public ::testing::Test {
 protected:
  // The wall multiplier and the release length are pinned after the settings reset because the
  // tests count on them: 0 means that turbo frames do not wait, 6 is the number of release frames.
  void SetUp() override {
    g = Fake{};
    host_settings_reset();
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    load_turbo_reset();
    audio_output_reset_for_tests();
    load_turbo_set_inputs(&kFake);
    frame_ = 0;
  }
  // Takes the fake table out again and resets the global state, so that a later test starts
  // without this one's inputs or counters.
  void TearDown() override {
    load_turbo_set_inputs(nullptr);
    load_turbo_reset();
    audio_output_reset_for_tests();
    host_settings_reset();
  }
  // Increments before the call, so the first step of a test is frame 1.
  LoadTurboFacts step() { return load_turbo_frame_step(++frame_); }
  uint64_t frame_ = 0;
};

TEST_F(LoadTurbo, StartsOnTheFourthLoadingFrameAndReleasesAfterSix) {
  g_turbo_loads_enabled = 1;
  g.loading = 1;
  EXPECT_FALSE(step().turbo);
  EXPECT_FALSE(step().turbo);
  EXPECT_FALSE(step().turbo);
  EXPECT_TRUE(step().turbo) << "the fourth consecutive loading frame";
  EXPECT_TRUE(step().turbo);
  g.loading = 0;
  // The release length of 6 gives exactly six more turbo frames after loading drops; the seventh
  // idle frame is the first without turbo.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(step().turbo) << "release frame " << i;
  EXPECT_FALSE(step().turbo);
  // Loading resumed during the release restarts turbo at once.
  g.loading = 1;
  // Four steps bring turbo back and one idle step enters the release. The next loading frame must
  // then be turbo at once, without a new run of four.
  for (int i = 0; i < 4; ++i) step();
  g.loading = 0;
  step();
  g.loading = 1;
  EXPECT_TRUE(step().turbo);

  // Not started: never loading.
  load_turbo_reset();
  g.started = 0;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(step().turbo);
  // A savestate's CD wait counts as loading.
  g.started = 1;
  g.loading = 0;
  g.cd_wait = 1;
  for (int i = 0; i < 3; ++i) step();
  EXPECT_TRUE(step().turbo);
}

TEST_F(LoadTurbo, OffInNetplayAndResimulationButBootTurboAlwaysCounts) {
  g_turbo_loads_enabled = 1;
  g.loading = 1;
  g.netplay = 1;
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(step().turbo);
  EXPECT_EQ(g.pumps.size(), 6u) << "netplay keeps its sound";
  g.pumps.clear();
  g.netplay = 0;
  g.selfcheck = 1;
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(step().turbo);
  // boosts is not cleared between the two halves, unlike pumps. The six netplay frames account for
  // all 6 boosts, so the six self-check frames added none.
  EXPECT_EQ(g.boosts, 6) << "no save-state boost while re-simulating, only in netplay";
  EXPECT_TRUE(g.pumps.empty()) << "no audio while re-simulating";
  // selfcheck is still set here, so this shows that boot turbo overrides the re-simulation rule as
  // well as the setting.
  g.boot_turbo = 1;
  EXPECT_TRUE(step().turbo);
  g_turbo_loads_enabled = 0;
  g.selfcheck = 0;
  g.loading = 0;
  EXPECT_TRUE(step().turbo) << "boot turbo without any disc load";
}

TEST_F(LoadTurbo, PacingAndPresentThinning) {
  uint64_t deadline = 0;
  bool waited = false;
  LoadTurboFacts turbo{true, false};
  int shown = 0;
  // A true return means that the picture is skipped, so shown adds up the false returns: 60 turbo
  // frames give 2 pictures and 58 skips.
  for (int i = 0; i < 60; ++i) shown += load_turbo_present_step(turbo, 20.0, &deadline, &waited) ? 0 : 1;
  EXPECT_EQ(shown, 2) << "one frame in 30";
  EXPECT_FALSE(waited) << "multiplier 0: turbo frames do not wait";
  EXPECT_EQ(deadline, 0u);
  EXPECT_EQ(g_turbo_loads_frames, 60u);

  g_turbo_load_wall_multiplier = 4;
  load_turbo_present_step(turbo, 20.0, &deadline, &waited);
  EXPECT_TRUE(waited);
  EXPECT_NE(deadline, 0u);

  LoadTurboFacts fmv{false, true};
  shown = 0;
  // Preset to true so that the check below proves the call itself writes false.
  waited = true;
  for (int i = 0; i < 30; ++i) shown += load_turbo_present_step(fmv, 20.0, &deadline, &waited) ? 0 : 1;
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(waited) << "movie skipping never waits itself";
}

TEST_F(LoadTurbo, TransitionRecordsOnEveryChangeAndRingOf512) {
  // Totals grow for the life of the process: count from here.
  const uint64_t base = load_transition_total();
  g_turbo_loads_enabled = 1;
  step();
  EXPECT_EQ(load_transition_total() - base, 0u) << "nothing changed";
  g.reading = 1;
  step();
  EXPECT_EQ(load_transition_total() - base, 1u);
  g.loading = 1;
  step();
  EXPECT_EQ(load_transition_total() - base, 2u);
  step();
  step();
  EXPECT_EQ(load_transition_total() - base, 2u);
  step();  // fourth loading frame: turbo on
  EXPECT_EQ(load_transition_total() - base, 3u);
  // The frames so far: reading changes on frame 2, loading on frame 3, and frames 4 and 5 only
  // lengthen the run. Frame 6 is the fourth loading frame and turns turbo on, so the third record,
  // base + 2, carries frame 6 and a run of 4.
  LoadTransitionRecord r{};
  ASSERT_EQ(load_transition_get(base + 2, &r), 1);
  EXPECT_EQ(r.frame, 6u);
  EXPECT_EQ(r.load_run, 4);
  EXPECT_EQ(r.reading, 1);
  EXPECT_EQ(r.loading, 1);
  EXPECT_EQ(r.turbo, 1);
  EXPECT_EQ(load_transition_get(base + 3, &r), 0);

  // The 513th record overwrites the first.
  g_turbo_loads_enabled = 0;
  g.loading = 0;
  // Flipping reading forces a change on every step. The total has to stop at exactly 513: the ring
  // then holds base + 1 to base + 512, and one more record would also drop base + 1.
  while (load_transition_total() - base < 513) {
    g.reading ^= 1;
    step();
  }
  EXPECT_EQ(load_transition_get(base, &r), 0);
  EXPECT_EQ(load_transition_get(base + 1, &r), 1);
  EXPECT_EQ(load_transition_get(base + 512, &r), 1);
}

TEST_F(LoadTurbo, MovieSkipWithXaHoldsThreeFramesAndPressesStart) {
  g_auto_skip_fmv = 1;
  g.xa = 1;
  EXPECT_FALSE(step().fmv_skipping) << "no MDEC work yet";
  g.mdec = 1;
  // Pad bits are active low, so 0xFFFF is a pad with nothing held. Pressing Start clears bit 3,
  // which gives 0xFFF7.
  sio_set_pad_state_slot(0, 0xFFFF);
  EXPECT_TRUE(step().fmv_skipping) << "the first frame with new MDEC work";
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7) << "without a movie table Start is pressed";
  EXPECT_TRUE(step().fmv_skipping);
  EXPECT_TRUE(step().fmv_skipping);
  EXPECT_TRUE(step().fmv_skipping) << "3 frames after the last change";
  EXPECT_FALSE(step().fmv_skipping);
  // Without XA nothing is skipped unless no-XA skipping is on.
  g.xa = 0;
  g.mdec = 2;
  EXPECT_FALSE(step().fmv_skipping);
  g_fmv_skip_no_xa = 1;
  g_fmv_skip_no_xa_hold = 10;
  g.mdec = 3;
  EXPECT_TRUE(step().fmv_skipping);
  // With a hold of 10 the frame that saw the change counts as the first, so nine more follow and
  // the eleventh is live. The XA case above instead gives the change frame plus three.
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(step().fmv_skipping) << i;
  EXPECT_FALSE(step().fmv_skipping);
  // Netplay keeps movies unskipped.
  g.netplay = 1;
  g.mdec = 4;
  EXPECT_FALSE(step().fmv_skipping);
}

TEST_F(LoadTurbo, AudioMutesDuringASkipAndFadesInAfterEightFrames) {
  g_auto_skip_fmv = 1;
  g.xa = 1;
  step();
  EXPECT_EQ(g.pumps.size(), 1u);
  EXPECT_EQ(s_audio_gate, 0);
  g.mdec = 1;
  step();
  EXPECT_EQ(s_audio_gate, 1) << "muted";
  EXPECT_EQ(g.pumps.size(), 1u) << "no pump while skipping";
  g.xa = 0;  // the skip ends: this is the first live frame
  step();
  EXPECT_EQ(g.pumps.size(), 1u);
  // Live frames 2 to 8. With the first one above, eight frames pass without a pump before the gate
  // opens.
  for (int i = 1; i < 8; ++i) {
    step();
    EXPECT_EQ(g.pumps.size(), 1u) << "hangover frame " << i;
  }
  step();
  EXPECT_EQ(g.pumps.size(), 2u) << "the 9th live frame unmutes";
  EXPECT_EQ(sdl_audio_fadein_left, 1764);
  EXPECT_EQ(g_audio_unmute_resync, 1);
  EXPECT_EQ(s_audio_gate, 0);
}

TEST_F(LoadTurbo, TurboSinkDrainsAndFadesBackIn) {
  g_turbo_loads_enabled = 1;
  g_turbo_audio_sink_enabled = 1;
  g.boot_turbo = 1;
  step();
  EXPECT_EQ(g.pumps.back(), 1);
  EXPECT_EQ(s_audio_gate, 2);
  EXPECT_EQ(g_turbo_audio_sink_active, 1);
  g.boot_turbo = 0;
  step();
  EXPECT_EQ(g.pumps.back(), 0);
  EXPECT_EQ(s_audio_gate, 0);
  EXPECT_EQ(sdl_audio_fadein_left, 1764);
  // Turbo without the sink pumps normally.
  g_turbo_audio_sink_enabled = 0;
  g.boot_turbo = 1;
  // Cleared because the switch back from the sink left 1764 here; otherwise the last check could
  // not tell an old fade from a new one.
  sdl_audio_fadein_left = 0;
  step();
  EXPECT_EQ(g.pumps.back(), 0);
  EXPECT_EQ(sdl_audio_fadein_left, 0);
}

}  // namespace
