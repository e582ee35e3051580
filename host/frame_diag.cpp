/*
 * Turns running counters into periodic diagnostic lines. One tick drives a frame report, a
 * performance cadence line with an optional benchmark window, and an FPS read-out; each reads its
 * own environment switch on its first tick and keeps the totals of its last output. What gets
 * printed is mostly the difference from those totals, so counters and clock must be renewed
 * together. RuntimePerfFrameScope and runtime_perf_add feed the shared g_runtime_perf totals,
 * while the netplay counters and present gaps are emptied by the line that prints them.
 */
#include "host/frame_diag.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/psx_video_timing.h"
#include "devices/audio_trace.h"
#include "diag/stack_profile.h"
#include "dynres/dynres_host.h"
#include "gpu/gpu_render.h"
#include "host/audio_output.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/sdl/sdl_adapter.h"
#include "host/startup_state.h"
#include "host/window_setup.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_capture.h"
#include "interp/overlay_exec.h"
#include "interp/overlay_loader.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gl_vram.h"
#include "state/netplay.h"
#include "support/frame_count.h"

// The values are positional and must follow the field order of RuntimePerf. The default interval
// comes from here, because perf_init replaces interval_ms only when the environment gives a valid
// one.
RuntimePerf g_runtime_perf = {0, 0, 5000, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
uint64_t g_frame_report_wait_ticks = 0;
// -1 until fps_tick has read the environment, then 0 or 1.
int s_fps_telemetry_enabled = -1;
// 0 means that no baseline has been taken yet.
uint64_t s_fps_last_time = 0;
uint64_t s_fps_last_frame = 0;
uint64_t s_np_timing_frames = 0;
uint64_t s_np_admit_ticks = 0;
uint64_t s_np_guest_ticks = 0;
// Present gaps collected since the last statistics; netplay_present_gap_stats sorts and empties
// the list.
std::vector<uint32_t> s_present_gaps_ms;

namespace {

// ---- Frame report -------------------------------------------------------------

struct FrameReport {
  // -1 before the environment is read, 0 when the report is off, else the interval in
  // milliseconds.
  int interval_ms = -1;
  uint64_t first_ticks = 0, last_ticks = 0, last_frames = 0, last_pc = 0, last_wait = 0, first_pc = 0;
  uint64_t last_q_ns = 0, last_busy_ns = 0, last_gen = 0, last_real = 0;
} s_report;

// What the render thread and frame generation have counted so far: the main
// thread's waits on the render thread (ring space, frames in flight, the GL
// context) and the render thread's busy time, in ns, whether it runs, and the
// generated and real presents.
struct RenderCounts {
  uint64_t wait_ns = 0, busy_ns = 0, generated = 0, real = 0;
  bool running = false;
};

RenderCounts render_counts(void) {
  RenderCounts c;
  RtStats st{};
  rt_get_stats(&st);
  // The three waits are added up because the report treats all of them alike, as time in which the
  // main thread was not working.
  c.wait_ns = st.ring_full_wait_ns + st.frame_wait_ns + st.acquire_ns;
  c.busy_ns = st.busy_ns;
  c.running = st.running != 0;
  gl_renderer_frame_gen_counts(&c.generated, &c.real);
  return c;
}

// Takes counts already sampled by the caller, so the totals that were printed are exactly the ones
// the next interval starts from.
void frame_report_baselines(FrameReport& r, const RenderCounts& c) {
  r.last_q_ns = c.wait_ns;
  r.last_busy_ns = c.busy_ns;
  r.last_gen = c.generated;
  r.last_real = c.real;
}

// The first call only reads the setting and stores the baselines; later calls return until the
// interval has passed. Millisecond ticks decide when a line is due, while the finer performance
// counter supplies the divisor for the rates.
void frame_report_tick(void) {
  FrameReport& r = s_report;
  const uint64_t pc = sdl::GetPerformanceCounter();
  const uint64_t freq = std::max<uint64_t>(1, sdl::GetPerformanceFrequency());
  if (r.interval_ms < 0) {
    r.interval_ms = 0;
    const char* v = std::getenv("PSX_FRAME_REPORT_MS");
    if (v != nullptr && v[0] != '\0') {
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(v, &end, 10);
      // Only a whole decimal number from 1 to 86400000 (24 hours) switches the report on; "500ms",
      // "0" or an overflowing value leaves it off. errno is cleared first because strtol sets it
      // on overflow but does not reset it.
      if (end != v && *end == '\0' && errno == 0 && n > 0 && n <= 86400000) r.interval_ms = int(n);
    }
    r.first_ticks = r.last_ticks = sdl::GetTicks();
    r.last_frames = frame_count();
    r.last_pc = r.first_pc = pc;
    r.last_wait = g_frame_report_wait_ticks;
    frame_report_baselines(r, render_counts());
    if (r.interval_ms > 0) std::printf("velkarion: frame report every %d ms\n", r.interval_ms);
    return;
  }
  if (r.interval_ms <= 0) return;
  const uint64_t now = sdl::GetTicks();
  if (now - r.last_ticks < uint64_t(r.interval_ms)) return;
  const RenderCounts c = render_counts();
  const double e = double(pc - r.last_pc) / double(freq);
  const double all = double(pc - r.first_pc) / double(freq);
  const uint64_t frames = frame_count() - r.last_frames;
  const double fps = e > 0.0 ? double(frames) / e : 0.0;
  const double avg = all > 0.0 ? double(frame_count()) / all : 0.0;
  // The main thread is busy except while it waits for the pacer or for the
  // render thread.
  const double wait_s =
      double(c.wait_ns - r.last_q_ns) * 1e-9 + double(g_frame_report_wait_ticks - r.last_wait) / double(freq);
  // For example, 0.5 s of waiting in a 2 s interval gives (1 - 0.25) * 100 = 75% busy.
  const double busy = e > 0.0 ? (1.0 - wait_s / e) * 100.0 : 0.0;
  // Nanoseconds become a percentage of the interval: 1.5e9 ns busy in 2 s is 75%. It is 0 while
  // the render thread is not running.
  const double render_busy = e > 0.0 && c.running ? double(c.busy_ns - r.last_busy_ns) * 1e-9 * 100.0 / e : 0.0;
  const double gen_fps = e > 0.0 ? double(c.generated - r.last_gen) / e : 0.0;
  const double real_fps = e > 0.0 ? double(c.real - r.last_real) / e : 0.0;
  std::printf(
      "velkarion: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% dynres=%d "
      "load=%.2f gen_fps=%.1f real_fps=%.1f\n",
      static_cast<unsigned long long>(frame_count()), static_cast<unsigned long long>(now - r.first_ticks), fps, avg,
      busy, render_busy, gr_scale(), g_dynres.rt.load, gen_fps, real_fps);
  std::fflush(stdout);
  // The next interval starts at this line, not at a fixed grid, so a long stall causes no burst of
  // lines: with 1000 ms, a line at 1007 is followed by one at 2007 or later.
  r.last_ticks = now;
  r.last_frames = frame_count();
  r.last_pc = pc;
  r.last_wait = g_frame_report_wait_ticks;
  frame_report_baselines(r, c);
}

// ---- Runtime perf ----------------------------------------------------------------

struct PerfSnapshot {
  // The work fields are running totals in performance-counter ticks; subtracting two snapshots
  // gives the work between them, which ms_of converts.
  uint64_t pc = 0, frame = 0, guest = 0, pacer = 0, autocapture = 0, provider = 0;
  uint64_t dirty_insns = 0, dirty_dispatches = 0, native = 0, interp = 0, stale = 0;
  uint32_t loads = 0, invalidations = 0, unregistered = 0, revalidations = 0;
  // The hottest native owner since the previous snapshot and its activations.
  uint32_t hot_owner = 0;
  uint64_t hot_activations = 0;
  uint64_t shadow_calls = 0, shadow_divs = 0;
  uint32_t first_div = 0;
  uint64_t capture_triggers = 0, capture_last_delta = 0;
  int capture_overlays = 0;
  // Cadence only: sound, GL uploads (flushes, rectangles, pixels, conversion,
  // upload and blit ticks) and the overlay load timing (us).
  uint64_t spu_frames = 0, underruns = 0, overflows = 0;
  // Momentary readings, printed as they are and not as differences.
  double fill_ms = 0.0, corr = 0.0;
  uint64_t gl_up[6] = {0, 0, 0, 0, 0, 0};
  uint64_t load_wall_us = 0, load_max_us = 0, load_last_us = 0;
};

// Without cadence, the sound, GL, hot-owner and load-timing fields stay zero. The benchmark uses
// this form, so its snapshots do not take hot-owner counts away from the next cadence line.
PerfSnapshot take_snapshot(bool cadence) {
  PerfSnapshot s;
  s.pc = sdl::GetPerformanceCounter();
  s.frame = frame_count();
  s.guest = g_runtime_perf.guest_work;
  s.pacer = g_runtime_perf.pacer;
  s.autocapture = g_runtime_perf.autocapture;
  s.provider = g_runtime_perf.provider_poll;
  s.dirty_insns = g_dirty_ram_insns_run;
  s.dirty_dispatches = g_dirty_ram_blocks_run;
  overlay_loader_get_counters(&s.loads, &s.invalidations, &s.unregistered, &s.native, &s.interp, &s.stale, nullptr,
                              nullptr, nullptr, nullptr, &s.revalidations);
  overlay_loader_get_shadow_summary(&s.shadow_calls, &s.shadow_divs, &s.first_div);
  overlay_autocapture_get_status(nullptr, &s.capture_triggers, &s.capture_last_delta);
  s.capture_overlays = overlay_capture_count();
  if (!cadence) return s;
  // Taking the hot owner resets its counts, so only the cadence line (which
  // prints it) takes it.
  overlay_loader_take_hot_native(&s.hot_owner, &s.hot_activations);
  AudioTraceStats st{};
  audio_trace_get_stats(&st);
  s.spu_frames = st.taps[0].frames;
  int32_t legacy = 0;
  double target = 0.0;
  psx_audio_out_stats(&s.fill_ms, &target, &s.underruns, &s.overflows, &s.corr, &legacy, nullptr);
  gl_renderer_runtime_diag(s.gl_up);
  overlay_loader_get_load_timing(&s.load_wall_us, &s.load_max_us, &s.load_last_us);
  return s;
}

// False until the first cadence snapshot, which serves only as a baseline and prints nothing.
bool s_have_last = false;
PerfSnapshot s_last;
PerfSnapshot s_bench_start;

// Needs the freq that perf_init stores when the diagnostics are on. At 10,000,000 ticks per
// second, 25,000 ticks are 2.5 ms.
double ms_of(uint64_t ticks) { return double(ticks) * 1000.0 / double(g_runtime_perf.freq); }

void perf_init(void) {
  RuntimePerf& p = g_runtime_perf;
  // Set before the switch is looked at, so the environment is read once even when the diagnostics
  // stay off.
  p.initialised = 1;
  const char* on = std::getenv("PSX_RUNTIME_PERF_DIAG");
  // Only the first character counts: "1" and "yes" switch the diagnostics on, while "0" and an
  // empty value leave them off.
  p.enabled = on != nullptr && on[0] != '\0' && on[0] != '0' ? 1 : 0;
  if (!p.enabled) return;
  p.freq = std::max<uint64_t>(1, sdl::GetPerformanceFrequency());
  if (const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
    const long ms = runtime_perf_parse_interval(v);
    if (ms < 0) {
      std::fprintf(stderr, "velkarion: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
    } else {
      p.interval_ms = uint32_t(ms);
    }
  }
  if (const char* v = std::getenv("PSX_BENCH_WINDOW"); v != nullptr && v[0] != '\0') {
    uint64_t a = 0, b = 0;
    if (runtime_perf_parse_bench(v, &a, &b)) {
      p.bench_on = 1;
      p.bench_start = a;
      p.bench_end = b;
    } else {
      std::fprintf(stderr, "velkarion: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                   v);
    }
  }
  std::printf("velkarion: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
  if (p.bench_on) {
    std::printf(", bench=%llu:%llu", static_cast<unsigned long long>(p.bench_start),
                static_cast<unsigned long long>(p.bench_end));
  }
  std::printf("\n");
}

void runtime_perf_diag_tick(void) {
  RuntimePerf& p = g_runtime_perf;
  if (!p.initialised) perf_init();
  if (!p.enabled) return;
  const uint64_t now = sdl::GetPerformanceCounter();
  // The time from the end of the last frame scope to this tick counts as guest work. A frame_end
  // of 0 means no scope has ended yet, and the comparison keeps the unsigned difference from
  // wrapping. A new stamp is needed between ticks, or the same span is added again.
  if (p.frame_end != 0 && p.frame_end <= now) p.guest_work += now - p.frame_end;

  if (p.bench_on && !p.bench_done) {
    // Both ends are matched by equality, so a tick must see exactly these frame counts. With
    // 100:400 the snapshots are taken at frames 100 and 400 and the line shows frames=300;
    // bench_done then allows no second run.
    if (!p.bench_started && frame_count() == p.bench_start) {
      s_bench_start = take_snapshot(false);
      p.bench_started = 1;
    } else if (p.bench_started && frame_count() == p.bench_end) {
      const PerfSnapshot e = take_snapshot(false);
      const PerfSnapshot& b = s_bench_start;
      std::printf(
          "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f autocapture_main_ms=%.3f "
          "provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu overlay_native=+%llu overlay_interp=+%llu "
          "overlay_loads=+%u overlay_invalidations=+%u overlay_unregistered=+%u overlay_stale=+%llu "
          "overlay_revalidations=+%u capture_triggers=+%u capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
          static_cast<unsigned long long>(p.bench_start), static_cast<unsigned long long>(p.bench_end),
          static_cast<unsigned long long>(e.frame - b.frame), ms_of(e.pc - b.pc), ms_of(e.guest - b.guest),
          ms_of(e.pacer - b.pacer), ms_of(e.autocapture - b.autocapture), ms_of(e.provider - b.provider),
          static_cast<unsigned long long>(e.dirty_insns - b.dirty_insns),
          static_cast<unsigned long long>(e.dirty_dispatches - b.dirty_dispatches),
          static_cast<unsigned long long>(e.native - b.native), static_cast<unsigned long long>(e.interp - b.interp),
          e.loads - b.loads, e.invalidations - b.invalidations, e.unregistered - b.unregistered,
          static_cast<unsigned long long>(e.stale - b.stale), e.revalidations - b.revalidations,
          unsigned(e.capture_triggers - b.capture_triggers), e.capture_overlays - b.capture_overlays,
          static_cast<unsigned long long>(e.capture_last_delta));
      std::fflush(stdout);
      p.bench_done = 1;
    }
  }

  // Without a baseline this check is passed at once, so the first enabled tick takes the first
  // snapshot.
  if (s_have_last && ms_of(now - s_last.pc) < double(p.interval_ms)) return;
  const PerfSnapshot s = take_snapshot(true);
  if (s_have_last) {
    const double sec = double(s.pc - s_last.pc) / double(p.freq);
    // Turns a difference into a per-second value, 0 for an empty time span: 300 frames over 5 s
    // give 60.00 Hz.
    auto rate = [&](double d) { return sec > 0.0 ? d / sec : 0.0; };
    // Three kinds of value are mixed here. Those in Hz or per second go through rate, most "+"
    // values are plain differences, and fill, correction, first divergence and the max and last
    // load times are printed as read. The hot owner's activations need no subtraction because
    // taking them resets the count.
    std::printf(
        "velkarion: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, overflows=+%llu, "
        "corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f ms/s; work "
        "guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f dispatch/s; overlay "
        "native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu div=+%llu first_div=0x%08X "
        "loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
        "last_dispatch_delta=%llu\n",
        rate(double(s.frame - s_last.frame)), rate(double(s.spu_frames - s_last.spu_frames)), s.fill_ms,
        static_cast<unsigned long long>(s.underruns - s_last.underruns),
        static_cast<unsigned long long>(s.overflows - s_last.overflows), s.corr,
        rate(double(s.gl_up[0] - s_last.gl_up[0])), rate(double(s.gl_up[1] - s_last.gl_up[1])),
        rate(double(s.gl_up[2] - s_last.gl_up[2]) / 1e6), rate(ms_of(s.gl_up[3] - s_last.gl_up[3])),
        rate(ms_of(s.gl_up[4] - s_last.gl_up[4])), rate(ms_of(s.gl_up[5] - s_last.gl_up[5])),
        rate(ms_of(s.guest - s_last.guest)), rate(ms_of(s.pacer - s_last.pacer)),
        rate(ms_of(s.autocapture - s_last.autocapture)), rate(ms_of(s.provider - s_last.provider)),
        rate(double(s.dirty_insns - s_last.dirty_insns)), rate(double(s.dirty_dispatches - s_last.dirty_dispatches)),
        static_cast<unsigned long long>(s.native - s_last.native),
        static_cast<unsigned long long>(s.interp - s_last.interp), s.hot_owner,
        static_cast<unsigned long long>(s.hot_activations),
        static_cast<unsigned long long>(s.shadow_calls - s_last.shadow_calls),
        static_cast<unsigned long long>(s.shadow_divs - s_last.shadow_divs), s.first_div, s.loads - s_last.loads,
        s.revalidations - s_last.revalidations, double(s.load_wall_us - s_last.load_wall_us) / 1000.0,
        double(s.load_max_us) / 1000.0, double(s.load_last_us) / 1000.0, unsigned(s.capture_triggers - s_last.capture_triggers),
        s.capture_overlays - s_last.capture_overlays, static_cast<unsigned long long>(s.capture_last_delta));
    std::fflush(stdout);
  }
  // The snapshot was taken before printing, so the time the output costs falls into the next
  // window.
  s_last = s;
  s_have_last = true;
}

// ---- FPS read-out ------------------------------------------------------------------

void fps_tick(void) {
  if (s_fps_telemetry_enabled < 0) {
    const char* v = std::getenv("PSX_FPS_TELEMETRY");
    s_fps_telemetry_enabled = v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
  }
  // During a load barrier the read-out is skipped and its baseline stays untouched.
  if (!s_fps_telemetry_enabled || psx_netplay_in_load_barrier()) return;
  const uint64_t pc = sdl::GetPerformanceCounter();
  if (s_fps_last_time == 0) {
    s_fps_last_time = pc;
    s_fps_last_frame = frame_count();
    // Saved while it is still empty, before the first read-out changes the window title; otherwise
    // the next read-out would be appended to the previous one.
    if (s_fps_base_title.empty() && sdl_window != nullptr) s_fps_base_title = sdl::GetWindowTitle(sdl_window);
    return;
  }
  const double freq = double(std::max<uint64_t>(1, sdl::GetPerformanceFrequency()));
  const double dt = double(pc - s_fps_last_time) / freq;
  // Averages over at least one second: 60 frames in 1.2 s read as 50 fps.
  if (dt < 1.0) return;
  const double fps = double(frame_count() - s_fps_last_frame) / dt;
  const bool pal = psx_video_timing_is_pal() != 0;
  // A display rate exists only when frame interpolation runs on the GL renderer: the configured
  // rate, or the host's refresh rate when that is 0. The result 0.0 makes fps_readout_format leave
  // the display part out.
  const double display = (g_frame_interpolation && g_gl_active)
                             ? (g_frame_interpolation_fps > 0 ? double(g_frame_interpolation_fps) : g_host_refresh_hz)
                             : 0.0;
  // A headless run has no title or on-screen status, but still gets the stderr line below.
  if (!g_headless) {
    char title[512], status[64];
    fps_readout_format(fps, pal, display, s_fps_base_title.c_str(), title, int(sizeof title), status,
                       int(sizeof status));
    if (sdl_window != nullptr) sdl::SetWindowTitle(sdl_window, title);
    host_osd_set_status(status);
  }
  char line[320];
  // Not just formatting: with netplay timing on, this call may also empty the netplay counters.
  fps_stderr_line(line, sizeof line, fps, pal, frame_count(), freq, netplay_timing_on() != 0);
  std::fputs(line, stderr);
  std::fflush(stderr);
  s_fps_last_time = pc;
  s_fps_last_frame = frame_count();
}

}  // namespace

// Stamping in the destructor covers every way out of the enclosing scope. The next
// runtime_perf_diag_tick measures guest work from this stamp.
RuntimePerfFrameScope::~RuntimePerfFrameScope() {
  if (g_runtime_perf.enabled) g_runtime_perf.frame_end = sdl::GetPerformanceCounter();
}

// Does nothing while the diagnostics are off, so callers need no check of their own. The amount
// must be in performance-counter ticks, since ms_of converts the totals.
void runtime_perf_add(uint64_t* total, uint64_t ticks) {
  if (g_runtime_perf.enabled && total != nullptr) *total += ticks;
}

// Gives -1 for invalid text and otherwise a value from 250 to 600000: "100" becomes 250, "5000"
// stays, "9999999" becomes 600000 and "5s" is refused. Checking the first character rejects empty
// text and the signs and blanks that strtoull would accept.
long runtime_perf_parse_interval(const char* text) {
  if (text == nullptr || text[0] < '0' || text[0] > '9') return -1;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (*end != '\0') return -1;
  // Limited before the cast, because long may have only 32 bits.
  if (errno == ERANGE || v > 600000) return 600000;
  return long(std::max<unsigned long long>(v, 250));
}

// Accepts exactly two decimal numbers around one colon: "100:400" passes, while ":7", "5:5", "0:5"
// and "1:2:3" fail, the last because its second part contains a colon. The outputs are written
// only on success and must not be null.
bool runtime_perf_parse_bench(const char* text, uint64_t* start, uint64_t* end) {
  if (text == nullptr) return false;
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  auto whole = [](const char* b, const char* e, uint64_t* out) {
    if (b == e) return false;
    uint64_t v = 0;
    for (const char* p = b; p < e; ++p) {
      if (*p < '0' || *p > '9') return false;
      // Below this limit, ten times v plus any digit still fits in 64 bits. The largest number
      // accepted is 18446744073709551609, slightly under the type's maximum.
      if (v > (UINT64_MAX - 9) / 10) return false;
      v = v * 10 + uint64_t(*p - '0');
    }
    *out = v;
    return true;
  };
  uint64_t a = 0, b = 0;
  if (!whole(text, colon, &a) || !whole(colon + 1, colon + std::strlen(colon), &b)) return false;
  if (a < 1 || b <= a) return false;
  *start = a;
  *end = b;
  return true;
}

void fps_readout_format(double fps, bool pal, double display_hz, const char* base_title, char* title,
                        int title_size, char* status, int status_size) {
  // Speed is relative to the standard's field rate, so 30 fps is 0.50x on NTSC and 0.60x on PAL.
  const double speed = fps / (pal ? 50.0 : 59.94);
  if (display_hz > 0.0) {
    std::snprintf(title, size_t(title_size), "%s  [Game %.0f fps %.2fx | Display %.0f fps]", base_title, fps, speed,
                  display_hz);
    std::snprintf(status, size_t(status_size), "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, display_hz);
  } else {
    std::snprintf(title, size_t(title_size), "%s  [Game %.0f fps %.2fx]", base_title, fps, speed);
    std::snprintf(status, size_t(status_size), "Game %.0f FPS  %.2fx", fps, speed);
  }
}

void fps_netplay_line_format(char* buf, size_t size, double fps, bool pal, uint64_t frames, uint64_t timed_frames,
                             uint64_t guest_ticks, uint64_t admit_ticks, uint64_t replay_ticks, double freq,
                             uint32_t gap_p95, uint32_t gap_max) {
  if (buf == nullptr || size == 0) return;
  const double speed = fps / (pal ? 50.0 : 59.94);
  // At least 1, so that a call without timed frames does not divide by zero.
  const double n = double(std::max<uint64_t>(1, timed_frames));
  // Milliseconds per tick. At 10,000,000 ticks per second, 3,000,000 guest ticks over 60 frames
  // are 300 ms, or 5.00 ms/f; 15 replay ticks over the same frames show as 25%, and more replay
  // ticks than frames go above 100%.
  const double ms = 1000.0 / std::max(1.0, freq);
  std::snprintf(buf, size,
                "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                fps, speed, static_cast<unsigned long long>(frames), double(guest_ticks) * ms / n,
                double(admit_ticks) * ms / n, 100.0 * double(replay_ticks) / n, gap_p95, gap_max,
                static_cast<unsigned long long>(timed_frames));
}

void fps_stderr_line(char* buf, size_t size, double fps, bool pal, uint64_t frames, double freq, bool timing_on) {
  if (buf == nullptr || size == 0) return;
  // With no timed frames the plain line is used, and the gaps and replay ticks are left for a
  // later line.
  if (timing_on && s_np_timing_frames > 0) {
    uint32_t p95 = 0, max = 0;
    netplay_present_gap_stats(&p95, &max);
    // Taken as a signed number and clamped at 0 below, since a negative value cast to uint64_t
    // would become huge.
    const int replay = psx_netplay_rb_take_replay_ticks();
    fps_netplay_line_format(buf, size, fps, pal, frames, s_np_timing_frames, s_np_guest_ticks, s_np_admit_ticks,
                            uint64_t(std::max(0, replay)), freq, p95, max);
    // Cleared together with the gaps and replay ticks taken above, so all figures of the next line
    // cover the same span.
    s_np_timing_frames = 0;
    s_np_admit_ticks = 0;
    s_np_guest_ticks = 0;
    return;
  }
  std::snprintf(buf, size, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, fps / (pal ? 50.0 : 59.94),
                static_cast<unsigned long long>(frames));
}

int netplay_timing_on(void) {
  // The environment is read on the first call only; later changes to the variable have no effect.
  static int on = -1;
  if (on < 0) {
    const char* v = std::getenv("PSX_NETPLAY_TIMING");
    on = v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
  }
  return on;
}

// Consumes the gaps: the list is sorted in place and emptied even when both outputs are null, so a
// second call in a row reports 0 and 0.
void netplay_present_gap_stats(uint32_t* p95, uint32_t* max) {
  uint32_t a = 0, b = 0;
  if (!s_present_gaps_ms.empty()) {
    std::sort(s_present_gaps_ms.begin(), s_present_gaps_ms.end());
    const size_t n = s_present_gaps_ms.size();
    // Picks a real sample by rank, rounded down: 60 gaps give 95 * 59 / 100 = index 56 of 0 to 59,
    // and a single gap gives index 0.
    a = s_present_gaps_ms[95 * (n - 1) / 100];
    b = s_present_gaps_ms.back();
    s_present_gaps_ms.clear();
  }
  if (p95 != nullptr) *p95 = a;
  if (max != nullptr) *max = b;
}

// The benchmark window compares frame numbers for equality, so this has to run at every frame
// count, not at every second or third one.
void frame_diag_tick(void) {
  frame_report_tick();
  runtime_perf_diag_tick();
  fps_tick();  // netplay never holds a load barrier in this configuration
  stack_profile_mark(frame_count());
}

void frame_diag_reset_for_run(void) {
  // Makes the next fps_tick take a new baseline, so time spent between runs does not lower the
  // first read-out. The saved base title and the baselines of the other two reports are kept.
  s_fps_last_time = 0;
  s_fps_last_frame = 0;
}
