// Start-up's transfer of "game.toml", "settings.toml" and the environment
// into the host settings and the neighbouring services, observed through
// recording fakes of the service table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/psx_cycle_scale.h"
#include "host/host_paths.h"
#include "host/mod_owned.h"
#include "host/netplay_glue.h"
#include "host/netplay_host.h"
#include "host/settings_apply.h"
#include "tests/startup/startup_test_util.h"

using startup_test::calls;
using startup_test::calls_starting;
using startup_test::record;
using startup_test::table_env;

namespace {

// Gives an address list as one text argument, such as "[3 4]". Entries are parted by spaces
// because the recorded arguments are parted by commas. With n at 0 the pointer is not read and the
// result is "[]".
std::string list_text(const uint32_t* p, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::to_string(p[i]);
  return s + "]";
}

// What the fakes answer.
PGXPSessionResult g_session_result = {};
// The recorders capture nothing, so the answers they give are kept in variables like this one.
// SetUp does not reset them, so a test that changes one has to put it back if later tests rely on
// the default.
PGXPSessionInputs g_session_inputs = {};
sdl::DisplayMode g_display_mode = {};
bool g_display_known = false;
int g_mod_ir_request = 0;

// Starts from the real service table and then replaces entries one by one, so a service that is
// not replaced here still runs for real. Each replacement writes its name and arguments to the
// shared call list, and those that must return something give a fixed or simply computed answer.
void install_recorders() {
  StartupServices& s = g_startup_services;
  s = k_startup_services_real;
  s.gpu_ws_set_local_viewport_width_sites = [](const uint32_t* p, int n) {
    record("gpu_ws_set_local_viewport_width_sites", list_text(p, n));
  };
  s.gpu_ws_set_local_viewport_native_wide = [](int on) { record("gpu_ws_set_local_viewport_native_wide", on); };
  s.gpu_ws_set_local_viewport_state_gate = [](uint32_t a, const uint32_t* p, int n) {
    record("gpu_ws_set_local_viewport_state_gate", a, list_text(p, n));
  };
  s.mod_runtime_set_netplay_content_negotiation = [](bool on) {
    record("mod_runtime_set_netplay_content_negotiation", on);
  };
  s.psx_precise_slice_init_from_env = [] { record("psx_precise_slice_init_from_env"); };
  // This service and the next are recorded under shorter names than their own, and the expected
  // lists have to use these short names.
  s.psx_vsync_query_hle_add_event_horizon_site = [](uint32_t a) { record("event_horizon_site", a); };
  s.psx_vsync_query_hle_add_extra_event_horizon_site = [](uint32_t a) { record("extra_event_horizon_site", a); };
  s.psx_vsync_query_hle_configure = [](uint32_t f, uint32_t c, uint32_t g, uint32_t t, uint32_t k) {
    record("psx_vsync_query_hle_configure", f, c, g, t, k);
  };
  s.psx_guest_cycle_scale_set_gated = [](int g) { record("psx_guest_cycle_scale_set_gated", g); };
  s.psx_guest_cycle_scale_ram_gate_clear = [] { record("psx_guest_cycle_scale_ram_gate_clear"); };
  // A function address has no stable text, so the recorder compares it with gcs_gate_read_ram and
  // writes a word that a test can match.
  s.psx_guest_cycle_scale_set_ram_reader = [](PsxGcsRamReader r) {
    record("psx_guest_cycle_scale_set_ram_reader", r == gcs_gate_read_ram ? "gcs_gate_read_ram" : "other");
  };
  s.psx_guest_cycle_scale_ram_gate_add = [](uint32_t a, uint32_t sz, uint32_t m, uint32_t v) {
    record("psx_guest_cycle_scale_ram_gate_add", a, sz, m, v);
    return 1;
  };
  // Answers with the scale taken into use: 0 gives 1, 2 gives 2 and 100 gives 64.
  s.psx_guest_cycle_scale_set = [](uint32_t n) {
    record("psx_guest_cycle_scale_set", n);
    return n == 0 ? 1u : std::min(n, 64u);
  };
  s.psx_hle_scheduler_set_default = [](int on) { record("psx_hle_scheduler_set_default", on); };
  // The path is ignored and 1.25 is returned, a value different from the initial 1.0, so that a
  // test can see the result arrive in g_fov_scale.
  s.psx_projection_scale_load_config = [](const char*) {
    record("psx_projection_scale_load_config");
    return 1.25;
  };
  s.gpu_ws_set_auto_ui_squash = [](int v) { record("gpu_ws_set_auto_ui_squash", v); };
  s.gpu_ws_set_auto_ui_in_place = [](int v) { record("gpu_ws_set_auto_ui_in_place", v); };
  s.gpu_ws_set_auto_ui_proportional = [](int v) { record("gpu_ws_set_auto_ui_proportional", v); };
  s.gpu_ws_set_full_2d = [](int v) { record("gpu_ws_set_full_2d", v); };
  s.gpu_ws_bg2d_configure = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
                               uint32_t h) { record("gpu_ws_bg2d_configure", a, b, c, d, e, f, g, h); };
  s.gpu_ws_set_gte_game_mode = [](int v) { record("gpu_ws_set_gte_game_mode", v); };
  s.gpu_ws_set_precise_nclip = [](int v) { record("gpu_ws_set_precise_nclip", v); };
  s.gpu_ws_set_gameplay_state_gate = [](uint32_t a, const uint32_t* p, int n) {
    record("gpu_ws_set_gameplay_state_gate", a, list_text(p, n));
  };
  s.gpu_ws_set_nw_hud_corners = [](int v) { record("gpu_ws_set_nw_hud_corners", v); };
  s.gpu_ws_set_nw_left_hud_packet_range = [](uint32_t lo, uint32_t hi) {
    record("gpu_ws_set_nw_left_hud_packet_range", lo, hi);
  };
  s.gpu_ws_set_nw_backdrop = [](int v) { record("gpu_ws_set_nw_backdrop", v); };
  s.gpu_ws_set_nw_flat_backdrop = [](int v) { record("gpu_ws_set_nw_flat_backdrop", v); };
  s.gpu_ws_set_nw_phase_backdrop = [](int v) { record("gpu_ws_set_nw_phase_backdrop", v); };
  s.gpu_ws_set_nw_textured_edges = [](int v, int pct) { record("gpu_ws_set_nw_textured_edges", v, pct); };
  s.gl_renderer_set_wide_fast = [](int v) {
    record("gl_renderer_set_wide_fast", v);
    return v;
  };
  // The second array is left out of the record, so tests of this call see the addresses and not
  // the values paired with them.
  s.gpu_ws_set_signed_x_bound_sites = [](const uint32_t* a, const uint32_t*, int n) {
    record("gpu_ws_set_signed_x_bound_sites", list_text(a, n));
  };
  s.gpu_ws_set_clear_reveal = [](int v) { record("gpu_ws_set_clear_reveal", v); };
  s.gpu_ws_set_cull_guard_pixels = [](int v) { record("gpu_ws_set_cull_guard_pixels", v); };
  s.gpu_ws_set_activation_guard_pixels = [](int v) { record("gpu_ws_set_activation_guard_pixels", v); };
  s.gpu_ws_set_explicit_cull_sites = [](const uint32_t* a, int an, const uint32_t* b, int bn, const uint32_t* c,
                                        int cn) {
    record("gpu_ws_set_explicit_cull_sites", list_text(a, an), list_text(b, bn), list_text(c, cn));
  };
  s.gpu_ws_set_slti_lower_cull_sites = [](const uint32_t* p, int n) {
    record("gpu_ws_set_slti_lower_cull_sites", list_text(p, n));
  };
  s.gpu_ws_set_bias_lower_cull_sites = [](const uint32_t* p, int n) {
    record("gpu_ws_set_bias_lower_cull_sites", list_text(p, n));
  };
  s.gpu_ws_set_negsub_cull_sites = [](const uint32_t* p, int n) {
    record("gpu_ws_set_negsub_cull_sites", list_text(p, n));
  };
  s.gpu_ws_set_vxrange_cull_sites = [](const uint32_t* p, int n) {
    record("gpu_ws_set_vxrange_cull_sites", list_text(p, n));
  };
  s.gpu_ws_set_depth_cull_sites = [](const uint32_t* p, int n) {
    record("gpu_ws_set_depth_cull_sites", list_text(p, n));
  };
  s.gpu_ws_set_plane_nx_sites = [](const uint32_t* p, int n) { record("gpu_ws_set_plane_nx_sites", list_text(p, n)); };
  s.gpu_ws_set_xclip_load_sites = [](const uint32_t* p, int n) {
    record("gpu_ws_set_xclip_load_sites", list_text(p, n));
  };
  s.gpu_ws_set_branch_cull_sites = [](const uint32_t* a, int an, const uint32_t* b, int bn, const uint32_t* c,
                                      int cn) {
    record("gpu_ws_set_branch_cull_sites", list_text(a, an), list_text(b, bn), list_text(c, cn));
  };
  s.gpu_ws_set_clip_edge_x_load_sites = [](const uint32_t* p, int n, int w) {
    record("gpu_ws_set_clip_edge_x_load_sites", list_text(p, n), w);
  };
  s.gpu_ws_set_cull_keep_sites = [](const uint32_t* a, const uint32_t*, const uint32_t* r, int n) {
    record("gpu_ws_set_cull_keep_sites", list_text(a, n), list_text(r, n));
  };
  // Just the count is recorded, which is enough to see the limit of 256 applied to a list of 300.
  s.gpu_ws_set_masked_reject_sites = [](const uint32_t*, const uint32_t*, const uint32_t*, int n) {
    record("gpu_ws_set_masked_reject_sites", n);
  };
  // The first element of h is read only when n is above 0, since an empty list may come with no
  // element to read.
  s.gpu_ws_set_cull_scale_sites = [](const uint32_t* a, const uint32_t*, const uint32_t* op, const int32_t* h,
                                     int n) {
    record("gpu_ws_set_cull_scale_sites", list_text(a, n), list_text(op, n), n > 0 ? h[0] : 0);
  };
  s.gpu_ws_set_angle_sites = [](const uint32_t* a, const uint32_t*, int n) {
    record("gpu_ws_set_angle_sites", list_text(a, n));
  };
  s.psx_draw_distance_set_clamp_sites = [](const PsxDrawDistanceClamp* c, int n) {
    record("psx_draw_distance_set_clamp_sites", n, n > 0 ? c[0].max : 0);
    return n;
  };
  // With no sites the recorder writes 9 in place of queue_guard, so that an empty list looks
  // different from the 1 that the call order test expects. From the values it samples one address
  // and the third capacity.
  s.gpu_ws_set_aspect_cone = [](const GpuWsAspectConeSite* sites, int n, const GpuWsAspectConeValues* v) {
    record("gpu_ws_set_aspect_cone", n, n > 0 ? sites[0].queue_guard : 9, v->forward_addr, v->queue_capacities[2]);
  };
  s.gte_ws_configure_dome_sites = [](const uint32_t* p, int n) {
    record("gte_ws_configure_dome_sites", list_text(p, n));
  };
  s.gpu_ws_set_auto_hooks = [](int a, int b) { record("gpu_ws_set_auto_hooks", a, b); };
  s.gpu_ws_set_cull_imms = [](const uint32_t* w, int wn, const uint32_t* h, int hn) {
    record("gpu_ws_set_cull_imms", list_text(w, wn), list_text(h, hn));
  };
  s.psx_ws_set_backdrop_sites = [](const uint32_t* p, int n) { record("psx_ws_set_backdrop_sites", list_text(p, n)); };
  s.sio_set_multitap_port = [](int port, int on) { record("sio_set_multitap_port", port, on); };
  s.sio_set_multitap_analog = [](int on) { record("sio_set_multitap_analog", on); };
  s.sio_set_legacy_cfg = [](int on) { record("sio_set_legacy_cfg", on); };
  s.gl_renderer_set_texture_window_batching = [](int on) {
    record("gl_renderer_set_texture_window_batching", on);
    return on;
  };
  // Knows four names and matches case exactly; anything else gives -1, which is how a test obtains
  // an unknown button.
  s.sdl_gamepad_button_from_string = [](const char* name) {
    const std::string n = name;
    if (n == "south" || n == "a") return 0;
    if (n == "back") return 4;
    if (n == "misc6") return 25;
    return -1;
  };
  // Id 0 means no display. The next recorder answers null for any id but 1, so clearing
  // g_display_known is enough to make the display's height unknown.
  s.sdl_get_primary_display = []() -> sdl::DisplayID { return g_display_known ? 1 : 0; };
  s.sdl_get_current_display_mode = [](sdl::DisplayID id) -> const sdl::DisplayMode* {
    return id == 1 ? &g_display_mode : nullptr;
  };
  s.psx_mod_internal_resolution_request = [] { return g_mod_ir_request; };
  s.gr_set_scale = [](int v) { record("gr_set_scale", v); };
  s.gr_set_texture_filter = [](int v) { record("gr_set_texture_filter", v); };
  s.gpu_set_screen_kind = [](uint32_t k) {
    record("gpu_set_screen_kind", k);
    return static_cast<int>(k);
  };
  // Records the settings it was armed with before it hands out the prepared inputs and result. A
  // caller may pass no inputs, hence the null check.
  s.psx_pgxp_session_arm = [](const PGXPSessionSettings* settings, PGXPSessionInputs* inputs) {
    record("psx_pgxp_session_arm", settings->geometry_correction, settings->perspective_texturing,
           settings->netplay_session);
    if (inputs != nullptr) *inputs = g_session_inputs;
    return g_session_result;
  };
  // Echoes the value asked for, as a renderer that accepts it would.
  s.gl_renderer_set_pgxp_depth = [](int v) {
    record("gl_renderer_set_pgxp_depth", v);
    return v;
  };
  s.gl_renderer_set_fmv_chroma_smoothing = [](int v) { record("gl_renderer_set_fmv_chroma_smoothing", v); };
  s.gl_renderer_set_texture_lod = [](int l, int a) { record("gl_renderer_set_texture_lod", l, a); };
  s.gl_renderer_set_accurate_blending = [](int v) { record("gl_renderer_set_accurate_blending", v); };
  s.gl_renderer_set_pgxp_color_perspective = [](int v) { record("gl_renderer_set_pgxp_color_perspective", v); };
  s.gl_renderer_set_pgxp_seam = [](int v) { record("gl_renderer_set_pgxp_seam", v); };
  s.gl_renderer_set_pgxp_depth_threshold = [](float v) { record("gl_renderer_set_pgxp_depth_threshold", v); };
  s.gl_renderer_set_scanlines = [](int on, float st) { record("gl_renderer_set_scanlines", on, st); };
  s.gl_renderer_set_crt = [](int on, float m, float b) { record("gl_renderer_set_crt", on, m, b); };
  s.gl_renderer_set_display_aspect = [](int n, int d) { record("gl_renderer_set_display_aspect", n, d); };
  s.vk_renderer_set_display_aspect = [](int n, int d) { record("vk_renderer_set_display_aspect", n, d); };
  s.host_volume_set = [](int v) { record("host_volume_set", v); };
}

// Cuts "gr_set_scale(5)" to "gr_set_scale". A text without a bracket comes back whole, because
// find then returns npos and substr takes everything.
std::string name_of(const std::string& call) { return call.substr(0, call.find('(')); }

// Shared ground for the tests of the settings phases. The host settings and the service table are
// process-wide, so SetUp resets the settings, empties the call list and installs the recorders
// before each test, and TearDown puts the real table back so that other suites do not reach the
// recorders.
class SettingsApply : public ::testing::Test {
 protected:
  void SetUp() override {
    host_settings_reset();
    calls().clear();
    install_recorders();
  }
  void TearDown() override { g_startup_services = k_startup_services_real; }

  // The phases main runs before the GPU starts.
  void run_settings(const VelkarionV4::UserSettings& s, const EnvLookup& env) {
    // The order decides who wins: the settings file is applied first, then the mod-owned rules
    // clear some of its values, and the environment comes last. That is why a variable can turn on
    // something the rules have just cleared.
    settings_apply_user_settings(s, &choices, env);
    settings_apply_mod_owned_rules();
    settings_apply_env_overrides(env);
  }

  // New for each test but kept across several calls within one, so a test that needs untouched
  // choices has to make its own.
  StartupChoices choices;
  // A lookup in which no variable is set, so the result depends on the description or the settings
  // alone.
  const EnvLookup no_env = table_env({});
};

// Builds a description that fills many widescreen fields. The small site numbers are all
// different, so a recorded call shows which field went to which argument: 1, 2 and 3 must come out
// as the three lists of gpu_ws_set_explicit_cull_sites, and 4, 5 and 6 as those of
// gpu_ws_set_branch_cull_sites.
VelkarionV4::GameConfig game_with_widescreen() {
  VelkarionV4::GameConfig g;
  g.config_path = "/games/korvalen/game.toml";
  g.name = "Korvalen";
  g.id = "SLES-01234";
  g.sprite_anchor_addr = 0x80012340;
  g.hud_sprt_squash = true;
  g.auto_ui_proportional = true;
  g.gameplay_state_addr = 0x800F0000;
  g.gameplay_state_values = {3, 4};
  g.native_wide = false;
  g.nw_left_hud_packet_lo = 10;
  g.nw_left_hud_packet_hi = 20;
  g.nw_textured_edges = true;
  g.nw_textured_edge_scale = 150;
  g.nw_full_mirror = true;
  g.signed_x_bound = {{0x100, 0x24020140}};
  g.guard_pixels = 16;
  g.bias_sites = {1};
  g.slti_sites = {2};
  g.range_sites = {3};
  g.bltz_sites = {4};
  g.bgez_sites = {5};
  g.branch_keep_sites = {6};
  g.clip_edge_x_load_sites = {7};
  g.cull_keep = {{0x200, 0x28410140, 1}};
  g.masked_reject.resize(300);  // more than the setter takes
  g.cull_scale = {{0x300, 0x0041102A, 1, 64}};
  g.cull_angle = {{0x400, 0x24020010}};
  g.draw_distance_clamps = {{0x500, 0x00431021, 3, 4096}};
  // One site left at its defaults. The recorder then sees a count of 1 and a queue_guard of 1, so
  // that default is checked as well.
  g.aspect_cone.sites = {{}};
  g.aspect_cone.forward_addr = 0x80020000;
  g.aspect_cone.queue_capacities = {8, 16, 32};
  g.dome_call_sites = {0x600};
  g.auto_screen_x = true;
  g.backdrop_x_sites = {0x700, 0x704};
  return g;
}

// Applies one rich description and checks three things in turn: the exact order of the service
// calls, the arguments of selected calls, and the globals that the phase fills directly.
TEST_F(SettingsApply, GameDescriptionCallsTheServicesInOrder) {
  VelkarionV4::GameConfig g = game_with_widescreen();
  // The split name and the aspect text are turned into numbers, checked further down as 1 for
  // "vertical_split" and 2 for "21:9".
  g.local_viewport = "vertical_split";
  g.local_viewport_aspect = "21:9";
  g.local_viewport_width_sites = {0x900};
  g.event_horizon_sites = {0xA0, 0xA4};
  g.event_horizon_extra_sites = {0xB0};
  // Five different addresses show that none are swapped on the way to
  // psx_vsync_query_hle_configure. The recorded text is decimal, so 0x80011000 appears as
  // 2147553280.
  g.vsync_query_func = 0x80011000u;
  g.vsync_query_counter_addr = 0x80090010u;
  g.vsync_query_gpustat_ptr_addr = 0x80090014u;
  g.vsync_query_timer1_ptr_addr = 0x80090018u;
  g.vsync_query_timer1_cache_addr = 0x8009001Cu;
  g.runtime.guest_cycle_scale = 2;
  g.runtime.guest_cycle_scale_gated = true;
  g.runtime.guest_cycle_scale_gate = {{0x1000, 2, 0xFFFF, 7}};
  g.runtime.has_multitap_port = true;
  g.runtime.multitap_port = 2;

  // The phase reports on both streams. Standard output is caught and dropped here, while the error
  // stream is kept for the timing line checked at the end.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  settings_apply_game_config(g, &choices, no_env);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  std::vector<std::string> names;
  // Arguments are stripped so that the comparison below is about order and presence alone.
  for (const std::string& c : calls()) names.push_back(name_of(c));
  const std::vector<std::string> want = {
      "gpu_ws_set_local_viewport_width_sites", "gpu_ws_set_local_viewport_native_wide",
      "gpu_ws_set_local_viewport_state_gate", "mod_runtime_set_netplay_content_negotiation",
      "psx_precise_slice_init_from_env", "event_horizon_site", "event_horizon_site", "extra_event_horizon_site",
      "psx_vsync_query_hle_configure", "psx_projection_scale_load_config", "gl_renderer_set_texture_window_batching",
      "psx_guest_cycle_scale_set_gated", "psx_guest_cycle_scale_ram_gate_clear",
      "psx_guest_cycle_scale_set_ram_reader", "psx_guest_cycle_scale_ram_gate_add", "psx_guest_cycle_scale_set",
      // The widescreen group.
      "gpu_ws_set_auto_ui_squash", "gpu_ws_set_auto_ui_in_place", "gpu_ws_set_auto_ui_proportional",
      "gpu_ws_set_full_2d", "gpu_ws_bg2d_configure", "gpu_ws_set_gte_game_mode", "gpu_ws_set_precise_nclip",
      "gpu_ws_set_gameplay_state_gate", "gpu_ws_set_nw_hud_corners", "gpu_ws_set_nw_left_hud_packet_range",
      "gpu_ws_set_nw_backdrop", "gpu_ws_set_nw_flat_backdrop", "gpu_ws_set_nw_phase_backdrop",
      "gpu_ws_set_nw_textured_edges", "gl_renderer_set_wide_fast", "gpu_ws_set_signed_x_bound_sites",
      "gpu_ws_set_clear_reveal", "gpu_ws_set_cull_guard_pixels", "gpu_ws_set_activation_guard_pixels",
      "gpu_ws_set_explicit_cull_sites", "gpu_ws_set_slti_lower_cull_sites", "gpu_ws_set_bias_lower_cull_sites",
      "gpu_ws_set_negsub_cull_sites", "gpu_ws_set_vxrange_cull_sites", "gpu_ws_set_depth_cull_sites",
      "gpu_ws_set_plane_nx_sites", "gpu_ws_set_xclip_load_sites", "gpu_ws_set_branch_cull_sites",
      "gpu_ws_set_clip_edge_x_load_sites", "gpu_ws_set_cull_keep_sites", "gpu_ws_set_masked_reject_sites",
      "gpu_ws_set_cull_scale_sites", "gpu_ws_set_angle_sites", "psx_draw_distance_set_clamp_sites",
      "gpu_ws_set_aspect_cone", "gte_ws_configure_dome_sites", "gpu_ws_set_auto_hooks", "gpu_ws_set_cull_imms",
      "psx_ws_set_backdrop_sites",
      // Controller port and scheduler.
      "sio_set_multitap_port", "sio_set_legacy_cfg", "psx_hle_scheduler_set_default"};
  // The whole list is compared, so a call that is added, dropped or moved in the phase fails here
  // and the list has to be changed along with it.
  EXPECT_EQ(names, want);

  // A few arguments that carry the description's meaning.
  const std::vector<std::string> all = calls();
  // Looks for a complete recorded text, so one different argument is enough to make the check
  // fail.
  auto has = [&](const std::string& call) { return std::find(all.begin(), all.end(), call) != all.end(); };
  EXPECT_TRUE(has("gpu_ws_set_local_viewport_native_wide(1)"));
  EXPECT_TRUE(has("psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram)"));
  // The gate {0x1000, 2, 0xFFFF, 7} in decimal: address, size, mask and value, in the order of the
  // description.
  EXPECT_TRUE(has("psx_guest_cycle_scale_ram_gate_add(4096,2,65535,7)"));
  // The description sets no field for this call, so the eight numbers are the defaults that a game
  // gets when it says nothing.
  EXPECT_TRUE(has("gpu_ws_bg2d_configure(2148102648,2148147640,2148324152,2148068368,64,3,84,1000)"));
  // 0x800F0000 is 2148466688 in decimal, followed by the two state values.
  EXPECT_TRUE(has("gpu_ws_set_gameplay_state_gate(2148466688,[3 4])"));
  EXPECT_TRUE(has("gpu_ws_set_nw_textured_edges(1,150)"));
  EXPECT_TRUE(has("gl_renderer_set_wide_fast(0)"));  // full mirror: not the fast path
  EXPECT_TRUE(has("psx_vsync_query_hle_configure(2147553280,2148073488,2148073492,2148073496,2148073500)"));
  EXPECT_TRUE(has("gpu_ws_set_explicit_cull_sites([1],[2],[3])"));
  EXPECT_TRUE(has("gpu_ws_set_branch_cull_sites([4],[5],[6])"));
  EXPECT_TRUE(has("gpu_ws_set_clip_edge_x_load_sites([7],320)"));  // no width given: 320
  // The description holds 300 entries and the setter receives 256: the list is cut to the limit
  // and not refused as a whole.
  EXPECT_TRUE(has("gpu_ws_set_masked_reject_sites(256)"));
  // The address 0x300 is 768, and the 1 and the 64 are the last two fields of the described entry.
  EXPECT_TRUE(has("gpu_ws_set_cull_scale_sites([768],[1],64)"));
  EXPECT_TRUE(has("psx_draw_distance_set_clamp_sites(1,4096)"));
  // One site, its default guard, the address 0x80020000 as 2147614720, and 32 as the third of the
  // capacities 8, 16 and 32.
  EXPECT_TRUE(has("gpu_ws_set_aspect_cone(1,1,2147614720,32)"));
  EXPECT_TRUE(has("gpu_ws_set_auto_hooks(1,0)"));
  EXPECT_TRUE(has("gpu_ws_set_cull_imms([320 321],[224 241])"));
  EXPECT_TRUE(has("sio_set_multitap_port(0,1)"));

  EXPECT_EQ(g_ws_anchor_addr, 0x80012340u);
  EXPECT_TRUE(g_ws_hud_sprt);
  EXPECT_TRUE(g_ws_auto_ui_proportional_cfg);
  EXPECT_EQ(g_ws_native_wide, 0);
  // This is the answer of the fake configuration loader, so it shows that the returned scale is
  // stored.
  EXPECT_DOUBLE_EQ(g_fov_scale, 1.25);
  EXPECT_EQ(g_netplay_local_viewport, 1);
  EXPECT_EQ(g_netplay_local_viewport_aspect, 2);
  EXPECT_NE(err.find("[timing] guest_cycle_scale 2, mod gate, RAM gate (instructions charge 1/2"), std::string::npos);
}

// Covers the fields that end in host settings or in the start-up choices rather than in a service
// call, together with the values that count as "not given" and leave the initial setting in place.
TEST_F(SettingsApply, GameDescriptionFillsHostSettingsAndChoices) {
  VelkarionV4::GameConfig g;
  g.config_path = "/games/korvalen/game.toml";
  g.name = "Korvalen";
  g.id = "SLES-01234";
  g.entry_pc = 0x80010000;
  g.load_address = 0x80010000;
  g.text_size = 0x90000;
  // Several fields below come with a has_ flag, which marks them as present; their value is meant
  // to be taken only with the flag set.
  VelkarionV4::RuntimeConfig& r = g.runtime;
  r.supersampling = 3;
  r.internal_resolution = 1080;
  r.window_width = 0;  // not above 0: the automatic width stays
  r.renderer = 2;
  r.vsync = -1;
  r.fmv_skip_end_total = 0;  // 0 keeps the initial 3
  r.turbo_audio_sink = true;
  r.has_pad_modes = true;
  r.p1_mode = 2;
  r.has_deadzone = true;
  r.deadzone = 5000;
  r.has_anti_deadzone = true;
  r.anti_deadzone = 1200;
  r.buffer_ms = 120;
  r.has_turbo_loads = true;
  r.has_offer_turbo_loads = true;
  r.language = "de";
  r.offer_vulkan = true;

  testing::internal::CaptureStdout();
  settings_apply_game_config(g, &choices, no_env);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(g_video_scale, 3);
  EXPECT_EQ(g_video_internal_res, 1080);
  EXPECT_EQ(g_video_win_w, 0);
  EXPECT_EQ(g_video_renderer, 2);
  EXPECT_EQ(g_video_vsync, -1);
  EXPECT_EQ(g_fmv_skip_end_total, 3u);
  EXPECT_EQ(g_turbo_audio_sink_enabled, 1);
  // The anti-deadzone goes to a host-wide setting, while the deadzone itself is kept in the
  // start-up choices for player 1.
  EXPECT_EQ(controller_anti_deadzone, 1200);
  EXPECT_EQ(choices.p1_pad_mode, 2);
  EXPECT_EQ(choices.p1_deadzone, 5000);
  EXPECT_DOUBLE_EQ(choices.audio_target_fill_ms, 120.0);
  EXPECT_EQ(choices.language, "de");
  EXPECT_TRUE(choices.offer_vulkan);
  EXPECT_EQ(choices.entry_pc, 0x80010000u);
  // The overlay region follows the game text.
  EXPECT_EQ(g_overlay_region_floor, 0xA0000u);
  EXPECT_EQ(g_text_image_lo, 0x10000u);  // not above 0x10000: the initial value stays
  EXPECT_NE(out.find("velkarion: game.toml [runtime] turbo_loads / offer_turbo_loads is DEPRECATED and ignored;"),
            std::string::npos);
  EXPECT_NE(out.find("velkarion: turbo_audio_sink enabled (opt-in)\n"), std::string::npos);
  EXPECT_NE(out.find("velkarion: overlay_region_floor = 0xA0000 (game text end), text_image_lo = 0x10000\n"),
            std::string::npos);
  EXPECT_NE(out.find("velkarion: loaded game config /games/korvalen/game.toml (Korvalen, SLES-01234)\n"),
            std::string::npos);

  // The audio sink the description opted into survives the mod-owned reset.
  g_turbo_audio_sink_enabled = 0;
  // The flag was set to 0 just before, so the 1 expected afterwards can come only from this reset,
  // which has to remember the opt-in made by the description.
  mod_owned_reset();
  EXPECT_EQ(g_turbo_audio_sink_enabled, 1);
}

// Three sources can give the floor. The end of the game text, 0xA0000 here, is the base, a valid
// floor in the description replaces it, and a valid variable replaces both. An unusable value
// falls back to the source below it.
TEST_F(SettingsApply, OverlayRegionFloorFromDescriptionAndEnvironment) {
  const struct {
    bool has_floor;
    uint32_t floor;
    const char* env;  // PSX_OVERLAY_REGION_FLOOR, null unset
    uint32_t want;
  } cases[] = {
      {false, 0, nullptr, 0xA0000},
      {true, 0x800C0000, nullptr, 0xC0000},
      {true, 0x0000FFFF, nullptr, 0xA0000},  // below 0x10000: ignored
      {true, 0x800C0000, "0x80100000", 0x100000},
      {false, 0, "0xFFFF", 0xA0000},  // not above 0xFFFF: ignored
      {false, 0, "", 0xA0000},
      {false, 0, "garbage", 0xA0000},
  };
  for (const auto& c : cases) {
    VelkarionV4::GameConfig g;
    g.load_address = 0x80010000;
    g.text_size = 0x90000;
    g.runtime.has_overlay_region_floor = c.has_floor;
    g.runtime.overlay_region_floor = c.floor;
    std::map<std::string, std::string> vars;
    // A null entry leaves the variable out altogether, whereas "" sets it to an empty text; the
    // two are different cases for the phase.
    if (c.env != nullptr) vars["PSX_OVERLAY_REGION_FLOOR"] = c.env;
    testing::internal::CaptureStdout();
    // Settings are not reset between the rows. The third row expects 0xA0000 straight after a row
    // that stored 0xC0000, so the phase must compute the floor anew on each call.
    settings_apply_game_config(g, &choices, table_env(vars));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_overlay_region_floor, c.want) << (c.env ? c.env : "(unset)") << " floor " << c.floor;
  }
}

// Once the variable is set it decides in both directions, and the printed line says so. Of the
// values tried only "1" switches the feature on; "0", an empty text and "yes" all switch it off,
// even where the description enables it.
TEST_F(SettingsApply, IdleSkipVariableDecidesOnlyWithADescription) {
  const struct {
    const char* value;  // null: unset
    bool description;
    int want;
    const char* line;
  } cases[] = {
      {nullptr, true, 1, "velkarion: idle_skip enabled\n"},
      {"1", false, 1, "velkarion: idle_skip enabled (environment override)\n"},
      {"0", true, 0, "velkarion: idle_skip disabled (environment override)\n"},
      {"", true, 0, "velkarion: idle_skip disabled (environment override)\n"},
      {"yes", true, 0, "velkarion: idle_skip disabled (environment override)\n"},
  };
  for (const auto& c : cases) {
    VelkarionV4::GameConfig g;
    g.runtime.idle_skip = c.description;
    std::map<std::string, std::string> vars;
    if (c.value != nullptr) vars["PSX_IDLE_SKIP"] = c.value;
    testing::internal::CaptureStdout();
    settings_apply_game_config(g, &choices, table_env(vars));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_idle_skip_enabled, c.want) << (c.value ? c.value : "(unset)");
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
  }

  // Without a game description the phase does not run: the variable is
  // never read, whatever else start-up applies.
  std::vector<std::string> asked;
  // The second argument collects the name of each variable that is looked up, which makes the
  // reading itself visible.
  const EnvLookup env = table_env({{"PSX_IDLE_SKIP", "1"}}, &asked);
  testing::internal::CaptureStdout();
  StartupChoices fresh;
  settings_apply_user_settings(VelkarionV4::UserSettings{}, &fresh, env);
  settings_apply_mod_owned_rules();
  settings_apply_env_overrides(env);
  settings_apply_video_after_gpu(&fresh, {}, env);
  testing::internal::GetCapturedStdout();
  // Guards the next check: a count of 0 would mean nothing if no lookup had been recorded at all.
  EXPECT_FALSE(asked.empty());
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "PSX_IDLE_SKIP"), 0);
}

// The description's scale is set first and a valid variable is set after it, so "3" leaves two
// calls, 2 and then 3. Zero, a negative number and text that is no number leave the single call
// from the description.
TEST_F(SettingsApply, GuestCycleScaleVariableAboveZeroReplacesTheDescription) {
  const struct {
    const char* value;
    std::vector<std::string> sets;
  } cases[] = {
      {nullptr, {"psx_guest_cycle_scale_set(2)"}},
      {"0", {"psx_guest_cycle_scale_set(2)"}},
      {"-3", {"psx_guest_cycle_scale_set(2)"}},
      {"abc", {"psx_guest_cycle_scale_set(2)"}},
      {"3", {"psx_guest_cycle_scale_set(2)", "psx_guest_cycle_scale_set(3)"}},
  };
  for (const auto& c : cases) {
    // Calls pile up over the loop, so without this each row would also see the calls of the rows
    // before it.
    calls().clear();
    VelkarionV4::GameConfig g;
    g.runtime.guest_cycle_scale = 2;
    std::map<std::string, std::string> vars;
    if (c.value != nullptr) vars["PSX_GUEST_CYCLE_SCALE"] = c.value;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    settings_apply_game_config(g, &choices, table_env(vars));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The bracket belongs to the prefix. Without it the calls to psx_guest_cycle_scale_set_gated
    // and psx_guest_cycle_scale_set_ram_reader would match too.
    EXPECT_EQ(calls_starting("psx_guest_cycle_scale_set("), c.sets) << (c.value ? c.value : "(unset)");
  }
}

// The stored code is 1000 plus a mask with the button's bit set: "south" is button 0 and gives
// 1000 + 1, "back" is button 4 and gives 1000 + 16, and "misc6" is button 25. An unknown action or
// button leaves the initial shortcut as it was.
TEST_F(SettingsApply, DirectShortcutNamesOneGamepadButton) {
  const struct {
    const char* action;
    const char* button;
    // Points at the host setting that the row checks. For an action that does not exist it is the
    // rewind shortcut, which must still hold its initial 1272.
    int* code;
    int want;
    bool warned;
  } cases[] = {
      {"rewind", "south", &g_hotkey_pad_rewind, 1001, false},
      {"save_state_menu", "back", &g_hotkey_pad_save_state_menu, 1016, false},
      {"fast_forward_toggle", "misc6", &g_hotkey_pad_fast_forward_toggle, 1000 + (1 << 25), false},
      {"fast_forward", "nosuch", &g_hotkey_pad_fast_forward, 1528, true},
      {"jump", "south", &g_hotkey_pad_rewind, 1272, true},
      {"", "", &g_hotkey_pad_rewind, 1272, false},  // nothing given, nothing said
  };
  for (const auto& c : cases) {
    // An accepted row changes its shortcut for good, and later rows expect the initial value of
    // the same setting, so each row starts afresh.
    host_settings_reset();
    VelkarionV4::GameConfig g;
    g.runtime.direct_shortcut = c.action;
    g.runtime.direct_shortcut_button = c.button;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    settings_apply_game_config(g, &choices, no_env);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(*c.code, c.want) << c.action << " / " << c.button;
    const std::string line = std::string("velkarion: [controller] direct_shortcut '") + c.action + "' / button '" +
                             c.button + "' not recognised; ignored\n";
    // Compares the presence of the warning with what the row expects, so a missing warning fails
    // as well as an unwanted one.
    EXPECT_EQ(err.find(line) != std::string::npos, c.warned) << err;
  }
}

// A scale factor chosen by the player must not be overruled by a line target from the game, so
// giving only the factor sets the target to 0. If the settings give a target as well, that target
// stands.
TEST_F(SettingsApply, SupersamplingInSettingsDiscardsTheDescriptionsTarget) {
  g_video_internal_res = 1080;  // from "game.toml"
  VelkarionV4::UserSettings s;
  s.has_supersampling = true;
  s.supersampling = 3;
  run_settings(s, no_env);
  EXPECT_EQ(g_video_scale, 3);
  EXPECT_EQ(g_video_internal_res, 0);

  // The first run has cleared the target, so it is set again. The settings still hold the factor
  // of 3, which makes this the case where both are given.
  g_video_internal_res = 1080;
  s.has_internal_resolution = true;
  s.internal_resolution = 720;
  run_settings(s, no_env);
  EXPECT_EQ(g_video_internal_res, 720);
}

TEST_F(SettingsApply, VulkanFromSettingsOnlyWhenTheGameOffersIt) {
  VelkarionV4::UserSettings s;
  s.has_renderer = true;
  s.renderer = 2;
  testing::internal::CaptureStdout();
  run_settings(s, no_env);
  // The whole output is compared, so the notice must be the one line printed by the three phases
  // here.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "velkarion: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
            "OpenGL.\n");
  EXPECT_EQ(g_video_renderer, 1);

  // The same settings are applied again with the offer in place. The renderer becomes 2 and the
  // notice disappears, so the offer is what decides.
  choices.offer_vulkan = true;
  testing::internal::CaptureStdout();
  run_settings(s, no_env);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_video_renderer, 2);
}

// Gives legacy values for features that now belong to mods and checks that they are cleared again.
// The output is compared as a whole, which fixes the order of the four notices as well as their
// wording.
TEST_F(SettingsApply, ModOwnedLegacySettingsAreCleared) {
  VelkarionV4::UserSettings s;
  s.has_aspect_ratio = true;
  s.aspect_ratio_num = 16;
  s.aspect_ratio_den = 9;
  s.has_auto_skip_fmv = true;
  s.auto_skip_fmv = true;
  s.has_frame_interpolation_fps = true;
  s.frame_interpolation_fps = 120;
  // Set directly and not through the settings object; the rule looks at the host setting, wherever
  // its value came from.
  g_turbo_loads_enabled = 1;
  testing::internal::CaptureStdout();
  run_settings(s, no_env);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "velkarion: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n"
            "velkarion: Turbo loads is mod-owned on PSX; ignoring the legacy value\n"
            "velkarion: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n"
            "velkarion: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n");
  EXPECT_EQ(g_video_aspect_num, 4);
  EXPECT_EQ(g_video_aspect_den, 3);
  EXPECT_EQ(g_auto_skip_fmv, 0);
  EXPECT_EQ(g_turbo_loads_enabled, 0);
  EXPECT_EQ(g_frame_interpolation_fps, 0);
}

// Of the values tried, 0, 1, 26, 100, 111 and 1001 are accepted for all four shortcuts. The
// neighbours 27, 99, 112 and 1000 mark the edges, 1000 being the mask form with no button in it. A
// refused value leaves each shortcut at its own initial setting.
TEST_F(SettingsApply, PadShortcutsFromSettingsAreValidated) {
  const struct {
    int value;
    int want_rewind;
    int want_toggle;
  } cases[] = {
      {0, 0, 0},        {1, 1, 1},           {26, 26, 26},       {27, 1272, 0}, {99, 1272, 0},
      {100, 100, 100},  {111, 111, 111},     {112, 1272, 0},     {500, 1272, 0}, {1000, 1272, 0},
      {1001, 1001, 1001}, {-5, 1272, 0},
  };
  for (const auto& c : cases) {
    host_settings_reset();
    VelkarionV4::UserSettings s;
    s.has_rewind_pad = s.has_save_state_menu_pad = s.has_fast_forward_pad = s.has_fast_forward_toggle_pad = true;
    s.rewind_pad = s.save_state_menu_pad = s.fast_forward_pad = s.fast_forward_toggle_pad = c.value;
    settings_apply_user_settings(s, &choices, no_env);
    EXPECT_EQ(g_hotkey_pad_rewind, c.want_rewind) << c.value;
    // 1272 is the initial rewind code and is not among the values tried, so it serves as the sign
    // that the row was refused. The other shortcuts are then expected at their own initial codes,
    // 2040 and 1528.
    EXPECT_EQ(g_hotkey_pad_save_state_menu, c.want_rewind == 1272 ? 2040 : c.want_rewind) << c.value;
    EXPECT_EQ(g_hotkey_pad_fast_forward, c.want_rewind == 1272 ? 1528 : c.want_rewind) << c.value;
    // Has a column of its own because its initial value is 0, which is also an accepted setting.
    EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, c.want_toggle) << c.value;
  }
}

// The analog multitap flag is first passed on as the settings give it and then withdrawn by a rule
// that depends on player 1, so the order of the two recorded calls matters: the last one leaves it
// off.
TEST_F(SettingsApply, PlayerOneAndTheMultitapRule) {
  VelkarionV4::UserSettings s;
  s.has_player_device[0] = true;
  s.player_device[0] = "gamepad";
  s.has_player_mode[0] = true;
  s.player_mode[0] = 2;
  s.has_deadzone = true;
  s.deadzone = 4000;
  s.has_multitap_analog = true;
  s.multitap_analog = true;
  settings_apply_user_settings(s, &choices, no_env);
  EXPECT_EQ(choices.p1_device, "gamepad");
  EXPECT_EQ(choices.p1_pad_mode, 2);
  EXPECT_EQ(choices.p1_deadzone, 4000);
  // The settings' analog flag, then cleared for a digital player 1.
  EXPECT_EQ(calls_starting("sio_set_multitap_analog"),
            (std::vector<std::string>{"sio_set_multitap_analog(1)", "sio_set_multitap_analog(0)"}));

  // A broken file supplies nothing, and the rule still holds.
  calls().clear();
  // New choices are needed here because the shared ones already hold "gamepad" from the first
  // half, which would hide the default device.
  StartupChoices analog;
  VelkarionV4::UserSettings broken;
  broken.load_failed = true;
  settings_apply_user_settings(broken, &analog, no_env);
  // A file that failed to load must not cause even the call that switches the flag off, since
  // nothing asked for a digital player 1.
  EXPECT_TRUE(calls_starting("sio_set_multitap_analog").empty());
  EXPECT_EQ(analog.p1_device, "keyboard");
}

// A usable variable beats the setting, and an unusable one leaves the setting in force. The range
// leaves out 0 and includes 8. The number must fill the whole text apart from trailing white
// space, so "2x" is refused, and so is "1e-999", which is too small to be held and ends at 0.
TEST_F(SettingsApply, FovScaleFromSettingsAndEnvironment) {
  const struct {
    bool has_setting;
    double setting;
    const char* env;  // null: unset
    double want;
    const char* err;
  } cases[] = {
      {true, 2.0, nullptr, 2.0, ""},
      {true, 9.0, nullptr, 1.0, "velkarion: settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)\n"},
      {true, 0.0, nullptr, 1.0, "velkarion: settings.toml [video] fov_scale 0 ignored (must be > 0 and <= 8)\n"},
      {true, 2.0, "3", 3.0, ""},
      {false, 0.0, "2.5 ", 2.5, ""},  // trailing white space is allowed
      {false, 0.0, "8", 8.0, ""},
      {true, 2.0, "9", 2.0, "velkarion: PSX_GTE_FOV_SCALE=\"9\" ignored (must be a number > 0 and <= 8)\n"},
      {false, 0.0, "0", 1.0, "velkarion: PSX_GTE_FOV_SCALE=\"0\" ignored (must be a number > 0 and <= 8)\n"},
      {false, 0.0, "2x", 1.0, "velkarion: PSX_GTE_FOV_SCALE=\"2x\" ignored (must be a number > 0 and <= 8)\n"},
      {false, 0.0, "", 1.0, "velkarion: PSX_GTE_FOV_SCALE=\"\" ignored (must be a number > 0 and <= 8)\n"},
      {false, 0.0, "nan", 1.0, "velkarion: PSX_GTE_FOV_SCALE=\"nan\" ignored (must be a number > 0 and <= 8)\n"},
      {false, 0.0, "1e-999", 1.0,
       "velkarion: PSX_GTE_FOV_SCALE=\"1e-999\" ignored (must be a number > 0 and <= 8)\n"},
  };
  for (const auto& c : cases) {
    // Refused rows expect the initial scale of 1.0, so a scale accepted by an earlier row has to
    // be removed first.
    host_settings_reset();
    VelkarionV4::UserSettings s;
    s.has_fov_scale = c.has_setting;
    s.fov_scale = c.setting;
    std::map<std::string, std::string> vars;
    if (c.env != nullptr) vars["PSX_GTE_FOV_SCALE"] = c.env;
    testing::internal::CaptureStderr();
    settings_apply_user_settings(s, &choices, table_env(vars));
    // Compared even where nothing is expected, so an accepted value must also pass without a
    // message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << (c.env ? c.env : "(unset)");
    EXPECT_DOUBLE_EQ(g_fov_scale, c.want) << (c.env ? c.env : "(unset)");
  }
}

TEST_F(SettingsApply, PresentationOverridesFromTheEnvironment) {
  // Interpolation cleared as mod-owned can still be turned on by the
  // environment; the rate is stored only when 0 or at least 90.
  const struct {
    const char* fps;
    int want;
  } rates[] = {{"60", 45}, {"0", 0}, {"120", 120}, {"90", 90}, {"89", 45}};
  for (const auto& c : rates) {
    host_settings_reset();
    // 45 is a rate the variable itself could not set, so finding it afterwards shows that "60" and
    // "89" were refused and the old value kept.
    g_frame_interpolation_fps = 45;
    settings_apply_env_overrides(table_env({{"PSX_FRAME_INTERPOLATION_FPS", c.fps}}));
    EXPECT_EQ(g_frame_interpolation_fps, c.want) << c.fps;
  }
  host_settings_reset();
  VelkarionV4::UserSettings s;
  s.has_frame_interpolation = true;
  s.frame_interpolation = true;
  testing::internal::CaptureStdout();
  // The settings turn interpolation on, the mod-owned rules clear it and the variable turns it on
  // again. This works only while the environment phase runs last.
  run_settings(s, table_env({{"PSX_FRAME_INTERPOLATION", "1"}}));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_frame_interpolation, 1);

  // PSX_VSYNC: -1..2 only.
  const struct {
    const char* value;
    int want;
    bool refused;
  } vsyncs[] = {{"-1", -1, false}, {"0", 0, false}, {"2", 2, false}, {"3", 1, true}, {"-2", 1, true},
                {"99999999999", 1, true}};
  // A refused value leaves the initial 1 in place. The longest text is a number too big for a
  // 32-bit integer and must be refused, not cut to some value within the range.
  for (const auto& c : vsyncs) {
    host_settings_reset();
    testing::internal::CaptureStderr();
    settings_apply_env_overrides(table_env({{"PSX_VSYNC", c.value}}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_video_vsync, c.want) << c.value;
    EXPECT_EQ(err, c.refused ? std::string("velkarion: PSX_VSYNC=") + c.value + " ignored (-1, 0, 1 or 2)\n" : "");
  }

  host_settings_reset();
  // The second variable is a switch, so "2" is stored as 1 and not as the number given.
  settings_apply_env_overrides(table_env({{"PSX_LOW_LATENCY_INPUT", "0"}, {"PSX_SMOOTH_60FPS", "2"}}));
  EXPECT_EQ(g_low_latency_input, 0);
  EXPECT_EQ(g_smooth_60fps, 1);
}

// The factor comes back in thousandths and must lie between 1000 and 4000. Digits after the third
// decimal are dropped, so "4.0009" becomes 4000 and passes, while "4.001" becomes 4001 and is
// refused. One closing x in either case is allowed, but a blank, a sign or a leading point is not.
TEST(SettingsSupersample, FactorTable) {
  const struct {
    const char* text;
    int want;  // 0: refused
  } cases[] = {{"2.5x", 2500}, {"1.5X", 1500}, {"4.0001", 4000}, {"4.0009", 4000}, {"1", 1000},
               {"4", 4000},    {"4.", 4000},   {"1.25", 1250},   {"5", 0},        {"0.5", 0},
               {"101", 0},     {"garbage", 0}, {"", 0},          {"2.5xx", 0},    {"2.5 ", 0},
               {".5", 0},      {"-2", 0},      {"4.001", 0},     {"2,5", 0}};
  for (const auto& c : cases) {
    // Starts at a value that no row expects, so a parser that reports success without storing a
    // factor is noticed.
    int milli = -1;
    const int ok = startup_parse_supersample(c.text, &milli);
    EXPECT_EQ(ok != 0 ? milli : 0, c.want) << "\"" << c.text << "\"";
  }
}

// Adds a runner for the phase that follows the start of the GPU. It empties the call list first,
// so the recorded calls belong to the latest run, but it leaves the host settings alone: tests set
// them beforehand and call host_settings_reset themselves between cases.
class VideoAfterGpu : public SettingsApply {
 protected:
  std::string run(const std::map<std::string, std::string>& vars, VideoAfterGpuOptions options = {}) {
    calls().clear();
    testing::internal::CaptureStdout();
    settings_apply_video_after_gpu(&choices, options, table_env(vars));
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(VideoAfterGpu, ResolutionAndSupersampleVariables) {
  // Both variables work together: 1080 lines times 2.5 is 2700, and 2700 / 240 is 11.25, which is
  // rounded up to a scale of 12.
  std::string out = run({{"PSX_SUPERSAMPLE", "2.5x"}, {"PSX_INTERNAL_RESOLUTION", "1080p"}});
  EXPECT_EQ(g_video_ss_milli, 2500);
  EXPECT_EQ(g_video_internal_res_env, 1080);
  EXPECT_NE(out.find("velkarion: supersample 2.5x on the internal-resolution target\n"), std::string::npos);
  // 1080 lines at 2.5x: 2700 lines, 12x the reference on OpenGL.
  EXPECT_EQ(calls_starting("gr_set_scale"), (std::vector<std::string>{"gr_set_scale(12)"}));
  EXPECT_EQ(g_video_requested_scale, 12);
  EXPECT_NE(out.find("velkarion: internal resolution 1080p (reference 240 lines): 12x requested\n"),
            std::string::npos);

  host_settings_reset();
  // Three values that cannot be used at once. Each is reported on a line of its own and leaves its
  // default, so one bad variable does not stop the next from being read.
  out = run({{"PSX_SUPERSAMPLE", "5"}, {"PSX_INTERNAL_RESOLUTION", "huge"}, {"PSX_AA_MODE", "msaa"}});
  EXPECT_EQ(g_video_ss_milli, 1000);
  EXPECT_EQ(g_video_internal_res_env, 0);
  EXPECT_EQ(g_video_post_aa, 0);
  EXPECT_NE(out.find("velkarion: PSX_SUPERSAMPLE=5 not understood (1.0..4.0)\n"), std::string::npos);
  EXPECT_NE(out.find("velkarion: PSX_INTERNAL_RESOLUTION=huge not understood (native, 720p, 1080p, 1440p, 4k, 5k, "
                     "8k, display, or lines)\n"),
            std::string::npos);
  EXPECT_NE(out.find("velkarion: PSX_AA_MODE=msaa not understood (off, fxaa, fxaa_hq)\n"), std::string::npos);

  host_settings_reset();
  run({{"PSX_AA_MODE", "fxaa_hq"}, {"PSX_SUPERSAMPLE", "1.5X"}});
  EXPECT_EQ(g_video_post_aa, 2);
  EXPECT_EQ(g_video_ss_milli, 1500);
}

// Walks through the sources of the scale from the display to the plain setting. A line target is
// divided by the 240 reference lines and rounded up; without a target the scale setting is used,
// kept between 1 and the renderer's maximum.
TEST_F(VideoAfterGpu, ScaleFromDisplayModRequestAndEnvironment) {
  g_display_known = true;
  g_display_mode.h = 1080;
  g_display_mode.pixel_density = 2.0f;
  // The height in pixels is the mode's height times its density, here 1080 x 2.
  EXPECT_EQ(startup_display_pixel_height(), 2160);
  g_display_mode.pixel_density = 0.0f;  // not positive: counts as 1
  EXPECT_EQ(startup_display_pixel_height(), 1080);

  // Match display on OpenGL: 1080 / 240 rounded up.
  g_video_internal_res = -1;
  std::string out = run({});
  // 1080 / 240 is 4.5 and becomes 5, so the picture is never drawn with fewer lines than the
  // display has.
  EXPECT_EQ(calls_starting("gr_set_scale"), (std::vector<std::string>{"gr_set_scale(5)"}));
  EXPECT_NE(out.find("velkarion: internal resolution Match display (reference 240 lines): 5x requested\n"),
            std::string::npos);

  // Without a known display the window measures it later.
  g_display_known = false;
  host_settings_reset();
  g_video_internal_res = -1;
  out = run({});
  // The scale stays at 1 for now, because the height to match is not yet known.
  EXPECT_EQ(calls_starting("gr_set_scale"), (std::vector<std::string>{"gr_set_scale(1)"}));
  EXPECT_NE(out.find("velkarion: internal resolution Match display (reference 240 lines): measured when the game "
                     "window opens\n"),
            std::string::npos);

  // A mod's request wins over the settings, the environment over both.
  host_settings_reset();
  g_video_internal_res = 480;
  // The settings ask for 480 lines, which would give 2, and the mod for 720, which gives 3; the
  // recorded 3 therefore shows whose request was used.
  g_mod_ir_request = 720;
  run({});
  EXPECT_EQ(calls_starting("gr_set_scale"), (std::vector<std::string>{"gr_set_scale(3)"}));
  host_settings_reset();
  // The mod's request for 720 is still in place, so a scale of 1 can come only from the variable.
  run({{"PSX_INTERNAL_RESOLUTION", "native"}});
  EXPECT_EQ(calls_starting("gr_set_scale"), (std::vector<std::string>{"gr_set_scale(1)"}));
  // SetUp does not clear this request, and a later test would otherwise get the mod's scale
  // instead of its own.
  g_mod_ir_request = 0;

  // No target: the scale setting, limited to the renderer's maximum.
  host_settings_reset();
  g_video_renderer = 0;
  g_video_scale = 6;
  out = run({});
  EXPECT_NE(out.find("velkarion: supersampling 6x clamped to 4x (software maximum)\n"), std::string::npos);
  EXPECT_EQ(calls_starting("gr_set_scale"), (std::vector<std::string>{"gr_set_scale(4)"}));
  // The stored setting is lowered along with the scale passed on, unlike in the netplay case,
  // where the player's value is kept.
  EXPECT_EQ(g_video_scale, 4);
  EXPECT_NE(out.find("velkarion: supersampling 4x (antialiasing on, texture filter nearest)\n"), std::string::npos);
  EXPECT_EQ(out.find("internal resolution"), std::string::npos);  // no line without a target

  host_settings_reset();
  // A scale below 1 is raised to 1 before it reaches the renderer.
  g_video_scale = 0;
  run({});
  EXPECT_EQ(calls_starting("gr_set_scale"), (std::vector<std::string>{"gr_set_scale(1)"}));
}

// In a netplay session the software renderer runs the simulation at 1x whatever the player chose,
// while the OpenGL renderer may present at the chosen scale. The options argument is what marks
// the run as netplay.
TEST_F(VideoAfterGpu, NetplayKeepsTheSoftwareAuthorityAtOneX) {
  g_video_renderer = 0;
  g_video_scale = 3;
  std::string out = run({}, VideoAfterGpuOptions{true});
  EXPECT_EQ(calls_starting("gr_set_scale"), (std::vector<std::string>{"gr_set_scale(1)"}));
  EXPECT_NE(out.find("velkarion: netplay sim supersampling clamped to 1x (settings 3x kept for offline)\n"),
            std::string::npos);
  // The clamp applies to this session alone; the second run below also relies on the 3 still being
  // there.
  EXPECT_EQ(g_video_scale, 3);

  g_video_renderer = 1;
  out = run({}, VideoAfterGpuOptions{true});
  EXPECT_EQ(calls_starting("gr_set_scale"), (std::vector<std::string>{"gr_set_scale(3)"}));
  EXPECT_NE(out.find("velkarion: netplay GL present supersampling 3x (SW authority stays 1x)\n"), std::string::npos);
}

// A number outside 0 to 3 is refused and keeps the filter set before. A text that is no number
// counts as 0, which is within the range, so "abc" selects filter 0 without a message.
TEST_F(VideoAfterGpu, TextureFilterVariableIsBounded) {
  const struct {
    const char* value;
    int want;
    bool refused;
  } cases[] = {{"0", 0, false}, {"3", 3, false}, {"4", 2, true}, {"-1", 2, true}, {"abc", 0, false}};
  for (const auto& c : cases) {
    host_settings_reset();
    // Neither an accepted row nor "abc" expects 2, so finding it means that the old filter was
    // kept.
    g_video_texfilter = 2;
    testing::internal::CaptureStderr();
    run({{"PSX_TEXTURE_FILTER", c.value}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_video_texfilter, c.want) << c.value;
    EXPECT_EQ(calls_starting("gr_set_texture_filter"),
              (std::vector<std::string>{"gr_set_texture_filter(" + std::to_string(c.want) + ")"}));
    EXPECT_EQ(err.find(std::string("velkarion: PSX_TEXTURE_FILTER=") + c.value + " ignored (0, 1, 2 or 3)\n") !=
                  std::string::npos,
              c.refused)
        << err;
  }
  // A mod's filter wins over the player's.
  host_settings_reset();
  g_mod_texfilter = 1;
  run({{"PSX_TEXTURE_FILTER", "3"}});
  EXPECT_EQ(calls_starting("gr_set_texture_filter"), (std::vector<std::string>{"gr_set_texture_filter(1)"}));
  // Withdraws the mod's filter again so that it does not carry over into other tests.
  g_mod_texfilter = -1;
}

// Combines the precise-geometry session with the switches read from the environment. The session
// is armed first, and its answers and inputs then settle the geometry settings; after that the
// renderer receives its switches in a fixed order.
TEST_F(VideoAfterGpu, PreciseGeometrySessionAndRendererSwitches) {
  g_video_geometry_correction = 1;
  // -1 stands for a variable that is not set, so the geometry setting of 1 stays, while the 1 on
  // the next line turns perspective texturing on.
  g_session_inputs.env_geometry_correction = -1;
  g_session_inputs.env_perspective_texturing = 1;  // PSX_PERSPECTIVE_TEXTURING=1
  g_session_inputs.env_cpu_mode = 0;
  g_session_inputs.mod_requested = 1;
  g_session_result = {1, 1, 0, 1};
  const std::string out = run({{"PSX_PGXP_DEPTH", "1"},
                               {"PSX_FMV_CHROMA", "0"},
                               {"PSX_TEXTURE_LOD", "2"},
                               {"PSX_ANISO", "8"},
                               {"PSX_PGXP_DEPTH_THRESHOLD", "512"},
                               {"PSX_GL_TEXWIN_BATCH", "1"},
                               {"PSX_PRESENT_THREAD_SLOTS", "0"},
                               {"PSX_RENDER_THREAD_FRAMES", "4"},
                               {"PSX_FRAME_GEN_METHOD", "reprojection"},
                               {"PSX_SCANLINES", "1"},
                               {"PSX_SCANLINE_STRENGTH", "1.5"},
                               {"PSX_CRT", "1"},
                               {"PSX_CRT_BLOOM", "0.2"},
                               {"PSX_VOLUME", "40"}});
  EXPECT_EQ(g_video_geometry_correction, 1);
  EXPECT_EQ(g_video_perspective_texturing, 1);
  EXPECT_EQ(g_video_pgxp_cpu_mode, 0);
  // A slot count of "0" is not taken over and the setting holds 3, whereas the "4" for the render
  // thread frames is stored as given.
  EXPECT_EQ(g_present_thread_slots, 3);
  EXPECT_EQ(g_render_thread_frames, 4);
  EXPECT_EQ(g_frame_generation_method, 1);
  EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.5f);  // 1.5 is outside 0..1
  EXPECT_NE(out.find("velkarion: geometry correction on, perspective texturing on, precise culling (PGXP mod) "
                     "(needs [video] supersampling >= 2 to be visible)\n"),
            std::string::npos);
  std::vector<std::string> gl;
  // Other recorded calls, such as gr_set_scale, are left out, so the list below fixes the order
  // among the selected calls and says nothing about where the rest fall.
  for (const std::string& c : calls()) {
    if (c.rfind("gl_renderer_", 0) == 0 || c.rfind("host_volume_set", 0) == 0 ||
        c.rfind("psx_pgxp_session_arm", 0) == 0 || c.rfind("vk_", 0) == 0 || c.rfind("gpu_set_screen_kind", 0) == 0) {
      gl.push_back(c);
    }
  }
  const std::vector<std::string> want = {
      "psx_pgxp_session_arm(1,0,0)",
      "gl_renderer_set_pgxp_depth(1)",
      "gl_renderer_set_fmv_chroma_smoothing(0)",
      "gl_renderer_set_texture_lod(2,8)",
      "gl_renderer_set_accurate_blending(1)",
      "gl_renderer_set_pgxp_color_perspective(0)",
      "gl_renderer_set_pgxp_seam(0)",
      "gl_renderer_set_pgxp_depth_threshold(512)",
      "gl_renderer_set_texture_window_batching(1)",
      "gl_renderer_set_scanlines(1,0.5)",
      "gl_renderer_set_crt(1,0.5,0.2)",
      "host_volume_set(40)",
      "gl_renderer_set_display_aspect(4,3)",
      "vk_renderer_set_display_aspect(4,3)",
      "gpu_set_screen_kind(0)",
  };
  // The session is armed with perspective texturing still at 0, although the setting ends at 1:
  // the variable takes effect after arming. In the call for the CRT look, 0.5 is the default and
  // 0.2 comes from the environment.
  EXPECT_EQ(gl, want);
  // SetUp leaves these answers as they are, so they are emptied here for the tests that follow.
  g_session_result = {};
  g_session_inputs = {};
}

// Texture LOD, anisotropy, the seam mode and the depth threshold read
// whole numbers only: anything else keeps the configured value.
TEST_F(VideoAfterGpu, BadRendererNumbersKeepTheirSettings) {
  // Each value fails in its own way: a word, a number with a letter after it, an empty text and a
  // number too large to hold.
  run({{"PSX_TEXTURE_LOD", "mip"},
       {"PSX_ANISO", "8x"},
       {"PSX_PGXP_SEAM", ""},
       {"PSX_PGXP_DEPTH_THRESHOLD", "1e999"}});
  std::vector<std::string> gl;
  for (const std::string& c : calls())
    if (c.rfind("gl_renderer_set_texture_lod", 0) == 0 || c.rfind("gl_renderer_set_pgxp_seam", 0) == 0 ||
        c.rfind("gl_renderer_set_pgxp_depth_threshold", 0) == 0)
      gl.push_back(c);
  const std::vector<std::string> want = {"gl_renderer_set_texture_lod(0,1)", "gl_renderer_set_pgxp_seam(0)",
                                         "gl_renderer_set_pgxp_depth_threshold(4096)"};
  // The expected numbers are the initial settings. They are still sent to the renderer, so a bad
  // variable does not suppress the call.
  EXPECT_EQ(gl, want);
}

// Sets 16:9 without native wide drawing but with a sprite anchor address, the combination whose
// method the printed line describes. The phase marks widescreen as engaged in the choices, and the
// line says that it takes effect at game entry.
TEST_F(VideoAfterGpu, WideAspectHoldsThePictureUntilTheGameStarts) {
  g_video_aspect_num = 16;
  g_video_aspect_den = 9;
  g_ws_native_wide = 0;
  g_ws_anchor_addr = 0x80010000;
  g_video_screen = 2;
  g_frame_generation_method = 1;
  testing::internal::CaptureStderr();
  // The method was set to 1 beforehand, so the check below can tell a kept setting from one that
  // was reset by the unknown name.
  const std::string out = run({{"PSX_FRAME_GEN_METHOD", "fast"}});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_frame_generation_method, 1);  // an unknown method keeps the setting
  EXPECT_TRUE(choices.ws_engaged);
  EXPECT_NE(out.find("velkarion: widescreen 16:9 (GTE X-squash + stretched present + sprite tags; engages at game "
                     "entry)\n"),
            std::string::npos);
  EXPECT_NE(out.find("velkarion: screen-colour model composite\n"), std::string::npos);
  // The error stream is compared as a whole, so the refused method must be the one complaint of
  // the run.
  EXPECT_EQ(err, "velkarion: PSX_FRAME_GEN_METHOD=fast ignored (redraw|reprojection)\n");
  EXPECT_EQ(calls_starting("gpu_set_screen_kind"), (std::vector<std::string>{"gpu_set_screen_kind(2)"}));
}

}  // namespace
