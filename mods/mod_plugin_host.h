// What the compiled-in plugins (the built-in enhancements and the game's own
// mods) call outside guest memory: the running plugin's options and
// resources, the host settings a mod may request, and the guest services
// their hooks use. The plugins call through g_mod_plugin_host, whose members
// start as the real functions (the host settings as the host registered
// them); tests swap members for recording fakes.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

// The host settings and queries a plugin may call, as the host registers
// them at start-up (the host frame owns the settings). Each setter records a
// request for the current run and returns 1, or refuses with 0 and its own
// message. Every slot may be null: without a host each request is refused
// (0, silently) and the display aspect reads as 4:3.
struct ModHostSettings {
  int (*set_load_acceleration)(uint32_t multiplier, uint32_t release_frames);
  int (*set_disc_speed)(uint32_t divisor, uint32_t instant_budget);
  int (*set_bezel_artwork)(const char* path);
  int (*set_auto_skip_fmv)(uint32_t on);
  int (*request_return_to_launcher)(void);
  int (*set_frame_interpolation)(uint32_t rate);
  int (*set_frame_interpolation_blend)(uint32_t mode);
  int (*set_frame_interpolation_source)(uint32_t source);
  int (*set_ntsc_timing)(uint32_t on);
  int (*set_fixed_display_aspect)(uint32_t numerator, uint32_t denominator);
  int (*set_display_aspect_live)(int numerator, int denominator);
  void (*get_display_aspect)(uint32_t* numerator, uint32_t* denominator);
};

struct ModPluginHost {
  // The running plugin's option value and resource path (buffer rule of the
  // mod function interface).
  int (*option)(const char* option_id, char* buffer, uint32_t size);
  int (*resource)(const char* name, char* buffer, uint32_t size);

  int (*set_load_acceleration)(uint32_t multiplier, uint32_t release_frames);
  int (*set_disc_speed)(uint32_t divisor, uint32_t instant_budget);
  void (*pgxp_request)(int enable, int cpu_mode, int culling);
  int (*set_bezel_artwork)(const char* path);
  int (*set_main_ram_8mb)(int flag);
  int (*set_hd_texture_pack)(const char* resource, int replacements, int dumping);
  int (*set_auto_skip_fmv)(uint32_t on);
  int (*request_return_to_launcher)(void);
  int (*set_frame_interpolation)(uint32_t rate);
  int (*set_frame_interpolation_blend)(uint32_t mode);
  int (*set_frame_interpolation_source)(uint32_t source);
  int (*set_ntsc_timing)(uint32_t on);
  int (*set_fixed_display_aspect)(uint32_t numerator, uint32_t denominator);
  int (*set_display_aspect_live)(int numerator, int denominator);
  void (*get_display_aspect)(uint32_t* numerator, uint32_t* denominator);

  int (*view_x_margin)(void);
  void (*anchor_hud_primitive)(uint32_t packet, int anchor);
  uint32_t (*call_guest)(CPUState* cpu, uint32_t fn, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3);
  int (*host_write_ram)(uint32_t address, const void* data, uint32_t length);
  int (*load_image)(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address);
  int (*finish_function)(CPUState* cpu);
};

extern ModPluginHost g_mod_plugin_host;

// The real functions again (tests call it when they are done with fakes),
// the host's registered settings among them.
void mod_plugin_host_reset(void);

// Copies the host's settings in and puts them into g_mod_plugin_host; null
// clears every slot. Start-up registers them before any plugin runs.
void mod_plugin_host_set_host_settings(const ModHostSettings* settings);

// Option texts as the plugins read them: true only for exactly "true";
// a base-10 number without trailing characters that is above 0, else the
// default.
bool mod_option_is_true(const char* text);
uint32_t mod_option_positive(const char* text, uint32_t fallback);
