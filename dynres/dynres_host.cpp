/*
 * Owns the state shared by both controllers and the table of services through which they reach the
 * renderer, the clock and the emulator. dynres_setup comes first: it derives floor and ceiling,
 * initialises both controllers and opens the optional trace. After that, the per-frame feed and
 * psx_dynres_force both hand their level to dynres_apply_level, which times the step and leaves
 * that time in g_dynres for the next sample to deduct. The summary and status functions only read,
 * and take the level from the renderer, not from a controller.
 */
#include "dynres/dynres_host.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "host/host_objects.h"
#include "host/host_settings.h"
#include "host/sdl/sdl_adapter.h"
#include "host/window_setup.h"
#include "interp/autocompile.h"
#include "interp/fntrace.h"
#include "mods/mod_runtime.h"
#include "render/gl/gl_dynres.h"
#include "state/netplay.h"

// All zero until dynres_setup runs, so `enabled` is 0 and the per-frame feed returns early.
DynresHost g_dynres = {};

namespace {

// Scales the mode's height to physical pixels and rounds: 1080 at density 1.5 gives 1620. An
// unknown mode gives 0, which floor_level turns into floor 1.
int primary_display_lines(void) {
  const sdl::DisplayMode* m = sdl::GetCurrentDisplayMode(sdl::GetPrimaryDisplay());
  if (m == nullptr || m->h <= 0) return 0;
  const double density = m->pixel_density > 0.0f ? m->pixel_density : 1.0;
  return int(m->h * density + 0.5);
}

bool window_pixels(int* w, int* h) {
  // Without a window the outputs stay untouched and the feed skips its resize check.
  if (sdl_window == nullptr) return false;
  return sdl::GetWindowSizeInPixels(sdl_window, w, h);
}

bool opengl_presenting(void) { return g_gl_active; }

}  // namespace

// Initialised by position, so the order has to follow the fields of DynresServices; two entries
// with the same signature could be swapped without a compile error.
const DynresServices k_dynres_services_real = {
    gl_renderer_dynamic_resolution_ceiling,
    gl_renderer_dynres_stats,
    gl_renderer_step_internal_scale_now,
    gl_renderer_host_ledger,
    gl_renderer_render_thread_costs,
    gl_renderer_render_thread_active,
    gl_renderer_render_thread_measure,
    gl_renderer_frame_gen_costs,
    gl_renderer_frame_gen_hold,
    rt_get_stats,
    sdl::GetPerformanceCounter,
    sdl::GetPerformanceFrequency,
    primary_display_lines,
    psx_mod_internal_resolution_request,
    fntrace_is_game_started,
    gpu_get_display_info,
    mdec_recently_active,
    autocompile_busy,
    psx_netplay_is_resimulating,
    window_pixels,
    opengl_presenting,
};

// Calls go through this writable copy, so replacing an entry redirects the controllers' host code
// while the table above keeps the real functions.
DynresServices g_dynres_services = k_dynres_services_real;

namespace {

double now_s(void) {
  // Same clock and same conversion as in the feed, so the result can be compared with the
  // controllers' hold and block times. The lower bound of 1 avoids a division by zero.
  const uint64_t f = std::max<uint64_t>(1, g_dynres_services.perf_frequency());
  return double(g_dynres_services.perf_counter()) / double(f);
}

// A negative environment value means "not set" and leaves the choice to the setting; 0 turns the
// feature off whatever the setting says.
bool dynres_requested(void) { return g_video_dynres_env >= 0 ? g_video_dynres_env != 0 : g_video_dynres != 0; }

// The floor of the scale: the configured lines (or the display's) over the
// reference lines, rounded up.
int floor_level(int ceiling) {
  const DynresServices& s = g_dynres_services;
  const int m = g_video_dynres_min_env != 0 ? g_video_dynres_min_env : g_video_dynres_min;
  // Later sources win: the setting counts only if no mod asks for a resolution, and the
  // environment overrides both.
  int r = s.mod_internal_resolution_request();
  if (r == 0) r = g_video_internal_res;
  if (g_video_internal_res_env != 0) r = g_video_internal_res_env;
  const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
  // A minimum of -1 follows the internal resolution if one is set, else the display's height.
  // Other values are used as they are, and anything below 2 lines ends in floor 1.
  int lines = m;
  if (m == -1) lines = r != 0 ? r : -1;
  if (lines == -1) lines = s.display_lines();
  if (lines < 2) return 1;
  if (lines <= ref) return 1;
  // 1080 lines over 240 give (1080 + 239) / 240 = 5. With a ceiling of 4 the result is 4, so floor
  // equals ceiling and there is no range to move in.
  const int f = std::min((lines + ref - 1) / ref, ceiling);
  return f < 2 ? 1 : f;
}

// PSX_DYNRES_FORCE as a positive decimal level; 0 otherwise.
int env_force_level(void) {
  const char* v = std::getenv("PSX_DYNRES_FORCE");
  if (v == nullptr || v[0] == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  if (end == v || errno != 0 || n <= 0) return 0;
  // The cap keeps the value within int; the controllers clamp it to their own range.
  return int(std::min<long>(n, 1000));
}

// Appends printf-formatted text to a fixed buffer, never past its end.
struct JsonOut {
  char* buf;
  size_t size;
  size_t len;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (size == 0 || len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the text needed, not what fitted. With size 256, len 250 and a
    // result of 20, len becomes 255, and later calls return at once; the text stays terminated but
    // is cut off.
    if (n > 0) len = std::min(size - 1, len + size_t(n));
  }
};

template <typename C>
void up_blocked_object(const C* c, double now, double (*blocked)(const C*, unsigned, double), char out[256]) {
  JsonOut o{out, 256, 0};
  out[0] = '\0';
  bool first = true;
  for (int level = c->floor; level <= c->ceiling; ++level) {
    const double left = blocked(c, unsigned(level), now);
    if (left <= 0.0) continue;
    // Stops while at least 24 bytes are free, so that entries are written whole: one such as
    // ,"32":600.0 takes 11 characters.
    if (o.len >= 232) break;
    o.add("%s\"%d\":%.1f", first ? "" : ",", level, left);
    first = false;
  }
}

}  // namespace

void dynres_setup(void) {
  const DynresServices& s = g_dynres_services;
  // Has to come before the memset, which would lose the open file when setup runs again.
  if (g_dynres.trace != nullptr) std::fclose(g_dynres.trace);
  std::memset(static_cast<void*>(&g_dynres), 0, sizeof g_dynres);
  g_dynres.hold_reason = "";
  if (!g_gl_active) return;

  const int ceiling = s.ceiling();
  if (ceiling <= 1) {
    if (dynres_requested()) {
      std::printf(
          "velkarion: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or "
          "dual raster)\n");
    }
    return;
  }
  const int floor = floor_level(ceiling);
  dynres_init(&g_dynres.fw, nullptr, floor, ceiling, ceiling);
  dynrt_init(&g_dynres.rt, nullptr, floor, ceiling, ceiling);
  g_dynres.enabled = floor < ceiling ? 1 : 0;

  if (const int forced = env_force_level(); forced > 0) {
    // A forced level enables the feature even when floor equals ceiling. Both controllers get it,
    // because a later switch restores the incoming controller's own forced level. The renderer is
    // stepped directly, so this step does not enter the cost estimate.
    g_dynres.enabled = 1;
    dynrt_force(&g_dynres.rt, forced);
    s.step_now(dynres_force(&g_dynres.fw, forced));
  }
  if (const char* path = std::getenv("PSX_DYNRES_TRACE"); path != nullptr && path[0] != '\0') {
    g_dynres.trace = std::fopen(path, "w");
    if (g_dynres.trace != nullptr) {
      std::fputs("t_s,level,load,late,vblank_hz,decision\n", g_dynres.trace);
      std::fflush(g_dynres.trace);
    }
  }
  g_dynres.trace_t0 = now_s();
  std::printf("velkarion: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
              g_dynres.enabled ? "on" : "inert (floor = ceiling)", floor, ceiling, floor * g_video_ref_lines,
              ceiling * g_video_ref_lines);
}

void dynres_apply_level(int level) {
  const DynresServices& s = g_dynres_services;
  GlDynresStats st{};
  s.stats(&st);
  // Compares with the renderer's actual scale, so repeated calls with the same level cost no step.
  if (st.scale == level) return;
  const uint64_t t0 = s.perf_counter();
  const int stepped = s.step_now(level);
  const uint64_t ticks = s.perf_counter() - t0;
  // A step that was not taken leaves no record, and the scale still differs, so the next call
  // tries again.
  if (!stepped) return;
  const double secs = double(ticks) / double(std::max<uint64_t>(1, s.perf_frequency()));
  // The estimate lives in the frame-window controller and is fed even while the render-thread one
  // is active.
  dynres_note_step_cost(&g_dynres.fw, secs);
  // Added up, since a forced step and the frame's own step can fall between two samples.
  g_dynres.step_ticks += ticks;
  g_dynres.last_from = st.scale;
  g_dynres.last_to = level;
  g_dynres.last_step_ms = secs * 1000.0;
  g_dynres.step_traced = 1;
}

// Any pointer may be null. While the feature is disabled the floor reads 0, but level and ceiling
// still come from the renderer.
void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling) {
  GlDynresStats st{};
  g_dynres_services.stats(&st);
  if (enabled != nullptr) *enabled = g_dynres.enabled;
  if (level != nullptr) *level = st.scale;
  if (floor != nullptr) *floor = g_dynres.enabled ? g_dynres.fw.floor : 0;
  if (ceiling != nullptr) *ceiling = st.ceiling;
}

int psx_dynres_force(int level) {
  if (g_dynres.enabled != 1) return -1;
  // Only the controller in charge is told; it returns the clamped level, or its own level once 0
  // releases the force.
  const int l = g_dynres.rt_mode ? dynrt_force(&g_dynres.rt, level) : dynres_force(&g_dynres.fw, level);
  dynres_apply_level(l);
  return l;
}

// Writes the members without enclosing braces, so the caller has to supply them. A buffer that is
// too small cuts the text short. Only the render-thread form has a "mode" key.
void psx_dynres_status_json(char* buf, size_t size) {
  if (buf == nullptr || size == 0) return;
  buf[0] = '\0';
  const DynresServices& s = g_dynres_services;
  const double now = now_s();
  GlDynresStats st{};
  s.stats(&st);
  const DynresHost& d = g_dynres;
  JsonOut o{buf, size, 0};
  const int requested = dynres_requested() ? 1 : 0;
  const int lines = st.scale * g_video_ref_lines;
  char blocked[256];
  using ull = unsigned long long;
  if (d.rt_mode) {
    const DynrtController& c = d.rt;
    up_blocked_object(&c, now, dynrt_up_blocked_s, blocked);
    uint64_t costs[6] = {};
    s.render_thread_costs(costs);
    o.add("\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
          "\"internal_lines\":%d,\"forced\":%d,",
          d.enabled, requested, st.ceiling, d.enabled ? c.floor : 0, st.scale, lines, c.forced);
    o.add("\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,"
          "\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,",
          c.load, 1.0 - c.params.margin, c.bp_share, c.guest_hz, d.cpu_ms, d.gpu_ms, c.guest_bound, c.over,
          c.scaled_share);
    o.add("\"hold\":\"%s\",\"hold_s\":%.2f,\"last_reason\":\"%s\",", d.hold_reason != nullptr ? d.hold_reason : "",
          std::max(0.0, c.hold_until - now), c.last_reason != nullptr ? c.last_reason : "");
    o.add("\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu,"
          "\"guest_bound_windows\":%llu,\"thin_windows\":%llu,",
          ull(c.downs), ull(c.ups), ull(c.undos), ull(c.relapses), ull(c.windows), ull(c.held_windows),
          ull(c.guest_bound_windows), ull(c.thin_windows));
    o.add("\"steps\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,"
          "\"gpu_frames\":%llu,\"frames_dropped\":%llu,",
          ull(st.steps), st.last_from, st.last_to, st.last_ms, ull(costs[0]), ull(costs[4]), ull(costs[5]));
    o.add("\"down_blocked_s\":%.1f,\"up_blocked\":{%s},\"fast_downs\":%llu,\"descent_armed\":%d",
          std::max(0.0, c.down_blocked_until - now), blocked, ull(c.fast_downs), c.descent_armed);
    return;
  }
  const DynresController& c = d.fw;
  up_blocked_object(&c, now, dynres_up_blocked_s, blocked);
  o.add("\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
        "\"forced\":%d,",
        d.enabled, requested, st.ceiling, d.enabled ? c.floor : 0, st.scale, lines, c.forced);
  o.add("\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,", c.last_load, c.last_late,
        c.last_vblank_hz, c.scaled_share);
  o.add("\"hold\":\"%s\",\"hold_s\":%.2f,\"last_reason\":\"%s\",", d.hold_reason != nullptr ? d.hold_reason : "",
        std::max(0.0, c.hold_until - now), c.last_reason != nullptr ? c.last_reason : "");
  o.add("\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu,",
        ull(c.downs), ull(c.ups), ull(c.undos), ull(c.relapses), ull(c.windows), ull(c.held_windows));
  o.add("\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"last_interval_ms\":%.3f,",
        ull(st.steps), ull(st.deferred), st.last_from, st.last_to, st.last_ms, d.last_interval_ms);
  // These timings come from the renderer's own statistics, while step_cost_ms below is the
  // controller's running estimate.
  o.add("\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f,"
        "\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,",
        st.prep_ms, st.seed_ms, st.rects_ms, st.wide_ms, ull(st.hr_reallocs), ull(st.wide_reallocs));
  o.add("\"step_cost_ms\":%.3f,\"down_blocked_s\":%.1f,\"up_blocked\":{%s}", c.step_cost_s * 1000.0,
        std::max(0.0, c.down_blocked_until - now), blocked);
}
