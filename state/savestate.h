// Save states: what start-up and the mod setters use.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// The running title's save-state block; blocking fails pending save and
// load requests. Returns the new flag.
int savestate_set_title_blocked(int blocked);
// The folder and the machine the states belong to (BIOS checksum, game
// entry, BIOS label, the built-in BIOS's word sum).
void savestate_configure(const char* dir, uint32_t bios_checksum, uint32_t entry, const char* bios_label,
                         uint32_t openbios_wordsum);
// Queues a load of slot 0..11; 0 when refused.
int savestate_request_load(int slot);
// Queues a save of slot 0..11 for the next safe point (1), or refuses (0).
int savestate_request_save(int slot);
// The save-state service's status as a JSON member list into buf.
void savestate_status_json(char* buf, int size);
// The determinism self-check (PSX_RB_SELFCHECK).
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry);
// The save-state menu's panel (640 x 480) while the menu is open;
// otherwise 0 with a null pointer and 0 sizes.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h);
}
