// The hooks through which the state layer and the mods reach the host and the
// render passes: with nothing registered a request shows nothing, a hotkey
// has no label, a plugin's host request is refused and no local-view pass
// runs; a registered hook is what the layer's own paths call; and the host
// and the render passes register their real services when the runtime loads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/memory.h"
#include "host/host_api.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/savestate_frontend.h"
#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"
#include "mods/mod_render_hooks.h"
#include "mods/mod_runtime.h"
#include "renderpass/projection_tracking.h"
#include "renderpass/render_pass.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"
#include "state/savestate.h"
#include "state/state_frontend.h"
#include "tests/mods_runtime/runtime_test_util.h"

namespace {

// What the fakes saw, one line per call.
std::vector<std::string> s_calls;
const char* s_label = "";

void fake_refused(int op, int slot, const char* text) {
  s_calls.push_back("refused(" + std::to_string(op) + "," + std::to_string(slot) + "," + text + ")");
}
void fake_osd(const char* text, int32_t ms) {
  s_calls.push_back(std::string("osd(") + text + "," + std::to_string(ms) + ")");
}
// Writes into the caller's buffer and returns that same buffer, so the text lives as long as the
// caller's; snprintf cuts a longer label to size - 1 characters.
const char* fake_label(int action, char* buf, size_t size) {
  s_calls.push_back("label(" + std::to_string(action) + ")");
  std::snprintf(buf, size, "%s", s_label);
  return buf;
}
int fake_ntsc(uint32_t on) {
  s_calls.push_back("ntsc(" + std::to_string(on) + ")");
  return 1;
}
void fake_aspect(uint32_t* num, uint32_t* den) {
  *num = 16;
  *den = 9;
}
int fake_inside_local_view(void) { return 1; }
void fake_projection_reset(void) { s_calls.push_back("projection_reset"); }

// The save-state menu's panel as it is drawn now.
std::vector<uint32_t> menu_panel(void) {
  // Comes before the image is asked for, so that a changed key label is drawn and not missed in a
  // panel made earlier.
  psx_savestate_menu_note_slots_changed();
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
  // Copies the pixels, since a test holds one panel while the next is drawn; a null pointer gives
  // an empty vector, which the ASSERT on the first panel catches.
  return px != nullptr ? std::vector<uint32_t>(px, px + size_t(w) * size_t(h)) : std::vector<uint32_t>{};
}

class StateModsHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    s_calls.clear();
    s_label = "";
  }
  // The tests replace process-wide tables, so the real services go back in after each one; a test
  // that expects them from the load would otherwise find a fake or nothing.
  void TearDown() override {
    savestate_frontend_register();
    psx_mod_setters_register();
    render_pass_register_mod_hooks();
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Save states, rewind and their panels reach the front end.

TEST_F(StateModsHooks, TheHostIsTheStateLayersFrontEndFromTheLoad) {
  // No registration is called here or in SetUp, so the slots can hold these functions only if they
  // were filled before this test began.
  EXPECT_EQ(g_state_frontend.on_savestate_refused, &psx_frontend_on_savestate_refused);
  EXPECT_EQ(g_state_frontend.on_savestate_notify, &psx_frontend_on_savestate_notify);
  EXPECT_EQ(g_state_frontend.on_savestate_loaded, &psx_frontend_on_savestate_loaded);
  EXPECT_EQ(g_state_frontend.on_rb_snap_loaded, &psx_frontend_on_rb_snap_loaded);
  EXPECT_EQ(g_state_frontend.osd_push, &host_osd_push);
  EXPECT_EQ(g_state_frontend.keymap_label, &host_keymap_label);
}

TEST_F(StateModsHooks, RefusalsAndRewindNoticesReachTheRegisteredFrontEndAndNothingWithout) {
  state_frontend_set(nullptr);
  testing::internal::CaptureStderr();
  // The answer is 0 with a front end or without one; what changes is only whether the front end is
  // told, which s_calls shows.
  EXPECT_EQ(savestate_request_save_protocol(2), 0) << "not configured";
  EXPECT_EQ(psx_rewind_toggle(), 0) << "rewind is off";
  EXPECT_TRUE(s_calls.empty());

  StateFrontend frontend{};
  frontend.on_savestate_refused = fake_refused;
  frontend.osd_push = fake_osd;
  state_frontend_set(&frontend);
  EXPECT_EQ(savestate_request_save_protocol(2), 0);
  EXPECT_EQ(psx_rewind_toggle(), 0);
  testing::internal::GetCapturedStderr();
  // The order is that of the two requests. The dash is written as its three UTF-8 bytes, and the
  // space after \x94 ends the hex escape, which would otherwise take in the e of enable.
  EXPECT_EQ(s_calls, (std::vector<std::string>{"refused(0,2,Save states are not available yet)",
                                               "osd(Rewind is off \xE2\x80\x94 enable it in Settings,1800)"}));
}

TEST_F(StateModsHooks, TheSaveStateMenuNamesItsKeyFromTheRegisteredKeymapOrTheBuiltInKey) {
  // The menu must be shown for menu_panel to get an image; the last line of the test hides it
  // again, as this state outlives the test.
  psx_savestate_menu_set_state(1, 0);
  state_frontend_set(nullptr);
  const std::vector<uint32_t> without = menu_panel();
  ASSERT_FALSE(without.empty());

  StateFrontend frontend{};
  frontend.keymap_label = fake_label;
  state_frontend_set(&frontend);
  s_label = "F7";
  EXPECT_EQ(menu_panel(), without) << "no keymap: the built-in F7";
  // One draw asks once, for action 6; the panel drawn with no front end added no line.
  EXPECT_EQ(s_calls, (std::vector<std::string>{"label(6)"}));
  s_label = "Q";
  EXPECT_NE(menu_panel(), without);
  psx_savestate_menu_set_state(0, 0);
}

// ---------------------------------------------------------------------------
// The plugins' host settings.

TEST_F(StateModsHooks, PluginsReachTheHostsSettingsFromTheLoadAndAreRefusedWithoutThem) {
  EXPECT_EQ(g_mod_plugin_host.set_ntsc_timing, &psx_mod_set_ntsc_timing);
  EXPECT_EQ(g_mod_plugin_host.request_return_to_launcher, &psx_mod_request_return_to_launcher);
  EXPECT_EQ(g_mod_plugin_host.get_display_aspect, &psx_mod_get_display_aspect);

  mod_plugin_host_set_host_settings(nullptr);
  // A reference to the global table, so the checks below see each new registration without
  // fetching the table again.
  const ModPluginHost& h = g_mod_plugin_host;
  EXPECT_EQ(h.set_load_acceleration(4, 0), 0);
  EXPECT_EQ(h.set_disc_speed(2, 0), 0);
  EXPECT_EQ(h.set_bezel_artwork("art/bezel.png"), 0);
  EXPECT_EQ(h.set_auto_skip_fmv(1), 0);
  EXPECT_EQ(h.request_return_to_launcher(), 0);
  EXPECT_EQ(h.set_frame_interpolation(120), 0);
  EXPECT_EQ(h.set_frame_interpolation_blend(1), 0);
  EXPECT_EQ(h.set_frame_interpolation_source(1), 0);
  EXPECT_EQ(h.set_ntsc_timing(1), 0);
  EXPECT_EQ(h.set_fixed_display_aspect(16, 9), 0);
  EXPECT_EQ(h.set_display_aspect_live(16, 9), 0);
  // The getter returns nothing, so the lack of a host has to show in its outputs: it writes 4:3
  // over the zeros.
  uint32_t num = 0, den = 0;
  h.get_display_aspect(&num, &den);
  EXPECT_EQ(num, 4u);
  EXPECT_EQ(den, 3u);
  EXPECT_EQ(h.set_main_ram_8mb, &psx_mod_set_main_ram_8mb) << "slots that are not the host's stay";

  // Two slots are filled and the rest stay null; a null slot has to give the refusal, as
  // set_disc_speed does below with 0, and must not be called.
  ModHostSettings settings{};
  settings.set_ntsc_timing = fake_ntsc;
  settings.get_display_aspect = fake_aspect;
  mod_plugin_host_set_host_settings(&settings);
  mod_plugin_host_reset();  // what a test does after its fakes: the registration stays
  EXPECT_EQ(h.set_ntsc_timing(1), 1);
  h.get_display_aspect(&num, &den);
  EXPECT_EQ(num, 16u);
  EXPECT_EQ(den, 9u);
  EXPECT_EQ(h.set_disc_speed(2, 0), 0) << "a slot the host left null";
  EXPECT_EQ(s_calls, (std::vector<std::string>{"ntsc(1)"}));
}

// ---------------------------------------------------------------------------
// The mod runtime asks the render passes.

TEST_F(StateModsHooks, TheRenderPassesAnswerTheModRuntimeFromTheLoad) {
  EXPECT_EQ(g_mod_render_hooks.local_view_scope, &psx_mod_local_view_scope);
  EXPECT_EQ(g_mod_render_hooks.projection_reset_session, &psx_projection_reset_session);
}

TEST_F(StateModsHooks, ActivationResetsProjectionsAndANetplayViewPlanRunsHooksOnlyInALocalView) {
  // The hook leaves 7 in gpr[2], a register that cpu{} starts at zero, so the last check shows
  // that the hook ran and not only that the dispatch returned 1.
  ASSERT_TRUE(VelkarionV4::mod_register_guest_function_plugin(
      "layers.guest", 0x8F000100u, [](CPUState* cpu, uint32_t) { cpu->gpr[2] = 7; }));
  VelkarionV4::ModResolution plan;
  plan.plugins.push_back(runtime_test::plugin("layers.guest"));
  mod_render_hooks_set(nullptr);
  runtime_test::commit(plan);
  mod_runtime_activate_plugins();
  EXPECT_TRUE(s_calls.empty());

  VelkarionV4::runtime_mods().netplay_view_active = true;
  CPUState cpu{};
  cpu.gpr[31] = 0x80010008u;
  // The netplay view is active and no local_view_scope is there to say yes, so the hook is held
  // back and 0 returned.
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x8F000100u), 0) << "no render passes: never a local view";

  ModRenderHooks hooks{};
  hooks.local_view_scope = fake_inside_local_view;
  hooks.projection_reset_session = fake_projection_reset;
  mod_render_hooks_set(&hooks);
  // Activation is repeated because the first one ran with no render hooks; the one line in s_calls
  // comes from this second run. The netplay view is off for it and on again for the dispatch.
  VelkarionV4::runtime_mods().netplay_view_active = false;
  runtime_test::commit(plan);
  mod_runtime_activate_plugins();
  EXPECT_EQ(s_calls, (std::vector<std::string>{"projection_reset"}));
  VelkarionV4::runtime_mods().netplay_view_active = true;
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x8F000100u), 1);
  EXPECT_EQ(cpu.gpr[2], 7u);
}
