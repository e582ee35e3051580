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

constexpr ModPluginHost kRealHost = {
    psx_mod_current_option_value,
    psx_mod_current_resource_path,
    psx_mod_set_load_acceleration,
    psx_mod_set_disc_speed,
    pgxp_mod_request,
    psx_mod_set_bezel_artwork,
    psx_mod_set_main_ram_8mb,
    psx_mod_set_hd_texture_pack,
    psx_mod_set_auto_skip_fmv,
    psx_mod_request_return_to_launcher,
    psx_mod_set_frame_interpolation,
    psx_mod_set_frame_interpolation_blend,
    psx_mod_set_frame_interpolation_source,
    psx_mod_set_ntsc_timing,
    psx_mod_set_fixed_display_aspect,
    psx_mod_set_display_aspect_live,
    psx_mod_get_display_aspect,
    psx_mod_widescreen_view_x_margin,
    psx_mod_anchor_hud_primitive,
    psx_mod_call_guest,
    psx_mod_host_write_ram,
    psx_mod_psyq_load_image,
    psx_mod_finish_function,
};

}  // namespace

ModPluginHost g_mod_plugin_host = kRealHost;

void mod_plugin_host_reset(void) { g_mod_plugin_host = kRealHost; }

bool mod_option_is_true(const char* text) { return text != nullptr && std::strcmp(text, "true") == 0; }

uint32_t mod_option_positive(const char* text, uint32_t fallback) {
  if (text == nullptr || text[0] == '\0') return fallback;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || v <= 0 || v > 0xFFFFFFFFll) return fallback;
  return uint32_t(v);
}
