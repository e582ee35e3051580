// Runtime file locations: the searches built on the executable folder every
// runtime file is anchored on (support/exe_dir.h): "game.toml", the BIOS
// image, the cached "disc.cfg" and "bios.cfg" choices. The pure path
// arithmetic they build on is support/paths.h. Nothing here prints or shows a message; what
// cannot be found comes back empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Empty for an empty p, else p resolved against the executable folder.
std::filesystem::path anchor_on_exe_dir(const char* argv0, const std::filesystem::path& p);

// Where a runtime file such as "game.toml" is: name as spelled (relative to
// the working directory), else beside the executable, else in the nearest
// folder above the executable that holds it; a rooted name is never searched
// for. The absolute path as text, or empty. With cwd, the name as spelled is
// taken relative to that folder, as a run started in it takes it.
std::string resolve_existing_runtime_path(const char* name, const char* argv0,
                                          const std::filesystem::path& cwd = {});

// The writable-state folder of a run (memory cards, save states, game
// options, reports): the command line's folder (made by the caller), else
// the settings' folder anchored on the executable folder, else the game
// description's (resolved by its loader), else the executable folder. The
// launcher asks it for the run it starts, with the same inputs.
std::filesystem::path startup_state_folder(const std::filesystem::path& exe_dir, const std::filesystem::path& game_dir,
                                           const std::filesystem::path& settings_dir,
                                           const std::filesystem::path& cli_dir);

// The nearest folder at or above start (its parent when start is not a
// folder) that holds name, or empty. Folders other users can write to
// (world-writable, or owned by someone other than this user or root) are
// passed over, so nothing planted there is ever picked up.
std::filesystem::path find_upward(std::filesystem::path start, const std::filesystem::path& name);

// The path stored in the first line of the file cache_name beside the
// executable, anchored on the executable folder; empty when the file cannot
// be read, its first line is empty or longer than a path can be.
std::filesystem::path read_cached_path(const char* argv0, const char* cache_name);

// True when folder is an existing folder that only this user (or root) can
// write to.
bool host_folder_is_private(const std::filesystem::path& folder);

// Removes what interrupted writes left in the writable-state folder: the
// temporaries of the memory cards, of the game's options file (its name,
// "" for none) and of the reports. Nothing else there is touched (a
// player's own files stay). Returns the number removed.
int startup_remove_leftover_temps(const std::filesystem::path& state_dir, const std::string& options_name);

extern "C" {
// The guest-RAM reader of the cycle-scale gate: size (1, 2 or 4) bytes at
// address (reduced into RAM) as a little-endian value; 0 before guest memory
// exists or for size 0.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size);
}
