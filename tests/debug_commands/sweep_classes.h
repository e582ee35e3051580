// The debug server's command table sorted for the sweep tests: every
// command that reports a counter or a ring is shown moving in one of the
// program runs (the headless run of sweep_program_test.cpp, the runs with a
// game description, mods, native overlays, a window and a renderer of
// sweep_configured_test.cpp), or is listed with the reason it cannot move
// in this build, or with what it still needs; the rest report settings or
// state, or act.
//
// The classes:
// - the Moving tables: counters and rings a run moves, each with the
//   request and the values that must be above zero;
// - kNothingRecords: counters and rings that nothing in this build writes
//   (fixed empty answers, hooks that record nothing, records with no
//   caller, features this build is compiled without), with the reason;
// - kOtherConfiguration: counters that move only with something none of
//   the runs has, with what that is;
// - kNoCounter: setters, actions, pictures and reports of state or
//   settings.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace sweep {

struct Moving {
  const char* name;
  const char* request;  // extra request keys ("" for none)
  // Each a key whose first number must be above zero, or (starting with
  // '~') a pattern the reply must hold.
  std::vector<const char*> checks;
};

// The headless run, in the order asked; capture_mark comes last because
// its mark freezes the GPU timeline.
inline const std::vector<Moving> kMoving = {
    {"phase_profile", "", {"samples_total"}},
    {"gcp_ring", "", {"total"}},
    {"parity_dump", R"(,"transitions":1)", {"total", R"(~"kind":"yield","cur_tcb":"0x[0-9A-F]{8}")"}},
    {"parity_ctl", "", {"total"}},
    {"devtrace_dump", R"(,"count":16)", {"total"}},
    {"devtrace_ctl", "", {"total"}},
    {"latency", "", {"frames"}},
    {"stack_profile", "", {"count"}},
    {"frame", "", {"frame"}},
    {"gpu_state", "", {"gp0_writes", "gp0_draw"}},
    {"geom_correction", "", {"attempts"}},
    {"mod_counters", "", {"count"}},
    {"host_launch_timings", "", {"total"}},
    {"gpu_timeline", R"(,"count":8)", {"total"}},
    {"vblank_rate", "", {"cycle_paced_raise", "delivered"}},
    {"cdrom_state", "", {"seq"}},
    {"cdrom_sector_history", R"(,"count":2)", {"total"}},
    {"cdrom_command_history", R"(,"count":2)", {"total"}},
    {"cdrom_trace_dump", R"(,"count":2)", {"total"}},
    {"dma_state", "", {"starts", "completes"}},
    {"dma_trace_dump", R"(,"count":4)", {"total"}},
    {"dma_cdrom_history", R"(,"count":2)", {"total"}},
    {"sio_state", "", {"tx_writes", "mc_reads"}},
    {"pace_state", "", {"tx_writes_buffered", "tx_buffer_promoted"}},
    {"spu_status", "", {"key_on_count", "render_frames"}},
    {"spu_events", R"(,"count":4)", {"total"}},
    {"audio_stats", "", {"pump_calls", "frames"}},
    {"audio_events", R"(,"count":4)", {"total"}},
    {"sio_trace", R"(,"count":4)", {"total"}},
    {"sio_trace_window", R"(,"seq":50)", {"total", R"(~\{"seq":50,)"}},
    {"thread_ctx_ring", "", {"total", R"(~"op":"save")", R"(~"op":"restore")"}},
    {"dirty_ram_stats", "", {"blocks_run", "insns_run"}},
    // The refused pair (a jump with a branch in its delay slot) of the third
    // thread sets the entry fields; the last pc, word and reason are those
    // of the last stop, which after it is the instruction guard cutting the
    // VBlank wait loop.
    {"dirty_ram_unsupported", "", {"aborts", "midblock", "entry_insns", R"(~"entry":"0x800)",
                                   R"x(~"reason":"(control-transfer in delay slot|instruction guard)")x"}},
    {"fntrace_dump", R"(,"count":4)", {"total"}},
    {"unknown_dispatch_log", "", {"total", R"(~"phys":"0x1F900100")"}},
    {"hle_dump", R"(,"count":4)", {"total"}},
    {"card_txn_dump", R"(,"count":2)", {"total_closed"}},
    {"card_read_summary", "", {"count"}},
    {"card_data_writes", R"(,"count":2)", {"total_seq"}},
    {"sio_irq_dump", R"(,"count":4)", {"total"}},
    {"sio_irq_window", R"(,"byte_seq":50)", {"total", R"(~"byte_seq":50,)"}},
    {"imask_trace", "", {"total", "bit7_sets"}},
    {"card_handoff", R"(,"count":4)", {"total"}},
    {"cdrom_timing_dump", "", {"total"}},
    {"freeze_check", "", {"total_checks", "exception_entries", "sio_irq_total", "nestgate_iec"}},
    {"d44_ring", "", {"total", R"(~"new":"0x[0-9A-F]{8}","store_pc":"0x8001)"}},
    {"irqctx_ring", R"(,"count":4)", {"total", "exit_cycle"}},
    {"irq_exc_stats",
     "",
     {"deliveries", "exits", "exc_cycles", R"(~"vblank":\{"n":[1-9])", R"(~"cdrom":\{"n":[1-9])",
      R"(~"tmr2":\{"n":[1-9])", R"(~"sio0":\{"n":[1-9])"}},
    {"dma_hold_stats", "", {"count", "held_cycles"}},
    {"dma_hold_ring", R"(,"count":2)", {"total"}},
    {"sp_ring", "", {"total"}},
    {"disp_ring", R"(,"count":2)", {"total"}},
    {"mdec_state", "", {"decode_macroblocks", "decode_blocks"}},
    {"fmv_state", "", {"mdec_decode_count", "cd_irq_delivered"}},
    {"gpu_opcodes", "", {R"(~"0x38":[1-9])"}},
    {"a0_history", "", {"count"}},
    {"c0_history", "", {"count"}},
    {"get_quads", "", {"count"}},
    {"ws_dome_probe", "", {"n"}},
    {"dispatch_stats", "", {"static_hits", "miss_total", "segment_miss_total"}},
    {"segment_misses", "", {"total", R"(~"kind":"bios")"}},
    {"overlay_dump", R"(,"lo":"0x10000")", {R"(~"regions":\[\{"addr")"}},
    {"cd_read_log", "", {"total"}},
    {"overlay_loader_status", "", {"irq_need_delivery"}},
    {"event_ring_dump", "", {"entries"}},
    {"event_ring_tail", R"(,"count":4)", {"total"}},
    {"callret_watch", "", {"total"}},
    {"cdrom_bursts", "", {"total"}},
    {"cdrom_timing", "", {"records", "data_sectors"}},
    {"load_transitions", "", {"total"}},
    {"capture_mark", R"(,"op":"mark")", {"count"}},
};

// The run with a game description (game.toml turning on idle skipping and
// a warm CD route, a translation file, the fast-loading plugin of a mod)
// after the guest's load and a save into slot 1.
inline const std::vector<Moving> kGameDescriptionMoving = {
    {"idle_skip", "", {"skips", "cycles_skipped"}},
    {"warm_cd_route", "", {"matches", "sectors"}},
    {"xlate", "", {"calls", "glyph_patched"}},
    {"turbo_audio_sink", "", {"discarded_spu_frames"}},
    {"savestate_status", "", {"generation", "last_ok"}},
};

// The run of native overlays: the overlay game captured, compiled by the
// toolchain stand-in's default command and run from its libraries, with
// shadow comparison, a blocked address, the continuation probe and the
// fingerprint log on.
inline const std::vector<Moving> kOverlayMoving = {
    // The candidates come in the order their libraries were loaded, which
    // varies between runs.
    {"overlay_candidates", "", {R"(~"candidates":\[.*\{"addr":"0x00100000")", R"(~"candidates":\[.*\{"addr":"0x00110000")"}},
    {"overlay_native_ring", "", {"calls_total"}},
    {"overlay_shadow_dump", "", {"shadow_calls"}},
    {"overlay_fp_dump", "", {"entries"}},
    {"overlay_native_block", "", {"hits"}},
    {"overlay_cps_probe", "", {"count"}},
    {"overlay_capture_dump", "", {"capture_entries"}},
    {"autocompile_status", "", {"triggers", "runs", "shard_ok"}},
    {"phase_hot", "", {"phase_samples_total", R"(~"top":\[\{"addr":"0x001)"}},
};

// The OpenGL run with the render thread, frame generation and dynamic
// resolution (stepped down once by dynres_force).
inline const std::vector<Moving> kRenderThreadMoving = {
    {"render_thread", "", {"records", "frames_produced", "frames_consumed"}},
    {"frame_gen", "", {"src_triangles", "swaps"}},
    {"dynres", "", {"steps", R"(~"enabled":1)"}},
    {"gl_coh_ring", R"(,"n":4)", {"total"}},
    {"gl_present_ring", R"(,"n":4)", {"total"}},
    {"present_ring", R"(,"n":4)", {"total"}},
    {"batch_sites", "", {R"(~"tex":\[\[[0-9]+,[1-9])"}},
    {"ws_backdrop_stretch", "", {"prims"}},
};

// The OpenGL run in widescreen (a mod's widescreen and frame-blend
// plugins, precision geometry, the edge anti-aliasing and FMV chroma
// smoothing of game.toml, an HD texture pack dumping, rewind, the
// fast-loading plugin), in four stretches: native-wide without movie
// frames; scaled widescreen; 24-bit movie frames; the guest's load.
inline const std::vector<Moving> kWideMoving = {
    {"gl_interp", "", {"swaps", "captures"}},
    {"pgxp", "", {"depth_tris"}},
    {"pgxp_tri_ring", R"(,"count":2)", {"total"}},
    {"pgxp_store_ring", R"(,"count":2)", {"total"}},
    {"pgxp_shadow", R"(,"space":"gte","index":12,"count":3)", {R"(~"live":1)"}},
    {"pgxp_miss_ring", R"(,"count":2)", {"total"}},
    {"nclip_stats", "", {"fallbacks"}},
    {"ws_nw", "", {"projection_vertices", "oversize_triangles"}},
    {"ws_dbg_stretch", "", {"matched", "applied"}},
    {"ws_far_threshold", "", {"sz_n", "sz_far"}},
};
inline const std::vector<Moving> kScaledMoving = {
    {"ws_ui_groups", "", {R"(~"active":1)", R"(~"opcode":[1-9])", R"(~"rank_dropped":\[\{)"}},
};
inline const std::vector<Moving> kMovieMoving = {
    {"fmv_chroma", "", {"frames"}},
};
inline const std::vector<Moving> kWideEndMoving = {
    {"post_aa", "", {"passes"}},
    {"hd_textures", "", {"draw_queries", "dumped_textures"}},
    {"rewind_status", "", {"snaps"}},
    {"turbo_loads", "", {"turbo_frames"}},
};

// The Vulkan run.
inline const std::vector<Moving> kVulkanMoving = {
    {"vk_perf", R"(,"count":4)", {"submit", R"(~"geo":[1-9])"}},
};

inline const std::vector<const std::vector<Moving>*> kAllMoving = {
    &kMoving,     &kGameDescriptionMoving, &kOverlayMoving, &kRenderThreadMoving, &kWideMoving,
    &kScaledMoving, &kMovieMoving,         &kWideEndMoving, &kVulkanMoving,
};

// Shared reasons.
constexpr const char* kNoRecorder = "nothing in the system records it";
constexpr const char* kNoOpenXr = "this build is compiled without OpenXR: its layer keeps a zeroed record";

// Counters and rings that nothing in this build writes, with the reason.
inline const std::map<std::string, const char*> kNothingRecords = {
    {"starv_ring", kNoRecorder},
    {"data_shards", kNoRecorder},
    {"ce_profile", kNoRecorder},
    {"host_profile", kNoRecorder},
    {"frame_fingerprint", kNoRecorder},
    {"record_frame_dump", kNoRecorder},
    {"record_reads_dump", kNoRecorder},
    {"netplay_status", kNoRecorder},
    {"sio_arm_audit", kNoRecorder},
    {"sio_burst_stats", kNoRecorder},
    {"chain_trace", kNoRecorder},
    {"sio_pc_trace", kNoRecorder},
    {"sio_pc_window", kNoRecorder},
    {"sio_ctrl_reg_trace", kNoRecorder},
    {"sio_ctrl_reg_window", kNoRecorder},
    {"restore_trace", kNoRecorder},
    {"restore_trace_window", kNoRecorder},
    {"thread_trace", kNoRecorder},
    {"sreg_trace_dump", kNoRecorder},
    {"sreg_trace_find", kNoRecorder},
    {"sreg_trace_stats", kNoRecorder},
    {"probe_trace", kNoRecorder},
    {"dirty_block_log", kNoRecorder},
    {"dirty_flow_log", kNoRecorder},
    {"dirty_insn_log", kNoRecorder},
    {"dirty_insn_dump_file", kNoRecorder},
    {"dirty_block_dump_file", kNoRecorder},
    {"bioscall_dump", kNoRecorder},
    {"guest_tty_dump", kNoRecorder},
    {"card_trace_dump", kNoRecorder},
    {"evcb_walk_dump", kNoRecorder},
    {"evcb_walk_stats", kNoRecorder},
    {"wtrace_dump", kNoRecorder},
    {"wtrace_stats", kNoRecorder},
    {"wtrace_boot_dump", kNoRecorder},
    {"wtrace_boot_summary", kNoRecorder},
    {"wtrace_boot_stats", kNoRecorder},
    {"wtrace_all_dump", kNoRecorder},
    {"wtrace_all_stats", kNoRecorder},
    {"wtrace_trans_dump", kNoRecorder},
    {"wtrace_trans_stats", kNoRecorder},
    {"call_focus_dump", kNoRecorder},
    {"call_focus_stats", kNoRecorder},
    {"cyc_watch_dump", kNoRecorder},
    {"pc_probe_dump", kNoRecorder},
    {"mmio_dump", kNoRecorder},
    {"rtrace_dump", kNoRecorder},
    {"rtrace_stats", kNoRecorder},
    {"gp1_dump", kNoRecorder},
    {"mdec_trace", kNoRecorder},
    {"dirty_break_state", kNoRecorder},
    {"history", kNoRecorder},
    {"get_frame", kNoRecorder},
    {"frame_range", kNoRecorder},
    {"frame_timeseries", kNoRecorder},
    {"first_failure", kNoRecorder},
    {"read_frame_ram", kNoRecorder},
    {"display_ring_get", kNoRecorder},
    {"display_ring_aux", kNoRecorder},
    {"display_ring_stats", kNoRecorder},
    {"gpu_ring_stats", kNoRecorder},
    {"gpu_frame_dump", kNoRecorder},
    {"gte_ring_dump", kNoRecorder},
    {"gte_intpl_dump", kNoRecorder},
    {"gte_frame_stats", kNoRecorder},
    {"gte_latch_dump", kNoRecorder},
    {"dispatch_tail", kNoRecorder},
    {"card_mgr_trace", kNoRecorder},
    {"fn_stats", kNoRecorder},
    {"fn_entry_dump", kNoRecorder},
    {"fn_entry_tail", kNoRecorder},
    {"fn_exit_dump", kNoRecorder},
    {"s3_smear_watch", kNoRecorder},
    {"insn_freeze_snapshot", kNoRecorder},
    {"ra_load_watch", kNoRecorder},
    {"cd_overwrite", kNoRecorder},
    {"frame_perf", "the renderer keeps no per-frame timing samples: its aggregate always reports none"},
    {"present_image_ring_stats", "no presenter pushes thumbnails into the present image ring"},
    {"openxr_stats", kNoOpenXr},
    {"openxr_views", kNoOpenXr},
    {"openxr_control", kNoOpenXr},
    {"openxr_input", kNoOpenXr},
    {"openxr_hands", kNoOpenXr},
    {"kernel_bless",
     "blessing needs a BIOS module with compiled kernel bodies in RAM; the built-in BIOS runs its kernel from ROM "
     "and no console BIOS dump exists here"},
    {"lockstep",
     "the block verifier runs from the block-start hook of compiled code built with lockstep hooks; the recompiler "
     "builds none"},
    {"xprobe",
     "crossings are noted by the synchronous call slot of the overlay callback table; the libraries the toolchain "
     "writes leave their calls to the dispatcher in the continuation form and never use that slot"},
    {"overlay_static_entries",
     "the program links no static overlay variants (the game's generated overlays are not part of this build)"},
    {"resident_events", "no plugin compiled into this build prepares a resident disc pack"},
    {"resident_status", "no plugin compiled into this build prepares a resident disc pack"},
    {"render_pass_stats", "no plugin compiled into this build runs a render pass"},
    {"stereo_stats", "no plugin compiled into this build runs a stereo pair"},
};

// Counters that move only with something none of the runs has.
inline const std::map<std::string, std::string> kOtherConfiguration = {
    {"vsync_query_hle", "the game's VSync query routine as compiled code (the guests here are interpreted)"},
    {"lockstep_func", "interpreted code calling compiled game code (the guests here are interpreted)"},
    {"ws_tag_stats", "the game's HUD and background code, where the game's widescreen plugin tags primitives"},
    {"ws_backdrop_ring", "the game's backdrop code, which the backdrop scan recognises"},
    {"vorn4_freshfix", "the game's 2D background layers, described by game.toml's background sites"},
    {"overlay_shadow_detail", "a native overlay function that disagrees with the interpreter"},
    {"insn_freeze_status",
     "a dispatch to the armed address through the dispatcher's native-overlay step with the fingerprint log on "
     "(the overlay game enters its overlays from interpreted code, which chains into them directly)"},
};

// Setters, actions, pictures and reports of state or settings.
inline const std::set<std::string> kNoCounter = {
    "ping", "xprobe_arm", "xprobe_watch", "record_frame", "get_registers", "read_ram", "dump_ram", "write_ram",
    "ws_aspect_cone_site", "ws_margin", "ws_hud_mode", "present_image_ring_get", "ws_aspect", "display_aspect",
    "window_size", "debug_key", "scanline", "ws_backdrop_margin", "ws_dome", "ws_census", "mem_words", "vram_peek",
    "texture_lod", "accurate_blending", "texture_filter", "gl_ws_ablate", "stereo_dump", "render_pass_dump",
    "render_pass_refuse", "gl_wide_fast", "gl_texwin_batch", "synth_recurse", "gl_fbo_peek", "gl_vram_diff",
    "irq_state", "cycles_to_next_event", "timers_state", "cdrom_sector_dump", "cdrom_sector_history_clear",
    "cdrom_command_history_clear", "cdrom_trace_clear", "dma_trace_clear", "mc_status", "spu_voices", "spu_ram",
    "spu_events_reset", "audio_wav", "card_buffer_dump", "sio_ctrl_reg_clear", "restore_trace_clear",
    "thread_trace_clear", "sreg_trace_clear", "probe_clear", "fntrace_arm", "fntrace_arm_clear", "fntrace_armed",
    "fntrace_clear", "bios_info", "card_read_summary_reset", "card_data_writes_reset", "evcb_snapshot", "watch",
    "unwatch", "wtrace_arm", "wtrace_disarm", "wtrace_disarm_all", "wtrace_reset", "wtrace_ranges",
    "wtrace_boot_reset", "wtrace_all_reset", "wtrace_trans_reset", "call_focus_reset", "wtrace_range", "wtrace_add",
    "wtrace_del", "wtrace_clear", "cyc_watch", "cyc_watch_clear", "pc_probe_arm", "pc_probe_clear", "mmio_clear",
    "capture_freeze", "rtrace_clear", "rtrace_arm", "rtrace_ranges", "mdec_trace_clear", "set_input", "press",
    "pad_status", "clear_input", "input_route_clear", "input_route_append", "input_route_start", "input_route_stop",
    "input_route_status", "savestate", "snapshot_status", "turbo", "turbo_state", "pause", "continue", "step",
    "run_to_frame", "dirty_break_range", "dirty_break_clear", "set_snapshot", "get_snapshots", "screenshot",
    "screenshot_file", "screenshot_hires", "present_shot", "present_shot_seq", "host_osd_shot", "dump_buffer",
    "wide_full", "video_info", "debug_overlay", "dynres_force", "dynres_check", "screenshot_wide_hires",
    "wide_shot", "capture_quads", "gte_state", "quit", "dispatch_check", "card_mgr_clear", "fn_filter",
    "fn_disable", "fn_clear", "disc_select", "cd_reinsert", "overlay_irq_suppress_on", "overlay_irq_suppress_off",
    "overlay_irq_ratelimit", "overlay_native_event_granularity", "event_ring_clear", "overlay_diff_on",
    "overlay_diff_off", "dirty_insn_gate", "insn_freeze", "insn_freeze_target", "overlay_native_on",
    "overlay_native_off", "cdrom_instant_rate", "autocompile_run", "overlay_rescan", "game_options",
};

}  // namespace sweep
