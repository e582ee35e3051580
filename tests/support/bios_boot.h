// Test support: the console powered on in this process with the BIOS and
// its compiled image.
#pragma once

#include <cstdint>
#include <string>

#include "core/cpu_state.h"

namespace bios_boot {

// Powers the console on with the BIOS and the disc (null: an empty
// drive) and activates the ROM's compiled backend; ctx is reset to the
// reset vector. Returns what activating the backend returned (1: active).
int power_on(CPUState* ctx, const char* disc);

// Runs ctx until guest control ends.
void run(CPUState* ctx);

// What the guest printed on its console, carriage returns left out.
std::string console_text();

}  // namespace bios_boot
