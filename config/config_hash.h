// The hash of every "game.toml" item that changes generated overlay code; it
// names the native overlay cache folders, so a library built under one
// description is never taken for one built under another.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "config/game_config.h"

namespace VelkarionV4 {

// 32-bit FNV-1a accumulator with this system's start value.
struct ConfigHash {
  static constexpr uint32_t kStart = 0x8FA669A6u;
  static constexpr uint32_t kPrime = 0x01000193u;
  uint32_t state = kStart;

  void byte(uint8_t b) { state = (state ^ b) * kPrime; }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void flag(bool b) { u32(b ? 1u : 0u); }
  void count(size_t n) { u32(static_cast<uint32_t>(n)); }
  // The name's characters and a terminating zero byte.
  void tag(std::string_view name) {
    for (char ch : name) byte(static_cast<uint8_t>(ch));
    byte(0);
  }
  // Tag, then the list sorted and de-duplicated: its count and its values.
  void words(std::string_view name, std::vector<uint32_t> list);
};

uint32_t overlay_codegen_config_hash(const GameConfig& config);

}  // namespace VelkarionV4
