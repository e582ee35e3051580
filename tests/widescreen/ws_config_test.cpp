// Widescreen configuration and the per-frame presentation decision, and the
// native-wide view: margins, the gameplay test, the 2D-scene latch, movies,
// retained scenes, the GTE frame counters, offsets and widths, the wide
// target following the draw area, split-screen local viewports, and the
// interpreter hook switch that follows the margin.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/memory.h"
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "support/frame_count.h"
#include "tests/interp/child_run.h"

namespace {

// Backend calls as text, in the order they arrive. It is global because the backend table holds
// plain function pointers, which cannot carry a fixture pointer; tests clear it just before the
// action they measure.
std::vector<std::string> g_calls;

void rec_configure(int w, int o) { g_calls.push_back("configure " + std::to_string(w) + " " + std::to_string(o)); }
// The four numbers are logged in argument order, so "view 0 0 0 0" is the cleared view.
void rec_view(int e, int s, int l, int r) {
  g_calls.push_back("view " + std::to_string(e) + " " + std::to_string(s) + " " + std::to_string(l) + " " +
                    std::to_string(r));
}
void rec_target(int x) { g_calls.push_back("target " + std::to_string(x)); }
void rec_disable() { g_calls.push_back("disable"); }

// Runs the widescreen code against the software backend with its four wide entry points replaced
// by recorders, so a test can check what the renderer is told without looking at pixels.
class WsFixture : public ::testing::Test {
 protected:
  // A copy, so the shared SW_BACKEND stays unchanged. Entries that are not replaced keep the
  // software behaviour.
  GpuBackend table = SW_BACKEND;
  void SetUp() override {
    memory_init("/dev/zero");
    table.wide_configure = rec_configure;
    table.wide_set_view = rec_view;
    table.wide_set_target = rec_target;
    table.wide_disable_target = rec_disable;
    // Installed before gpu_init and the GPU commands below, so the calls they cause already reach
    // the recorders.
    gr_set_table_for_tests(&table, 0);
    frame_count_restore(1000);
    gpu_init();
    // A 320 x 240 display at (0, 0), switched on; drawing area the display.
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);
    draw_area(0, 0, 319, 239);
    // Drops what the setup itself logged, so a test's expected list starts with its own first
    // call.
    g_calls.clear();
  }
  // The table is a member of the fixture and dies with it, so the backend must stop pointing at it
  // here.
  void TearDown() override { gr_set_table_for_tests(nullptr, 0); }
  // Sends the two drawing-area commands, x in the low bits and y from bit 10. The right and bottom
  // edges are inclusive, hence 319 and 239 for a 320 x 240 area.
  static void draw_area(uint32_t l, uint32_t t, uint32_t r, uint32_t b) {
    gpu_write_gp0(0xE3000000 | l | (t << 10));
    gpu_write_gp0(0xE4000000 | r | (b << 10));
  }
  // Moves the frame counter without running or drawing anything; code that compares stamps with
  // the counter sees n frames pass.
  static void next_frame(uint32_t n = 1) { frame_count_restore(frame_count() + n); }
};

// ---------------------------------------------------------------------------
// Configuration and margin
// ---------------------------------------------------------------------------

TEST_F(WsFixture, ConfigureSetsTheScaledFactorAndTheMargin) {
  gpu_ws_set_full_2d(1);  // every frame gameplay
  gpu_ws_configure(16, 9, 0x80010000, 1, 1);
  // The squeeze factor is 4:3 divided by the aspect, reduced: 36/48 = 3/4 here and 36/63 = 4/7 for
  // 21:9 below.
  EXPECT_EQ(ws_xnum, 3);
  EXPECT_EQ(ws_xden, 4);
  EXPECT_EQ(gpu_ws_hud_anchor_addr(), 0x80010000u);
  EXPECT_EQ(ws_hud_sprt, 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // 320 * 4 / 3 = 426.67, so 53.33 extra pixels a side, kept as 53. The cull guard is added on top
  // of this.
  EXPECT_EQ(psx_ws_x_margin(), 53);
  gpu_ws_set_cull_guard_pixels(5);
  EXPECT_EQ(psx_ws_x_margin(), 58);
  gpu_ws_set_cull_guard_pixels(9999);
  EXPECT_EQ(psx_ws_x_margin(), 53 + 256) << "the guard is clamped to 256";
  gpu_ws_set_cull_guard_pixels(-3);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  gpu_ws_configure(21, 9, 0, 0, 1);
  EXPECT_EQ(ws_xnum, 4);
  EXPECT_EQ(ws_xden, 7);
  // Invalid aspects fall back to 4:3: factor 1/1, margin 0.
  gpu_ws_configure(0, 0, 0, 0, 1);
  EXPECT_EQ(ws_xnum, 1);
  EXPECT_EQ(ws_xden, 1);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  // Mode 2 at 4:3: no native-wide margin, and the scaled formula gives 0.
  gpu_ws_configure(4, 3, 0, 0, 2);
  EXPECT_EQ(ws_nw_configured_offset(), 0);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  // Native-wide 16:9: the offset (not the 4:3 decision) decides, doubled
  // with a view camera.
  gpu_ws_set_full_2d(0);
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  // With a camera the view can place the whole extra width on one side, so the margin has to cover
  // 2 * 53. The test sets the global directly and clears it again below.
  ws_view_camera_addr = 0x80100000;
  EXPECT_EQ(psx_ws_x_margin(), 106);
  ws_view_camera_addr = 0;
  // The local-view-only switch: 0 outside the scope.
  gpu_ws_set_local_view_only(1);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  // Inside the scope the ordinary margin applies again, here 53 because the camera address is back
  // at 0.
  gpu_ws_set_local_view_scope(1);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  gpu_ws_set_local_view_only(0);
}

TEST_F(WsFixture, MarginOverrideZeroTurnsPreciseNclipOff) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_precise_nclip(1);
  EXPECT_EQ(pgxp_enabled(), 1) << "precise NCLIP needs tracking";
  EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
  // Zero is a real override, not "unset": it forces the margin to 0, and precise NCLIP reports off
  // although its switch is still on.
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0);
  gpu_ws_set_margin_override(12);
  EXPECT_EQ(psx_ws_x_margin(), 12);
  // A negative value removes the override, so the margin computed from 16:9 returns.
  gpu_ws_set_margin_override(-5);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  // Switching precise NCLIP off also switches off the tracking it turned on.
  gpu_ws_set_precise_nclip(0);
  EXPECT_EQ(pgxp_enabled(), 0);
}

TEST_F(WsFixture, InterpreterHookSwitchFollowsTheMargin) {
  // The switch tells the interpreter whether it has to consult the widescreen hooks. It has to be
  // recomputed by each setter used below, since no frame passes between the steps.
  EXPECT_EQ(g_psx_ws_interp_live, 0);
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_NE(g_psx_ws_interp_live, 0) << "scaled 16:9 can widen";
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(g_psx_ws_interp_live, 0) << "a margin of 0 everywhere";
  gpu_ws_set_margin_override(-1);
  EXPECT_NE(g_psx_ws_interp_live, 0);
  gpu_ws_configure(4, 3, 0, 0, 2);
  EXPECT_EQ(g_psx_ws_interp_live, 0) << "native-wide at 4:3";
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_NE(g_psx_ws_interp_live, 0);
  gpu_ws_configure(16, 9, 0, 0, 0);
  EXPECT_EQ(g_psx_ws_interp_live, 0) << "widescreen off";
  gpu_ws_set_margin_override(20);
  EXPECT_NE(g_psx_ws_interp_live, 0) << "an override margin counts even with widescreen off";
  gpu_ws_set_margin_override(-1);
  EXPECT_EQ(g_psx_ws_interp_live, 0);
}

// ---------------------------------------------------------------------------
// Gameplay and presentation
// ---------------------------------------------------------------------------

TEST_F(WsFixture, GameplayGateDecidesBeforeTheSwitches) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);
  const uint32_t values[] = {3, 7};
  // The gate reads a word of guest memory and lets gameplay through when it equals one of the
  // listed values.
  gpu_ws_set_gameplay_state_gate(0x80001000, values, 2);
  // The full-2D switch is on and would make this frame gameplay, yet 5 is neither 3 nor 7, so the
  // gate wins and the picture is shown at 4:3.
  psx_write_word(0x80001000, 5);
  EXPECT_EQ(ws_game_mode(), 0) << "the gate does not match";
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  psx_write_word(0x80001000, 7);
  EXPECT_EQ(ws_game_mode(), 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // A count of 0 removes the gate, so the later steps depend on the stamps alone.
  gpu_ws_set_gameplay_state_gate(0x80001000, values, 0);
  // GTE projections mark gameplay for 46 frames with the switch on.
  gpu_ws_set_full_2d(0);
  gpu_ws_set_gte_game_mode(1);
  EXPECT_EQ(ws_game_mode(), 0);
  // The stamp is the current frame F. F + 45 is the 46th frame and still gameplay; F + 46 is not.
  psx_ws_note_gte_project(3);
  EXPECT_EQ(ws_game_mode(), 1);
  next_frame(45);
  EXPECT_EQ(ws_game_mode(), 1);
  next_frame();
  EXPECT_EQ(ws_game_mode(), 0);
  // A tagged packet keeps gameplay for 3 frames.
  ws_last_tag_stamp = static_cast<uint32_t>(frame_count());
  next_frame(2);
  EXPECT_EQ(ws_game_mode(), 1);
  next_frame();
  EXPECT_EQ(ws_game_mode(), 0);
}

TEST_F(WsFixture, SustainedOverhangsLatchTheWidePicture) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  const uint32_t values[] = {1};
  // The gate supplies gameplay without the full-2D switch, which would settle the wide picture by
  // itself and hide the latch.
  gpu_ws_set_gameplay_state_gate(0x80001000, values, 1);
  psx_write_word(0x80001000, 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "gameplay, but nothing says the scene is 3D";
  const uint32_t f = static_cast<uint32_t>(frame_count()) + 10;
  frame_count_restore(f);
  // An overhang stamp equal to the current frame sets the latch. The loop then lets it age without
  // a refresh.
  ws_sust_ovh_stamp = f;
  std::string seen;
  for (uint32_t k = 0; k <= 14; ++k) {
    frame_count_restore(f + k);
    seen += gpu_ws_present_native_43() ? '4' : 'W';
  }
  // Thirteen wide frames, ages 0 to 12, then 4:3 from age 13.
  EXPECT_EQ(seen, "WWWWWWWWWWWWW44");
  // While latched, recent world-3D frames refresh the latch; a frame counter
  // that goes backwards clears it first.
  ws_sust_ovh_stamp = f + 100;
  frame_count_restore(f + 100);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  ws_last_world3d_stamp = f + 108;
  frame_count_restore(f + 109);
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "latched and refreshed by world-3D frames";
  // World-3D was seen one frame before, but the counter has fallen from f + 109 to f + 96. The
  // latch is dropped, and recent world-3D frames do not set a new one here.
  ws_last_world3d_stamp = f + 95;
  frame_count_restore(f + 96);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "went backwards: the latch was cleared";
}

TEST_F(WsFixture, MoviesStayAt43) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // The 24-bit colour bit of the display mode marks a movie. It takes effect after next_frame,
  // because the answer for the current frame has already been given.
  gpu_write_gp1(0x08000011);  // 24-bit display
  next_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  gpu_write_gp1(0x08000001);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "cached for the frame";
  next_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // Mode 0 is never 4:3; a native-scene predicate forces 4:3.
  gpu_ws_set_native_scene_predicate([] { return 1; });
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  gpu_ws_set_native_scene_predicate(nullptr);
  gpu_ws_configure(16, 9, 0, 0, 0);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

// Read by the predicates below. They are captureless lambdas, so they can reach globals but not
// locals of the test.
int g_retained = 0;
int g_world = 0;

TEST_F(WsFixture, RetainedScenesKeepTheirFirstDecision) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  psx_mod_set_retained_scene_predicate([] { return g_retained; });
  psx_mod_set_world_scene_predicate([] { return g_world; });
  g_world = 1;
  g_retained = 1;
  // This first answer is the one that gets retained: the world predicate says 3D, so the picture
  // is wide.
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "decided wide";
  g_world = 0;  // the scene changes to 2D
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "predicate 1 keeps the decision";
  g_retained = 2;
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "2 keeps it with the same display area";
  // Moves the display start to x = 320. Retained value 2 is tied to the display area, so the old
  // answer is dropped and the 2D scene gives 4:3.
  gpu_write_gp1(0x05000000 | 320);  // display area moves
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "decided afresh";
  // With nothing retained the world predicate decides on the spot.
  g_retained = 0;
  g_world = 1;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // Removes both predicates, which would otherwise keep answering for tests that run later.
  psx_mod_set_retained_scene_predicate(nullptr);
  psx_mod_set_world_scene_predicate(nullptr);
}

TEST_F(WsFixture, GteProjectionCountsStampWorldFrames) {
  const uint32_t f = static_cast<uint32_t>(frame_count());
  // 16 calls of 3 vertices make 48, enough to stamp this frame as world 3D. The sustained stamp
  // needs a second such frame directly after it.
  for (int i = 0; i < 16; ++i) psx_ws_note_gte_project(3);
  EXPECT_EQ(ws_gte_count, 48);
  EXPECT_EQ(ws_last_world3d_stamp, f);
  EXPECT_NE(ws_sust_world3d_stamp, f);
  next_frame();
  for (int i = 0; i < 16; ++i) psx_ws_note_gte_project(3);
  EXPECT_EQ(ws_gte_prev_verts, 48);
  EXPECT_EQ(ws_sust_world3d_stamp, f + 1);
  // Skips one frame. The count kept for the previous frame must come from the frame just before,
  // so the 48 vertices are not carried over.
  next_frame(2);
  psx_ws_note_gte_project(1);
  EXPECT_EQ(ws_gte_prev_verts, 0) << "the previous counted frame was not the one just before";
}

// PSX_WS_FORCE_2D counts only with "1" as its first character; read once.
std::string force_2d_in_child(const char* value) {
  if (value != nullptr) setenv("PSX_WS_FORCE_2D", value, 1);
  else unsetenv("PSX_WS_FORCE_2D");
  memory_init("/dev/zero");
  frame_count_restore(5000);
  gpu_init();
  const int first = ws_game_mode();
  unsetenv("PSX_WS_FORCE_2D");
  return std::to_string(first) + std::to_string(ws_game_mode());
}

TEST(WsForce2d, OnlyAOneCounts) {
  EXPECT_EQ(in_child(1, [] { return force_2d_in_child("1"); }), "11");
  // Only the first character is compared, so "1x" counts as well while "yes" does not.
  EXPECT_EQ(in_child(1, [] { return force_2d_in_child("1x"); }), "11");
  EXPECT_EQ(in_child(1, [] { return force_2d_in_child("0"); }), "00");
  EXPECT_EQ(in_child(1, [] { return force_2d_in_child("yes"); }), "00");
  EXPECT_EQ(in_child(1, [] { return force_2d_in_child(""); }), "00");
  EXPECT_EQ(in_child(1, [] { return force_2d_in_child(nullptr); }), "00");
}

// ---------------------------------------------------------------------------
// Native-wide view
// ---------------------------------------------------------------------------

TEST_F(WsFixture, NativeWideOffsetAndWidths) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(ws_nw_configured_offset(), 53);
  EXPECT_EQ(gpu_ws_configured_x_reveal(), 53);
  // The displayed 320 pixels plus 53 on both sides. The extra is reported as 2 * 53 = 106, not as
  // the unrounded 106.67.
  EXPECT_EQ(ws_nw_present_width(), 426);
  EXPECT_EQ(ws_nw_extra(), 106);
  EXPECT_EQ(ws_disp_w(), 320);
  EXPECT_EQ(ws_native_wide_active(), 1);
  gpu_write_gp1(0x08000003);  // 640 wide
  // 640 * 4 / 3 = 853.33, so 106.67 a side, rounded to 107. The offset is computed from the new
  // width, not doubled from 53.
  EXPECT_EQ(ws_nw_configured_offset(), 107);
  // Shown at 4:3: no extra width.
  gpu_ws_set_full_2d(0);
  EXPECT_EQ(ws_nw_extra(), 0);
}

TEST_F(WsFixture, WideTargetFollowsTheDrawArea) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  // The draw area starts at x 0, which is also the displayed buffer, so the wide target is that
  // buffer's base.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"configure 426 53", "target 0"}));
  // The GPU resynchronises after each draw-area command: the last answer counts.
  auto last_two = [] { return std::vector<std::string>(g_calls.end() - 2, g_calls.end()); };
  g_calls.clear();
  draw_area(320, 0, 639, 239);  // a buffer not displayed and not recorded
  EXPECT_EQ(last_two(), (std::vector<std::string>{"configure 426 53", "disable"}));
  // Displaying x 320 once is enough to make it a known base. The display then goes back to 0, so
  // the target below comes from the remembered base, not from the current display.
  gpu_write_gp1(0x05000000 | 320);  // display it: recorded as a base
  gpu_write_gp1(0x05000000);
  g_calls.clear();
  draw_area(320, 0, 639, 239);
  EXPECT_EQ(last_two(), (std::vector<std::string>{"configure 426 53", "target 320"}));
  // 4:3 at the native-wide mode: configured with offset 0 while wide.
  g_calls.clear();
  gpu_ws_configure(4, 3, 0, 0, 2);
  // At 4:3 the configured width is the plain 320 with no offset. Only the first call is checked.
  EXPECT_EQ(g_calls.at(0), "configure 320 0");
  // Shown at 4:3 or widescreen off: the view is cleared and the target off.
  gpu_ws_set_full_2d(0);
  g_calls.clear();
  // Called directly so that the list holds exactly one synchronisation: the view is cleared first,
  // then the target is switched off.
  ws_nw_sync_target();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"view 0 0 0 0", "disable"}));
}

TEST_F(WsFixture, SplitScreenLocalViewports) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  // The first argument switches the local viewport on and the second selects the player's slot;
  // slot 1 is the right half.
  gpu_ws_set_netplay_local_viewport(1, 1);
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0) << "no split seen yet";
  // Ages are counts since each half was last seen, set here in place of real split-screen drawing.
  // Both must be 8 or less for a layout.
  split_recent_left_age = split_recent_right_age = 3;
  int x = -1, w = -1;
  ASSERT_EQ(ws_local_viewport_layout(&x, &w, nullptr, nullptr), 1);
  EXPECT_EQ(x, 160);
  EXPECT_EQ(w, 160);
  int present = 0, offset = 0;
  ASSERT_EQ(gpu_ws_local_viewport_present(&present, &offset), 1);
  EXPECT_EQ(present, 426);
  // The half is 160 wide and fills a 426 pixel picture, leaving (426 - 160) / 2 = 133 on both
  // sides.
  EXPECT_EQ(offset, 133);
  // While the layout is active the general offset and display width follow the half: 133 instead
  // of 53, and 160 instead of 320.
  EXPECT_EQ(ws_nw_configured_offset(), 133);
  EXPECT_EQ(ws_disp_w(), 160);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
  EXPECT_EQ(ws_vertical_split_active(), 1);
  g_calls.clear();
  ws_nw_sync_target();
  // The target is the start of the local half, x 160, not the start of the displayed buffer.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"configure 426 133", "target 160"}));
  // A state gate that does not match, or ages above 8, or a 24-bit display:
  // no layout.
  const uint32_t values[] = {9};
  gpu_ws_set_local_viewport_state_gate(0x80002000, values, 1);
  // The word at the gate address is not 9 yet, so the layout is refused although the split itself
  // is recent.
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
  psx_write_word(0x80002000, 9);
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 1);
  // One half being too old is enough to refuse the layout, even with the other at 3.
  split_recent_right_age = 9;
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
  split_recent_right_age = 0;
  gpu_write_gp1(0x08000011);
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
  gpu_write_gp1(0x08000001);
  // Slot 0 shows the left half.
  gpu_ws_set_netplay_local_viewport(1, 0);
  ASSERT_EQ(ws_local_viewport_layout(&x, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(x, 0);
}

TEST_F(WsFixture, LocalViewportWidthSitesWidenHalfWidths) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_netplay_local_viewport(1, 0);
  split_recent_left_age = split_recent_right_age = 0;
  // 160 is exactly half of the 320 pixel display, and 160 * 4 / 3 = 213.33 comes out as 214. A
  // width such as 161 is not a half and passes through.
  EXPECT_EQ(psx_ws_local_viewport_width(160), 214);
  EXPECT_EQ(psx_ws_local_viewport_width(161), 161);
  EXPECT_EQ(psx_ws_local_viewport_width(0), 0);
  // Age 255 is far above the limit of 8, so there is no split and the width stays the guest's.
  split_recent_left_age = 255;
  EXPECT_EQ(psx_ws_local_viewport_width(160), 160);
  // At most 16 sites, masked to 29 bits.
  uint32_t sites[20];
  for (uint32_t i = 0; i < 20; ++i) sites[i] = 0x80010000 + 4 * i;
  gpu_ws_set_local_viewport_width_sites(sites, 20);
  // KUSEG and KSEG1 addresses find a site registered through KSEG0. Index 15, at 0x8001003C, is
  // the last one kept, and 0x80010040 is dropped.
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x00010000), 1);
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0xA001003C), 1);
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80010040), 0);
  gpu_ws_set_local_viewport_width_sites(sites, 0);
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80010000), 0);
}

TEST_F(WsFixture, ProjectionCorrectionSwitchesTracking) {
  psx_mod_set_native_wide_projection_correction(1);
  // Starts at 7 so that the expected 0 proves the counter was written.
  uint64_t n = 7;
  EXPECT_EQ(gpu_ws_native_wide_projection_correction(&n), 1);
  EXPECT_EQ(n, 0u);
  // The correction relies on projection tracking, which in turn needs PGXP; both go on and off
  // with this one switch.
  EXPECT_EQ(pgxp_projection_tracking(), 1);
  EXPECT_EQ(pgxp_enabled(), 1);
  psx_mod_set_native_wide_projection_correction(0);
  EXPECT_EQ(pgxp_projection_tracking(), 0);
  EXPECT_EQ(pgxp_enabled(), 0);
  gpu_ws_set_view_bounds_override(1, 10, 5);
  EXPECT_EQ(gpu_ws_view_bounds_override(nullptr, nullptr), 0) << "max below min";
  gpu_ws_set_view_bounds_override(1, 5, 10);
  EXPECT_EQ(gpu_ws_view_bounds_override(nullptr, nullptr), 1);
  g_calls.clear();
  // A new anchor cancels the bounds override set just above and clears the backend's view, so
  // limits of the old camera are not used with the new one.
  gpu_ws_set_view_anchor(0x80100000, 0x80100004, 0x80100008, 0x8010000C);
  EXPECT_EQ(gpu_ws_view_bounds_override(nullptr, nullptr), 0);
  EXPECT_EQ(ws_view_camera_addr, 0x80100000u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"view 0 0 0 0"}));
}

}  // namespace
