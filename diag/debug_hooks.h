// State the debug hooks keep for the commands: input overrides and the
// scripted route, the dirty break, the PC-probe table, the cycle watch and
// the RAM read watch; and the shared routines several command families use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"

constexpr int kDebugRouteMax = 4096;
constexpr int kDebugProbeMax = 16;
constexpr uint32_t kDebugReadWatchMax = 400000;

struct DebugRouteStep {
  uint32_t frames;
  uint16_t buttons;
};

struct DebugOverrides {
  int32_t input_override = -1;  // port-1 button word (active low), -1 none
  int32_t input_frames = 0;     // frames it still lasts, 0 until cleared
  int32_t input_override_p2 = -1;
  int32_t input_frames_p2 = 0;
  int32_t axis_override = 0;
  uint8_t axis_st[4] = {0x80, 0x80, 0x80, 0x80};
  int32_t pad_type_override = -1;
  uint8_t host_layer = 0;
  uint16_t host_buttons = 0xFFFF;
  uint8_t host_axes[4] = {0x80, 0x80, 0x80, 0x80};
  uint8_t host_lt = 0;
  uint8_t host_rt = 0;
  int32_t trigger_override = 0;
  int32_t trigger_lt = 0;
  int32_t trigger_rt = 0;
  int32_t turbo_enabled = 0;
  DebugRouteStep route[kDebugRouteMax] = {};
  uint32_t route_count = 0;
  uint32_t route_index = 0;
  uint32_t route_remaining = 0;
  uint64_t route_start_frame = 0;
  uint8_t route_active = 0;
};

struct DebugDirtyBreak {
  uint32_t active = 0;
  uint32_t lo = 0;
  uint32_t hi = 0;
  uint64_t hits = 0;
  uint32_t target = 0, ra = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0, sp = 0, frame = 0;
};

struct DebugProbes {
  uint32_t pcs[kDebugProbeMax] = {};
  int count = 0;
  int armed = 0;
  int sample_limit = 48;
};

constexpr uint32_t kDebugCycWatchRing = 1024;
struct DebugCycHit {
  uint32_t hit_index;
  uint32_t pc;  // physical
  uint64_t cycles;
};
struct DebugCycWatch {
  uint32_t anchor = 0, end = 0, anchor_phys = 0, end_phys = 0;
  uint32_t limit = 16;
  uint32_t hits = 0;
  int in_region = 0;
  uint64_t region_start = 0;
  uint32_t last_addr = 0xFFFFFFFFu;
  uint64_t last_cycle = ~0ull;
  int armed = 0;
};

struct DebugReadWatch {
  uint32_t lo = 0, hi = 0;
  int64_t record_frame = -1;  // frame whose reads are recorded; -1 none
  uint32_t records = 0;
  uint64_t overflow = 0;
};

struct DebugCaptureMark {
  uint8_t frozen = 0;
  uint64_t mark_frame = 0;
  uint64_t mark_count = 0;
  char wide_path[512] = {};
  int32_t wide_ok = 0;
  uint8_t fp_reset_on_load = 0;
};

// The debug display ring: 64 recorded frames (slot = frame mod 64), filled
// by the frame recorder; pixels stays null until it first runs.
constexpr int kDisplayRingSlots = 64;
struct DebugDisplaySlot {
  uint32_t frame;
  uint16_t width;   // at most 640
  uint16_t height;  // at most 256
  uint8_t is_24bit;
  uint8_t valid;
  uint16_t* pixels;  // width x height 15-bit pixels of the displayed area
  uint16_t* vram;    // 1024 x 512 copy of VRAM
};
struct DebugDisplayRing {
  DebugDisplaySlot slots[kDisplayRingSlots] = {};
  uint8_t* block = nullptr;  // the one allocation behind every slot's pixels and VRAM copy
};

// The function-trace address filter (lo <= address <= hi while active).
struct DebugFnFilter {
  int active = 0;
  uint32_t lo = 0;
  uint32_t hi = 0xFFFFFFFFu;
};

extern DebugOverrides g_dbg_ovr;
extern DebugFnFilter g_dbg_fn_filter;
extern DebugDisplayRing g_dbg_disp_ring;
extern DebugCaptureMark g_dbg_capture;
extern DebugDirtyBreak g_dbg_dirty;
extern DebugProbes g_dbg_probes;
extern DebugCycWatch g_dbg_cyc;
extern DebugCycHit g_dbg_cyc_ring[kDebugCycWatchRing];
// One dispatch target seen by the cycle watch at guest cycle cyc.
void debug_cyc_watch_observe(uint32_t target, uint64_t cyc);
extern DebugReadWatch g_dbg_rwatch;

struct DebugTraceRange {
  uint32_t lo;
  uint32_t hi;
};

// The CPU record handed over by start-up (null before).
CPUState* debug_server_cpu(void);

// The set-up of the start steps that belong to the hooks (pad type, read
// watch, probes, cycle watch), run by debug_server_init before it binds.
void debug_hooks_start_from_env(void);

// Resets the function-trace filter, then sets it from PSX_FN_FILTER
// ("lo-hi", separators - , : ;) when that holds a valid range.
void debug_fn_filter_start_from_env(void);

// Empties the PC-probe table (not armed, sample limit 48).
void debug_probes_clear(void);

extern "C" {
// Override getters for a pad reader; each counts its frame limit down.
int debug_server_get_input_override(void);
int debug_server_get_input_override_port2(void);
int debug_server_get_axis_override(uint8_t* axes);
int debug_server_get_host_pad(uint16_t* buttons, uint8_t* axes, uint8_t* lt, uint8_t* rt);
int debug_server_get_trigger_override(int* lt, int* rt);
int debug_server_get_pad_type_override(void);
int debug_server_turbo_enabled(void);

// The native-wide picture as a PNG at path; null on success (size to the
// optional outs) or the error text.
const char* write_wide_png(const char* path, int* out_w, int* out_h);
// Writes the wide picture of this frame and freezes the capture rings
// (nothing while they are frozen).
void debug_server_capture_mark(void);
// A savestate was loaded: the frame fingerprint resets when asked to.
void debug_server_note_savestate_loaded(void);
// Appends a JSON array of "0x%08X" words at *pos (words that would come
// within 16 bytes of cap are dropped).
void append_word_array(char* buf, size_t cap, size_t* pos, const uint32_t* words, int count);
// The common keys of the function-trace dumps.
void fn_dump_parse(const char* request, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo, uint32_t* addr_hi,
                   int* count);
// Feeds the cycle watch, then tests the dirty break; 1 when it fired.
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu);
int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);
int debug_server_check_watchpoints(void);
void debug_server_log_probe(void);
void debug_server_cyc_observe(void);
void debug_server_log_call_entry_cpu(void);
void debug_server_trace_write_check(void);
void debug_server_log_call_entry_fn(uint32_t addr);
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);

// "lo,hi; lo,hi" with automatic-base numbers, stored as physical
// addresses; the count, -1 for a malformed text, -2 beyond cap.
int psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* out, int cap);
// Adds the PCs of a list (commas, blanks) to the probe table.
void pc_probe_parse_list(const char* text);
void pc_probe_arm_qv_intro_defaults(void);
void pc_probe_arm_qv_intro_ot_defaults(void);
void pc_probe_arm_qv_intro_wood_defaults(void);
void pc_probe_arm_qv_intro_depth_defaults(void);
void pc_probe_arm_qv_intro_wood_dl_defaults(void);
}
