// Mod render passes: what the bus and MMIO dispatch ask of them.
#pragma once

#include <cstdint>

extern "C" {
// During a render pass: may this device register be read (width in bytes)?
int render_pass_mmio_read_allowed(uint32_t addr, uint32_t width);
// Forgets the render-pass state of the session (start-up, before the mods
// are activated).
void render_pass_reset_session(void);
}

extern "C" {
// Non-zero while a local-view render pass runs (netplay view plans let plan
// hooks act only there).
int psx_mod_local_view_scope(void);
}
