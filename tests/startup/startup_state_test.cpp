// The start-up state that exists before main: the default gamepad map and
// the values the disc and BIOS notices start from.
#include <gtest/gtest.h>

#include <string>

#include "host/startup_state.h"

namespace {

TEST(StartupState, DefaultGamepadMap) {
  const char* const names[24] = {"up",     "down",   "left",    "right",    "cross", "circle",
                                 "square", "triangle", "l1",    "r1",       "l2",    "r2",
                                 "l3",     "r3",     "start",   "select",   "ls_up", "ls_down",
                                 "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
  uint32_t buttons = 0;
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(std::string(controller_map[i].name), names[i]);
    EXPECT_TRUE(controller_map[i].sources.empty());
    if (i < 16) {
      // Each button presses one bit of its own.
      EXPECT_EQ(__builtin_popcount(controller_map[i].mask), 1);
      EXPECT_EQ(buttons & controller_map[i].mask, 0u);
      buttons |= controller_map[i].mask;
      EXPECT_EQ(controller_map[i].digital_mask, 0);
    } else {
      EXPECT_EQ(controller_map[i].mask, 0);
    }
  }
  EXPECT_EQ(buttons, 0xFFFFu);
  // The left stick is the D-pad in digital mode; the right stick is nothing.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(controller_map[16 + i].digital_mask, controller_map[i].mask);
  for (int i = 20; i < 24; ++i) EXPECT_EQ(controller_map[i].digital_mask, 0);
  EXPECT_EQ(controller_map[0].mask, 0x0010);  // Up
  EXPECT_EQ(controller_map[4].mask, 0x4000);  // Cross
  EXPECT_EQ(controller_map[15].mask, 0x0001);  // Select
  EXPECT_TRUE(controller_maps_by_guid.empty());
}

TEST(StartupState, InitialValues) {
  EXPECT_EQ(s_picker_game_name, "Velkarion");
  EXPECT_EQ(s_bundled_bios_rel, "bios/openbios.bin");
  EXPECT_TRUE(s_bios_exe_dir.empty());
  EXPECT_EQ(g_mod_controller_mode_override, -1);
  EXPECT_EQ(g_active_config_path, nullptr);
  EXPECT_FALSE(g_headless || g_headless_opengl || g_hidden_window);
  EXPECT_TRUE(g_disc_serials.empty() && g_disc_netplay_fps.empty());
  EXPECT_TRUE(g_netplay_disc_expect.required_disc_fp.empty());
  EXPECT_EQ(g_players[0].deadzone, 3277);
  EXPECT_EQ(g_players[0].pad_mode, 1);
  EXPECT_EQ(g_players[0].instance_id, -1);
  EXPECT_EQ(g_smooth_60_state.valid, 0);
}

}  // namespace
