// Reader of the game description "game.toml" and of BIOS profiles.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <toml.hpp>

#include "config/game_config.h"

namespace VelkarionV4 {

// Reads and checks the whole game description. Throws std::runtime_error
// whose text is the player message, or lets the TOML reader's own error
// (missing key, wrong type, unreadable file) pass.
GameConfig load_game_config(const std::filesystem::path& path);

// Readers of widescreen keys, shared with the other readers of the file.
void read_cull_site_list(const toml::value& cull, const std::string& key,
                         std::vector<uint32_t>& out);
uint32_t read_aspect_cone_site_reg(const toml::value& site, const std::string& path,
                                   const std::string& key, uint32_t default_reg);
void read_aspect_cone_triple(const toml::value& cone, const std::string& path,
                             const std::string& key, uint32_t& a, uint32_t& b, uint32_t& c);
uint32_t read_bg2d_count(const toml::value& bg2d, const std::string& key, uint32_t default_value);
uint32_t read_bg2d_hex(const toml::value& bg2d, const std::string& key);

}  // namespace VelkarionV4
