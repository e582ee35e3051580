// The diagnostics' side facing the rest of the runtime, below the debug
// server: the shared debug globals, the hooks the bus, dispatcher, serial
// port and interpreter call (diag/debug_trace.h), the override state the
// input commands leave for a pad reader, the dirty break, the read watch and
// the cycle watch with its hit ring, the display ring and capture mark the
// recorders fill, FMV quiet, and the start-time set-up of the probes and the
// cycle watch from the environment.
#include "diag/debug_hooks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "diag/command_request.h"
#include "diag/debug_trace.h"
#include "diag/frame_history.h"
#include "diag/guest_cycle_profile.h"
#include "support/frame_count.h"

extern "C" {
uint32_t g_debug_current_func_addr = 0;
CPUState* debug_cpu_ptr = nullptr;
// Raised by debug_hooks_start_from_env only after a non-empty range has been stored.
int g_ram_read_watch_active = 0;
}

DebugOverrides g_dbg_ovr;
DebugDirtyBreak g_dbg_dirty;
DebugProbes g_dbg_probes;
DebugCycWatch g_dbg_cyc;
DebugReadWatch g_dbg_rwatch;
DebugFnFilter g_dbg_fn_filter;
DebugDisplayRing g_dbg_disp_ring;
DebugCaptureMark g_dbg_capture;
// Filled from the front and never wrapped: once it is full, add_hit keeps counting but stores
// nothing more, so the earliest hits survive.
DebugCycHit g_dbg_cyc_ring[kDebugCycWatchRing];

namespace {

// Null until debug_server_set_cpu runs; the register readers below return 0 until then.
CPUState* s_cpu = nullptr;
int s_fmv_quiet = 0;
// -1 means that the environment has not been consulted yet; the first call of
// debug_server_set_fmv_quiet settles it to 0 or 1.
int s_fmv_quiet_enabled = -1;

// Converts the whole text with automatic base; false when anything is left
// over, nothing converts or the value overflows.
bool convert_all(const char* text, long long* out) {
  if (text == nullptr || *text == '\0') return false;
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject good input.
  // With base 0, "0x10" is 16 and "010" is 8, while "2x" fails on the leftover character.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 0);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

// Treats a variable that is set but empty like one that is not set. The result points into the
// environment and is not a copy.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : nullptr;
}

void probes_clear() {
  g_dbg_probes.count = 0;
  g_dbg_probes.armed = 0;
  g_dbg_probes.sample_limit = 48;
  std::memset(g_dbg_probes.pcs, 0, sizeof g_dbg_probes.pcs);
}

// Masking comes first, so 0x80044580 and 0x44580 are one probe. Zero is dropped, which also
// discards list pieces that hold no number. When the table is full, further addresses are silently
// ignored.
void probe_add(uint32_t pc) {
  pc &= 0x1FFFFFFFu;
  if (pc == 0) return;
  for (int i = 0; i < g_dbg_probes.count; ++i) {
    if (g_dbg_probes.pcs[i] == pc) return;
  }
  if (g_dbg_probes.count < kDebugProbeMax) g_dbg_probes.pcs[g_dbg_probes.count++] = pc;
}

void probe_add_list(const uint32_t* pcs, size_t n) {
  for (size_t i = 0; i < n; ++i) probe_add(pcs[i]);
}

void add_hit(uint32_t pc, uint64_t cycles) {
  DebugCycWatch& w = g_dbg_cyc;
  // The count before the increment is both the slot and the hit's own number. With a limit of 2,
  // the second call brings hits to 2 and disarms the watch.
  if (w.hits < kDebugCycWatchRing) g_dbg_cyc_ring[w.hits] = DebugCycHit{w.hits, pc, cycles};
  ++w.hits;
  if (w.hits >= w.limit) w.armed = 0;
}

}  // namespace

// Feeds one control-transfer target to the cycle watch. Without an end address it logs the
// absolute cycle of each visit to the anchor; with one it logs the cycles spent from anchor to
// end.
void debug_cyc_watch_observe(uint32_t target, uint64_t cyc) {
  DebugCycWatch& w = g_dbg_cyc;
  if (w.armed == 0) return;
  const uint32_t phys = target & 0x1FFFFFFFu;
  // The same target at the same cycle count is one event, so a repeated report is not counted
  // twice.
  if (phys == w.last_addr && cyc == w.last_cycle) return;
  w.last_addr = phys;
  w.last_cycle = cyc;
  if (w.end_phys == 0) {
    if (phys != w.anchor_phys) return;
    if (w.hits >= w.limit) {
      w.armed = 0;
      return;
    }
    add_hit(w.anchor_phys, cyc);
    return;
  }
  // A further visit to the anchor inside the region does not restart the timing, and an end
  // without a start is ignored. Anchor at cycle 1000 and end at 1600 log 600. If both addresses
  // are equal, visits alternately open and close: 100, 250, 400, 600 log 150 and 200.
  if (phys == w.anchor_phys && w.in_region == 0) {
    w.in_region = 1;
    w.region_start = cyc;
  } else if (phys == w.end_phys && w.in_region != 0) {
    w.in_region = 0;
    add_hit(w.end_phys, cyc - w.region_start);
  }
}

CPUState* debug_server_cpu(void) { return s_cpu; }

extern "C" {

// Keeps the file's own pointer and the global one in step, so set the CPU through here rather than
// by writing debug_cpu_ptr.
void debug_server_set_cpu(CPUState* cpu) {
  s_cpu = cpu;
  debug_cpu_ptr = cpu;
  guest_cycle_profile_install();
}

// Register 31 is the MIPS return address and 29 the stack pointer.
uint32_t debug_guest_ra(void) { return s_cpu != nullptr ? s_cpu->gpr[31] : 0; }
uint32_t debug_guest_sp(void) { return s_cpu != nullptr ? s_cpu->gpr[29] : 0; }

// Hooks that record nothing in this configuration: their stores belong to
// command families that read them.
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_sio_write(uint32_t) {}
void debug_server_trace_dispatch(uint32_t) {}
void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
void debug_server_wait_if_paused(void) {}
void debug_server_log_probe(void) {}
void debug_server_cyc_observe(void) {}
void debug_server_log_call_entry_cpu(void) {}
void debug_server_trace_write_check(void) {}
// The one hook of this group that leaves something behind: the address of the latest function
// entry, in a shared global.
void debug_server_log_call_entry_fn(uint32_t addr) { g_psx_last_fn_entry = addr; }

void debug_server_trace_ram_read_watch(uint32_t offset, uint32_t value) {
  // The range is half-open: lo is watched, hi is not.
  if (offset < g_dbg_rwatch.lo || offset >= g_dbg_rwatch.hi) return;
  // A negative record_frame switches recording off. Otherwise only reads made during exactly that
  // frame are stored, so the watch range alone records nothing.
  if (g_dbg_rwatch.record_frame < 0 || uint64_t(g_dbg_rwatch.record_frame) != frame_count()) return;
  debug_frame_access_append(4, offset, value, 0, 0);
}

// Returns the state that took effect, which can be 0 although on was asked for. The variable is
// read once; changing it later in the run has no effect.
int debug_server_set_fmv_quiet(int on) {
  if (s_fmv_quiet_enabled < 0) {
    const char* v = std::getenv("PSX_DEBUG_FMV_QUIET");
    // Only a value beginning with '0' disables the feature; unset or empty leaves it available.
    s_fmv_quiet_enabled = (v == nullptr || v[0] != '0') ? 1 : 0;
  }
  s_fmv_quiet = (on != 0 && s_fmv_quiet_enabled != 0) ? 1 : 0;
  return s_fmv_quiet;
}
int debug_server_fmv_quiet(void) { return s_fmv_quiet != 0 ? 1 : 0; }
int debug_server_check_watchpoints(void) { return s_fmv_quiet; }

// Each call uses up one count of the running route step or timed override, so a second reader
// would shorten both. A running route wins over the plain override; a negative result means no
// override.
int debug_server_get_input_override(void) {
  DebugOverrides& o = g_dbg_ovr;
  if (o.route_active != 0 && o.route_index < o.route_count && frame_count() >= o.route_start_frame) {
    // Fetched before the step may advance, so the last call of a step still returns that step's
    // buttons. Steps of 2 and 1 frames, with route_remaining starting at 2, give first, first,
    // second; the call after that falls through to the plain override.
    const int word = o.route[o.route_index].buttons;
    // A remaining count of 0 never moves on: that step's buttons are held until the route is
    // changed from outside.
    if (o.route_remaining != 0) {
      if (--o.route_remaining == 0) {
        ++o.route_index;
        if (o.route_index < o.route_count) {
          o.route_remaining = o.route[o.route_index].frames;
        } else {
          o.route_active = 0;
        }
      }
    }
    return word;
  }
  const int word = o.input_override;
  // A frame count of 0 holds the override indefinitely. A count of 1 returns the word this time
  // and clears it for the next call.
  if (word >= 0 && o.input_frames > 0) {
    if (--o.input_frames == 0) o.input_override = -1;
  }
  return word;
}

// Same countdown as the plain override of the first port, with its own word and counter; routes do
// not apply here.
int debug_server_get_input_override_port2(void) {
  DebugOverrides& o = g_dbg_ovr;
  const int word = o.input_override_p2;
  if (word >= 0 && o.input_frames_p2 > 0) {
    if (--o.input_frames_p2 == 0) o.input_override_p2 = -1;
  }
  return word;
}

int debug_server_get_axis_override(uint8_t* axes) {
  if (g_dbg_ovr.axis_override == 0) return 0;
  // Copies four bytes, so the caller needs room for four. Null is allowed for callers that only
  // ask whether an override is set.
  if (axes != nullptr) std::memcpy(axes, g_dbg_ovr.axis_st, 4);
  return 1;
}

// Each output may be null. When the layer is off the function returns 0 and leaves the outputs
// untouched, so callers must test the result before using them.
int debug_server_get_host_pad(uint16_t* buttons, uint8_t* axes, uint8_t* lt, uint8_t* rt) {
  if (g_dbg_ovr.host_layer == 0) return 0;
  if (buttons != nullptr) *buttons = g_dbg_ovr.host_buttons;
  if (axes != nullptr) std::memcpy(axes, g_dbg_ovr.host_axes, 4);
  if (lt != nullptr) *lt = g_dbg_ovr.host_lt;
  if (rt != nullptr) *rt = g_dbg_ovr.host_rt;
  return 1;
}

int debug_server_get_trigger_override(int* lt, int* rt) {
  if (g_dbg_ovr.trigger_override == 0) return 0;
  if (lt != nullptr) *lt = g_dbg_ovr.trigger_lt;
  if (rt != nullptr) *rt = g_dbg_ovr.trigger_rt;
  return 1;
}

int debug_server_get_pad_type_override(void) { return g_dbg_ovr.pad_type_override; }
int debug_server_turbo_enabled(void) { return g_dbg_ovr.turbo_enabled != 0 ? 1 : 0; }

int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu) {
  // Runs before the break test and its early return, so the cycle watch sees every target passed
  // in even when no break is set. Testing armed first spares the cycle count lookup when the watch
  // is idle.
  if (g_dbg_cyc.armed != 0) debug_cyc_watch_observe(target, psx_get_cycle_count());
  DebugDirtyBreak& d = g_dbg_dirty;
  // The target is compared as given, without the masking used by the cycle watch, so lo and hi
  // must use the same address form. hi is exclusive.
  if (d.active == 0 || target < d.lo || target >= d.hi) return 0;
  // The break is one-shot: it disarms itself and must be armed again for another stop. The
  // registers saved below, return address, first four arguments and stack pointer, therefore stay
  // as they were at this hit.
  d.active = 0;
  ++d.hits;
  d.target = target;
  d.ra = cpu != nullptr ? cpu->gpr[31] : 0;
  d.a0 = cpu != nullptr ? cpu->gpr[4] : 0;
  d.a1 = cpu != nullptr ? cpu->gpr[5] : 0;
  d.a2 = cpu != nullptr ? cpu->gpr[6] : 0;
  d.a3 = cpu != nullptr ? cpu->gpr[7] : 0;
  d.sp = cpu != nullptr ? cpu->gpr[29] : 0;
  d.frame = uint32_t(frame_count());
  return 1;
}

// Parses "lo,hi" pairs separated by semicolons. Returns the number of ranges, 0 for null or blank
// text, -1 for malformed text and -2 when there are more than cap. On an error, entries already
// written to out remain, so ignore them.
int psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* out, int cap) {
  if (text == nullptr) return 0;
  const char* p = text;
  auto skip_ws = [&p] {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  };
  auto number = [&p](uint32_t* v) {
    // strtoull accepts a sign and would turn a negative number into a large positive one, so signs
    // are refused up front.
    if (*p == '-' || *p == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long x = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || x > 0xFFFFFFFFull) return false;
    p = end;
    *v = uint32_t(x);
    return true;
  };
  skip_ws();
  if (*p == '\0') return 0;
  int n = 0;
  for (;;) {
    uint32_t lo = 0;
    uint32_t hi = 0;
    skip_ws();
    if (!number(&lo)) return -1;
    skip_ws();
    if (*p != ',') return -1;
    ++p;
    skip_ws();
    if (!number(&hi)) return -1;
    // Masked before the comparison, so 0x80010000,0x80010100 becomes 0x10000 to 0x10100, and a
    // pair that is empty after masking is rejected.
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    if (lo >= hi) return -1;
    if (n >= cap) return -2;
    out[n++] = DebugTraceRange{lo, hi};
    skip_ws();
    if (*p == '\0') return n;
    if (*p != ';') return -1;
    // Another pair must follow a semicolon, so a trailing one makes the whole text malformed.
    ++p;
  }
}

void pc_probe_parse_list(const char* text) {
  if (text == nullptr) return;
  // strtok_r writes into its input, so it works on a copy; only the first 511 characters are
  // considered.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s", text);
  char* save = nullptr;
  for (char* piece = strtok_r(buf, ", \t\n", &save); piece != nullptr; piece = strtok_r(nullptr, ", \t\n", &save)) {
    probe_add(uint32_t(std::strtoull(piece, nullptr, 0)));
  }
}

// Like the other presets, this only adds addresses: clearing the table and arming it are left to
// the caller. Lists may be combined, as probe_add drops shared entries such as 0x44580.
void pc_probe_arm_qv_intro_defaults(void) {
  static const uint32_t k[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10, 0x44D18, 0x44DA4, 0x44E58, 0x44EC8};
  probe_add_list(k, sizeof k / sizeof k[0]);
}
void pc_probe_arm_qv_intro_ot_defaults(void) {
  static const uint32_t k[] = {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4};
  probe_add_list(k, sizeof k / sizeof k[0]);
}
void pc_probe_arm_qv_intro_wood_defaults(void) {
  static const uint32_t k[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8};
  probe_add_list(k, sizeof k / sizeof k[0]);
}
void pc_probe_arm_qv_intro_depth_defaults(void) {
  static const uint32_t k[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4};
  probe_add_list(k, sizeof k / sizeof k[0]);
}
void pc_probe_arm_qv_intro_wood_dl_defaults(void) {
  static const uint32_t k[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580};
  probe_add_list(k, sizeof k / sizeof k[0]);
}

}  // extern "C"

void debug_probes_clear(void) { probes_clear(); }

void debug_fn_filter_start_from_env(void) {
  // The filter is reset before parsing, so a missing or malformed variable leaves it inactive
  // rather than half set.
  g_dbg_fn_filter = DebugFnFilter{};
  const char* v = env_value("PSX_FN_FILTER");
  if (v == nullptr) return;
  errno = 0;
  char* end = nullptr;
  const unsigned long long lo = std::strtoull(v, &end, 0);
  if (end == v || errno == ERANGE || lo > 0xFFFFFFFFull) return;
  const char* p = end;
  while (*p == ' ' || *p == '\t') ++p;
  // Accepts "lo-hi" and also a comma, colon or semicolon as separator, with blanks or tabs before
  // it.
  if (*p != '-' && *p != ',' && *p != ':' && *p != ';') return;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  const char* hi_text = p;
  errno = 0;
  const unsigned long long hi = std::strtoull(hi_text, &end, 0);
  if (end == hi_text || errno == ERANGE || hi > 0xFFFFFFFFull || hi <= lo) return;
  g_dbg_fn_filter.lo = uint32_t(lo);
  g_dbg_fn_filter.hi = uint32_t(hi);
  g_dbg_fn_filter.active = 1;
}

// Appends a JSON array of hex strings at *pos and advances *pos. If the buffer runs short,
// trailing words are left out but the array is still closed. A null or already full buffer leaves
// *pos unchanged.
void append_word_array(char* buf, size_t cap, size_t* pos, const uint32_t* words, int count) {
  size_t p = *pos;
  auto put = [&](const char* text) {
    const int n = std::snprintf(buf + p, p < cap ? cap - p : 0, "%s", text);
    if (n > 0) p = p + size_t(n) < cap ? p + size_t(n) : (cap > 0 ? cap - 1 : 0);
  };
  if (buf == nullptr || cap == 0 || p >= cap) return;
  put("[");
  // An element takes at most 13 characters, so 16 spare bytes also cover the bracket and
  // terminator. With cap 32 and *pos 0, two words fit: the position goes 1, 13, 26, and the
  // bracket makes it 27.
  for (int i = 0; i < count && p + 16 < cap; ++i) {
    char one[16];
    std::snprintf(one, sizeof one, "%s\"0x%08X\"", i ? "," : "", words[i]);
    put(one);
  }
  put("]");
  *pos = p;
}

void fn_dump_parse(const char* request, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo, uint32_t* addr_hi,
                   int* count) {
  char text[32];
  *seq_lo = json_get_str(request, "seq_lo", text, sizeof text) ? std::strtoull(text, nullptr, 0) : 0;
  *seq_hi = json_get_str(request, "seq_hi", text, sizeof text) ? std::strtoull(text, nullptr, 0) : 0;
  *addr_lo = 0;
  *addr_hi = 0xFFFFFFFFu;
  // The whole address space is set beforehand as the default, and each key narrows one side of it.
  json_get_hex(request, "addr_lo", addr_lo);
  json_get_hex(request, "addr_hi", addr_hi);
  int64_t c = 256;
  // A missing count gives 256; a given one is limited to 1..2048, so 5000 becomes 2048 and 0
  // becomes 1.
  if (!json_get_int(request, "count", &c)) c = 256;
  *count = int(c < 1 ? 1 : c > 2048 ? 2048 : c);
}

void debug_hooks_start_from_env(void) {
  // Cold-boot pad type: all buttons released, sticks centred, that type.
  if (const char* v = env_value("PSX_DEBUG_INITIAL_PAD_TYPE")) {
    long long t = -1;
    if (convert_all(v, &t) && t >= 0 && t <= 2) {
      g_dbg_ovr.input_override = 0xFFFF;
      // Zero frames means no countdown, so the released buttons stay in force until another
      // command replaces them.
      g_dbg_ovr.input_frames = 0;
      g_dbg_ovr.axis_override = 1;
      std::memset(g_dbg_ovr.axis_st, 0x80, 4);
      g_dbg_ovr.pad_type_override = int(t);
      std::printf("velkarion: debug cold-boot pad type=%ld\n", long(t));
    } else {
      char esc[128];
      std::snprintf(esc, sizeof esc, "%s", v);
      std::fprintf(stderr, "velkarion: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", esc);
    }
  }
  // The frame whose reads are recorded.
  if (const char* v = env_value("PSX_RECORD_FRAME")) {
    // Works together with PSX_READ_WATCH: the read hook needs both a matching frame and an offset
    // within the range.
    g_dbg_rwatch.record_frame = std::strtoll(v, nullptr, 0);
    g_dbg_rwatch.records = 0;
    g_dbg_rwatch.overflow = 0;
  }
  // RAM read watch "lo,hi".
  if (const char* v = env_value("PSX_READ_WATCH")) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", v);
    // Without a comma the variable is ignored. The bounds are not masked, so they must be written
    // in the same form as the offsets the read hook receives.
    if (char* comma = std::strchr(buf, ',')) {
      *comma = '\0';
      const uint32_t lo = uint32_t(std::strtoull(buf, nullptr, 0));
      const uint32_t hi = uint32_t(std::strtoull(comma + 1, nullptr, 0));
      // An empty range leaves the watch as it was.
      if (lo < hi) {
        g_dbg_rwatch.lo = lo;
        g_dbg_rwatch.hi = hi;
        g_ram_read_watch_active = 1;
      }
    }
  }
  // PC probes: a preset list by number, then an explicit list.
  const char* intro = env_value("PSX_QV_INTRO_PROBE");
  const char* list = env_value("PSX_PC_PROBE");
  // An intro value starting with '0' means no preset, but an explicit list still works by itself.
  // If neither is given, the probe table is left untouched.
  if ((intro != nullptr && intro[0] != '0') || list != nullptr) {
    probes_clear();
    if (intro != nullptr && intro[0] != '0') {
      // 1 and any number without a case of its own, as well as text that is no number, select the
      // first preset.
      switch (std::strtol(intro, nullptr, 0)) {
        case 2: pc_probe_arm_qv_intro_ot_defaults(); break;
        case 3: pc_probe_arm_qv_intro_wood_defaults(); break;
        case 4: pc_probe_arm_qv_intro_depth_defaults(); break;
        case 5: pc_probe_arm_qv_intro_wood_dl_defaults(); break;
        default: pc_probe_arm_qv_intro_defaults(); break;
      }
    }
    if (list != nullptr) pc_probe_parse_list(list);
    // Arms only if at least one address survived; a list of nothing but zeros or words leaves the
    // probes off.
    if (g_dbg_probes.count > 0) {
      g_dbg_probes.armed = 1;
      std::printf("velkarion: pc_probe armed (%d pcs)\n", g_dbg_probes.count);
    }
  }
  // Cycle watch "anchor[-end]" with its hit limit.
  if (const char* v = env_value("PSX_CYC_WATCH")) {
    char* end = nullptr;
    const uint32_t anchor = uint32_t(std::strtoull(v, &end, 0));
    uint32_t stop = 0;
    // The dash must follow the anchor directly. Without it stop remains 0, which selects the
    // single-address mode of debug_cyc_watch_observe.
    if (end != nullptr && *end == '-') stop = uint32_t(std::strtoull(end + 1, nullptr, 0));
    long n = 16;
    if (const char* nv = env_value("PSX_CYC_WATCH_N")) n = std::strtol(nv, nullptr, 0);
    // The limit ends up within 1..1024, with 16 when the variable is unset. Zero, negative and
    // non-numeric values all become 1.
    if (n < 2) n = 1;
    if (n >= 1024) n = 1024;
    g_dbg_cyc = DebugCycWatch{};
    g_dbg_cyc.anchor = anchor;
    g_dbg_cyc.end = stop;
    g_dbg_cyc.anchor_phys = anchor & 0x1FFFFFFFu;
    g_dbg_cyc.end_phys = stop & 0x1FFFFFFFu;
    g_dbg_cyc.limit = uint32_t(n);
    // A masked address can never equal this value, so the first observation is not mistaken for a
    // repeat.
    g_dbg_cyc.last_addr = 0xFFFFFFFFu;
    g_dbg_cyc.last_cycle = ~0ull;
    g_dbg_cyc.armed = 1;
    std::printf("velkarion: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, stop, unsigned(n));
  }
  // Pushes the messages out now, since stdout may be fully buffered when it is redirected to a
  // file or pipe.
  std::fflush(stdout);
}
