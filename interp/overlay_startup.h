// Start-up of the overlay system: the capture store and its history,
// toolchain discovery, the autocompile tier and command, the code provider.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OverlayStartupConfig {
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
