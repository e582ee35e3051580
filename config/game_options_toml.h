// Reader of "game_options.toml": the game's own variables that persist as
// options across runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VelkarionV4 {

struct GameOption {
  std::string name;
  uint32_t addr = 0;
  uint32_t size = 1;
  uint32_t init_store_pc = 0;
  bool has_range = false;  // the file gave max
  int64_t min = 0;
  // Without a range: the largest value the option's width holds, so a
  // consumer that takes the bounds as they stand never clamps a saved value.
  int64_t max = 0;
};

struct GameOptions {
  std::vector<GameOption> options;
};

// An absent file (or an empty path) gives an empty list. Throws
// std::runtime_error for a bad size or range (max below min, or a range
// wider than the values the option's one or two bytes hold), and lets the
// TOML reader's and parse_hex's errors pass.
GameOptions load_game_options(const std::filesystem::path& path);

}  // namespace VelkarionV4
