// Every command of the debug server's table is in exactly one class, and
// every command that reports a counter or a ring shows it moving in a real
// run: velkarion boots a disc whose program (tests/guest/
// sweep_target.c) takes VBlank, timer, CD-ROM and serial interrupts, draws,
// plays, reads the pad, the memory card and VRAM, decodes with the MDEC,
// stores the watched word, calls a BIOS function, switches to a second
// thread and dispatches to an address without code; a client arms what
// needs arming, lets it run and asks each counter command.
//
// The classes:
// - kMoving: counters and rings this run moves, each with the request and
//   the values that must be above zero;
// - kNothingRecords: counters and rings that nothing in the system writes
//   (fixed empty answers, hooks that record nothing, records with no
//   caller);
// - kOtherConfiguration: counters of features this run leaves off (the
//   OpenGL and Vulkan renderers, OpenXR, precision geometry, widescreen,
//   native overlays, mods, save states and rewind, ...), with what moves
//   them;
// - kNoCounter: setters, actions, pictures and reports of state or
//   settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diag/debug_server_internal.h"
#include "tests/debug_server/dbg_client.h"
#include "tests/debug_server/debug_run.h"

using dbg_client::request;

namespace {

struct Moving {
  const char* name;
  const char* request;  // extra request keys ("" for none)
  // Each a key whose first number must be above zero, or (starting with
  // '~') a pattern the reply must hold.
  std::vector<const char*> checks;
};

// In the order asked; capture_mark comes last because its mark freezes the
// GPU timeline.
const std::vector<Moving> kMoving = {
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
    {"spu_status", "", {"key_on_count", "render_frames"}},
    {"spu_events", R"(,"count":4)", {"total"}},
    {"audio_stats", "", {"pump_calls", "frames"}},
    {"audio_events", R"(,"count":4)", {"total"}},
    {"sio_trace", R"(,"count":4)", {"total"}},
    {"sio_trace_window", R"(,"seq":50)", {"total", R"(~\{"seq":50,)"}},
    {"thread_ctx_ring", "", {"total", R"(~"op":"save")", R"(~"op":"restore")"}},
    {"dirty_ram_stats", "", {"blocks_run", "insns_run"}},
    {"fntrace_dump", R"(,"count":4)", {"total"}},
    {"unknown_dispatch_log", "", {"total", R"(~"phys":"0x1F000100")"}},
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

// Counters and rings that nothing in the system writes.
const std::set<std::string> kNothingRecords = {
    "starv_ring", "data_shards", "ce_profile", "host_profile", "frame_fingerprint", "record_frame_dump",
    "record_reads_dump", "netplay_status", "sio_arm_audit", "sio_burst_stats", "chain_trace", "sio_pc_trace",
    "sio_pc_window", "sio_ctrl_reg_trace", "sio_ctrl_reg_window", "restore_trace", "restore_trace_window",
    "thread_trace", "sreg_trace_dump", "sreg_trace_find", "sreg_trace_stats", "probe_trace", "dirty_block_log",
    "dirty_flow_log", "dirty_insn_log", "dirty_insn_dump_file", "dirty_block_dump_file", "bioscall_dump",
    "guest_tty_dump", "card_trace_dump", "evcb_walk_dump", "evcb_walk_stats", "wtrace_dump", "wtrace_stats",
    "wtrace_boot_dump", "wtrace_boot_summary", "wtrace_boot_stats", "wtrace_all_dump", "wtrace_all_stats",
    "wtrace_trans_dump", "wtrace_trans_stats", "call_focus_dump", "call_focus_stats", "cyc_watch_dump",
    "pc_probe_dump", "mmio_dump", "rtrace_dump", "rtrace_stats", "gp1_dump", "mdec_trace", "dirty_break_state",
    "history", "get_frame", "frame_range", "frame_timeseries", "first_failure", "read_frame_ram", "display_ring_get",
    "display_ring_aux", "display_ring_stats", "gpu_ring_stats", "gpu_frame_dump", "gte_ring_dump", "gte_intpl_dump",
    "gte_frame_stats", "gte_latch_dump", "dispatch_tail", "card_mgr_trace", "fn_stats", "fn_entry_dump",
    "fn_entry_tail", "fn_exit_dump", "s3_smear_watch", "insn_freeze_snapshot", "ra_load_watch", "cd_overwrite",
};

// Counters of features this run leaves off, with what moves them.
const std::map<std::string, std::string> kOtherConfiguration = {
    {"vsync_query_hle", "the title's VSync query routine"},
    {"warm_cd_route", "a warm CD route of game.toml"},
    {"phase_hot", "samples of native overlay and static compiled code (the guest is interpreted)"},
    {"idle_skip", "idle skipping of the title's idle loop"},
    {"lockstep", "lockstep verification"},
    {"lockstep_func", "lockstep verification"},
    {"xlate", "in-game text translation"},
    {"vk_perf", "the Vulkan renderer"},
    {"xprobe", "a cross-probe trip of mixed native and interpreted depth"},
    {"pgxp", "precision geometry"},
    {"pgxp_tri_ring", "precision geometry"},
    {"pgxp_store_ring", "precision geometry"},
    {"pgxp_shadow", "precision geometry"},
    {"pgxp_miss_ring", "precision geometry"},
    {"nclip_stats", "precision geometry"},
    {"ws_tag_stats", "widescreen packet tags"},
    {"ws_nw", "native-wide widescreen"},
    {"ws_backdrop_ring", "widescreen backdrops"},
    {"ws_ui_groups", "widescreen UI placement"},
    {"ws_backdrop_stretch", "widescreen backdrops"},
    {"ws_dbg_stretch", "widescreen backdrops"},
    {"ws_far_threshold", "widescreen depth statistics"},
    {"vorn4_freshfix", "the title's 2D background layers in widescreen"},
    {"resident_status", "resident disc packs of mods"},
    {"resident_events", "resident disc packs of mods"},
    {"present_image_ring_stats", "a presenting host frame (the run is headless)"},
    {"render_thread", "the OpenGL renderer"},
    {"frame_gen", "the OpenGL renderer"},
    {"gl_coh_ring", "the OpenGL renderer"},
    {"gl_present_ring", "the OpenGL renderer"},
    {"present_ring", "the OpenGL renderer"},
    {"frame_perf", "the OpenGL renderer"},
    {"batch_sites", "the OpenGL renderer"},
    {"post_aa", "the OpenGL renderer"},
    {"fmv_chroma", "the OpenGL renderer"},
    {"gl_interp", "the OpenGL renderer"},
    {"render_pass_stats", "mod render passes"},
    {"dynres", "dynamic resolution of the OpenGL renderer"},
    {"openxr_stats", "OpenXR"},
    {"openxr_views", "OpenXR"},
    {"openxr_control", "OpenXR"},
    {"openxr_input", "OpenXR"},
    {"openxr_hands", "OpenXR"},
    {"stereo_stats", "stereo rendering"},
    {"kernel_bless", "a BIOS with compiled kernel bodies in RAM (the boot ROM has none)"},
    {"pace_state", "TX writes while a byte still shifts (the guest waits for each byte)"},
    {"dirty_ram_unsupported", "an instruction the interpreter refuses"},
    {"rewind_status", "rewind"},
    {"savestate_status", "save states (they need a game description)"},
    {"hd_textures", "an HD texture pack"},
    {"overlay_candidates", "native overlay libraries"},
    {"overlay_static_entries", "static overlay variants in the compiled image"},
    {"overlay_native_ring", "native overlay libraries"},
    {"overlay_shadow_dump", "native overlay libraries"},
    {"overlay_shadow_detail", "native overlay libraries"},
    {"overlay_fp_dump", "native overlay libraries"},
    {"overlay_native_block", "native overlay libraries"},
    {"overlay_cps_probe", "native overlay libraries"},
    {"overlay_capture_dump", "overlay capture"},
    {"insn_freeze_status", "native overlay libraries"},
    {"turbo_loads", "load turbo of a mod"},
    {"turbo_audio_sink", "load turbo of a mod"},
    {"autocompile_status", "overlay capture and autocompile"},
};

// Setters, actions, pictures and reports of state or settings.
const std::set<std::string> kNoCounter = {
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

// Values of records that no path of the system writes, which the commands
// still report (as 0) on a running guest.
struct Zero {
  const char* name;
  std::vector<const char*> keys;  // numbers that must be 0, or hex texts "0x00000000"
};
const std::vector<Zero> kZeros = {
    {"dirty_block_log", {"total"}},
    {"dirty_flow_log", {"total"}},
    {"insn_freeze_snapshot", {"valid", "pc"}},
    {"s3_smear_watch", {"valid", "pc"}},
    {"ra_load_watch", {"valid", "load_pc"}},
    {"dirty_insn_gate", {"gate_lo", "gate_hi"}},
    {"freeze_check", {"async_rfe_resume_pc", "async_rfe_set", "reach_async", "pczero_async_rfe", "recent_total"}},
};

TEST(SweepProgram, EveryCommandIsInExactlyOneClass) {
  size_t count = 0;
  const DebugCommand* table = debug_command_table(&count);
  ASSERT_EQ(count, 355u);
  std::map<std::string, int> classes;
  for (const Moving& m : kMoving) ++classes[m.name];
  for (const std::string& n : kNothingRecords) ++classes[n];
  for (const auto& [n, why] : kOtherConfiguration) ++classes[n];
  for (const std::string& n : kNoCounter) ++classes[n];
  std::set<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    names.insert(table[i].name);
    EXPECT_EQ(classes[table[i].name], 1) << table[i].name;
  }
  for (const auto& [n, k] : classes) EXPECT_EQ(names.count(n), 1u) << "not a command: " << n;
}

std::string debug_run_report(const debug_run::DebugRun& run) {
  std::ifstream in(run.dir / "psx_last_run_report.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

uint32_t frames(int port) {
  const auto w = dbg_client::reply_words(request(port, R"({"cmd":"mem_words","addr":"0x800F0000","count":2})"));
  return w.size() == 2 && w[0] == 0x5EEE9A11u ? w[1] : 0;
}

// The first number after "key": in text (-1 when absent).
long long first_number(const std::string& text, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

TEST(SweepProgram, CountersAndRingsMoveInARealRun) {
  debug_run::DebugRun run(VELK_GUEST_SWEEP_TARGET, "sweep");
  std::map<std::string, std::string> replies, zero_replies;
  uint32_t seen = 0, at_end = 0;
  auto client = [&](int p, int) {
    for (int i = 0; i < 600 && (seen = frames(p)) < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // What records only once armed.
    request(p, R"({"cmd":"fntrace_arm","target":"0xFFFFFFFF"})");
    request(p, R"({"cmd":"callret_watch","lo":"0x80010000","hi":"0x80020000"})");
    request(p, R"({"cmd":"capture_quads"})");
    request(p, R"({"cmd":"ws_dome_probe","on":1,"thr":1})");
    // Past the first stack-profile sample (every 128 frames).
    for (int i = 0; i < 3000 && (seen = frames(p)) < 150; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const Zero& z : kZeros) zero_replies[z.name] = request(p, std::string(R"({"cmd":")") + z.name + R"("})");
    for (const Moving& m : kMoving) {
      replies[m.name] = request(p, std::string(R"({"cmd":")") + m.name + R"(","id":7)" + m.request + "}");
    }
    at_end = frames(p);
    request(p, R"({"cmd":"write_ram","addr":"0x800F0008","val":"1"})");
  };
  const auto r = run.start(client, {{"PSX_PARITY_TRACE", "1"},
                                    {"PSX_PARITY_TCB", "0"},
                                    {"PSX_DEVTRACE", "1"},
                                    {"PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0"}});
  ASSERT_GE(seen, 150u) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << "the guest returned" << r.err;
  for (const Moving& m : kMoving) {
    const std::string& reply = replies[m.name];
    ASSERT_EQ(reply.rfind("{\"id\":7,\"ok\":true", 0), 0u) << m.name << ": " << reply.substr(0, 300);
    for (const char* c : m.checks) {
      if (c[0] == '~') {
        EXPECT_TRUE(std::regex_search(reply, std::regex(c + 1))) << m.name << " lacks " << (c + 1) << ": "
                                                                 << reply.substr(0, 600);
      } else {
        EXPECT_GT(first_number(reply, c), 0) << m.name << "." << c << ": " << reply.substr(0, 600);
      }
    }
  }
  EXPECT_GE(at_end, seen);
  for (const Zero& z : kZeros) {
    const std::string& reply = zero_replies[z.name];
    for (const char* k : z.keys) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(reply, m, std::regex(std::string("\"") + k + "\":\"?(0x)?([0-9A-F]+)")))
          << z.name << "." << k << ": " << reply.substr(0, 300);
      EXPECT_EQ(std::stoull(m[2], nullptr, 16), 0u) << z.name << "." << k;
    }
  }
  // The exit report's ring of recently entered functions, its recursion
  // function and its dirty-block tail: nothing records them.
  const std::string report = debug_run_report(run);
  EXPECT_NE(report.find("\"recursion_func\": \"0x00000000\""), std::string::npos) << report.substr(0, 2000);
  EXPECT_TRUE(std::regex_search(report, std::regex(R"("recent_fn": \{\s*"total": 0,)"))) << report.substr(0, 3000);
  EXPECT_TRUE(std::regex_search(report, std::regex(R"("dirty_block_tail": \{\s*"total": 0,)")));
}

}  // namespace
