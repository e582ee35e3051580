// Native overlay libraries compiled from captured guest overlays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Null while no native library code runs, else the running library's
// overlay_flush_cycles: settles its deferred cycle charges.
extern void (*g_overlay_flush_pending_cycles)(void);

// 1 when a native function ran for addr (pc holds the next address).
int overlay_loader_dispatch(CPUState* ctx, uint32_t addr);
// 1 when a loaded library has a function starting at this address.
int overlay_loader_is_candidate(uint32_t addr);
// Runs the native function for a call the interpreter makes; 1 when served.
int overlay_loader_call_native(CPUState* ctx, uint32_t target, uint32_t unused);
// CRC of the code the native loader validated last.
uint32_t overlay_loader_last_crc(void);

// Loader state for the diagnostics: the guest address of the native overlay
// load in progress (0 none), whether loads are frozen, the number of valid
// registered overlay regions.
uint32_t overlay_loader_get_inprogress(void);
int overlay_loader_load_frozen(void);
// Freezes or unfreezes rescans of the overlay cache; drops the loader's
// cache of addresses known to have no native code.
void overlay_loader_set_load_freeze(int on);
void overlay_loader_clear_lazy_miss(void);
int overlay_loader_registered_count(void);
// The loader's status; every output is optional. Texts are cut to their
// buffer sizes; at most max_regions checked regions are copied.
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               size_t cache_dir_size, char* game_id, size_t game_id_size, uint32_t* regions,
                               int max_regions, int* region_count, uint32_t* last_crc, int* last_file_found);
// The loader's counters; every output is optional. The third is always 0.
void overlay_loader_get_counters(uint32_t* library_count, uint32_t* invalidations, uint32_t* reserved,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* last_write_pc, uint32_t* last_write_addr, uint32_t* last_write_size,
                                 uint32_t* library_count_again, uint32_t* revalidations);

// Fingerprint log of native and interpreted runs.
struct OverlayRegsSnap {
  uint32_t gpr[32];
  uint32_t hi;
  uint32_t lo;
};
int overlay_fp_enabled(void);
void overlay_regs_snap(OverlayRegsSnap* dst, const CPUState* ctx);
void overlay_fp_log(uint32_t addr, const OverlayRegsSnap* in, const CPUState* ctx, int native);

// Sets up the loader for one game: the cache folder, the game's id and the
// overlay codegen configuration hash, which names the native overlay cache
// folders (eight lower-case hex digits).
void overlay_loader_init(const char* dir, const char* game_id, uint32_t config_hash);
// A watched page was written; a running native overlay whose code a store
// overwrites is blacklisted; revalidation after a savestate restore.
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t offset, uint32_t width);
void overlay_loader_resync_validation_after_restore(void);
// Native call nesting and the note suppression of its call wrapper.
extern int g_call_unit_depth;
extern int g_idle_note_suppress;
}
