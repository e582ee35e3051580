// The arguments start-up hands the game-options store for the options of
// "game_options.toml": parallel arrays in file order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/game_options_toml.h"

// The name pointers point into name_texts, so the record moves but is never
// copied.
struct GameOptionArgs {
  GameOptionArgs() = default;
  GameOptionArgs(GameOptionArgs&&) = default;
  GameOptionArgs& operator=(GameOptionArgs&&) = default;
  GameOptionArgs(const GameOptionArgs&) = delete;
  GameOptionArgs& operator=(const GameOptionArgs&) = delete;

  std::vector<uint32_t> addrs;
  std::vector<uint8_t> sizes;
  std::vector<std::string> name_texts;
  std::vector<const char*> names;  // into name_texts
  std::vector<int32_t> mins;
  std::vector<int32_t> maxs;
  int32_t count = 0;
};

// An option with a range keeps it (cut to the 32-bit range); one without
// accepts 0 up to the largest value its width holds (255 for one byte,
// 65535 for two).
GameOptionArgs game_option_args(const VelkarionV4::GameOptions& options);
