/*
 * Puts captureless lambdas into the global service table that write their calls as text into one
 * shared log or answer from one shared FakeWorld. A test calls install_fakes first, then adjusts
 * world() and runs the code under test, which reaches the lambdas through g_host_api_services; the
 * test then compares calls() with the expected strings. Log and world live for the whole process,
 * so install_fakes resets both, and remove_fakes has to run afterwards to copy the real table
 * back. Fakes that merely answer a query leave no entry in the log.
 */
#include "tests/hostapi/host_api_fakes.h"

#include <cstdio>
#include <stdexcept>

#include "gpu/gpu.h"

namespace hostapi_test {

// The list is a function-local static, built on first use, so the lambdas below can reach it
// without capturing anything.
std::vector<std::string>& calls() {
  static std::vector<std::string> list;
  return list;
}

void record(const std::string& text) { calls().push_back(text); }

FakeWorld& world() {
  static FakeWorld w;
  return w;
}

namespace {

std::string args(int a) { return "(" + std::to_string(a) + ")"; }
std::string args(int a, int b) { return "(" + std::to_string(a) + "," + std::to_string(b) + ")"; }

}  // namespace

void install_fakes() {
  // Assigning a new FakeWorld brings back the defaults, for example a started game and a 320 pixel
  // wide display, whatever an earlier test set.
  world() = FakeWorld{};
  calls().clear();
  HostApiServices& s = g_host_api_services;
  // Starting from the real table means that an entry not assigned below keeps its real function.
  s = k_host_api_services_real;
  s.gte_set_display_aspect = [](int w, int h) { record("gte_set_display_aspect" + args(w, h)); };
  s.gte_set_fov_scale = [](int n, int d) {
    record("gte_set_fov_scale" + args(n, d));
    return 1;
  };
  s.gte_geometry_correction_set = [](int on) { record("gte_geometry_correction_set" + args(on)); };
  s.gpu_ws_configure = [](int n, int d, uint32_t a, int hud, int mode) {
    // The aspect and mode print in decimal but the third value in hex without a prefix, so 255
    // would read "ff".
    char text[96];
    std::snprintf(text, sizeof text, "gpu_ws_configure(%d,%d,%x,%d,%d)", n, d, a, hud, mode);
    record(text);
  };
  s.gpu_ws_local_view_only = [] { return world().local_view_only; };
  s.gpu_last_frame_vertical_split_screen = [] { return world().split_screen; };
  s.gpu_ws_set_auto_ui_proportional = [](int on) { record("gpu_ws_set_auto_ui_proportional" + args(on)); };
  s.gpu_get_display_info = [](GpuDisplayInfo* out) {
    *out = GpuDisplayInfo{};
    out->width = world().display_width;
    out->height = 240;
    out->depth24 = world().display_depth24;
  };
  s.fntrace_is_game_started = [] { return world().game_started; };
  s.gr_set_texture_filter = [](int f) { record("gr_set_texture_filter" + args(f)); };
  s.gpu_set_screen_kind = [](uint32_t k) {
    // The raw kind is logged before the range check, so a 5 is logged as 5 but answered with 0.
    record("gpu_set_screen_kind" + args(int(k)));
    return k > 3 ? 0 : int(k);
  };
  s.gpu_texture_correction_set = [](int on) { record("gpu_texture_correction_set" + args(on)); };
  s.gpu_hd_textures_configure_async = [](const char* root, int r, int d) {
    // The root is appended to a std::string, so it must not be null here.
    record(std::string("gpu_hd_textures_configure_async(") + root + "," + std::to_string(r) + "," +
           std::to_string(d) + ")");
    // A distinctive answer, so a test can see that it came from this fake.
    return 7;
  };
  s.gpu_hd_textures_shutdown = [] { record("gpu_hd_textures_shutdown()"); };
  s.gl_renderer_set_scanlines = [](int on, float st) {
    char text[64];
    std::snprintf(text, sizeof text, "gl_renderer_set_scanlines(%d,%.2f)", on, double(st));
    record(text);
  };
  s.gl_renderer_set_crt = [](int on, float m, float b) {
    char text[64];
    std::snprintf(text, sizeof text, "gl_renderer_set_crt(%d,%.2f,%.2f)", on, double(m), double(b));
    record(text);
  };
  s.gl_renderer_set_display_aspect = [](int n, int d) { record("gl_renderer_set_display_aspect" + args(n, d)); };
  // The three doubles are left out of the log, so a test can check only the switch and the blend.
  s.gl_renderer_set_interpolation = [](bool on, int blend, double, double, double) {
    record("gl_renderer_set_interpolation" + args(on ? 1 : 0, blend));
  };
  s.vk_renderer_set_display_aspect = [](int n, int d) { record("vk_renderer_set_display_aspect" + args(n, d)); };
  s.psx_video_timing_force_ntsc = [](int m) {
    record("psx_video_timing_force_ntsc" + args(m));
    return 0;
  };
  s.psx_mod_internal_resolution_request = [] { return world().internal_request; };
  s.psx_mod_netplay_savestates_supported = [] { return world().netplay_savestates; };
  s.psx_rewind_set_title_blocked = [](int b) {
    record("psx_rewind_set_title_blocked" + args(b));
    return b != 0 ? 1 : 0;
  };
  s.savestate_set_title_blocked = [](int b) {
    record("savestate_set_title_blocked" + args(b));
    return b != 0 ? 1 : 0;
  };
  s.savestate_title_blocked = [] { return world().title_blocked; };
  s.savestate_slot_exists = [](int) { return world().slot_exists; };
  s.savestate_request_save = [](int slot) {
    record("savestate_request_save" + args(slot));
    // The four save and load request fakes, local and netplay, share this one answer.
    return world().request_result;
  };
  s.savestate_request_load = [](int slot) {
    record("savestate_request_load" + args(slot));
    return world().request_result;
  };
  s.psx_netplay_active = [] { return world().netplay_active; };
  s.psx_netplay_is_host = [] { return world().netplay_host; };
  s.psx_netplay_is_resimulating = [] { return world().resimulating; };
  s.psx_netplay_local_port = [] { return world().local_port; };
  s.psx_netplay_request_save = [](int slot) {
    record("psx_netplay_request_save" + args(slot));
    return world().request_result;
  };
  s.psx_netplay_request_load = [](int slot) {
    record("psx_netplay_request_load" + args(slot));
    return world().request_result;
  };
  s.host_osd_push = [](const char* text, int32_t ms) { record(std::string("osd(") + text + "," + std::to_string(ms) + ")"); };
  s.psx_local_mouse_reset = [] { record("psx_local_mouse_reset()"); };
  s.savestate_input_guard_arm = [] { record("savestate_input_guard_arm()"); };
  s.host_quit_process = [](const char* origin) {
    record(std::string("host_quit_process(") + origin + ")");
    // Throwing unwinds to the test instead of ending the test process.
    throw std::runtime_error("quit");
  };
}

void remove_fakes() { g_host_api_services = k_host_api_services_real; }

}  // namespace hostapi_test
