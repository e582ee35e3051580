// Reader of the runtime tables of a parsed "game.toml".
#pragma once

#include <filesystem>

#include <toml.hpp>

#include "config/runtime_config.h"

namespace VelkarionV4 {

// Reads the runtime tables of the parsed document (its top-level table);
// relative paths resolve against project_root. Throws std::runtime_error with
// the player message for a bad value, or lets the TOML reader's error pass.
RuntimeConfig parse_runtime_block(const toml::value& root,
                                  const std::filesystem::path& project_root);

// The key's value, a TOML float or integer, as a double.
double toml_number(const toml::value& table, const char* key);

}  // namespace VelkarionV4
