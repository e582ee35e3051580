/*
 * Supplies link-time replacements for the functions and flags that the execution core expects from
 * its neighbours. Many of them append a formatted line to g_fake.log through note, in call order,
 * and answer with a constant or with a field of g_fake that the test has set. fake_calls then
 * picks lines out of that log by prefix. The serial port follows psx_cycle_count:
 * sio_cycles_to_irq reports the distance to the next scripted event and sio_advance consumes it. A
 * static initializer at the end installs the run-mode, safe-point and read-gate hooks before the
 * tests run. Nothing here clears g_fake, so its log and answers last until a test resets them.
 */
#include "tests/core/fake_neighbours.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "devices/audio_trace.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diag/card_data_writes.h"
#include "diag/debug_link.h"
#include "diag/debug_trace.h"
#include "diag/device_trace.h"
#include "diag/event_ring.h"
#include "diag/fatal.h"
#include "diag/gpu_timeline.h"
#include "diag/parity_trace.h"
#include "diag/report_file.h"
#include "diag/starvation_ring.h"
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "renderpass/render_pass.h"
#include "interp/data_shards.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "interp/overlay_capture.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_shadow.h"
#include "interp/segment_miss.h"
#include "core/psx_bios_hle.h"
#include "core/psx_exceptions.h"
#include "core/mmio.h"
#include "core/psx_vsync_query.h"
#include "core/run_mode.h"
#include "core/safe_point_hook.h"
#include "diag/crash_trace.h"
#include "mods/mod_runtime.h"
#include "state/netplay.h"
#include "state/safe_points.h"
#include "render/gl/render_pass_plan.h"
#include "support/frame_count.h"

// Defined above s_state_hooks_registered, so within this file it is constructed before that
// initializer runs.
FakeNeighbours g_fake;

// Returns copies in log order, and an empty prefix returns the whole log. Include the opening
// parenthesis when names overlap: "event_ring_record" also matches the event_ring_record_aux
// lines, while "event_ring_record(" does not.
std::vector<std::string> fake_calls(const char* prefix) {
  std::vector<std::string> out;
  for (const std::string& s : g_fake.log) {
    // Searching backwards from position 0 can match only at the start of the string, so a prefix
    // found further inside an entry does not count.
    if (s.rfind(prefix, 0) == 0) out.push_back(s);
  }
  return out;
}

namespace {
// The attribute makes the compiler check each call's arguments against its format string, which
// matters with the mixed 32-bit and 64-bit values logged below.
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
  // Longer text is cut to 159 characters plus the terminator, so an expected log line must fit
  // within that.
  char buf[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_fake.log.emplace_back(buf);
}
}  // namespace

extern "C" {

[[noreturn]] void psx_fatal_halt(const char* reason) {
  std::fprintf(stderr, "fatal: %s\n", reason);
  // The function is declared noreturn, so it must end the process here; the status 1 is what an
  // exit-code death test can match.
  std::exit(1);
}

// Report files: in the working directory, written in one go.
int report_file_path(const char* name, char* out, size_t out_size) {
  // The size check counts the terminator: "a.txt" needs an out_size of at least 6. On failure the
  // result is 0 and out is left untouched.
  if (name == nullptr || out == nullptr || std::strlen(name) + 1 > out_size) return 0;
  std::memcpy(out, name, std::strlen(name) + 1);
  return 1;
}

int report_file_write(const char* target, const char* data, size_t len) {
  // Binary mode keeps the bytes exactly as given, and an existing file of that name is replaced.
  FILE* f = std::fopen(target, "wb");
  if (f == nullptr) return 0;
  const bool ok = std::fwrite(data, 1, len, f) == len;
  // fclose comes first in the condition so the file is closed even after a short write. Its result
  // counts too, because buffered data may fail to reach the disk only at the close.
  return std::fclose(f) == 0 && ok ? 1 : 0;
}




// The argument n is only logged. Progress is judged by psx_cycle_count as it stands at the call,
// so that counter has to be moved before this runs for an event to fall due.
void sio_advance(int32_t n) {
  ++g_fake.sio_steps;
  // Only the front is examined, so sio_progress_at must be in ascending order. With events at 100,
  // 200 and 300 and the count at 250, sio_seq rises by 2 and only 300 stays queued.
  while (!g_fake.sio_progress_at.empty() && g_fake.sio_progress_at.front() <= psx_cycle_count) {
    ++g_fake.sio_seq;
    g_fake.sio_progress_at.erase(g_fake.sio_progress_at.begin());
  }
  // The close cycle itself counts as closed. The default of all ones keeps a transfer open until
  // the test changes it.
  if (psx_cycle_count >= g_fake.card_close_at) g_fake.card_active = false;
  if (g_fake.record_advances) note("sio_advance(%d)", n);
}
// Takes the smallest of the fixed answer, the next progress event and the card close. At count
// 1000 with progress at 1300 and an active card closing at 1200, the candidates are 300 and 200,
// so the answer is 200.
uint32_t sio_cycles_to_irq(uint32_t) {
  uint64_t best = g_fake.sio_to_irq;
  if (!g_fake.sio_progress_at.empty() && g_fake.sio_progress_at.front() - psx_cycle_count < best) {
    best = g_fake.sio_progress_at.front() - psx_cycle_count;
  }
  // The all-ones value means no close is scheduled and is skipped rather than turned into a
  // distance.
  if (g_fake.card_active && g_fake.card_close_at != ~0ull && g_fake.card_close_at - psx_cycle_count < best) {
    best = g_fake.card_close_at - psx_cycle_count;
  }
  // The narrowing loses nothing: best starts from a 32-bit field and is only ever replaced by
  // something smaller.
  return uint32_t(best);
}
uint32_t sio_read(uint32_t addr) {
  note("sio_read(%08X)", addr);
  return 0x5A;
}
void sio_write(uint32_t addr, uint32_t value) { note("sio_write(%08X,%08X)", addr, value); }
int32_t sio_irq_pending = 0, sio_irq_countdown = 0;
uint32_t sio_tick(int32_t n) {
  note("sio_tick(%d)", n);
  return 0;
}
void sio_card_handoff_on_imask(uint32_t o, uint32_t n) { note("sio_card_handoff_on_imask(%X,%X)", o, n); }
int sio_card_protocol_active(void) { return g_fake.card_active; }
uint32_t sio_get_seq(void) { return g_fake.sio_seq; }

void cdrom_advance(uint32_t n) {
  // Advances can be frequent enough to bury other entries, so record_advances lets a test leave
  // them out of the log.
  if (g_fake.record_advances) note("cdrom_advance(%u)", n);
}
uint32_t cdrom_cycles_to_irq(uint32_t) { return g_fake.cdrom_to_irq; }
// A drive that may be busy: its registers are read and written after a full sync.
int cdrom_registers_quiet(void) { return 0; }
uint8_t cdrom_read(uint32_t addr) {
  note("cdrom_read(%08X)", addr);
  return 0x18;
}
void cdrom_write(uint32_t addr, uint32_t value) { note("cdrom_write(%08X,%08X)", addr, value); }
// The DMA side of the devices: the DMA tests install their own device table,
// so these only have to exist.
int cdrom_dma_ready(void) { return 0; }
uint32_t cdrom_dma_read(void) { return 0; }
uint32_t cdrom_dma_sector_word_count(void) { return 512; }
int32_t cdrom_get_setloc_lba(void) { return -1; }
// Every field is value-initialized, so a reader gets a defined snapshot; out must not be null.
void cdrom_debug_snapshot(CdromDebugSnapshot* out) { *out = CdromDebugSnapshot{}; }
void spu_dma_write(uint32_t) {}
uint32_t spu_dma_read(void) { return 0; }
void audio_trace_event(int, uint32_t, uint32_t) {}
int mdec_dma_write_ready(void) { return 0; }
void mdec_dma_write_word(uint32_t) {}
uint32_t mdec_dma_write_words(const uint32_t*, uint32_t) { return 0; }
int mdec_dma_read_ready(void) { return 0; }
uint32_t mdec_dma_read_word(void) { return 0; }
void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}
void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(uint32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

uint16_t spu_read(uint32_t addr) {
  note("spu_read(%08X)", addr);
  return 0x1234;
}
void spu_write(uint32_t addr, uint16_t value) { note("spu_write(%08X,%08X)", addr, value); }
// Reads the test's value without logging, unlike spu_read, and keeps only its low 16 bits.
uint16_t spu_ctrl_read(void) { return uint16_t(g_fake.spu_ctrl); }

uint32_t mdec_read(uint32_t addr) {
  note("mdec_read(%08X)", addr);
  // Bit 2 of the address selects the register: an address ending in 0 reads mdec_regs[0] and one
  // ending in 4 reads mdec_regs[1].
  return g_fake.mdec_regs[(addr >> 2) & 1];
}
void mdec_write(uint32_t addr, uint32_t value) { note("mdec_write(%08X,%08X)", addr, value); }

uint32_t gpu_read_gpuread(void) { return 0xCAFE0001u; }
uint32_t gpu_read_gpustat(void) { return 0x14802000u; }
// Any of the six pointers may be null. The four coordinates are reported as 0 and only the two
// resolution fields come from g_fake.
void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* h1, int* h2) {
  for (int* p : {x1, x2, y1, y2}) {
    if (p != nullptr) *p = 0;
  }
  if (h1 != nullptr) *h1 = g_fake.gpu_hres1;
  if (h2 != nullptr) *h2 = g_fake.gpu_hres2;
}
void gpu_set_gp0_source(uint32_t a) { note("gpu_set_gp0_source(%08X)", a); }
void gpu_write_gp0(uint32_t w) { note("gpu_write_gp0(%08X)", w); }
void gpu_write_gp1(uint32_t w) { note("gpu_write_gp1(%08X)", w); }
void gpu_vblank_tick(void) {
  ++g_fake.gpu_ticks;
  // The cycle count goes into the entry so a test can check when the tick happened as well as how
  // often.
  note("gpu_vblank_tick(%llu)", (unsigned long long)psx_get_cycle_count());
}

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
uint32_t ls_read_hook(uint32_t addr, int width, uint32_t value) {
  note("ls_read_hook(%08X,%d,%X)", addr, width, value);
  // Mode 2 substitutes a value different from the one passed in, which shows whether the caller
  // uses the hook's result. The log keeps the original value in either case.
  return g_ls_mode == 2 ? 0xABCDu : value;
}
void ls_write_hook(uint32_t addr, int width, uint32_t value) { note("ls_write_hook(%08X,%d,%X)", addr, width, value); }
void ls_shadow_record_unreplayable(void) { note("ls_shadow_record_unreplayable()"); }
void dirty_ram_ld_delay_discard(void) { note("dirty_ram_ld_delay_discard()"); }
void dirty_ram_irq_ambient_resync_after_restore(void) { note("dirty_ram_irq_ambient_resync_after_restore()"); }

int g_ds_recording = 0;
void ds_note_read(uint32_t a, uint32_t n) { note("ds_note_read(%08X,%u)", a, n); }
void ds_note_write(uint32_t a, uint32_t n) { note("ds_note_write(%08X,%u)", a, n); }
void ds_note_dma_write(uint32_t a, uint32_t n) { note("ds_note_dma_write(%08X,%u)", a, n); }

void (*g_overlay_flush_pending_cycles)(void) = nullptr;
int fntrace_is_game_started(void) { return g_fake.game_started; }

void pgxp_invalidate_word(uint32_t a) { note("pgxp_invalidate_word(%X)", a); }

int render_pass_mmio_read_allowed(uint32_t addr, uint32_t width) {
  note("render_pass_mmio_read_allowed(%08X,%u)", addr, width);
  return g_fake.render_pass_allow;
}
// The target's isolated flag is logged with the store, so t must point to a valid target.
int render_pass_store_to(const RenderPassStoreTarget* t, uint32_t addr, uint32_t value, uint32_t width) {
  note("render_pass_store_to(%08X,%X,%u,iso=%d)", addr, value, width, t->isolated);
  return g_fake.render_pass_store_result;
}

uint32_t g_debug_current_func_addr = 0;
CPUState* debug_cpu_ptr = nullptr;
int g_ram_read_watch_active = 0;
// This entry and the two MMIO traces below are logged under shortened names, as are segment_miss
// and thread_event further down. Searches must use the logged text, not the function name.
void debug_server_trace_ram_read_watch(uint32_t o, uint32_t v) { note("ram_read_watch(%X,%X)", o, v); }
void debug_server_trace_mmio_read(uint32_t a, uint32_t v, uint32_t w) { note("trace_mmio_read(%08X,%X,%u)", a, v, w); }
void debug_server_trace_mmio_write(uint32_t a, uint32_t v, uint32_t w) { note("trace_mmio_write(%08X,%X,%u)", a, v, w); }
void event_ring_record(uint32_t k, uint32_t d) { note("event_ring_record(%u,%u)", k, d); }
void event_ring_record_aux(uint32_t k, uint32_t a, uint32_t b) { note("event_ring_record_aux(%u,%X,%u)", k, a, b); }
void gpu_timeline_note(int k, uint32_t a, uint32_t b) { note("gpu_timeline_note(%d,%X,%u)", k, a, b); }
void device_trace_note(uint32_t s, uint32_t v) { note("device_trace_note(%u,%u)", s, v); }
void parity_trace_note_write(uint32_t a, uint32_t w, uint32_t pc) { note("parity_trace_note_write(%X,%u,%08X)", a, w, pc); }
int parity_trace_is_armed(void) { return 0; }
// The watchers' flags the bus's plain RAM store reads (core/ram_store.h):
// neither armed, as parity_trace_is_armed says.
int g_parity_trace_armed = 0;
uint8_t g_parity_trace_frozen = 0;
int g_card_data_writes_armed = 0;
// Only the kind, the pc and the fifth argument are logged; the word reader is never called.
void parity_trace_record(uint32_t k, uint32_t pc, uint32_t, uint32_t, uint32_t t, ParityWordReader, CPUState*) {
  note("parity_trace_record(%u,%08X,%08X)", k, pc, t);
}
int card_data_writes_check(uint32_t a, uint32_t v, uint32_t w) {
  note("card_data_writes_check(%X,%X,%u)", a, v, w);
  return 0;
}
void starvation_watchdog_check(void) { note("starvation_watchdog_check(%llu)", (unsigned long long)psx_cycle_count); }
void starvation_ring_pc_sample(void) { note("starvation_ring_pc_sample(%llu)", (unsigned long long)psx_cycle_count); }

}  // extern "C"


// Neighbours of dispatch, traps, delivery and the scheduler.
extern "C" {
void fntrace_record(CPUState*, uint32_t a, uint32_t) {
  if (g_fake.record_dispatches) note("fntrace_record(%08X)", a);
}
int dirty_ram_dispatch(CPUState* ctx, uint32_t a, uint32_t bail_ra) {
  // Logged before the fallback runs, so calls the fallback makes into other fakes appear after
  // this entry. Without a fallback the result is 0.
  note("dirty_ram_dispatch(%08X,%08X)", a, bail_ra);
  return g_fake.fallback != nullptr ? g_fake.fallback(ctx, a, bail_ra) : 0;
}
int g_dirty_interp_active = 0;
uint32_t g_dirty_safe_resume_pc = 0;
int g_cosim_dirty_pump_site = 0;
void ls_note_exception_entry(void) {}
void psx_segment_miss_record_kind(uint32_t a, uint32_t c, uint32_t, uint32_t, uint32_t, uint32_t kind) {
  note("segment_miss(%08X,%08X,%u)", a, c, kind);
}
void overlay_loader_note_code_write(void) { note("overlay_loader_note_code_write()"); }
void overlay_loader_active_write_check(uint32_t o, uint32_t w) { note("overlay_loader_active_write_check(%X,%u)", o, w); }
void overlay_loader_resync_validation_after_restore(void) { note("overlay_loader_resync_validation_after_restore()"); }
int g_call_unit_depth = 0;
int g_idle_note_suppress = 0;
void overlay_loader_shadow_escape_fixup(uint64_t) {}
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
void ds_note_thread_switch(uint32_t, uint32_t) {}

int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
// Writes a value-initialized context, so the caller holds defined contents to hand to the restore
// call, which ignores them.
void mod_runtime_function_entry_context_save(FunctionEntryContext* save) { *save = FunctionEntryContext{}; }
void mod_runtime_function_entry_context_restore(const FunctionEntryContext*) {}
bool psx_mod_function_entry_active(void) { return false; }

int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }

void debug_server_trace_dispatch(uint32_t) {}
void debug_server_poll(void) { note("debug_server_poll()"); }
void debug_server_log_thread_event(uint32_t kind, CPUState*, uint32_t, uint32_t, uint32_t) {
  if (g_fake.record_thread_events) note("thread_event(%u)", kind);
}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
void psx_crash_trace_dump(const char* reason) { note("psx_crash_trace_dump(%s)", reason); }
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint16_t) { return 0; }
void psx_unknown_dispatch_record(uint32_t a, uint32_t k, uint32_t, uint32_t, uint32_t) {
  note("psx_unknown_dispatch_record(%08X,%08X)", a, k);
}

int psx_netplay_active(void) { return g_fake.netplay_active; }
void savestate_poll(CPUState*, uint32_t pc) { note("savestate_poll(%08X)", pc); }
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
void psx_selfcheck_poll(CPUState*, uint32_t) {}
void psx_rewind_poll(CPUState*, uint32_t) {}
bool psx_selfcheck_enabled(void) { return false; }
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }

// The state layer registers these with the machine at start-up; the fakes
// do so when the test program starts.
static const bool s_state_hooks_registered = [] {
  const PsxRunMode mode = {psx_netplay_active, nullptr, nullptr, nullptr, nullptr};
  psx_run_mode_set(&mode);
  // The entries are positional, so their order must match the member order of PsxSafePointHooks.
  const PsxSafePointHooks polls = {savestate_poll,        psx_netplay_poll_snap, psx_selfcheck_poll, psx_rewind_poll,
                                   psx_selfcheck_enabled, psx_netplay_rb_recover_null_pc};
  psx_safe_point_set_hooks(&polls);
  mmio_set_render_pass_read_gate(render_pass_mmio_read_allowed);
  return true;
}();

// Logged without parentheses, unlike the other entries, so a search for the name followed by "("
// finds nothing.
void gpu_vblank_flush_present(void) { note("gpu_vblank_flush_present"); }
void gpu_vblank_clear_deferred_present(void) {}
}
