// Save slots: twelve per game executable, BIOS family and disc, each a
// container file with a thumbnail and an HD-texture residency companion.
// Requests come from the host (menu, hotkey, debug command, start-up) and
// are carried out by savestate_poll at the interrupt check's safe points,
// where the whole machine is consistent and a resume address is known.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/cpu_state.h"
#include "state/slot_files.h"

enum : uint32_t {
  SAVESTATE_SLOTS = 12,
  SAVESTATE_THUMB_W = 128,
  SAVESTATE_THUMB_H = 96,
  SAVESTATE_THUMB_MAGIC = 0x48545350u,  // "PSTH"
  SAVESTATE_THUMB_BYTES = 12 + 128 * 96 * 4,
};

struct SavestateThumbHeader {
  uint32_t magic;
  uint32_t width;
  uint32_t height;
};
static_assert(sizeof(SavestateThumbHeader) == 12);

extern "C" {
// The folder and the machine the states belong to (BIOS checksum, game
// entry, BIOS folder token, the built-in BIOS's word sum). Runs the one-time
// migration of legacy slot files. A root of 512 characters or more is
// refused and save states stay off.
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry, const char* bios_token,
                         uint32_t openbios_wordsum);
// The running title's save-state block; blocking fails pending save and
// load requests. Returns the new flag.
int savestate_set_title_blocked(int blocked);
int savestate_title_blocked(void);

int savestate_slot_path(int slot, char* buf, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, time_t* out_seconds);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);
int savestate_read_slot(int slot, uint8_t** out, size_t* out_len);
int savestate_write_slot(int slot, const uint8_t* bytes, size_t len);

const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* checksum, uint32_t* entry);
uint32_t savestate_last_save_pc(void);
int savestate_pending(void);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
int savestate_status_json(char* buf, size_t size);
int savestate_slot_compatible(int slot, char* reason, size_t size, int unused);

// Requests: 1 when queued, 0 when refused.
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* bytes, size_t len);

// The resume address a snapshot is taken at: the first of the interrupt
// resume context's pc (while a snapshot site is active), the hint, the
// CPU's pc, the compiled resume pc, the last interrupt-check pc, the
// rollback sticky pc and ra that is non-zero, aligned, not an exception
// vector and dispatchable; 0 when none is. The candidates are copied out
// when asked for.
uint32_t savestate_pick_resume_pc(const CPUState* ctx, uint32_t hint, uint32_t out_candidates[7]);
// The resume test every load applies to the loaded pc.
int savestate_resume_pc_ok(uint32_t pc);

// The clock of the save deferral (the support clock in ms; null restores it);
// tests inject their own.
typedef double (*SavestateClock)(void);
void savestate_set_clock(SavestateClock clock);

// The determinism self-check (PSX_RB_SELFCHECK).
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry);
// The save-state menu's panel (640 x 480) while the menu is open;
// otherwise 0 with a null pointer and 0 sizes.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h);
}

// What the running game's slot files are named from (state/slot_files);
// false while save states are not configured.
bool savestate_slot_scope(SaveSlotScope* out);
