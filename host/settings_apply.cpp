/*
 * Moves settings from their sources into the host's globals, the service table g_startup_services
 * and the StartupChoices record that later startup phases read. Layering works by overwriting: the
 * game description writes a full set of values, the user's settings replace those whose has_ flag
 * is set, and environment variables replace single values again. settings_apply_user_settings
 * therefore relies on settings_apply_game_config having filled the record, for example
 * offer_vulkan. settings_apply_video_after_gpu works on the globals left by the other passes,
 * reads the remaining video variables, settles the render scale and hands the results to the
 * renderers. Input that is refused normally leaves the earlier layer's value standing.
 */
#include "host/settings_apply.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/runtime_config.h"
#include "core/dirty_ram.h"
#include "core/psx_cycle_scale.h"
#include "host/host_paths.h"
#include "host/host_settings.h"
#include "host/internal_scale.h"
#include "host/mod_owned.h"
#include "host/netplay_glue.h"
#include "host/netplay_host.h"
#include "host/startup_services.h"

using VelkarionV4::GameConfig;
using VelkarionV4::RuntimeConfig;
using VelkarionV4::UserSettings;

namespace {

// Pairs with list_count to pass a vector to the services as pointer and length. An empty vector
// gives a null pointer with count 0, so an empty list reaches a setter in one fixed form.
template <class T>
const T* list_data(const std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

// The services take an int count, so a size beyond INT_MAX is capped instead of wrapping to a
// negative number in the cast.
template <class T>
int list_count(const std::vector<T>& v) {
  return v.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(v.size());
}

// [netplay] local_viewport_aspect as a mode number.
int viewport_aspect_code(const std::string& text) {
  if (text == "16:9") return 1;
  if (text == "21:9") return 2;
  if (text == "adaptive") return 3;
  if (text == "fixed") return 4;
  // An empty or unknown text gives 0, which stays distinct from "fixed" at 4.
  return 0;
}

// A pad shortcut code the host understands: none, Back with a button, Back
// with an axis direction, or a chord.
bool pad_code_valid(int code) {
  // The accepted ranges leave gaps: 27 to 99, 112 to 1000 and negative numbers are refused. A
  // chord is 1000 plus a mask of button bits, so 1000 itself would be a chord without a button and
  // fails the strict comparison.
  return code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000;
}

// Code 0 counts as valid, so a shortcut the user has set to none stays none. The default comes in
// just for codes outside the known ranges.
int pad_code_or_default(int code, int def) { return pad_code_valid(code) ? code : def; }

// A variable's value read with the standard floating-point conversion (a
// text that is not a number gives 0).
double env_number(const char* text) { return text != nullptr ? std::strtod(text, nullptr) : 0.0; }

// A whole decimal integer or finite real; false (the setting keeps its
// value) for empty text, trailing characters or overflow.
bool env_strict_int(const char* text, int* out) {
  // Null has to be ruled out before strtol, because a variable that is not set arrives here as a
  // null pointer straight from the lookup.
  if (text == nullptr || text[0] == '\0') return false;
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it on success, so a leftover ERANGE
  // from an earlier call would reject a good number.
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  // end == text means no digits were read, and a character left at end means trailing text: "12"
  // passes, while "12 " and "0x10" fail. The INT_MAX and INT_MIN tests matter where long is wider
  // than int. The output is written after all tests, so callers can pass the live setting itself
  // and ignore the result.
  if (end == text || *end != '\0' || errno == ERANGE || n > INT_MAX || n < INT_MIN) return false;
  *out = static_cast<int>(n);
  return true;
}
// Follows the same contract as env_strict_int: on failure the output keeps its value.
bool env_strict_real(const char* text, float* out) {
  if (text == nullptr || text[0] == '\0') return false;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // strtod accepts "inf" and "nan" and turns an overflow such as 1e999 into infinity, so the
  // finite test covers these three cases without looking at errno.
  if (end == text || *end != '\0' || !std::isfinite(v)) return false;
  *out = static_cast<float>(v);
  return true;
}

// Sites of the VBlank-query event horizon, the guest cycle scale and the
// overlay region: the parts of the description that tune the guest core.
void apply_guest_cycle_scale(const RuntimeConfig& r, const EnvLookup& env) {
  const StartupServices& svc = g_startup_services;
  svc.psx_guest_cycle_scale_set_gated(r.guest_cycle_scale_gated ? 1 : 0);
  // The gate list is cleared before the entries below are added, so applying a description again
  // replaces the earlier gates instead of piling up on them.
  svc.psx_guest_cycle_scale_ram_gate_clear();
  svc.psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
  for (const VelkarionV4::GuestCycleScaleGate& g : r.guest_cycle_scale_gate) {
    svc.psx_guest_cycle_scale_ram_gate_add(g.addr, g.size, g.mask, g.value);
  }
  // The setter returns a scale, and that returned value, not the requested one, is what the log
  // line below reports.
  uint32_t scale = svc.psx_guest_cycle_scale_set(static_cast<uint32_t>(r.guest_cycle_scale));
  if (const char* v = env("PSX_GUEST_CYCLE_SCALE")) {
    errno = 0;
    const long long n = std::strtoll(v, nullptr, 10);
    // Zero, negative and non-numeric text leave the description's scale in force. Larger numbers
    // are capped to 32 bits before the cast: 4294967296 becomes 0xFFFFFFFF, where a plain cast
    // would give 0.
    if (n > 0) scale = svc.psx_guest_cycle_scale_set(n > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(n));
  }
  // A scale of 1 leaves the charge per instruction as it is, so nothing is logged for it.
  if (scale != 1) {
    std::fprintf(stderr,
                 "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                 "VBlank/timers/CD/SPU/DMA unchanged)\n",
                 scale, r.guest_cycle_scale_gated ? ", mod gate" : "",
                 r.guest_cycle_scale_gate.empty() ? "" : ", RAM gate", scale);
  }
}

void apply_overlay_region(const GameConfig& g, const RuntimeConfig& r, const EnvLookup& env) {
  // The mask drops the top three address bits, so the MIPS segment does not matter. A load address
  // of 0x80010000 with a text size of 0x80000 gives an end of 0x90000.
  const uint32_t end = (g.load_address + g.text_size) & 0x1FFFFFFFu;
  if (end > 0x10000u) g_overlay_region_floor = end;
  const uint32_t lo = g.load_address & 0x1FFFFFFFu;
  // The start is compared with the floor as it stands after the text end was applied, before the
  // description or the environment can move it. The lower test is strict: an image loaded at
  // 0x80010000 gives exactly 0x10000 and leaves g_text_image_lo alone, while 0x80018000 sets it to
  // 0x18000.
  if (lo > 0x10000u && lo < g_overlay_region_floor) g_text_image_lo = lo;
  // An explicit floor replaces the one derived from the text end. It is masked before the test, so
  // a value given with segment bits, such as 0x80098000, is judged and stored as 0x98000.
  if (r.has_overlay_region_floor && (r.overlay_region_floor & 0x1FFFFFFFu) >= 0x10000u) {
    g_overlay_region_floor = r.overlay_region_floor & 0x1FFFFFFFu;
  }
  const char* v = env("PSX_OVERLAY_REGION_FLOOR");
  if (v != nullptr && v[0] != '\0') {
    // The environment comes last and wins over both earlier floors. The fallback of 0 fails the
    // range test that follows, so a result of 0 changes nothing.
    const uint32_t floor = env_u32_or("PSX_OVERLAY_REGION_FLOOR", 0, env) & 0x1FFFFFFFu;
    if (floor > 0xFFFFu) g_overlay_region_floor = floor;
  }
  std::printf("velkarion: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
              g_overlay_region_floor, g_text_image_lo);
}

// The video members of the description, one to one.
void apply_video_members(const RuntimeConfig& r) {
  g_video_scale = r.supersampling;
  g_video_depth24_trailing_margin = r.depth24_trailing_margin;
  // Holds a target in lines, or 0 for no target. With 0, settings_apply_video_after_gpu falls back
  // to the plain factor in g_video_scale, unless a mod or the environment names a target.
  g_video_internal_res = r.internal_resolution;
  g_video_ref_lines = r.resolution_reference_lines;
  g_video_dynres = r.dynamic_resolution ? 1 : 0;
  g_video_dynres_min = r.dynamic_resolution_min;
  // A width of zero or less means the description gives none, and the window keeps the width
  // already in the global.
  if (r.window_width > 0) g_video_win_w = r.window_width;
  g_video_aa = r.antialiasing;
  g_video_post_aa = r.antialiasing_mode;
  // Kept in thousandths, so 1000 is no supersampling and 1500 is 1.5x.
  g_video_ss_milli = r.supersample;
  g_video_texfilter = r.texture_filtering;
  g_video_fmv_filter = r.fmv_filter;
  g_video_geometry_correction = r.geometry_correction ? 1 : 0;
  g_video_perspective_texturing = r.perspective_texturing ? 1 : 0;
  g_video_pgxp_cpu_mode = r.pgxp_cpu_mode ? 1 : 0;
  g_video_pgxp_tolerance = static_cast<float>(r.pgxp_tolerance);
  // The _set flags travel beside their values into the precise-geometry session, which can then
  // tell a value written in the description from a mere default.
  g_video_pgxp_tolerance_set = r.has_pgxp_tolerance ? 1 : 0;
  g_video_pgxp_position_fallback = r.pgxp_position_fallback ? 1 : 0;
  g_video_pgxp_position_fallback_set = r.has_pgxp_position_fallback ? 1 : 0;
  g_video_pgxp_preserve_projection = r.pgxp_preserve_projection ? 1 : 0;
  g_video_pgxp_mod_only = r.pgxp_mod_only ? 1 : 0;
  g_video_pgxp_depth_buffer = r.pgxp_depth_buffer ? 1 : 0;
  g_video_fmv_chroma = r.fmv_chroma_smoothing ? 1 : 0;
  g_video_texture_lod = r.texture_lod;
  g_video_aniso = r.anisotropic_filtering;
  g_video_accurate_blending = r.accurate_blending ? 1 : 0;
  g_video_pgxp_color_correction = r.pgxp_color_correction ? 1 : 0;
  g_video_pgxp_seam = r.pgxp_seam;
  g_video_pgxp_depth_threshold = static_cast<float>(r.pgxp_depth_threshold);
  g_video_renderer = r.renderer;
  g_video_screen = r.crt_filter;
  g_video_scanlines = r.scanlines;
  g_video_scanline_strength = static_cast<float>(r.scanline_strength);
  // The aspect stays a pair of integers so that later code can compare it with 4:3 exactly by
  // cross-multiplying.
  g_video_aspect_num = r.aspect_ratio_num;
  g_video_aspect_den = r.aspect_ratio_den;
}

// The widescreen description, in the order the widescreen layer expects it.
void apply_widescreen(const GameConfig& g) {
  const StartupServices& svc = g_startup_services;
  g_ws_anchor_addr = g.sprite_anchor_addr;
  g_ws_hud_sprt = g.hud_sprt_squash;
  svc.gpu_ws_set_auto_ui_squash(g.auto_ui_squash ? 1 : 0);
  svc.gpu_ws_set_auto_ui_in_place(g.auto_ui_in_place ? 1 : 0);
  svc.gpu_ws_set_auto_ui_proportional(g.auto_ui_proportional ? 1 : 0);
  g_ws_auto_ui_proportional_cfg = g.auto_ui_proportional;
  svc.gpu_ws_set_full_2d(g.full_2d ? 1 : 0);
  const VelkarionV4::WidescreenBg2d& bg = g.bg2d;
  svc.gpu_ws_bg2d_configure(bg.layer_base, bg.ring_base, bg.map_size_addr, bg.layer_stride_addr, bg.ring_cols,
                            bg.layer_count, bg.layer_struct_stride, bg.packet_cap);
  svc.gpu_ws_set_gte_game_mode(g.gte_game_mode ? 1 : 0);
  svc.gpu_ws_set_precise_nclip(g.precise_nclip ? 1 : 0);
  // The address and the list of accepted values form one gate and are passed in one call; the list
  // may be empty, which arrives as null and 0.
  svc.gpu_ws_set_gameplay_state_gate(g.gameplay_state_addr, list_data(g.gameplay_state_values),
                                     list_count(g.gameplay_state_values));
  g_ws_native_wide = g.native_wide ? 1 : 0;
  svc.gpu_ws_set_nw_hud_corners(g.nw_hud_corners ? 1 : 0);
  svc.gpu_ws_set_nw_left_hud_packet_range(g.nw_left_hud_packet_lo, g.nw_left_hud_packet_hi);
  svc.gpu_ws_set_nw_backdrop(g.nw_backdrop ? 1 : 0);
  svc.gpu_ws_set_nw_flat_backdrop(g.nw_flat_backdrop ? 1 : 0);
  svc.gpu_ws_set_nw_phase_backdrop(g.nw_phase_backdrop ? 1 : 0);
  svc.gpu_ws_set_nw_textured_edges(g.nw_textured_edges ? 1 : 0, static_cast<int>(g.nw_textured_edge_scale));
  // The full-mirror presentation is the slow path: the fast one otherwise.
  svc.gl_renderer_set_wide_fast(g.nw_full_mirror ? 0 : 1);

  // Scratch columns that turn lists of records into the parallel arrays the setters take. Entry i
  // of each column must come from the same record, so the columns are cleared before they are
  // filled again for another list. a, b and c are shared by several lists, and d serves the
  // cull_scale list alone.
  std::vector<uint32_t> a, b, c;
  std::vector<int32_t> d;
  for (const auto& s : g.signed_x_bound) {
    a.push_back(s.address);
    b.push_back(s.expected);
  }
  svc.gpu_ws_set_signed_x_bound_sites(list_data(a), list_data(b), list_count(a));
  svc.gpu_ws_set_clear_reveal(g.clear_reveal ? 1 : 0);
  svc.gpu_ws_set_cull_guard_pixels(static_cast<int>(g.guard_pixels));
  svc.gpu_ws_set_activation_guard_pixels(static_cast<int>(g.activation_guard_pixels));
  svc.gpu_ws_set_explicit_cull_sites(list_data(g.bias_sites), list_count(g.bias_sites), list_data(g.slti_sites),
                                     list_count(g.slti_sites), list_data(g.range_sites), list_count(g.range_sites));
  svc.gpu_ws_set_slti_lower_cull_sites(list_data(g.slti_lower_sites), list_count(g.slti_lower_sites));
  svc.gpu_ws_set_bias_lower_cull_sites(list_data(g.bias_lower_sites), list_count(g.bias_lower_sites));
  svc.gpu_ws_set_negsub_cull_sites(list_data(g.negsub_sites), list_count(g.negsub_sites));
  svc.gpu_ws_set_vxrange_cull_sites(list_data(g.vxrange_sites), list_count(g.vxrange_sites));
  svc.gpu_ws_set_depth_cull_sites(list_data(g.depth_sites), list_count(g.depth_sites));
  svc.gpu_ws_set_plane_nx_sites(list_data(g.plane_nx_sites), list_count(g.plane_nx_sites));
  svc.gpu_ws_set_xclip_load_sites(list_data(g.xclip_load_sites), list_count(g.xclip_load_sites));
  svc.gpu_ws_set_branch_cull_sites(list_data(g.bltz_sites), list_count(g.bltz_sites), list_data(g.bgez_sites),
                                   list_count(g.bgez_sites), list_data(g.branch_keep_sites),
                                   list_count(g.branch_keep_sites));
  // Without its own width the clip edge takes the first screen-width
  // immediate, as the overlay code hash does, so native overlays and live
  // widening agree on the edge.
  uint32_t clip_edge_width = g.clip_edge_width;
  // The fallback is chosen in order: the description's own clip edge, then the first screen-width
  // immediate, then 320. With no clip edge and immediates of 368 and 320, the edge is 368.
  if (clip_edge_width == 0) clip_edge_width = g.screen_w_imms.empty() ? 320u : g.screen_w_imms.front();
  svc.gpu_ws_set_clip_edge_x_load_sites(list_data(g.clip_edge_x_load_sites), list_count(g.clip_edge_x_load_sites),
                                        static_cast<int>(clip_edge_width));

  // Only a and b are cleared here, because c has not been filled yet at this point.
  a.clear();
  b.clear();
  for (const auto& s : g.cull_keep) {
    a.push_back(s.address);
    b.push_back(s.expected);
    c.push_back(s.result);
  }
  svc.gpu_ws_set_cull_keep_sites(list_data(a), list_data(b), list_data(c), list_count(a));

  // The setter takes at most 256 entries (the reader refuses more).
  a.clear();
  b.clear();
  c.clear();
  for (const auto& s : g.masked_reject) {
    // Stops copying at the limit, so entries from the 257th on are not passed and the count never
    // exceeds what the setter takes.
    if (a.size() == 256) break;
    a.push_back(s.address);
    b.push_back(s.expected);
    c.push_back(s.reject_mask);
  }
  svc.gpu_ws_set_masked_reject_sites(list_data(a), list_data(b), list_data(c), list_count(a));

  a.clear();
  b.clear();
  c.clear();
  for (const auto& s : g.cull_scale) {
    a.push_back(s.address);
    b.push_back(s.expected);
    c.push_back(s.operand);
    d.push_back(s.half_extent);
  }
  svc.gpu_ws_set_cull_scale_sites(list_data(a), list_data(b), list_data(c), list_data(d), list_count(a));

  a.clear();
  b.clear();
  for (const auto& s : g.cull_angle) {
    a.push_back(s.address);
    b.push_back(s.expected);
  }
  svc.gpu_ws_set_angle_sites(list_data(a), list_data(b), list_count(a));

  std::vector<PsxDrawDistanceClamp> clamps;
  // Builds each clamp by position, so the order address, expected, reg, max has to match the field
  // order of PsxDrawDistanceClamp.
  for (const auto& s : g.draw_distance_clamps) clamps.push_back({s.address, s.expected, s.reg, s.max});
  svc.psx_draw_distance_set_clamp_sites(list_data(clamps), list_count(clamps));

  const VelkarionV4::WidescreenAspectCone& cone = g.aspect_cone;
  std::vector<GpuWsAspectConeSite> sites;
  for (const auto& s : cone.sites) {
    // Positional initialisation again: the order here has to follow the declaration of
    // GpuWsAspectConeSite, where a swapped pair of registers would still compile.
    sites.push_back({s.address, s.expected, s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg,
                     s.queue_guard ? 1u : 0u});
  }
  // Values shared by all cone sites. The three queue arrays start zeroed here and are filled
  // element by element below, since built-in arrays cannot be copied in an initialiser.
  GpuWsAspectConeValues values = {cone.forward_addr, cone.object_type_offset, cone.object_reg, cone.x_reg,
                                  cone.z_reg, cone.y_reg, cone.hysteresis_pixels, cone.queue_reserve,
                                  {}, {}, {}};
  for (int i = 0; i < 3; ++i) {
    values.queue_count_addrs[i] = cone.queue_count_addrs[i];
    values.queue_capacities[i] = cone.queue_capacities[i];
    values.queue_type_masks[i] = cone.queue_type_masks[i];
  }
  svc.gpu_ws_set_aspect_cone(list_data(sites), list_count(sites), &values);

  svc.gte_ws_configure_dome_sites(list_data(g.dome_call_sites), list_count(g.dome_call_sites));
  svc.gpu_ws_set_auto_hooks(g.auto_screen_x ? 1 : 0, g.auto_backdrop ? 1 : 0);
  svc.gpu_ws_set_cull_imms(list_data(g.screen_w_imms), list_count(g.screen_w_imms), list_data(g.screen_h_imms),
                           list_count(g.screen_h_imms));
  svc.psx_ws_set_backdrop_sites(list_data(g.backdrop_x_sites), list_count(g.backdrop_x_sites));
}

// [controller] direct_shortcut: one pad hotkey on a single gamepad button.
void apply_direct_shortcut(const RuntimeConfig& r) {
  // With both keys empty there is nothing to do and no message. When just one of them is given,
  // the code goes on and ends in the "not recognised" message.
  if (r.direct_shortcut.empty() && r.direct_shortcut_button.empty()) return;
  int* code = nullptr;
  if (r.direct_shortcut == "rewind") {
    code = &g_hotkey_pad_rewind;
  } else if (r.direct_shortcut == "save_state_menu") {
    code = &g_hotkey_pad_save_state_menu;
  } else if (r.direct_shortcut == "fast_forward") {
    code = &g_hotkey_pad_fast_forward;
  } else if (r.direct_shortcut == "fast_forward_toggle") {
    code = &g_hotkey_pad_fast_forward_toggle;
  }
  // The button name is looked up only once the action is known and the name is not empty;
  // otherwise -1 leads into the same failure path as an unknown name.
  const int button = code != nullptr && !r.direct_shortcut_button.empty()
                         ? g_startup_services.sdl_gamepad_button_from_string(r.direct_shortcut_button.c_str())
                         : -1;
  // The range 0 to 25 keeps the shift below well inside an int. A chord is stored as 1000 plus the
  // button's bit: button 4 gives 1000 + 16 = 1016, which pad_code_valid accepts as a chord.
  if (code == nullptr || button < 0 || button > 25) {
    std::fprintf(stderr, "velkarion: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                 r.direct_shortcut.c_str(), r.direct_shortcut_button.c_str());
    // The chosen hotkey keeps its earlier code, because the write through the pointer comes after
    // this return.
    return;
  }
  *code = 1000 + (1 << button);
}

// The preset names of the internal-resolution values.
const char* resolution_preset_name(int lines) {
  // The value -1 is the request to match the display and has a name here like the fixed sizes. The
  // table is static, so the returned name stays valid for the whole run.
  static const struct {
    int lines;
    const char* name;
  } kPresets[] = {{1, "Native"}, {720, "720p"}, {1080, "1080p"}, {1440, "1440p"},
                  {2160, "4K"},  {2880, "5K"},  {4320, "8K"},     {-1, "Match display"}};
  for (const auto& p : kPresets) {
    if (p.lines == lines) return p.name;
  }
  // A null result tells the caller to print the number of lines instead, as for a target of 900.
  return nullptr;
}

}  // namespace

// Applies the description as the base layer. Most values are written without asking whether the
// key was present, so running this after the user's settings would overwrite them. Values guarded
// by a has_ flag or a non-zero test keep what was there before.
void settings_apply_game_config(const GameConfig& g, StartupChoices* c, const EnvLookup& env) {
  const StartupServices& svc = g_startup_services;
  const RuntimeConfig& r = g.runtime;
  c->has_game = true;

  // 1. Netplay description.
  c->offline_pad_count = 1;
  // The split local viewport: the host frame's widescreen refresh, the
  // netplay aspect at game start and the presentation read these.
  g_netplay_local_viewport = g.local_viewport == "vertical_split" ? 1 : 0;
  // A text that is not recognised becomes mode 0 without a message.
  g_netplay_local_viewport_aspect = viewport_aspect_code(g.local_viewport_aspect);
  g_netplay_local_viewport_projection = g.local_viewport_renderer == "projection" ? 1 : 0;
  svc.gpu_ws_set_local_viewport_width_sites(list_data(g.local_viewport_width_sites),
                                            list_count(g.local_viewport_width_sites));
  // Native width applies to the split viewport unless the projection renderer draws it, so this
  // needs both flags from the lines above to be set already.
  svc.gpu_ws_set_local_viewport_native_wide(g_netplay_local_viewport && !g_netplay_local_viewport_projection);
  svc.gpu_ws_set_local_viewport_state_gate(g.local_viewport_state_addr, list_data(g.local_viewport_state_values),
                                           list_count(g.local_viewport_state_values));
  // A title profile that declares a settings package negotiates content.
  const PSXModNetplayProfile* profile = svc.psx_mod_netplay_profile();
  // A missing profile, a null package name and an empty one all count as not declaring a package.
  // Either the profile or the description's own content_negotiation is enough to turn negotiation
  // on.
  const bool profile_negotiates =
      profile != nullptr && profile->settings_package != nullptr && profile->settings_package[0] != '\0';
  svc.mod_runtime_set_netplay_content_negotiation(g.content_negotiation || profile_negotiates);

  // 2. Retired fast-loading keys.
  if (r.has_turbo_loads || r.has_offer_turbo_loads) {
    std::printf(
        "velkarion: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the "
        "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
        r.has_turbo_loads ? "turbo_loads" : "", r.has_turbo_loads && r.has_offer_turbo_loads ? " / " : "",
        r.has_offer_turbo_loads ? "offer_turbo_loads" : "");
  }

  // 3. Audio sink during fast loading.
  mod_owned_set_turbo_audio_sink_opt_in(r.turbo_audio_sink ? 1 : 0);
  // This can switch the sink on but never off: when the option is false the global keeps its
  // value, while the opt-in state above is passed on either way.
  if (r.turbo_audio_sink) {
    g_turbo_audio_sink_enabled = 1;
    std::printf("velkarion: turbo_audio_sink enabled (opt-in)\n");
  }

  // 4. Idle skipping.
  const char* idle = env("PSX_IDLE_SKIP");
  // A variable that is set decides alone, by its first character. "1" enables idle skipping; "0",
  // "true" and an empty text disable it even when the description asks for it.
  const bool idle_on = idle != nullptr ? idle[0] == '1' : r.idle_skip;
  g_idle_skip_enabled = idle_on ? 1 : 0;
  std::printf("velkarion: idle_skip %s%s\n", idle_on ? "enabled" : "disabled",
              idle != nullptr ? " (environment override)" : "");

  // 5, 6.
  svc.psx_precise_slice_init_from_env();
  for (uint32_t site : g.event_horizon_sites) svc.psx_vsync_query_hle_add_event_horizon_site(site);
  for (uint32_t site : g.event_horizon_extra_sites) svc.psx_vsync_query_hle_add_extra_event_horizon_site(site);
  // The routine and its four addresses, when the table gives them (the
  // configuration holds all five or none).
  if (g.vsync_query_func != 0) {
    svc.psx_vsync_query_hle_configure(g.vsync_query_func, g.vsync_query_counter_addr, g.vsync_query_gpustat_ptr_addr,
                                      g.vsync_query_timer1_ptr_addr, g.vsync_query_timer1_cache_addr);
  }

  // 7, 8, 9.
  apply_video_members(r);
  // Reads the projection scale from the configuration file itself by its path. The user's
  // fov_scale and PSX_GTE_FOV_SCALE can replace it in the next pass.
  g_fov_scale = svc.psx_projection_scale_load_config(g.config_path.string().c_str());
  g_low_latency_input = r.low_latency_input ? 1 : 0;
  svc.gl_renderer_set_texture_window_batching(r.texture_window_batching ? 1 : 0);
  g_render_thread = r.render_thread ? 1 : 0;
  g_frame_generation = r.frame_generation ? 1 : 0;
  g_frame_generation_method = r.frame_generation_method;

  // 10.
  apply_guest_cycle_scale(r, env);

  // 11.
  g_present_thread = r.present_thread ? 1 : 0;
  g_video_vsync = r.vsync;
  g_frame_interpolation = r.frame_interpolation ? 1 : 0;
  g_frame_interpolation_fps = r.frame_interpolation_fps;
  g_fmv_skip_total_table = r.fmv_skip_total_table;
  g_fmv_skip_movie_id = r.fmv_skip_movie_id;
  // Zero means no end total is given, so the global keeps its default; the neighbouring values are
  // copied as they are.
  if (r.fmv_skip_end_total != 0) g_fmv_skip_end_total = r.fmv_skip_end_total;
  g_fmv_skip_no_xa = r.fmv_skip_no_xa ? 1 : 0;
  g_fmv_skip_no_xa_hold = r.fmv_skip_no_xa_hold;

  // 12.
  apply_widescreen(g);

  // 13, 14.
  g_audio_spu_hq = r.spu_hq;
  g_auto_skip_fmv = r.auto_skip_fmv ? 1 : 0;
  // Sets a pad hotkey from the description. The pad codes in the user's settings are applied in a
  // later pass and replace it when present.
  apply_direct_shortcut(r);

  // 15. Player 1.
  c->p1_pad_mode = r.has_pad_modes ? r.p1_mode : 1;
  if (r.has_p1_device) c->p1_device = r.p1_device;
  // The flag goes with the value so that a deadzone of zero can be told from no deadzone at all.
  if (r.has_deadzone) {
    c->has_p1_deadzone = true;
    c->p1_deadzone = r.deadzone;
  }
  if (r.has_anti_deadzone) controller_anti_deadzone = r.anti_deadzone;

  // 16. Controller port (only port 0 is wired; the flag says whether the
  // multitap sits on port 2).
  if (r.has_multitap_port) svc.sio_set_multitap_port(0, r.multitap_port == 2 ? 1 : 0);
  if (r.has_multitap_analog) svc.sio_set_multitap_analog(r.multitap_analog ? 1 : 0);
  svc.sio_set_legacy_cfg(r.legacy_pad_config ? 1 : 0);

  // 17.
  if (env_flag(env, "PSX_GL_FORCE_CPU_PRESENT") == 1) g_gl_fbo_present = true;

  // 18. Kept for later phases.
  c->entry_pc = g.entry_pc;
  // The choices below are only recorded here. Some of them, such as fast_boot, bios_hle and
  // language, can still be replaced by settings_apply_user_settings.
  c->text_start = g.load_address;
  c->exe_path = g.exe_path;
  c->fast_boot = r.fast_boot;
  c->bios_hle = r.bios_hle;
  c->bios_hle_keep_intro = r.bios_hle_keep_intro;
  c->openbios_allowed = r.openbios;
  c->has_disc_speed = r.has_disc_speed;
  c->disc_speed = r.disc_speed;
  c->has_instant_max_per_frame = r.has_instant_max_per_frame;
  c->instant_max_per_frame = r.instant_max_per_frame;
  c->warm_cd_routes = r.warm_cd_routes;
  c->offer_vulkan = r.offer_vulkan;
  c->overlay_cache = r.overlay_cache;
  c->overlay_backend = r.overlay_backend;
  c->overlay_native_block = r.overlay_native_block;
  c->has_overlay_autocompile_cmd = r.has_overlay_autocompile_cmd;
  c->overlay_autocompile_cmd = r.overlay_autocompile_cmd;
  c->has_overlay_autocompile_cmd_tcc = r.has_overlay_autocompile_cmd_tcc;
  c->overlay_autocompile_cmd_tcc = r.overlay_autocompile_cmd_tcc;
  c->overlay_capture_history = r.overlay_capture_history;
  c->overlay_capture_persist_dir = r.overlay_capture_persist_dir;
  c->language = r.language;
  c->languages = r.languages;

  // 19, 20.
  svc.psx_hle_scheduler_set_default(r.hle_scheduler ? 1 : 0);
  apply_overlay_region(g, r, env);

  // 21.
  std::printf("velkarion: loaded game config %s (%s, %s)\n", g.config_path.string().c_str(), g.name.c_str(),
              g.id.c_str());
  c->audio_target_fill_ms = static_cast<double>(r.buffer_ms);
}

// Lays the user's saved settings over the game description. A key missing from the settings has
// its has_ flag clear and leaves the description's value in force, so the order of the two passes
// decides who wins.
void settings_apply_user_settings(const UserSettings& s, StartupChoices* c, const EnvLookup& env) {
  if (s.has_renderer) {
    int renderer = s.renderer;
    // Falls back from Vulkan (2) to OpenGL (1) when the game does not offer it. offer_vulkan comes
    // from the game description, so the record must be filled first.
    if (renderer == 2 && !c->offer_vulkan) {
      renderer = 1;
      std::printf(
          "velkarion: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
          "OpenGL.\n");
    }
    g_video_renderer = renderer;
  }
  if (s.has_supersampling) {
    g_video_scale = s.supersampling;
    g_video_internal_res = 0;  // an explicit scale cancels the description's target lines
  }
  // Has to follow the supersampling step, which sets the target to 0. With a saved scale of 4 and
  // a target of 1080, the 1080 lines win; with the scale alone, the target stays 0 and the factor
  // 4 is used.
  if (s.has_internal_resolution) g_video_internal_res = s.internal_resolution;
  if (s.has_dynamic_resolution) g_video_dynres = s.dynamic_resolution ? 1 : 0;
  if (s.has_dynamic_resolution_min) g_video_dynres_min = s.dynamic_resolution_min;
  if (s.has_window_width) g_video_win_w = s.window_width;
  if (s.has_antialiasing) g_video_aa = s.antialiasing;
  if (s.has_texture_filtering) g_video_texfilter = s.texture_filtering;
  if (s.has_fmv_filter) g_video_fmv_filter = s.fmv_filter;
  if (s.has_geometry_correction) g_video_geometry_correction = s.geometry_correction ? 1 : 0;
  if (s.has_perspective_texturing) g_video_perspective_texturing = s.perspective_texturing ? 1 : 0;
  if (s.has_crt_filter) g_video_screen = s.crt_filter;
  if (s.has_scanlines) g_video_scanlines = s.scanlines;
  if (s.has_scanline_strength) g_video_scanline_strength = static_cast<float>(s.scanline_strength);
  if (s.has_fov_scale) {
    // The upper bound is inclusive, so 8 passes and 8.1 is refused with a message, leaving the
    // scale loaded with the game description.
    if (std::isfinite(s.fov_scale) && s.fov_scale > 0.0 && s.fov_scale <= 8.0) {
      g_fov_scale = s.fov_scale;
    } else {
      std::fprintf(stderr, "velkarion: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                   s.fov_scale);
    }
  }
  // Read after the saved value, so a valid variable wins over it, and a refused one leaves the
  // saved or described scale in place.
  if (const char* v = env("PSX_GTE_FOV_SCALE")) {
    char* end = nullptr;
    errno = 0;
    const double fov = std::strtod(v, &end);
    // Nothing converted, as with an empty text, makes this false at once, and the loop below is
    // then skipped.
    bool whole = end != v;
    for (const char* p = end; whole && *p != '\0'; ++p) {
      // White space after the number is allowed: "1.5 " is accepted and "1.5x" is not. The cast to
      // unsigned char is needed because isspace is undefined for negative char values.
      if (!std::isspace(static_cast<unsigned char>(*p))) whole = false;
    }
    if (whole && errno != ERANGE && std::isfinite(fov) && fov > 0.0 && fov <= 8.0) {
      g_fov_scale = fov;
    } else {
      std::fprintf(stderr, "velkarion: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", v);
    }
  }
  if (s.has_auto_skip_fmv) g_auto_skip_fmv = s.auto_skip_fmv ? 1 : 0;
  // Only a value of true earns the message. The setting itself is never copied to a global.
  if (s.has_turbo_loads && s.turbo_loads) {
    std::printf(
        "velkarion: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
        "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
  }
  if (s.has_fast_boot) c->fast_boot = s.fast_boot;
  if (s.has_bios_hle) c->bios_hle = s.bios_hle;
  if (s.has_fullscreen) g_fullscreen = s.fullscreen;
  if (s.has_frequency) g_audio_freq = s.frequency;
  if (s.has_spu_hq) g_audio_spu_hq = s.spu_hq;
  if (s.has_aspect_ratio) {
    g_video_aspect_num = s.aspect_ratio_num;
    g_video_aspect_den = s.aspect_ratio_den;
  }
  if (s.has_rewind) g_rewind_enabled = s.rewind ? 1 : 0;
  if (s.has_rewind_depth) g_rewind_depth = s.rewind_depth;
  if (s.has_rewind_interval) g_rewind_interval = s.rewind_interval;
  // A stored code outside the known ranges is replaced by a fixed default. 1272 is a chord in the
  // 1000-plus-mask form: 1272 - 1000 = 272 = 256 + 16, so two buttons held together, bits 8 and 4.
  if (s.has_rewind_pad) g_hotkey_pad_rewind = pad_code_or_default(s.rewind_pad, 1272);
  if (s.has_save_state_menu_pad) g_hotkey_pad_save_state_menu = pad_code_or_default(s.save_state_menu_pad, 2040);
  if (s.has_fast_forward_pad) g_hotkey_pad_fast_forward = pad_code_or_default(s.fast_forward_pad, 1528);
  if (s.has_fast_forward_toggle_pad) {
    // Here the default is 0, so an invalid code leaves this toggle without a pad shortcut.
    g_hotkey_pad_fast_forward_toggle = pad_code_or_default(s.fast_forward_toggle_pad, 0);
  }
  // Paths from the settings go into fields of their own with a flag, so later phases can see that
  // the user gave them. An absent key leaves both flag and path untouched.
  if (s.has_bios_path) {
    c->has_settings_bios_path = true;
    c->settings_bios_path = s.bios_path;
  }
  if (s.has_disc_path) {
    c->has_settings_disc_path = true;
    c->settings_disc_path = s.disc_path;
  }
  if (s.has_disc_selected) {
    c->has_settings_disc_selected = true;
    c->settings_disc_selected = s.disc_selected;
  }
  if (s.has_memcard_dir) {
    c->has_settings_memcard_dir = true;
    c->settings_memcard_dir = s.memcard_dir;
  }
  if (s.has_card1) {
    c->has_settings_card1 = true;
    c->settings_card1 = s.card1;
  }
  if (s.has_card2) {
    c->has_settings_card2 = true;
    c->settings_card2 = s.card2;
  }
  if (s.has_enable1) c->settings_enable1 = s.enable1;
  if (s.has_enable2) c->settings_enable2 = s.enable2;
  if (s.has_multitap_analog) g_startup_services.sio_set_multitap_analog(s.multitap_analog ? 1 : 0);
  if (s.has_language) c->language = s.language;
  // Only the first player's entries are used here, and they replace what the game description
  // chose for player 1.
  if (s.has_player_device[0]) c->p1_device = s.player_device[0];
  if (s.has_player_mode[0]) c->p1_pad_mode = s.player_mode[0];
  // The player's own deadzone comes first, then the general one. If neither is set, the deadzone
  // from the game description stays.
  if (s.has_player_deadzone[0]) {
    c->has_p1_deadzone = true;
    c->p1_deadzone = s.player_deadzone[0];
  } else if (s.has_deadzone) {
    c->has_p1_deadzone = true;
    c->p1_deadzone = s.deadzone;
  }
  if (s.has_low_latency_input) g_low_latency_input = s.low_latency_input ? 1 : 0;
  if (s.has_render_thread) g_render_thread = s.render_thread ? 1 : 0;
  if (s.has_present_thread) g_present_thread = s.present_thread ? 1 : 0;
  if (s.has_frame_generation) g_frame_generation = s.frame_generation ? 1 : 0;
  if (s.has_vsync) g_video_vsync = s.vsync;
  if (s.has_frame_interpolation) g_frame_interpolation = s.frame_interpolation ? 1 : 0;
  if (s.has_frame_interpolation_fps) g_frame_interpolation_fps = s.frame_interpolation_fps;

  // After the record: one pad offline, and no analog pads on the multitap
  // for a digital player 1.
  c->offline_pad_count = 1;
  // Must stay after the player mode and the multitap setting have been applied. It overrides a
  // saved multitap_analog of true, which would otherwise remain in force with pad mode 2.
  if (c->p1_pad_mode == 2) g_startup_services.sio_set_multitap_analog(0);
}

// Resets features that belong to mods, whatever the description or the settings put into their
// globals. A message appears only when a value is actually dropped. It also clears frame
// interpolation set by environment variables, so settings_apply_env_overrides has to run
// afterwards for those variables to have an effect.
void settings_apply_mod_owned_rules(void) {
  if (g_auto_skip_fmv != 0) {
    std::printf("velkarion: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    g_auto_skip_fmv = 0;
  }
  if (g_turbo_loads_enabled != 0) {
    std::printf("velkarion: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
    g_turbo_loads_enabled = 0;
  }
  // Either value alone is enough to trigger the reset, and both are cleared together so that no
  // rate is left behind without its switch.
  if (g_frame_interpolation != 0 || g_frame_interpolation_fps != 0) {
    std::printf("velkarion: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = 0;
  }
  // Cross-multiplying compares the ratios without division or rounding. 16:9 gives 48 against 36
  // and is clamped; 8:6 gives 24 against 24, counts as 4:3 and keeps its numbers.
  if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
    std::printf("velkarion: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                g_video_aspect_num, g_video_aspect_den);
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
  }
}

// Applies the variables that do not depend on the renderer's scale. Each one is read only when
// set, so an unset variable leaves the result of the earlier passes.
void settings_apply_env_overrides(const EnvLookup& env) {
  if (const char* v = env("PSX_LOW_LATENCY_INPUT")) g_low_latency_input = startup_decimal_int(v) != 0 ? 1 : 0;
  if (const char* v = env("PSX_VSYNC")) {
    const int mode = startup_decimal_int(v);
    // Other modes are refused with a message and the configured one stays.
    if (mode >= -1 && mode <= 2) {
      g_video_vsync = mode;
    } else {
      std::fprintf(stderr, "velkarion: PSX_VSYNC=%s ignored (-1, 0, 1 or 2)\n", v);
    }
  }
  if (const char* v = env("PSX_SMOOTH_60FPS")) g_smooth_60fps = startup_decimal_int(v) != 0 ? 1 : 0;
  if (const char* v = env("PSX_FRAME_INTERPOLATION")) g_frame_interpolation = startup_decimal_int(v) != 0 ? 1 : 0;
  if (const char* v = env("PSX_FRAME_INTERPOLATION_FPS")) {
    const int fps = startup_decimal_int(v);
    // Zero is accepted as a value of its own, and any other rate must be at least 90. A value such
    // as 60 is passed over silently and the earlier rate stays.
    if (fps == 0 || fps >= 90) g_frame_interpolation_fps = fps;
  }
}

// Converts text such as "1.5x" to thousandths without floating point, so the result does not
// depend on the locale's decimal sign. Returns 1 and writes the output on success; on any failure
// it returns 0 and leaves the output alone.
int startup_parse_supersample(const char* text, int* milli) {
  // The text must begin with a digit, which rules out signs, leading spaces and forms like ".5".
  if (text == nullptr || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
  const char* p = text;
  int whole = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    whole = whole * 10 + (*p - '0');
    // Leaving early keeps the multiplication from overflowing on a long run of digits; anything
    // above 100 is far outside the accepted range anyway.
    if (whole > 100) return 0;
    ++p;
  }
  int frac = 0;
  int digits = 0;
  if (*p == '.') {
    ++p;
    // Thousandths are the finest step; further digits are ignored.
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      // "1.2345" takes 2, 3 and 4 and skips the 5, giving 1234 in the end; the value is cut off,
      // not rounded.
      if (digits < 3) {
        frac = frac * 10 + (*p - '0');
        ++digits;
      }
      ++p;
    }
  }
  // Pads the fraction to three digits, so the 5 of "1.5" becomes 500 and "2" gets a fraction of 0.
  for (; digits < 3; ++digits) frac *= 10;
  if (*p == 'x' || *p == 'X') ++p;
  // One x or X may follow the number and nothing else may, so "2x" passes and "2xx" fails.
  if (*p != '\0') return 0;
  const int value = whole * 1000 + frac;
  // Both limits are inclusive: "1" gives 1000 and "4.0" gives 4000, while "0.9" and "4.001" are
  // refused.
  if (value < 1000 || value > 4000) return 0;
  *milli = value;
  return 1;
}

// Gives the height of the primary display in physical pixels, or 0 when it cannot be determined.
int startup_display_pixel_height(void) {
  const StartupServices& svc = g_startup_services;
  const sdl::DisplayMode* mode = svc.sdl_get_current_display_mode(svc.sdl_get_primary_display());
  if (mode == nullptr) return 0;
  // The mode's height is in window units on scaled displays, and the density turns it into pixels:
  // 1080 at a density of 1.5 gives 1620. A density that is not positive is treated as 1.
  const double density = mode->pixel_density > 0.0f ? mode->pixel_density : 1.0;
  const double height = std::round(mode->h * density);
  // Written as a negated comparison so that NaN ends here as well, before the conversion to int.
  if (!(height > 0.0)) return 0;
  // A double beyond the range of int must not be cast, as the result would be undefined.
  return height >= INT_MAX ? INT_MAX : static_cast<int>(height);
}

// Settles the video settings and sends them to the renderers. Settings have to be final before
// they are sent, so each variable is read ahead of the setter that uses it. The scale comes early
// because the messages at the end report it.
void settings_apply_video_after_gpu(StartupChoices* c, const VideoAfterGpuOptions& options, const EnvLookup& env) {
  const StartupServices& svc = g_startup_services;
  static const char kResolutionWords[] = "native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines";

  // 1-4. Resolution, supersampling and post-process AA from the environment.
  if (const char* v = env("PSX_INTERNAL_RESOLUTION")) {
    int lines = 0;
    // The parser writes to a local, and the global changes only on success, so text that is not
    // understood cannot disturb the current target.
    if (VelkarionV4::psx_ir_parse(v, &lines) != 0) {
      g_video_internal_res_env = lines;
    } else {
      std::printf("velkarion: PSX_INTERNAL_RESOLUTION=%s not understood (%s)\n", v, kResolutionWords);
    }
  }
  if (const char* v = env("PSX_SUPERSAMPLE")) {
    int milli = 0;
    // Must come before the render scale is resolved, since g_video_ss_milli is one of its inputs.
    if (startup_parse_supersample(v, &milli) != 0) {
      g_video_ss_milli = milli;
    } else {
      std::printf("velkarion: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
  }
  if (const char* v = env("PSX_AA_MODE")) {
    if (std::strcmp(v, "off") == 0) {
      g_video_post_aa = 0;
    } else if (std::strcmp(v, "fxaa") == 0) {
      g_video_post_aa = 1;
    } else if (std::strcmp(v, "fxaa_hq") == 0) {
      g_video_post_aa = 2;
    } else {
      std::printf("velkarion: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
    }
  }
  if (g_video_ss_milli != 1000) {
    std::printf("velkarion: supersample %.3gx on the internal-resolution target\n", g_video_ss_milli / 1000.0);
  }

  // 5. The internal render scale.
  const int display_h = startup_display_pixel_height();
  // The target is picked from three sources: the environment wins over a mod's request, and a
  // mod's request wins over the configured value. Zero means no request at each stage.
  int target = svc.psx_mod_internal_resolution_request();
  if (target == 0) target = g_video_internal_res;
  if (g_video_internal_res_env != 0) target = g_video_internal_res_env;
  // Renderer 1, OpenGL, may go up to 32x; the other renderers stop at 4x.
  const int largest = g_video_renderer == 1 ? 32 : 4;
  // Without a target the plain factor is used, raised to at least 1. With one, the factor is
  // worked out from the target, the reference lines, the display height, the renderer's limit and
  // the supersampling.
  int scale = target == 0 ? (g_video_scale < 1 ? 1 : g_video_scale)
                          : psx_resolve_internal_scale_ss(target, g_video_ref_lines, display_h, largest,
                                                          g_video_ss_milli);

  // 6. Dynamic resolution from the environment.
  if (const char* v = env("PSX_DYNRES")) g_video_dynres_env = env_flag_on(v) ? 1 : 0;
  if (const char* v = env("PSX_DYNRES_MIN")) {
    int lines = 0;
    if (VelkarionV4::psx_ir_parse(v, &lines) != 0) {
      g_video_dynres_min_env = lines;
    } else {
      std::printf("velkarion: PSX_DYNRES_MIN=%s not understood (%s)\n", v, kResolutionWords);
    }
  }

  // 7, 8.
  if (scale > largest) {
    std::printf("velkarion: supersampling %dx clamped to %dx (%s maximum)\n", scale, largest,
                g_video_renderer == 2 ? "vulkan" : "software");
    scale = largest;
  }
  // Offline, the final scale is also stored in the globals. The netplay branches leave the globals
  // alone, so the configured scale is kept for offline play.
  if (!options.netplay) {
    svc.gr_set_scale(scale);
    g_video_requested_scale = scale;
    g_video_scale = scale;
  } else if (g_video_renderer == 1) {
    // In netplay the OpenGL renderer may still draw at a higher scale for presentation, while the
    // other renderers are held at 1x by the last branch.
    svc.gr_set_scale(scale);
    if (scale >= 2) std::printf("velkarion: netplay GL present supersampling %dx (SW authority stays 1x)\n", scale);
  } else {
    svc.gr_set_scale(1);
    if (scale >= 2) {
      std::printf("velkarion: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n", scale);
    }
  }

  // 9. Texture filter.
  if (const char* v = env("PSX_TEXTURE_FILTER")) {
    const int filter = startup_decimal_int(v);
    if (filter >= 0 && filter <= 3) {
      g_video_texfilter = filter;
    } else {
      std::fprintf(stderr, "velkarion: PSX_TEXTURE_FILTER=%s ignored (0, 1, 2 or 3)\n", v);
    }
  }
  // A mod's filter, 0 or more, wins for the renderer but is not written to g_video_texfilter, so
  // the user's choice stays intact.
  svc.gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);

  // 10. The precise-geometry session.
  PGXPSessionSettings session = {};
  session.geometry_correction = g_video_geometry_correction;
  session.perspective_texturing = g_video_perspective_texturing;
  session.cpu_mode = g_video_pgxp_cpu_mode;
  session.tolerance = g_video_pgxp_tolerance;
  session.position_fallback = g_video_pgxp_position_fallback;
  session.tolerance_set = g_video_pgxp_tolerance_set;
  session.position_fallback_set = g_video_pgxp_position_fallback_set;
  session.preserve_projection = g_video_pgxp_preserve_projection;
  session.mod_only = g_video_pgxp_mod_only;
  session.netplay_session = options.netplay ? 1 : 0;
  PGXPSessionInputs inputs = {};
  const PGXPSessionResult decided = svc.psx_pgxp_session_arm(&session, &inputs);
  // The session decides each switch from the settings, the environment and
  // a mod's request; a decided switch (0 or more) is the host setting now.
  if (decided.geometry_correction >= 0) g_video_geometry_correction = decided.geometry_correction;
  if (decided.perspective_texturing >= 0) g_video_perspective_texturing = decided.perspective_texturing;
  if (decided.cpu_mode >= 0) g_video_pgxp_cpu_mode = decided.cpu_mode;

  // 11. Precise-geometry and quality switches of the OpenGL renderer.
  int f = env_flag(env, "PSX_PGXP_DEPTH");
  if (f >= 0) g_video_pgxp_depth_buffer = f;
  f = env_flag(env, "PSX_PGXP_COLOR");
  if (f >= 0) g_video_pgxp_color_correction = f;
  // The result can be ignored: env_strict_int writes nothing when it fails, so the seam keeps its
  // configured value. The same holds for the other strict readers below.
  env_strict_int(env("PSX_PGXP_SEAM"), &g_video_pgxp_seam);
  svc.gl_renderer_set_pgxp_depth(g_video_pgxp_depth_buffer);
  f = env_flag(env, "PSX_FMV_CHROMA");
  if (f >= 0) g_video_fmv_chroma = f;
  svc.gl_renderer_set_fmv_chroma_smoothing(g_video_fmv_chroma);
  env_strict_int(env("PSX_TEXTURE_LOD"), &g_video_texture_lod);
  env_strict_int(env("PSX_ANISO"), &g_video_aniso);
  // Level of detail and anisotropy go to the renderer in one call, so both variables have to be
  // read first.
  svc.gl_renderer_set_texture_lod(g_video_texture_lod, g_video_aniso);
  f = env_flag(env, "PSX_ACCURATE_BLENDING");
  if (f >= 0) g_video_accurate_blending = f;
  svc.gl_renderer_set_accurate_blending(g_video_accurate_blending);
  svc.gl_renderer_set_pgxp_color_perspective(g_video_pgxp_color_correction);
  svc.gl_renderer_set_pgxp_seam(g_video_pgxp_seam);
  env_strict_real(env("PSX_PGXP_DEPTH_THRESHOLD"), &g_video_pgxp_depth_threshold);
  svc.gl_renderer_set_pgxp_depth_threshold(g_video_pgxp_depth_threshold);
  f = env_flag(env, "PSX_GL_TEXWIN_BATCH");
  // There is no global for this switch. Without the variable, the renderer keeps the state that
  // settings_apply_game_config gave it.
  if (f >= 0) svc.gl_renderer_set_texture_window_batching(f);

  // 12. Threads and frame generation.
  f = env_flag(env, "PSX_RENDER_THREAD");
  if (f >= 0) g_render_thread = f;
  f = env_flag(env, "PSX_PRESENT_THREAD");
  if (f >= 0) g_present_thread = f;
  f = env_flag(env, "PSX_FRAME_GEN");
  if (f >= 0) g_frame_generation = f;
  if (const char* v = env("PSX_PRESENT_THREAD_SLOTS")) {
    const int slots = startup_decimal_int(v);
    // A count below 1 is replaced by 3 rather than ignored, so "0" sets three slots whatever the
    // earlier value was.
    g_present_thread_slots = slots < 1 ? 3 : slots;
  }
  if (const char* v = env("PSX_FRAME_GEN_METHOD")) {
    if (std::strcmp(v, "reprojection") == 0) {
      g_frame_generation_method = 1;
    } else if (std::strcmp(v, "redraw") == 0) {
      g_frame_generation_method = 0;
    } else if (v[0] != '\0') {
      std::fprintf(stderr, "velkarion: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
    }
  }
  if (const char* v = env("PSX_RENDER_THREAD_FRAMES")) {
    const int frames = startup_decimal_int(v);
    // Works like the slot count above, with 2 as the substitute for values below 1.
    g_render_thread_frames = frames < 1 ? 2 : frames;
  }

  // 13. Scanlines and CRT.
  f = env_flag(env, "PSX_SCANLINES");
  if (f >= 0) g_video_scanlines = f != 0;
  if (const char* v = env("PSX_SCANLINE_STRENGTH")) {
    const double strength = env_number(v);
    // Values outside 0 to 1 keep the configured strength, and so does NaN, for which both
    // comparisons are false.
    if (strength >= 0.0 && strength <= 1.0) g_video_scanline_strength = static_cast<float>(strength);
  }
  svc.gl_renderer_set_scanlines(g_video_scanlines ? 1 : 0, g_video_scanline_strength);
  // Mask and bloom have an effect only together with PSX_CRT. Without that variable the CRT setter
  // is not called at all, and with it, a missing mask or bloom takes 0.5 or 0.35.
  if (const char* v = env("PSX_CRT")) {
    const char* mask = env("PSX_CRT_MASK");
    const char* bloom = env("PSX_CRT_BLOOM");
    svc.gl_renderer_set_crt(env_flag_on(v) ? 1 : 0, mask != nullptr ? static_cast<float>(env_number(mask)) : 0.5f,
                            bloom != nullptr ? static_cast<float>(env_number(bloom)) : 0.35f);
  }

  // 14. Keyboard for player 1, volume.
  f = env_flag(env, "PSX_P1_KEYBOARD_TOO");
  if (f >= 0) g_p1_keyboard_too = f;
  if (const char* v = env("PSX_VOLUME")) {
    // An empty text is skipped here, so it is not taken for a volume.
    if (v[0] != '\0') svc.host_volume_set(startup_decimal_int(v));
  }

  // 15.
  if (decided.geometry_correction || decided.perspective_texturing || decided.cpu_mode || decided.culling) {
    std::printf("velkarion: geometry correction %s, perspective texturing %s%s%s%s\n",
                decided.geometry_correction ? "on" : "off", decided.perspective_texturing ? "on" : "off",
                decided.culling ? ", precise culling" : "", inputs.mod_requested ? " (PGXP mod)" : "",
                decided.geometry_correction && scale < 2 ? " (needs [video] supersampling >= 2 to be visible)" : "");
  }

  // 16, 17. Display aspect and screen model.
  svc.gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
  svc.vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
  // The same exact ratio test as in settings_apply_mod_owned_rules, so 8:6 does not count as
  // widescreen. The flag is only ever raised here, never cleared.
  if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
    c->ws_engaged = true;
    std::printf("velkarion: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num,
                g_video_aspect_den, g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                g_ws_anchor_addr != 0 ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
  }
  svc.gpu_set_screen_kind(static_cast<uint32_t>(g_video_screen));

  // 18-20. What the run will draw.
  if (target != 0) {
    // A named target prints its name, such as "1080p" for 1080; any other prints as "900 lines"
    // from the buffer below.
    const char* preset = resolution_preset_name(target);
    char lines[32];
    std::snprintf(lines, sizeof lines, "%d lines", target);
    // For the message alone, a reference that is not set is shown as 240; the global is not
    // changed.
    const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
    if (target == -1 && scale < 2) {
      std::printf("velkarion: internal resolution %s (reference %d lines): measured when the game window opens\n",
                  preset != nullptr ? preset : lines, ref);
    } else {
      std::printf("velkarion: internal resolution %s (reference %d lines): %dx requested\n",
                  preset != nullptr ? preset : lines, ref, scale);
    }
  }
  if (scale >= 2 || g_video_texfilter != 0) {
    std::printf("velkarion: supersampling %dx (antialiasing %s, texture filter %s)\n", scale,
                g_video_aa ? "on" : "off", g_video_texfilter != 0 ? "bilinear" : "nearest");
  }
  static const char* const kScreens[] = {"raw", "crt", "composite", "trinitron"};
  // The range test keeps the index inside the four names. Kind 0, the raw picture, is valid but
  // gets no message.
  if (g_video_screen >= 1 && g_video_screen <= 3) {
    std::printf("velkarion: screen-colour model %s\n", kScreens[g_video_screen]);
  }
}
