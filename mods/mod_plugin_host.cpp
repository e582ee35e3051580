/*
 * Fills g_mod_plugin_host, the table of function pointers through which plugins reach the program.
 * Two sources feed it: the constant kRealHost, which holds direct functions plus refusing answers
 * for the host slots, and s_host_settings, a copy of what the host registered. Registration
 * rewrites just the host slots, while a reset rebuilds the whole table from both sources. The two
 * option parsers at the end keep no state.
 */
#include "mods/mod_plugin_host.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "enhance/pgxp_session.h"
#include "mods/mod_guest_services.h"
#include "mods/mod_interface.h"
#include "mods/mod_runtime.h"

namespace {

// The answers without a host: every request refused, the console's 4:3.
int refuse_load_acceleration(uint32_t, uint32_t) { return 0; }
int refuse_disc_speed(uint32_t, uint32_t) { return 0; }
int refuse_path(const char*) { return 0; }
int refuse_flag(uint32_t) { return 0; }
int refuse_request(void) { return 0; }
int refuse_fixed_aspect(uint32_t, uint32_t) { return 0; }
int refuse_live_aspect(int, int) { return 0; }
void native_display_aspect(uint32_t* numerator, uint32_t* denominator) {
  if (numerator != nullptr) *numerator = 4;
  if (denominator != nullptr) *denominator = 3;
}

// Initialised by position, so the order must follow the members of ModPluginHost. Several
// neighbours share a type (the refuse_flag slots, for instance), so a swapped pair would still
// compile.
constexpr ModPluginHost kRealHost = {
    psx_mod_current_option_value,
    psx_mod_current_resource_path,
    refuse_load_acceleration,
    refuse_disc_speed,
    pgxp_mod_request,
    refuse_path,
    psx_mod_set_main_ram_8mb,
    psx_mod_set_hd_texture_pack,
    refuse_flag,
    refuse_request,
    refuse_flag,
    refuse_flag,
    refuse_flag,
    refuse_flag,
    refuse_fixed_aspect,
    refuse_live_aspect,
    native_display_aspect,
    psx_mod_widescreen_view_x_margin,
    psx_mod_anchor_hud_primitive,
    psx_mod_call_guest,
    psx_mod_host_write_ram,
    psx_mod_psyq_load_image,
    psx_mod_finish_function,
};

// What the host registered (all null until it does).
ModHostSettings s_host_settings = {};

// The registered function, or the answer without a host.
template <typename Fn>
Fn pick(Fn registered, Fn fallback) {
  return registered != nullptr ? registered : fallback;
}

// Puts the host's settings (or the answers without a host) into the host
// slots of h; the other slots stay as they are.
void apply_host_settings(ModPluginHost* h) {
  const ModHostSettings& s = s_host_settings;
  // The fallback comes from kRealHost and not from h, so a slot the host no longer provides goes
  // back to refusing instead of keeping its former function.
  const ModPluginHost& d = kRealHost;
  h->set_load_acceleration = pick(s.set_load_acceleration, d.set_load_acceleration);
  h->set_disc_speed = pick(s.set_disc_speed, d.set_disc_speed);
  h->set_bezel_artwork = pick(s.set_bezel_artwork, d.set_bezel_artwork);
  h->set_auto_skip_fmv = pick(s.set_auto_skip_fmv, d.set_auto_skip_fmv);
  h->request_return_to_launcher = pick(s.request_return_to_launcher, d.request_return_to_launcher);
  h->set_frame_interpolation = pick(s.set_frame_interpolation, d.set_frame_interpolation);
  h->set_frame_interpolation_blend = pick(s.set_frame_interpolation_blend, d.set_frame_interpolation_blend);
  h->set_frame_interpolation_source = pick(s.set_frame_interpolation_source, d.set_frame_interpolation_source);
  h->set_ntsc_timing = pick(s.set_ntsc_timing, d.set_ntsc_timing);
  h->set_fixed_display_aspect = pick(s.set_fixed_display_aspect, d.set_fixed_display_aspect);
  h->set_display_aspect_live = pick(s.set_display_aspect_live, d.set_display_aspect_live);
  h->get_display_aspect = pick(s.get_display_aspect, d.get_display_aspect);
}

}  // namespace

// Constant-initialised, so that a registration made from another static
// constructor is never overwritten.
constinit ModPluginHost g_mod_plugin_host = kRealHost;

void mod_plugin_host_reset(void) {
  // This assignment also puts the refusals into the host slots, so the registered settings have to
  // be applied after it.
  g_mod_plugin_host = kRealHost;
  apply_host_settings(&g_mod_plugin_host);
}

void mod_plugin_host_set_host_settings(const ModHostSettings* settings) {
  // The struct is copied, so the caller's may go away after the call. Fakes in host slots are
  // replaced here, those in other slots stay.
  s_host_settings = settings != nullptr ? *settings : ModHostSettings{};
  apply_host_settings(&g_mod_plugin_host);
}

bool mod_option_is_true(const char* text) { return text != nullptr && std::strcmp(text, "true") == 0; }

uint32_t mod_option_positive(const char* text, uint32_t fallback) {
  if (text == nullptr || text[0] == '\0') return fallback;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // "60" gives 60 and "4294967295" still fits; "60x", "0", "-3" and "4294967296" give the
  // fallback. No digits at all leaves end at text.
  if (end == text || *end != '\0' || errno == ERANGE || v <= 0 || v > 0xFFFFFFFFll) return fallback;
  return uint32_t(v);
}
