// Host frame diagnostics: the opt-in frame report, runtime performance
// diagnostics with the bench window, the FPS read-out and the stack-profile
// mark. Each is switched by an environment variable and silent otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RuntimePerf {
  uint8_t initialised;
  uint8_t enabled;
  uint32_t interval_ms;
  uint64_t freq;
  uint64_t frame_end;
  uint64_t guest_work;
  uint64_t pacer;
  uint64_t autocapture;
  uint64_t provider_poll;
  uint8_t bench_on;
  uint8_t bench_started;
  uint8_t bench_done;
  uint64_t bench_start;
  uint64_t bench_end;
};
extern RuntimePerf g_runtime_perf;
// Pacer waits of the frames, for the frame report.
extern uint64_t g_frame_report_wait_ticks;
extern int s_fps_telemetry_enabled;
extern uint64_t s_fps_last_time;
extern uint64_t s_fps_last_frame;

// Step 4 of the frame: frame report, perf diagnostics, FPS read-out, stack
// mark.
void frame_diag_tick(void);
// Stamps the end of the host frame when perf diagnostics are on.
struct RuntimePerfFrameScope {
  RuntimePerfFrameScope() = default;
  ~RuntimePerfFrameScope();
  RuntimePerfFrameScope(const RuntimePerfFrameScope&) = delete;
  RuntimePerfFrameScope& operator=(const RuntimePerfFrameScope&) = delete;
};
// Adds ticks to a perf total when perf diagnostics are on.
void runtime_perf_add(uint64_t* total, uint64_t ticks);
// PSX_RUNTIME_PERF_DIAG_MS: a whole decimal number clamped to 250..600,000;
// anything else -1.
long runtime_perf_parse_interval(const char* text);
// PSX_BENCH_WINDOW "start:end" (start >= 1, end > start); false when invalid.
bool runtime_perf_parse_bench(const char* text, uint64_t* start, uint64_t* end);
// The FPS read-out's lines for a measured rate (status and title text).
void fps_readout_format(double fps, bool pal, double display_hz, const char* base_title, char* title,
                        int title_size, char* status, int status_size);
// Netplay timing, filled by the netplay admission: timed frames, admission
// and guest ticks (performance counter), and the gaps between presents in ms.
extern uint64_t s_np_timing_frames;
extern uint64_t s_np_admit_ticks;
extern uint64_t s_np_guest_ticks;
extern std::vector<uint32_t> s_present_gaps_ms;
// The read-out's netplay timing line: per-frame guest and admission times
// from ticks at freq per second, replayed ticks as a percentage of the
// timed frames, and the present-gap statistics.
void fps_netplay_line_format(char* buf, size_t size, double fps, bool pal, uint64_t frames, uint64_t timed_frames,
                             uint64_t guest_ticks, uint64_t admit_ticks, uint64_t replay_ticks, double freq,
                             uint32_t gap_p95, uint32_t gap_max);
// The read-out's standard-error line: the netplay timing line when timing
// is on and timed frames exist (their counters, gaps and replayed ticks are
// then taken and cleared), else the plain rate line.
void fps_stderr_line(char* buf, size_t size, double fps, bool pal, uint64_t frames, double freq, bool timing_on);
int netplay_timing_on(void);
void netplay_present_gap_stats(uint32_t* p95, uint32_t* max);
// Per-run reset of the read-out.
void frame_diag_reset_for_run(void);
