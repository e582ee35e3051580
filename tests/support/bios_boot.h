// Test support: the console powered on in this process with the boot ROM
// and its compiled image, and a disc booting one PS-X EXE.
#pragma once

#include <cstdint>
#include <string>

#include "core/cpu_state.h"
#include "tests/support/disc_builder.h"

namespace bios_boot {

// Powers the console on with the boot ROM and the disc (null: an empty
// drive) and activates the ROM's compiled backend; ctx is reset to the
// reset vector. Returns what activating the backend returned (1: active).
int power_on(CPUState* ctx, const char* disc);

// Runs ctx until guest control ends.
void run(CPUState* ctx);

// The boot ROM's console text.
std::string console_text();

// Writes a disc in dir whose SYSTEM.CNF boots the PS-X EXE at exe_path;
// returns the image's path.
std::string write_disc(const disc_builder::TempDir& dir, const std::string& exe_path);

}  // namespace bios_boot
