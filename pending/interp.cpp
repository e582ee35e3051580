// Stand-ins for the interpreter and overlay services until they are built:
// no lockstep verification, no data-shard recording, no native overlay code
// running, no shadow comparison, the game not started, no native overlay
// cache used and no draw-distance clamp installed.
#include "interp/data_shards.h"
#include "interp/dirty_ram_interp.h"
#include "interp/draw_distance.h"
#include "interp/fntrace.h"
#include "interp/overlay_capture.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_shadow.h"
#include "interp/segment_miss.h"

extern "C" {
int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
uint32_t ls_read_hook(uint32_t, int, uint32_t value) { return value; }
void ls_write_hook(uint32_t, int, uint32_t) {}
void ls_shadow_record_unreplayable(void) {}
void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}

int g_ds_recording = 0;
void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(uint32_t, uint32_t) {}

void (*g_overlay_flush_pending_cycles)(void) = nullptr;

int fntrace_is_game_started(void) { return 0; }
void fntrace_record(uint32_t) {}

// No fallback: an address the compiled tables do not serve is not served.
int dirty_ram_dispatch(CPUState*, uint32_t, uint32_t) { return 0; }
int g_dirty_interp_active = 0;
uint32_t g_dirty_safe_resume_pc = 0;
int g_cosim_dirty_pump_site = 0;
void ls_note_exception_entry(void) {}
void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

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
}
