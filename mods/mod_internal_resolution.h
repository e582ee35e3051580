// The internal resolution a mod requests, in output lines. Start-up takes
// it when no environment override is set, before the player's setting.
#pragma once

#include <cstdint>

extern "C" {
// 0 withdraws the request; 120..8192 becomes the request (1); anything
// else is refused (0) and the request stays.
int psx_mod_set_internal_resolution(uint32_t lines);
// Declared with the mod runtime: psx_mod_internal_resolution_request (0:
// no request) and psx_mod_internal_resolution_reset.
}
