// Keeping a "settings.toml" that does not parse: it is moved aside as
// "<name>.bad" before anything writes a fresh file in its place, so the
// player's edits in it survive. Start-up and the launcher share the rule.
#pragma once

#include <filesystem>

namespace VelkarionV4 {

// Older broken copies kept beside the newest: "<name>.bad.1" up to this.
constexpr int kBrokenSettingsGenerations = 9;

// Moves file to "<file>.bad". Every broken version is kept once: an older
// ".bad" that differs moves to the first unused ".bad.N" (N from 1 to
// kBrokenSettingsGenerations); a file whose content is already kept under
// one of those names is removed instead of being copied again, and that name
// is reported. When all generations are taken the file stays where it is
// and *full (when given) is set. True when the file was moved or is already
// kept; *moved_to names where its content is now (the file itself when it
// stayed).
bool move_broken_settings(const std::filesystem::path& file, std::filesystem::path* moved_to, bool* full = nullptr);

}  // namespace VelkarionV4
