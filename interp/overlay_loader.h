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
// The loader proper: indexing the cache, loading one library, lazy loads of
// a region, range lookups and the revalidation of candidates.
// Number of candidates registered (at least 1), -1 for a duplicate pair, 0
// for failure. handle: a library already opened for this path, or null.
int load_one_dll(const char* path, void* handle);
// 1 when a library serving the region of the physical pc was loaded.
int try_load_region(uint32_t seg, uint32_t pc);
// Best valid candidate whose ranges contain the physical pc, or -1.
int overlay_find_by_range(uint32_t seg, uint32_t pc);
int range_candidate_matches(int candidate, uint32_t seg, uint32_t pc);
int lazy_man_matches(int lazy_index);
void overlay_loader_rescan(void);
void overlay_loader_clear_lazy_miss(void);
void overlay_loader_set_load_freeze(int on);
// The loader's last message (256 characters); loader messages are not
// printed.
const char* overlay_loader_last_msg(void);
// Warm overlay images loaded and pending; warm images are not kept, so
// nothing advances them.
extern int64_t g_overlay_image_warm_loaded;
extern int64_t g_overlay_image_warm_pending;
const char* overlay_loader_arch_abi(void);
void overlay_loader_check_cache(void);
int overlay_loader_is_active(void);
int overlay_loader_candidate_count(void);
int overlay_loader_cache_file_count(void);
int overlay_loader_library_count(void);
int overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
uint64_t overlay_loader_candidate_overflow(void);
uint64_t overlay_loader_pair_aliases(void);
// The native-block list (physical addresses, at most 64).
int overlay_native_blocked(uint32_t pc);
int overlay_loader_native_block_add(uint32_t addr);
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(uint32_t* out, int max);
uint64_t overlay_loader_native_block_hits(void);
// Execution settings (overlay_settings.cpp): the start-up switches, read by
// the loader's initialisation.
void overlay_settings_read_env(void);
void overlay_loader_set_irq_suppress(int on, uint32_t rate);
void overlay_loader_get_irq_suppress(int* on, uint32_t* rate, uint64_t* suppressed);
void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
int overlay_unit_defer_enabled(void);
// Shadow verification: diff mode on or off, the summary and the JSON dumps.
void overlay_loader_set_diff_mode(int on);
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divs, uint32_t* detail_entry);
int overlay_loader_dump_shadow(char* buf, int size);
int overlay_loader_dump_shadow_detail(char* buf, int size);
// Present for the compile command's publication path; not called in this
// configuration.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t name2);
struct OverlayPublishedPrep;
OverlayPublishedPrep* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(OverlayPublishedPrep* prep);
void overlay_loader_discard_prepared(OverlayPublishedPrep* prep);

// Dispatch diagnostics: counters, the range-path probe and JSON dumps of
// the candidates and lazy manifests (within size, returning the length).
void overlay_loader_get_reload_debug(int* valid, uint32_t* selfmod, int* candidates, int* libraries,
                                     uint32_t* last_crc, uint64_t* rehashes, uint64_t* rehash_miss,
                                     uint32_t* last_crc_again);
uint64_t overlay_loader_gen_fastpath(void);
void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c);
uint64_t overlay_loader_segment_native(void);
uint64_t overlay_loader_segment_alias_interp(void);
uint64_t overlay_loader_diffgate_interp(void);
void overlay_loader_cps_probe_set(uint32_t addr);
void overlay_loader_cps_probe_get(uint32_t* addr, uint32_t* count, uint32_t* found, int* cand, int* nranges,
                                  int* matched, int* outcome, int* in_range);
int overlay_loader_dump_candidates(char* buf, int size);
int overlay_loader_dump_candidates_at(uint32_t addr, char* buf, int size);
int overlay_loader_dump_lazy_at(uint32_t addr, char* buf, int size);

// Native call nesting and the note suppression of its call wrapper.
extern int g_call_unit_depth;
extern int g_idle_note_suppress;
}
