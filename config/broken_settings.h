// Keeping a "settings.toml" that does not parse: it is moved aside as
// "<name>.bad" before anything writes a fresh file in its place, so the
// player's edits in it survive. Start-up and the launcher share the rule.
#pragma once

#include <filesystem>

namespace VelkarionV4 {

// Moves file to "<file>.bad". An older ".bad" with the same content is
// replaced; one that differs is kept as ".bad.1", so a second, different
// breakage never destroys the first. True when the file was moved;
// *moved_to names where it is now (the file itself when it stayed).
bool move_broken_settings(const std::filesystem::path& file, std::filesystem::path* moved_to);

}  // namespace VelkarionV4
