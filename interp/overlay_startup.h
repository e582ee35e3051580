// Start-up of the overlay system: the capture store and its history,
// toolchain discovery, the autocompile tier and command, the code provider.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct OverlayStartupConfig {
  std::string program_path;   // argv[0] of the running program
  std::string game_id;        // the game's id (names capture folders and caches)
  std::string config_path;    // the game description
  std::string project_dir;    // its project folder
  uint32_t codegen_hash = 0;  // keys the native overlay caches
  std::string backend;        // [runtime] overlay_backend
  std::vector<uint32_t> native_block;
  std::string compile_cmd;
  bool compile_cmd_set = false;
  std::string compile_cmd_tcc;
  bool compile_cmd_tcc_set = false;
  bool capture_history = false;
  std::string capture_persist_dir;
};

// Runs on its own thread at start-up; throws a standard exception whose text
// start-up reports when the overlay system cannot start.
void overlay_cache_startup(const OverlayStartupConfig& config);

// Parses the text of an environment file (lines of KEY=VALUE; blank lines,
// "#" comments, lines without "=" and lines over 4,096 bytes are skipped;
// a value in matching quotes loses them; a later line wins). Only
// PSX_OVERLAY_CAPTURES and PSX_OVERLAY_CAPTURE_ROOT are taken; true when a
// line set either.
bool overlay_startup_parse_env_text(std::string_view text, std::string* captures, std::string* capture_root);

// Where the capture file goes: PSX_OVERLAY_CAPTURES, PSX_OVERLAY_CAPTURE_ROOT
// (with the game id), the environment files, else the program folder. The
// returned path is not yet created or checked.
std::string overlay_startup_capture_path(const std::string& project_root, const std::string& program_dir,
                                         const std::string& game_id);
// The toolchain folder: "overlay_toolchain" beside the program, else two
// folders up (lexically normalised); the first when neither exists.
std::string overlay_startup_toolchain_dir(const std::string& program_dir);
// The default compile command for tier "gcc" or "tcc" as an argument vector
// and as its shell-quoted text.
struct OverlayDefaultCommand {
  std::vector<std::string> argv;
  std::string text;
};
OverlayDefaultCommand overlay_startup_default_command(const std::string& tier, const std::string& toolchain,
                                                      const std::string& program_dir,
                                                      const std::string& capture_path,
                                                      const std::string& game_toml, const std::string& compiler);
