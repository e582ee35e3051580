// The runtime sections of "game.toml" ([runtime], [timing], [video], [audio],
// [controller], [localization], [tavrisk_timing]).
#pragma once

#include <filesystem>

#include <toml.hpp>

namespace VelkarionV4 {

struct RuntimeConfig {};

// Reads the runtime sections of the parsed document (its top-level table);
// relative paths resolve against project_root. Throws std::runtime_error with
// the player message for a bad value.
RuntimeConfig parse_runtime_block(const toml::value& root,
                                  const std::filesystem::path& project_root);

}  // namespace VelkarionV4
