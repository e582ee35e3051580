// The save slots of a game run the launcher starts: what the run it starts
// (the program, its working folder, "--no-launcher --disc <disc>") will key
// its slot files on, found by start-up's own rules without starting it.
#pragma once

#include <filesystem>

#include "state/slot_files.h"

// The scope of the slot files (state/slot_files) of a run of the program
// exe started in the folder cwd with the disc: the game description that run
// finds, its settings, its writable-state folder, its BIOS folder token, its
// entry address and its disc number. entry is 0 when neither the game
// description nor the disc gives one (such a run keeps no save states).
SaveSlotScope launch_save_slot_scope(const std::filesystem::path& exe, const std::filesystem::path& cwd,
                                     const std::filesystem::path& disc);
