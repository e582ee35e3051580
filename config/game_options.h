// Persistent game options: up to 32 one- or two-byte fields of the game's own
// option settings in guest RAM, loaded from a small text file at start-up
// and written back from guest memory at exit.
#pragma once

#include <cstdint>
#include <string>

extern "C" {

// Sets up the fields (mins/maxs may be null: the full signed 32-bit range)
// and loads the values saved by the previous run from path.
void game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes,
                            const char* const* names, const int32_t* mins, const int32_t* maxs,
                            int32_t count);

// Writes the current guest values to the options file. Run at exit.
void game_options_save_now(void);

// The value a guest store of value to addr should have, given the loaded
// options (the KUSEG, KSEG0 and KSEG1 forms of an address are one field).
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);

// Puts the values loaded from the options file into guest memory, each
// field taking psx_game_option_store's answer for the value it holds. Run
// when the game starts (its program loaded, none of its code run), so that
// the game finds the options of the last run in place of its defaults.
void game_options_apply_loaded(void);

// JSON description of the module for the debug server; returns the length
// of the complete text (more than cap when it was cut).
int32_t game_options_debug_json(char* buf, int32_t cap);

// Reader of guest bytes (psx_read_byte unless replaced; null restores it).
void game_options_set_byte_reader(uint32_t (*reader)(uint32_t addr));

}  // extern "C"

namespace VelkarionV4 {

// File name of the options file for a game id: "<id>.options", "game" for an
// empty id; every byte but letters, digits, '.', '_' and '-' becomes '_', so
// the name never leaves the folder it is put in, and an id longer than 247
// bytes is cut so that the name fits a file-system name (255 bytes).
std::string game_options_file_name(const std::string& id);

}  // namespace VelkarionV4
