// Inside the debug server: the command table, the handlers of the built
// command families, and the seams its tests and fuzz target drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/cpu_state.h"

// Turns a request's command name into a call on the emulation side and collects the text that goes
// back to the client. A request is looked up by name in the command table, and the handler found
// there runs with the request's id and text. Handlers return nothing, so a result or an error
// reaches the client only through the reply they build, which is state shared by the handler, the
// request runner and the io thread. The start functions declared among the handlers set up the
// rings and tables that some families use, and they belong to the server's start. Tests can skip
// the server and enter through debug_server_run_request or debug_server_run_handler.
typedef void (*DebugCommandHandler)(int id, const char* request);
// One row of the command table: the text a client sends and the function that serves it. The row
// holds two bare pointers and frees neither, so the name must stay valid for as long as the table
// is in use; a string literal does.
struct DebugCommand {
  // Null only in the closing row, so a walk must test this pointer before it compares the text.
  // With 355 named rows, the names sit at indexes 0 to 354, index 355 is the terminator, and the
  // array holds 356 rows in all.
  const char* name;
  // A named row needs a non-null handler. debug_command_find answers null for an unknown name, so
  // a row with a null handler could not be told apart from a command that does not exist.
  DebugCommandHandler handler;
};

// The table in its fixed order, ended by {null, null}; *count gets the
// number of named entries (355).
const DebugCommand* debug_command_table(size_t* count);

// The handler of a name; null when the name is not in the table.
DebugCommandHandler debug_command_find(const char* name);

// Runs one request as the emulation thread's hand-off does and returns the
// reply text (used by tests and the fuzz target; the server need not run).
std::string debug_server_run_request(const char* request);
// The same for one handler called directly with the id.
std::string debug_server_run_handler(DebugCommandHandler handler, int id);

// Test seams: the io thread's wait for the emulation thread (default
// 30,000 ms), the per-connection read deadline (default 5,000 ms) and a
// forced failure of the next io thread start.
void debug_server_set_busy_wait_ms(int ms);
// Limits how long one connection may take to deliver its request, apart from the wait for the
// emulation thread. With the defaults, a connection can spend up to 5 seconds being read and then
// up to 30 more waiting for its turn, so a test that shortens one still meets the other. The
// setting belongs to the process and this header has no getter; a test restores it by passing 5000
// again.
void debug_server_set_read_deadline_ms(int ms);
// Arms one failure only: the next start of the io thread fails, and the start after that runs as
// usual. Call it before debug_server_init, because the thread is started there.
void debug_server_fail_next_thread_start(void);

// quit: publishes the reply built so far to the waiting client and lets the
// io thread send it before the server stops.
void debug_server_publish_reply_now(void);

// The server start's write-trace rings (allocated zeroed once), the range
// tables with their environment ranges, and the watchpoint table.
void debug_wtrace_start_rings(void);
// Separate from debug_wtrace_start_rings: one provides the storage and the other the ranges, so a
// working write trace needs both calls. The environment's ranges enter here, which means a
// variable changed after this call has no effect on the tables already built.
void debug_wtrace_start_tables(void);
// Part of the server's start, so a watchpoint set earlier, for instance by a test that ran a
// request with no server, does not outlive that start.
void debug_watchpoints_clear(void);

// Pixels screenshot_wide_hires allocates for the wide surface down to the
// displayed band.
int64_t debug_wide_hires_capacity(int scale, int64_t present_width, int display_y, int visible_height);

// Handlers of the command families built so far.
void handle_get_registers(int id, const char* req);
// Like the other handlers, it is declared outside any extern "C" block, so its parameter types are
// part of the linked symbol. A definition with a different parameter list compiles as a separate
// overload, and the table's reference to this one then fails at link time.
void handle_read_ram(int id, const char* req);
// Runs in the emulation thread's hand-off, so a write made here cannot overlap an instruction that
// thread is executing.
void handle_write_ram(int id, const char* req);
void handle_gpu_state(int id, const char* req);
void handle_kernel_bless(int id, const char* req);
// The request is const text owned by the caller. A parser that cuts its input into pieces by
// writing terminators has to work on a copy.
void handle_mem_words(int id, const char* req);
void handle_vram_peek(int id, const char* req);
// The id arrives as its own argument, chosen by the caller, so a handler need not take it from the
// text. debug_server_run_handler relies on this when it calls a handler directly with an id.
void handle_set_input(int id, const char* req);
void handle_press(int id, const char* req);
void handle_pad_status(int id, const char* req);
void handle_rewind_status(int id, const char* req);
void handle_clear_input(int id, const char* req);
void handle_input_route_clear(int id, const char* req);
void handle_input_route_append(int id, const char* req);
void handle_input_route_start(int id, const char* req);
void handle_input_route_stop(int id, const char* req);
void handle_input_route_status(int id, const char* req);
void handle_savestate(int id, const char* req);
void handle_savestate_status(int id, const char* req);
void handle_snapshot_status(int id, const char* req);
void handle_turbo(int id, const char* req);
void handle_turbo_state(int id, const char* req);
void handle_pause(int id, const char* req);
// A request gets its turn only when the machine polls the server, so a paused machine has to keep
// polling. If the pause stopped the polling too, this command could never arrive to end it.
void handle_continue(int id, const char* req);
void handle_step(int id, const char* req);
// A handler occupies the emulation thread until it returns. One that waited here for a later frame
// would block the very thread that has to produce it, so the target has to be recorded and acted
// on after the return.
void handle_run_to_frame(int id, const char* req);
void handle_dirty_break_range(int id, const char* req);
void handle_dirty_break_clear(int id, const char* req);
void handle_dirty_break_state(int id, const char* req);
void handle_screenshot_file(int id, const char* req);
void handle_dump_buffer(int id, const char* req);
// Relies on debug_server_publish_reply_now. The client is still waiting when this runs, and the
// usual hand-back of the reply comes after the handler returns, so a stop that came first could
// end the server with the reply unsent.
void handle_quit(int id, const char* req);
void handle_watch(int id, const char* req);
void handle_unwatch(int id, const char* req);
// The write-trace handlers use the rings and range tables made at the server's start.
// debug_server_run_request can reach them with no server running, so a test that needs the storage
// calls debug_wtrace_start_rings and debug_wtrace_start_tables first.
void handle_wtrace_add(int id, const char* req);
void handle_wtrace_del(int id, const char* req);
void handle_wtrace_disarm_all(int id, const char* req);
void handle_wtrace_range(int id, const char* req);
void handle_wtrace_ranges(int id, const char* req);
void handle_wtrace_clear(int id, const char* req);
void handle_wtrace_dump(int id, const char* req);
void handle_wtrace_stats(int id, const char* req);
void handle_wtrace_boot_dump(int id, const char* req);
void handle_wtrace_boot_summary(int id, const char* req);
void handle_wtrace_boot_stats(int id, const char* req);
void handle_wtrace_boot_clear(int id, const char* req);
void handle_wtrace_all_dump(int id, const char* req);
void handle_wtrace_all_stats(int id, const char* req);
void handle_wtrace_all_reset(int id, const char* req);
void handle_wtrace_trans_dump(int id, const char* req);
void handle_wtrace_trans_stats(int id, const char* req);
void handle_wtrace_trans_reset(int id, const char* req);
void handle_call_focus_dump(int id, const char* req);
void handle_call_focus_stats(int id, const char* req);
void handle_call_focus_reset(int id, const char* req);
void handle_cdrom_timing_dump(int id, const char* req);
void handle_present_screenshot(int id, const char* req);
void handle_screenshot_hires(int id, const char* req);
void handle_present_shot(int id, const char* req);
void handle_present_shot_seq(int id, const char* req);
void handle_host_osd_shot(int id, const char* req);
void handle_display_ring_get(int id, const char* req);
void handle_display_ring_aux(int id, const char* req);
void handle_display_ring_stats(int id, const char* req);
void handle_wide_full(int id, const char* req);
// Its buffer is sized by debug_wide_hires_capacity, which counts pixels, not bytes, so the size of
// a pixel still has to be multiplied in. The count covers the surface from its top down to the
// displayed band, which is why display_y matters as well as the visible height. The result is
// 64-bit, and narrowing it to int before the allocation could cut off a large scale.
void handle_screenshot_wide_hires(int id, const char* req);
void handle_wide_shot(int id, const char* req);
void handle_gpu_opcodes(int id, const char* req);
void handle_gpu_ring_stats(int id, const char* req);
void handle_gpu_frame_dump(int id, const char* req);
void handle_a0_history(int id, const char* req);
void handle_c0_history(int id, const char* req);
void handle_capture_quads(int id, const char* req);
void handle_get_quads(int id, const char* req);
void handle_gte_state(int id, const char* req);
void handle_gte_ring_dump(int id, const char* req);
void handle_gte_intpl_dump(int id, const char* req);
void handle_gte_frame_stats(int id, const char* req);
void handle_gte_latch_dump(int id, const char* req);

// The recorders' own commands are declared in their headers (event_ring.h,
// frame_history.h, ...).

// Serial, restore, thread and register traces.
void handle_sio_trace(int id, const char* req);
// The signature is the same as for the plain trace command, so the bounds of a window can only
// come from the request text.
void handle_sio_trace_window(int id, const char* req);
void handle_sio_pc_trace(int id, const char* req);
void handle_sio_pc_window(int id, const char* req);
void handle_sio_ctrl_reg_trace(int id, const char* req);
void handle_sio_ctrl_reg_window(int id, const char* req);
void handle_sio_ctrl_reg_clear(int id, const char* req);
void handle_restore_trace(int id, const char* req);
void handle_restore_trace_window(int id, const char* req);
void handle_restore_trace_clear(int id, const char* req);
void handle_thread_trace(int id, const char* req);
void handle_thread_trace_clear(int id, const char* req);
void handle_thread_ctx_ring(int id, const char* req);
void handle_sreg_trace_dump(int id, const char* req);
void handle_sreg_trace_find(int id, const char* req);
void handle_sreg_trace_stats(int id, const char* req);
void handle_sreg_trace_clear(int id, const char* req);
void handle_probe_trace(int id, const char* req);
void handle_probe_clear(int id, const char* req);

// Interpreter, function trace and unknown dispatch.
void handle_dirty_ram_stats(int id, const char* req);
void handle_dirty_ram_unsupported(int id, const char* req);
void handle_dirty_block_log(int id, const char* req);
void handle_dirty_flow_log(int id, const char* req);
void handle_dirty_insn_log(int id, const char* req);
void handle_dirty_insn_dump_file(int id, const char* req);
void handle_dirty_block_dump_file(int id, const char* req);
void handle_fntrace_arm(int id, const char* req);
// Not the same command as handle_fntrace_clear. Both have the handler type, so the compiler
// accepts a table row that names the wrong one; only running the command shows the mix-up.
void handle_fntrace_arm_clear(int id, const char* req);
void handle_fntrace_armed(int id, const char* req);
void handle_fntrace_clear(int id, const char* req);
void handle_fntrace_dump(int id, const char* req);
void handle_unknown_dispatch_log(int id, const char* req);

// Function trace and interpreter watches; the server's start allocates the
// function-trace rings (zeroed, once).
void debug_fn_trace_start_rings(void);
// The function-trace handlers share the rings from debug_fn_trace_start_rings. Those are allocated
// once, so a second start of the server does not give fresh, zeroed storage.
void handle_fn_filter(int id, const char* req);
void handle_fn_disable(int id, const char* req);
void handle_fn_clear(int id, const char* req);
void handle_fn_stats(int id, const char* req);
void handle_fn_entry_dump(int id, const char* req);
void handle_fn_exit_dump(int id, const char* req);
void handle_fn_entry_tail(int id, const char* req);
void handle_card_mgr_trace(int id, const char* req);
void handle_card_mgr_clear(int id, const char* req);
void handle_dirty_insn_gate(int id, const char* req);
void handle_insn_freeze(int id, const char* req);
void handle_insn_freeze_status(int id, const char* req);
void handle_insn_freeze_target(int id, const char* req);
void handle_insn_freeze_snapshot(int id, const char* req);
void handle_s3_smear_watch(int id, const char* req);
void handle_ra_load_watch(int id, const char* req);
void handle_callret_watch(int id, const char* req);

// Cycle watch, PC probe, MMIO and GP1 traces; the server's start allocates
// the traces (zeroed, once) and sets the two default read ranges.
void debug_probe_traces_start(void);
// This family depends on debug_probe_traces_start in the same way: without that call, a request
// run directly by a test finds neither the traces nor the default read ranges.
void handle_cyc_watch(int id, const char* req);
void handle_cyc_watch_dump(int id, const char* req);
void handle_cyc_watch_clear(int id, const char* req);
void handle_pc_probe_arm(int id, const char* req);
void handle_pc_probe_dump(int id, const char* req);
void handle_pc_probe_clear(int id, const char* req);
void handle_mmio_dump(int id, const char* req);
void handle_mmio_clear(int id, const char* req);
void handle_rtrace_dump(int id, const char* req);
void handle_rtrace_clear(int id, const char* req);
void handle_rtrace_arm(int id, const char* req);
// After a server start the read ranges are not empty: debug_probe_traces_start has set two before
// the first request arrives. A client that expects only its own ranges has to allow for them.
void handle_rtrace_ranges(int id, const char* req);
void handle_rtrace_stats(int id, const char* req);
void handle_gp1_dump(int id, const char* req);
void handle_capture_freeze(int id, const char* req);

// DMA holds, stack switches, dispatches and the MDEC.
void handle_dma_hold_stats(int id, const char* req);
void handle_dma_hold_ring(int id, const char* req);
void handle_sp_ring(int id, const char* req);
void handle_disp_ring(int id, const char* req);
void handle_mdec_state(int id, const char* req);
void handle_mdec_trace(int id, const char* req);
void handle_mdec_trace_clear(int id, const char* req);

// Freeze check, watched-word and exception-delivery rings, FMV state.
void handle_freeze_check(int id, const char* req);
void handle_d44_ring(int id, const char* req);
void handle_irqctx_ring(int id, const char* req);
void handle_irq_exc_stats(int id, const char* req);
void handle_fmv_state(int id, const char* req);

// Profiling, runtime accelerations, lockstep and module diagnostics.
void handle_phase_profile(int id, const char* req);
void handle_starv_ring(int id, const char* req);
void handle_data_shards(int id, const char* req);
void handle_vsync_query_hle(int id, const char* req);
void handle_warm_cd_route(int id, const char* req);
void handle_phase_hot(int id, const char* req);
void handle_idle_skip(int id, const char* req);
void handle_lockstep(int id, const char* req);
void handle_lockstep_func(int id, const char* req);
void handle_ping(int id, const char* req);
void handle_xlate(int id, const char* req);
void handle_vk_perf(int id, const char* req);
void handle_game_options(int id, const char* req);
void handle_stack_profile(int id, const char* req);
void handle_xprobe(int id, const char* req);
void handle_xprobe_arm(int id, const char* req);
void handle_xprobe_watch(int id, const char* req);
void handle_ce_profile(int id, const char* req);

// Precise geometry.
void handle_geom_correction(int id, const char* req);
void handle_pgxp(int id, const char* req);
void handle_pgxp_tri_ring(int id, const char* req);
void handle_pgxp_store_ring(int id, const char* req);
void handle_pgxp_shadow(int id, const char* req);
void handle_pgxp_miss_ring(int id, const char* req);
void handle_nclip_stats(int id, const char* req);

// Widescreen.
void handle_ws_aspect_cone_site(int id, const char* req);
void handle_ws_margin(int id, const char* req);
void handle_ws_hud_mode(int id, const char* req);
void handle_ws_tag_stats(int id, const char* req);
void handle_ws_aspect(int id, const char* req);
void handle_display_aspect(int id, const char* req);
void handle_window_size(int id, const char* req);
void handle_ws_nw(int id, const char* req);
void handle_ws_backdrop_ring(int id, const char* req);
void handle_ws_ui_groups(int id, const char* req);
void handle_ws_backdrop_margin(int id, const char* req);
void handle_ws_backdrop_stretch(int id, const char* req);
void handle_ws_dbg_stretch(int id, const char* req);
void handle_ws_far_threshold(int id, const char* req);
void handle_ws_dome(int id, const char* req);
void handle_ws_dome_probe(int id, const char* req);
void handle_ws_census(int id, const char* req);
// Clients never see this identifier. They send the text in DebugCommand::name, so renaming the
// function leaves the protocol alone, while changing the table's string breaks existing scripts
// even though everything still compiles.
void handle_vorn4_freshfix(int id, const char* req);

// Host, mods and netplay.
void handle_host_profile(int id, const char* req);
void handle_mod_counters(int id, const char* req);
void handle_host_launch_timings(int id, const char* req);
void handle_resident_status(int id, const char* req);
void handle_netplay_status(int id, const char* req);
void handle_resident_events(int id, const char* req);
void handle_capture_mark(int id, const char* req);
void handle_render_thread(int id, const char* req);
void handle_frame_gen(int id, const char* req);
void handle_debug_key(int id, const char* req);
void handle_scanline(int id, const char* req);

// OpenGL renderer and render passes.
void handle_gl_coh_ring(int id, const char* req);
void handle_gl_present_ring(int id, const char* req);
// A separate command from handle_gl_present_ring, with the same type, so a table row has to be
// matched to its handler by eye.
void handle_present_ring(int id, const char* req);
void handle_frame_perf(int id, const char* req);
void handle_batch_sites(int id, const char* req);
void handle_post_aa(int id, const char* req);
void handle_fmv_chroma(int id, const char* req);
void handle_texture_lod(int id, const char* req);
void handle_accurate_blending(int id, const char* req);
void handle_texture_filter(int id, const char* req);
void handle_gl_ws_ablate(int id, const char* req);
void handle_gl_interp(int id, const char* req);
void handle_render_pass_stats(int id, const char* req);
void handle_render_pass_dump(int id, const char* req);
void handle_render_pass_refuse(int id, const char* req);
void handle_gl_wide_fast(int id, const char* req);
void handle_gl_texwin_batch(int id, const char* req);
void handle_synth_recurse(int id, const char* req);
// OpenGL calls act on the context that is current on the calling thread. This handler is entered
// on the emulation thread, so a direct read of a GL object works only if the context is current
// there; otherwise the read has to be passed to the thread that holds it.
void handle_gl_fbo_peek(int id, const char* req);
void handle_gl_vram_diff(int id, const char* req);

// Stereo and OpenXR.
void handle_openxr_stats(int id, const char* req);
// No preprocessor condition surrounds these declarations. A build without OpenXR therefore still
// needs a definition for each handler its table names, or the link fails.
void handle_openxr_views(int id, const char* req);
void handle_openxr_control(int id, const char* req);
void handle_openxr_input(int id, const char* req);
void handle_openxr_hands(int id, const char* req);
void handle_stereo_stats(int id, const char* req);
void handle_stereo_dump(int id, const char* req);

// Interrupts, timers, CD-ROM and DMA.
void handle_irq_state(int id, const char* req);
void handle_vblank_rate(int id, const char* req);
void handle_cycles_to_next_event(int id, const char* req);
void handle_timers_state(int id, const char* req);
void handle_cdrom_state(int id, const char* req);
void handle_cdrom_sector_dump(int id, const char* req);
void handle_cdrom_sector_history(int id, const char* req);
void handle_cdrom_sector_history_clear(int id, const char* req);
void handle_cdrom_command_history(int id, const char* req);
void handle_cdrom_command_history_clear(int id, const char* req);
void handle_cdrom_trace_dump(int id, const char* req);
void handle_cdrom_trace_clear(int id, const char* req);
void handle_dma_state(int id, const char* req);
void handle_dma_trace_dump(int id, const char* req);
void handle_dma_trace_clear(int id, const char* req);
void handle_dma_cdrom_history(int id, const char* req);

// Serial port, memory cards, SPU and audio.
void handle_sio_state(int id, const char* req);
void handle_mc_status(int id, const char* req);
void handle_spu_status(int id, const char* req);
void handle_spu_voices(int id, const char* req);
void handle_spu_ram(int id, const char* req);
void handle_spu_events(int id, const char* req);
void handle_spu_events_reset(int id, const char* req);
void handle_audio_stats(int id, const char* req);
void handle_audio_wav(int id, const char* req);
void handle_audio_events(int id, const char* req);
void handle_card_buffer_dump(int id, const char* req);
void handle_sio_arm_audit(int id, const char* req);
void handle_sio_burst_stats(int id, const char* req);
void handle_pace_state(int id, const char* req);
void handle_chain_trace(int id, const char* req);

// BIOS calls, HLE, card transactions and event control blocks; the
// server's start allocates the EvCB walk ring (zeroed, once).
void debug_evcb_start_ring(void);
// The EvCB handlers in this group use the walk ring from debug_evcb_start_ring, which a test
// without a server has to call itself before it expects any storage.
void handle_bioscall_dump(int id, const char* req);
void handle_guest_tty_dump(int id, const char* req);
void handle_bios_info(int id, const char* req);
void handle_hle_dump(int id, const char* req);
void handle_card_trace_dump(int id, const char* req);
void handle_card_txn_dump(int id, const char* req);
void handle_sio_irq_dump(int id, const char* req);
void handle_sio_irq_window(int id, const char* req);
void handle_evcb_snapshot(int id, const char* req);
void handle_evcb_walk_dump(int id, const char* req);
void handle_evcb_walk_stats(int id, const char* req);
void handle_imask_trace(int id, const char* req);
void handle_card_handoff(int id, const char* req);

// Dispatch, overlays, CD-ROM timing and autocompile.
void handle_dispatch_stats(int id, const char* req);
void handle_segment_misses(int id, const char* req);
void handle_dispatch_check(int id, const char* req);
void handle_dispatch_tail(int id, const char* req);
void handle_overlay_dump(int id, const char* req);
void handle_overlay_loader_status(int id, const char* req);
void handle_overlay_candidates(int id, const char* req);
void handle_overlay_static_entries(int id, const char* req);
void handle_overlay_native_ring(int id, const char* req);
void handle_overlay_shadow_dump(int id, const char* req);
void handle_overlay_shadow_detail(int id, const char* req);
void handle_overlay_fp_dump(int id, const char* req);
void handle_overlay_cps_probe(int id, const char* req);
// On and off are separate commands here, each with its own table row, so a change to how the
// switch is stored has to be made in both handlers.
void handle_overlay_native_on(int id, const char* req);
void handle_overlay_native_off(int id, const char* req);
void handle_overlay_diff_on(int id, const char* req);
void handle_overlay_diff_off(int id, const char* req);
void handle_overlay_irq_suppress_on(int id, const char* req);
void handle_overlay_irq_suppress_off(int id, const char* req);
void handle_overlay_irq_ratelimit(int id, const char* req);
void handle_overlay_rescan(int id, const char* req);
void handle_overlay_native_event_granularity(int id, const char* req);
void handle_overlay_native_block(int id, const char* req);
void handle_overlay_capture_dump(int id, const char* req);
void handle_autocompile_status(int id, const char* req);
// Work done inside the handler holds up the emulation thread and the waiting client together. At
// the default wait of 30,000 ms, a handler that took 40 seconds would outlast the io thread's wait
// by 10, so long work has to continue outside the call, with its progress read by another command.
void handle_autocompile_run(int id, const char* req);
void handle_cd_read_log(int id, const char* req);
void handle_cdrom_instant_rate(int id, const char* req);
void handle_cdrom_bursts(int id, const char* req);
void handle_cdrom_timing(int id, const char* req);
void handle_cd_overwrite(int id, const char* req);

// Video status, HD textures, debug overlay and dynamic resolution; the
// VRAM hash of the consistency check (64-bit FNV-1a over the CPU copy).
uint64_t debug_vram_hash(void);
void handle_video_info(int id, const char* req);
void handle_hd_textures(int id, const char* req);
void handle_debug_overlay(int id, const char* req);
void handle_dynres(int id, const char* req);
void handle_dynres_force(int id, const char* req);
void handle_dynres_check(int id, const char* req);

// Disc selection and load pacing.
void handle_disc_select(int id, const char* req);
void handle_cd_reinsert(int id, const char* req);
void handle_turbo_loads(int id, const char* req);
void handle_turbo_audio_sink(int id, const char* req);
// Declaring a handler here does not make it reachable: until the table has a row for it,
// debug_command_find returns null for its name. The new row goes before the {null, null}
// terminator, since a walk stops there, and it raises the documented count of 355. Because the
// table's order is fixed, a row inserted in the middle also shifts the index of every row after
// it.
void handle_load_transitions(int id, const char* req);
