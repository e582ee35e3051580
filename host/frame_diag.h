// Host frame diagnostics: the opt-in frame report, runtime performance
// diagnostics with the bench window, the FPS read-out and the stack-profile
// mark. Each is switched by an environment variable and silent otherwise.
#pragma once

#include <cstdint>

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
int netplay_timing_on(void);
void netplay_present_gap_stats(uint32_t* p95, uint32_t* max);
// Per-run reset of the read-out.
void frame_diag_reset_for_run(void);
