// Start-up's transfer of the configuration into the host settings and the
// services of the other subsystems, in precedence order: "game.toml", then
// "settings.toml", then the rules that keep mod-owned settings neutral, then
// the environment; and the video settings read right after the GPU starts,
// with the internal render scale.
//
// What later start-up phases need of the configuration is collected in a
// StartupChoices record. Every call into another subsystem goes through
// g_startup_services (host/startup_services.h). Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/user_settings.h"
#include "host/startup_options.h"

struct StartupChoices {
  // ---- From "game.toml" (valid when has_game) ----
  bool has_game = false;
  uint32_t entry_pc = 0;
  uint32_t text_start = 0;
  std::filesystem::path exe_path;
  bool fast_boot = false;
  bool bios_hle = true;
  bool bios_hle_keep_intro = false;
  bool openbios_allowed = true;
  bool has_disc_speed = false;
  std::string disc_speed;
  bool has_instant_max_per_frame = false;
  uint32_t instant_max_per_frame = 0;
  std::vector<VelkarionV4::RuntimeConfig::WarmCdRoute> warm_cd_routes;
  bool offer_vulkan = false;
  // Overlay start-up values.
  bool overlay_cache = false;
  std::string overlay_backend;
  std::vector<uint32_t> overlay_native_block;
  bool has_overlay_autocompile_cmd = false;
  std::string overlay_autocompile_cmd;
  bool has_overlay_autocompile_cmd_tcc = false;
  std::string overlay_autocompile_cmd_tcc;
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;
  // The resampler's target fill in ms.
  double audio_target_fill_ms = 180.0;
  // Pads used outside netplay.
  int offline_pad_count = 1;

  // ---- "game.toml", then "settings.toml" ----
  std::string language = "en";
  std::vector<VelkarionV4::RuntimeConfig::LanguageOption> languages;
  // Player 1: pad mode (1 analog, 2 digital), device text, dead zone.
  int p1_pad_mode = 1;
  std::string p1_device = "keyboard";
  bool has_p1_deadzone = false;
  int p1_deadzone = 3277;

  // ---- The settings' BIOS, disc and memory-card choices (start-up anchors
  // and applies them) ----
  bool has_settings_bios_path = false;
  std::filesystem::path settings_bios_path;
  bool has_settings_disc_path = false;
  std::filesystem::path settings_disc_path;
  bool has_settings_disc_selected = false;
  int settings_disc_selected = 1;
  bool has_settings_memcard_dir = false;
  std::filesystem::path settings_memcard_dir;
  bool has_settings_card1 = false;
  std::filesystem::path settings_card1;
  bool has_settings_card2 = false;
  std::filesystem::path settings_card2;
  bool settings_enable1 = true;  // slot inserted
  bool settings_enable2 = true;

  // ---- Video settings after the GPU starts ----
  // The picture is held at 4:3 until the game starts (a wide aspect is set).
  bool ws_engaged = false;
};

// Phase "game.toml" (only with a game description). Prints "velkarion:
// loaded game config %s (%s, %s)" at its end.
void settings_apply_game_config(const VelkarionV4::GameConfig& game, StartupChoices* choices,
                                const EnvLookup& env = startup_getenv);

// Phase "settings.toml": each member whose presence flag is set (none of a
// file that did not parse), PSX_GTE_FOV_SCALE, then the offline pad count
// and the multitap analog rule for a digital player 1.
void settings_apply_user_settings(const VelkarionV4::UserSettings& settings, StartupChoices* choices,
                                  const EnvLookup& env = startup_getenv);

// The legacy settings that only mods may set on this platform (movie
// skipping, turbo loads, frame interpolation, a wide display aspect) are
// cleared, each with its line.
void settings_apply_mod_owned_rules(void);

// The environment overrides of the presentation settings that follow the
// mod-owned rules: PSX_LOW_LATENCY_INPUT, PSX_VSYNC, PSX_SMOOTH_60FPS,
// PSX_FRAME_INTERPOLATION, PSX_FRAME_INTERPOLATION_FPS.
void settings_apply_env_overrides(const EnvLookup& env = startup_getenv);

struct VideoAfterGpuOptions {
  // Netplay is enabled: the scale given to the renderer table is 1 for the
  // software authority, or the setting for the dual OpenGL presentation
  // (g_video_renderer 1), and the host's scale settings keep their values.
  bool netplay = false;
};

// Video settings after gpu_init: the environment's resolution, supersampling
// and AA, the internal render scale, the texture filter, the precise-geometry
// session, the renderer switches, display aspect and screen model, and the
// log lines.
void settings_apply_video_after_gpu(StartupChoices* choices, const VideoAfterGpuOptions& options = {},
                                    const EnvLookup& env = startup_getenv);

// PSX_SUPERSAMPLE: a decimal factor with an optional trailing "x" or "X";
// digits past the third decimal are ignored. Returns 1 with the factor in
// thousandths (1000..4000), else 0.
int startup_parse_supersample(const char* text, int* milli);

// The display height in physical pixels of the primary display before any
// window exists (0 when unknown).
int startup_display_pixel_height(void);
