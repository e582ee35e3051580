// Stand-ins for the interpreter and overlay services until they are built:
// no lockstep verification, no data-shard recording, no native overlay code
// running, no shadow comparison, no precise slice or span, no native
// overlay cache used, no draw-distance clamp installed, no overlay compile
// service, no cross-probe and no dirty-block log.
#include <initializer_list>

#include "core/psx_generated.h"
#include "interp/autocompile.h"
#include "interp/data_shards.h"
#include "interp/dirty_ram_interp.h"
#include "interp/draw_distance.h"
#include "interp/fntrace.h"
#include "interp/overlay_capture.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_shadow.h"
#include "interp/precise_slice.h"
#include "interp/ws_interp.h"

extern "C" {
int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
uint32_t ls_read_hook(uint32_t, int, uint32_t value) { return value; }
void ls_write_hook(uint32_t, int, uint32_t) {}
void ls_shadow_record_unreplayable(void) {}

int g_ds_recording = 0;
void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(uint32_t, uint32_t) {}

void (*g_overlay_flush_pending_cycles)(void) = nullptr;

// Precise slices and spans: no slice runs, no span is set, the lockstep
// verifier does not record.
int g_precise_mode = 0;
int g_mixed_depth = 0;
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
  if (lo != nullptr) *lo = 0;
  if (hi != nullptr) *hi = 0;
}
void ls_fn_verify_begin(CPUState*, uint32_t) {}
void ls_fn_verify_end(CPUState*, uint32_t) {}

// Draw-distance clamp and the interpreter's widescreen scanners: off.
int g_psx_draw_distance_clamp_live = 0;
const PsxDrawDistanceClamp* psx_draw_distance_clamp_find(uint32_t, uint32_t) { return nullptr; }
int ws_cull_site(uint32_t) { return 0; }
int ws_cull_bltz_site(uint32_t) { return 0; }
int ws_clip_edge_load(uint32_t, int value) { return value; }
int ws_backdrop_interp_rewrite(CPUState*, uint32_t, uint32_t) { return 0; }

// Native overlays: no library is loaded.
int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
int overlay_loader_is_candidate(uint32_t) { return 0; }
int overlay_loader_call_native(CPUState*, uint32_t, uint32_t) { return 0; }
uint32_t overlay_loader_last_crc(void) { return 0; }
int overlay_fp_enabled(void) { return 0; }
void overlay_regs_snap(OverlayRegsSnap* dst, const CPUState* ctx) {
  for (int i = 0; i < 32; ++i) dst->gpr[i] = ctx->gpr[i];
  dst->hi = ctx->hi;
  dst->lo = ctx->lo;
}
void overlay_fp_log(uint32_t, const OverlayRegsSnap*, const CPUState*, int) {}

void ls_note_exception_entry(void) {}

void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(uint32_t, uint32_t) {}
void overlay_loader_resync_validation_after_restore(void) {}
int g_call_unit_depth = 0;
int g_idle_note_suppress = 0;
void overlay_loader_shadow_escape_fixup(uint64_t) {}
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
void ds_note_thread_switch(uint32_t, uint32_t) {}

int psx_overlay_shadow_diff_active(void) { return 0; }

void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

void overlay_loader_init(const char*, const char*, uint32_t) {}
void psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClamp*, int) {}

// Native call execution: a bad resume token is only noted by the real
// module; without it there is nothing to note.
void psx_native_bad_entry(CPUState*, uint32_t, uint32_t) {}

// Precise slices: no block is ever executed elsewhere.
int psx_slice_block_impl(CPUState*, uint32_t, uint32_t, uint32_t) { return 0; }
// The precise slice mode stays off whatever PSX_PRECISE_SLICE says, and the
// mods' draw-distance clamp switch has no clamp to turn on.
void psx_precise_slice_init_from_env(void) {}
void psx_mod_set_draw_distance_clamp(int) {}

// The overlay compile service is not running, so it is not degraded.
const char* autocompile_degraded_reason(void) { return nullptr; }

// No cross-probe is armed: there is no report.
int dirty_ram_xprobe_json(char* buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return 0;
}

// No dirty block is logged.
uint64_t g_dirty_ram_block_log_seq = 0;
DirtyRamBlockLogEntry g_dirty_ram_block_log = {};

// The native overlay loader is not active: no load, no region, no counter.
uint32_t overlay_loader_get_inprogress(void) { return 0; }
int overlay_loader_load_frozen(void) { return 0; }
int overlay_loader_registered_count(void) { return 0; }
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               size_t cache_dir_size, char* game_id, size_t game_id_size, uint32_t*, int,
                               int* region_count, uint32_t* last_crc, int* last_file_found) {
  if (active != nullptr) *active = 0;
  if (valid_count != nullptr) *valid_count = 0;
  if (regions_checked != nullptr) *regions_checked = 0;
  if (cache_dir != nullptr && cache_dir_size > 0) cache_dir[0] = '\0';
  if (game_id != nullptr && game_id_size > 0) game_id[0] = '\0';
  if (region_count != nullptr) *region_count = 0;
  if (last_crc != nullptr) *last_crc = 0;
  if (last_file_found != nullptr) *last_file_found = 0;
}
void overlay_loader_get_counters(uint32_t* library_count, uint32_t* invalidations, uint32_t* reserved,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* last_write_pc, uint32_t* last_write_addr, uint32_t* last_write_size,
                                 uint32_t* library_count_again, uint32_t* revalidations) {
  for (uint32_t* p : {library_count, invalidations, reserved, last_write_pc, last_write_addr, last_write_size,
                      library_count_again, revalidations}) {
    if (p != nullptr) *p = 0;
  }
  for (uint64_t* p : {disp_native, disp_interp, stale_blocked}) {
    if (p != nullptr) *p = 0;
  }
}
}

// Overlay capture and the background compiler: nothing is captured or
// compiled, so shut-down has nothing to stop or write.
extern "C" {
void overlay_autocapture_shutdown(void) {}
void overlay_capture_wait_pending(void) {}
void overlay_capture_write_json(void) {}
void autocompile_shutdown(void) {}
}

// The overlay system is not built: start-up has nothing to start, and no
// precise slice ever runs.
#include "interp/overlay_startup.h"

void overlay_cache_startup(const OverlayStartupConfig&) {}

extern "C" {
uint64_t g_slice_fired = 0;
uint64_t g_slice_irq_taken = 0;
uint32_t g_slice_exit_pc = 0;
uint32_t g_slice_exit_reason = 0;
uint32_t g_slice_exit_iter = 0;
uint32_t g_slice_exit_dispatchable = 0;
uint32_t g_slice_exit_dirty = 0;
uint32_t g_slice_exit_in_text = 0;
uint32_t g_slice_exit_want = 0;
}

// Overlay auto-capture and the code providers are not built: nothing to do
// per frame.
#include "interp/overlay_capture.h"

extern "C" {
void overlay_autocapture_tick(void) {}
int code_provider_poll_active(void) { return 0; }
}
