// Process-wide start-up state: the run modes, the game description in use,
// and the objects that exist before main runs (set up by this module's
// static initialiser, destroyed at process exit in reverse order).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/disc_identity.h"
#include "host/input_types.h"

// Run modes, set by start-up from the command line and PSX_HEADLESS.
extern bool g_headless;
extern bool g_headless_opengl;
extern bool g_hidden_window;

// The game description in use (null: none).
extern const char* g_active_config_path;

// The 60 fps smoothing state of presentation: the last frame as received,
// a sample hash of it, its size, and whether it is valid, repeated the frame
// before it, and whether the activation line was printed.
struct Smooth60State {
  std::vector<uint32_t> prev;
  uint64_t hash = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t valid = 0;
  uint8_t repeat = 0;
  uint8_t announced = 0;
};
extern Smooth60State g_smooth_60_state;

// Title text of the bezel artwork a mod chose, the mod's controller-mode
// override (-1 none), the window title before the frame-rate suffix.
extern std::string g_bezel_path;
extern int g_mod_controller_mode_override;
extern std::string s_fps_base_title;

// The game's name in the disc and BIOS notices ("Velkarion" until a game
// description names the game).
extern std::string s_picker_game_name;

// Expected boot serial and netplay TOC fingerprint per roster disc, keyed by
// the disc's file stem upper-cased byte by byte.
extern std::unordered_map<std::string, std::string> g_disc_serials;
extern std::unordered_map<std::string, std::string> g_disc_netplay_fps;
// What netplay requires of the disc.
extern VelkarionV4::NetplayDiscExpect g_netplay_disc_expect;
// TOC fingerprint of the mounted disc, kept for netplay.
extern std::string g_session_disc_fp;
// The disc the launcher chose.
extern std::filesystem::path g_launcher_disc_path;

// Where the built-in BIOS image file is looked for, relative to the
// executable folder ("bios/openbios.bin"), and the executable folder as text
// (empty until start-up sets it before BIOS resolution).
extern std::string s_bundled_bios_rel;
extern std::string s_bios_exe_dir;

// The default gamepad map (24 inputs) and the per-gamepad maps by GUID.
extern PsxButtonMap controller_map[24];
extern std::unordered_map<std::string, std::array<PsxButtonMap, 24>> controller_maps_by_guid;
