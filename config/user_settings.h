// The player's "settings.toml": its record, its reader and its writers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace VelkarionV4 {

// Every setting is a presence flag (set when the file supplied an accepted
// value) followed by its value, which holds the default until then.
#define VELK_SETTING(type, name, init) \
  bool has_##name = false;             \
  type name = init;

struct UserSettings {
  bool load_failed = false;  // the file exists but does not parse

  VELK_SETTING(int32_t, renderer, 1)
  VELK_SETTING(int32_t, supersampling, 1)
  VELK_SETTING(int32_t, internal_resolution, 0)
  VELK_SETTING(bool, dynamic_resolution, false)
  VELK_SETTING(int32_t, dynamic_resolution_min, 720)
  VELK_SETTING(int32_t, window_width, 1280)
  VELK_SETTING(bool, antialiasing, true)
  VELK_SETTING(int32_t, texture_filtering, 0)
  VELK_SETTING(int32_t, fmv_filter, 0)
  VELK_SETTING(bool, geometry_correction, false)
  VELK_SETTING(bool, perspective_texturing, false)
  VELK_SETTING(int32_t, crt_filter, 0)
  VELK_SETTING(bool, scanlines, false)
  VELK_SETTING(double, scanline_strength, 0.5)
  VELK_SETTING(double, fov_scale, 1.0)
  VELK_SETTING(bool, auto_skip_fmv, false)
  VELK_SETTING(bool, turbo_loads, false)
  VELK_SETTING(bool, fast_boot, false)
  VELK_SETTING(bool, bios_hle, false)
  VELK_SETTING(int32_t, fullscreen, 0)
  VELK_SETTING(bool, low_latency_input, true)
  VELK_SETTING(bool, render_thread, false)
  VELK_SETTING(bool, present_thread, false)
  VELK_SETTING(bool, frame_generation, false)
  VELK_SETTING(int32_t, vsync, 1)
  VELK_SETTING(bool, frame_interpolation, false)
  VELK_SETTING(int32_t, frame_interpolation_fps, 0)
  VELK_SETTING(bool, skip_launcher, false)
  VELK_SETTING(std::string, player_name, "")
  VELK_SETTING(std::string, lobby_url, "")
  bool has_aspect_ratio = false;
  int32_t aspect_ratio_num = 4;
  int32_t aspect_ratio_den = 3;
  VELK_SETTING(bool, adaptive_view, false)
  VELK_SETTING(bool, rewind, false)
  VELK_SETTING(int32_t, rewind_depth, 50)
  VELK_SETTING(int32_t, rewind_interval, 15)
  VELK_SETTING(int32_t, rewind_pad, 1272)
  VELK_SETTING(int32_t, save_state_menu_pad, 2040)
  VELK_SETTING(int32_t, fast_forward_pad, 1528)
  VELK_SETTING(int32_t, fast_forward_toggle_pad, 0)
  VELK_SETTING(bool, spu_hq, false)
  VELK_SETTING(int32_t, frequency, 44100)
  VELK_SETTING(std::filesystem::path, bios_path, {})
  VELK_SETTING(std::filesystem::path, disc_path, {})
  VELK_SETTING(int32_t, disc_selected, 1)
  VELK_SETTING(std::filesystem::path, memcard_dir, {})
  VELK_SETTING(std::filesystem::path, card1, {})
  VELK_SETTING(std::filesystem::path, card2, {})
  VELK_SETTING(bool, enable1, true)
  VELK_SETTING(bool, enable2, true)
  std::array<bool, 5> has_player_device{};
  std::array<std::string, 5> player_device{"keyboard", "none", "none", "none", "none"};
  std::array<bool, 5> has_player_mode{};
  std::array<int32_t, 5> player_mode{1, 1, 1, 1, 1};
  std::array<bool, 5> has_player_deadzone{};
  std::array<int32_t, 5> player_deadzone{3277, 3277, 3277, 3277, 3277};
  VELK_SETTING(int32_t, deadzone, 3277)
  VELK_SETTING(bool, multitap, true)
  VELK_SETTING(bool, multitap_analog, true)
  VELK_SETTING(std::string, language, "en")
  // The rhythm-timing window: read, applied by nothing.
  VELK_SETTING(std::string, timing_mode, "stock")
  VELK_SETTING(int32_t, timing_extra_early, 0)
  VELK_SETTING(int32_t, timing_extra_late, 0)
};

#undef VELK_SETTING

// Never throws: a missing file gives the defaults, a file that does not parse
// gives the defaults with load_failed, a bad key is skipped.
UserSettings load_user_settings(const std::filesystem::path& file);

// Writes a complete settings file (to a temporary name, renamed over the old
// one). Texts are written as TOML basic strings, escaped, so they read back
// unchanged. Returns false when anything could not be written.
bool save_user_settings(const std::filesystem::path& file, const UserSettings& settings);

// Sets `key = true|false` in the [controller] section of a game description,
// leaving every other line as it was. key must be a bare TOML key.
bool upsert_game_toml_controller_bool(const std::filesystem::path& file, const char* key, bool value);

// p relative to folder when p lies inside it, otherwise p unchanged.
std::filesystem::path relative_to_folder(const std::filesystem::path& p,
                                         const std::filesystem::path& folder);

// A TOML basic string (quotes included) holding text.
std::string toml_quote(const std::string& text);

}  // namespace VelkarionV4
