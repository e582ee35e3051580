// The settings that mods own: their reset before the plug-ins are activated
// and what start-up applies after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_settings.h"
#include "host/mod_owned.h"
#include "host/startup_services.h"
#include "host/startup_state.h"
#include "tests/startup/startup_test_util.h"

using startup_test::calls;
using startup_test::record;

namespace {

// Checks the two start-up steps around plug-in activation: the reset that puts mod-owned settings
// back, and the step that applies what mods chose. Both work on global settings and call out
// through g_startup_services, whose entries are replaced here by recorders that append to the
// shared calls() log. The fixture empties that log and installs the recorders before each test,
// then restores the real table. A test plays the mod's part by writing the globals itself.
int some_policy(const PSXModControllerPolicyInput*) { return 2; }

void install_recorders() {
  StartupServices& s = g_startup_services;
  // Starting from the real table keeps every entry that is not replaced below callable. The
  // recorders capture nothing, which lets them convert to the table's plain function pointers.
  s = k_startup_services_real;
  s.mod_controller_source_reset = [] { record("mod_controller_source_reset"); };
  s.mod_pad_transform_reset = [] { record("mod_pad_transform_reset"); };
  // This service returns a value, so the recorder hands back its argument as the resulting state.
  s.psx_rewind_set_title_blocked = [](int b) {
    record("psx_rewind_set_title_blocked", b);
    return b;
  };
  s.savestate_set_title_blocked = [](int b) {
    record("savestate_set_title_blocked", b);
    return b;
  };
  s.psx_mod_internal_resolution_reset = [] { record("psx_mod_internal_resolution_reset"); };
  s.psx_video_timing_force_ntsc = [](int m) {
    record("psx_video_timing_force_ntsc", m);
    return 0;
  };
  s.psx_local_mouse_clear = [] { record("psx_local_mouse_clear"); };
  s.gr_set_texture_filter = [](int f) { record("gr_set_texture_filter", f); };
  s.gpu_ws_set_auto_ui_proportional = [](int on) { record("gpu_ws_set_auto_ui_proportional", on); };
  // Only null or set is logged, since a function's address differs between builds and could not
  // stand in an expected list.
  s.psx_mod_set_world_scene_predicate = [](PsxScenePredicate p) {
    record("psx_mod_set_world_scene_predicate", p == nullptr ? "null" : "set");
  };
  s.gpu_ws_set_native_scene_predicate = [](PsxScenePredicate p) {
    record("gpu_ws_set_native_scene_predicate", p == nullptr ? "null" : "set");
  };
  s.psx_mod_set_native_wide_projection_correction = [](int on) {
    record("psx_mod_set_native_wide_projection_correction", on);
  };
  s.psx_mod_set_retained_scene_predicate = [](PsxScenePredicate p) {
    record("psx_mod_set_retained_scene_predicate", p == nullptr ? "null" : "set");
  };
  s.psx_mod_set_adaptive_backdrop_preload = [](int on) { record("psx_mod_set_adaptive_backdrop_preload", on); };
  s.psx_mod_set_texture_bank_resolver = [](void (*r)(uint32_t, int*, int*)) {
    record("psx_mod_set_texture_bank_resolver", r == nullptr ? "null" : "set");
  };
  s.psx_mod_set_texture_bank_batching = [](int on) { record("psx_mod_set_texture_bank_batching", on); };
  s.psx_mod_set_draw_distance_clamp = [](int on) { record("psx_mod_set_draw_distance_clamp", on); };
  s.psx_mod_set_guest_cycle_scale_gate = [](int open) { record("psx_mod_set_guest_cycle_scale_gate", open); };
  s.psx_pgxp_session_reset = [] { record("psx_pgxp_session_reset"); };
  s.render_pass_reset_session = [] { record("render_pass_reset_session"); };
  s.gpu_ws_set_local_view_only = [](int on) { record("gpu_ws_set_local_view_only", on); };
}

class ModOwned : public ::testing::Test {
 protected:
  void SetUp() override {
    host_settings_reset();
    calls().clear();
    install_recorders();
  }
  // The table is global and outlives the fixture; without this, later tests in the same process
  // would call the recorders.
  void TearDown() override { g_startup_services = k_startup_services_real; }
};

// Every setting as a mod may leave it.
void set_everything_non_neutral() {
  // Each value here differs from the one the reset test expects afterwards, so a setting that the
  // reset leaves out fails its check. A new mod-owned setting needs a line here as well as an
  // expectation there.
  g_mod_controller_mode_override = 2;
  g_direct_shortcut_allowed = 0xF;
  g_mod_rumble = {1, 200, 1, 77};
  g_p1_claimed_buttons = 0x30;
  g_mod_controller_policy = {some_policy, 2, 1};
  g_mod_load_wall_multiplier = 4;
  g_mod_load_release_frames = 3;
  g_mod_disc_speed_divisor = 2;
  g_mod_disc_instant_rate = 64;
  g_turbo_audio_sink_enabled = 1;
  g_turbo_load_wall_multiplier = 8;
  g_turbo_load_release_frames = 30;
  g_turbo_loads_enabled = 1;
  g_mod_native_vblank_rate = 1;
  g_mod_texfilter = 2;
  g_ws_adaptive_view = 1;
  g_ws_adaptive_max_num = 0;
  g_ws_adaptive_max_den = 0;
  g_bezel_path = "bezels/arcade.png";
  g_frame_interpolation_blend = 2;
  g_frame_interpolation_source = 1;
}

TEST_F(ModOwned, ResetPutsEverySettingBackInTableOrder) {
  set_everything_non_neutral();
  // 3 differs from both the mod's filter (2) and the neutral -1, so the logged
  // gr_set_texture_filter(3) can only come from the player's setting. The auto UI flag is true for
  // the same reason: its call must carry 1, not a fixed 0.
  g_video_texfilter = 3;  // the player's filter is re-applied
  g_ws_auto_ui_proportional_cfg = true;
  mod_owned_set_turbo_audio_sink_opt_in(0);

  mod_owned_reset();

  EXPECT_EQ(g_mod_controller_mode_override, -1);
  EXPECT_EQ(g_direct_shortcut_allowed, 0u);
  EXPECT_EQ(g_mod_rumble.on, 0);
  EXPECT_EQ(g_mod_rumble.strength, 0);
  EXPECT_EQ(g_mod_rumble.pending, 0);
  EXPECT_EQ(g_mod_rumble.vblank, 0u);
  EXPECT_EQ(g_p1_claimed_buttons, 0u);
  EXPECT_EQ(g_mod_controller_policy.callback, nullptr);
  EXPECT_EQ(g_mod_controller_policy.initial_mode, 1);
  EXPECT_EQ(g_mod_controller_policy.config_capable, 0);
  // Neutral is -1 and not 0, because a multiplier of 0 is a real choice: uncapped loading.
  EXPECT_EQ(g_mod_load_wall_multiplier, -1);
  EXPECT_EQ(g_mod_load_release_frames, -1);
  EXPECT_EQ(g_mod_disc_speed_divisor, -1);
  EXPECT_EQ(g_mod_disc_instant_rate, -1);
  EXPECT_EQ(g_turbo_audio_sink_enabled, 0);
  EXPECT_EQ(g_turbo_load_wall_multiplier, 0);
  // The neutral release count is 6, unlike the multiplier's 0 above.
  EXPECT_EQ(g_turbo_load_release_frames, 6);
  EXPECT_EQ(g_turbo_loads_enabled, 0);
  EXPECT_EQ(g_mod_native_vblank_rate, 0);
  EXPECT_EQ(g_mod_texfilter, -1);
  EXPECT_EQ(g_ws_adaptive_view, 0);
  EXPECT_EQ(g_ws_adaptive_max_num, 16);
  EXPECT_EQ(g_ws_adaptive_max_den, 9);
  EXPECT_TRUE(g_bezel_path.empty());
  EXPECT_EQ(g_frame_interpolation_blend, 0);
  EXPECT_EQ(g_frame_interpolation_source, 0);

  // The whole log is compared, so a call that is missing, added, repeated or moved fails the test.
  // A recorder without an argument logs empty brackets.
  const std::vector<std::string> want = {
      "mod_controller_source_reset()",
      "mod_pad_transform_reset()",
      "psx_rewind_set_title_blocked(0)",
      "savestate_set_title_blocked(0)",
      "psx_mod_internal_resolution_reset()",
      "psx_video_timing_force_ntsc(-1)",
      "psx_local_mouse_clear()",
      "gr_set_texture_filter(3)",
      "gpu_ws_set_auto_ui_proportional(1)",
      "psx_mod_set_world_scene_predicate(null)",
      "gpu_ws_set_native_scene_predicate(null)",
      "psx_mod_set_native_wide_projection_correction(0)",
      "psx_mod_set_retained_scene_predicate(null)",
      "psx_mod_set_adaptive_backdrop_preload(0)",
      "psx_mod_set_texture_bank_resolver(null)",
      "psx_mod_set_texture_bank_batching(0)",
      "psx_mod_set_draw_distance_clamp(0)",
      "psx_mod_set_guest_cycle_scale_gate(0)",
      "psx_pgxp_session_reset()",
      "render_pass_reset_session()",
      "gpu_ws_set_local_view_only(0)",
  };
  EXPECT_EQ(calls(), want);

  // The audio sink goes back to what "game.toml" opted into.
  mod_owned_set_turbo_audio_sink_opt_in(1);
  // The opt-in survives the reset and decides the sink's value, which was 0 until now. This second
  // reset also adds to the log, which is why the list is compared before it.
  mod_owned_reset();
  EXPECT_EQ(g_turbo_audio_sink_enabled, 1);
}

TEST_F(ModOwned, LoadAccelerationAndControllerModeTakeEffectAfterActivation) {
  // The opt-in is 0 in all rows, so a sink of 1 comes from the multiplier: 4 turns it on, while 1
  // and 0 (uncapped) do not, though all three turn turbo loads on. An override of -1 keeps the
  // player's mode 1, and 2 replaces it.
  const struct {
    int multiplier;
    int release;
    int override_mode;
    int want_turbo;
    int want_sink;
    int want_mode;
    const char* line;
  } cases[] = {
      {-1, -1, -1, 0, 0, 1, ""},
      {4, 3, -1, 1, 1, 1, "velkarion: mod selected 4x load acceleration (3 release frames)\n"},
      {1, 10, 2, 1, 0, 2, "velkarion: mod selected 1x load acceleration (10 release frames)\n"},
      {0, 6, 1, 1, 0, 1, "velkarion: mod selected uncapped load acceleration (6 release frames)\n"},
  };
  for (const auto& c : cases) {
    // Every row starts from neutral settings. The mod's values must be written after
    // mod_owned_reset, which would put them back to -1, and before the apply step that reads them.
    host_settings_reset();
    mod_owned_set_turbo_audio_sink_opt_in(0);
    mod_owned_reset();
    g_mod_load_wall_multiplier = c.multiplier;
    g_mod_load_release_frames = c.release;
    g_mod_controller_mode_override = c.override_mode;
    // Passed by pointer, this is both the configured mode and the result, so without an override
    // it must come back as 1.
    int p1_mode = 1;
    testing::internal::CaptureStdout();
    mod_owned_apply_after_activation(&p1_mode);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(g_turbo_loads_enabled, c.want_turbo) << c.multiplier;
    EXPECT_EQ(g_turbo_audio_sink_enabled, c.want_sink) << c.multiplier;
    EXPECT_EQ(p1_mode, c.want_mode) << c.override_mode;
    // Zero counts as a choice here, so the uncapped row must reach the turbo settings as 0 and 6.
    // Only -1 leaves the release frames at their neutral 6.
    if (c.multiplier >= 0) {
      EXPECT_EQ(g_turbo_load_wall_multiplier, c.multiplier);
      EXPECT_EQ(g_turbo_load_release_frames, c.release);
    } else {
      EXPECT_EQ(g_turbo_load_release_frames, 6);
    }
  }
}

}  // namespace
