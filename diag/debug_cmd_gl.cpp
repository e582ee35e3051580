// Debug commands over the OpenGL renderer and render passes: coherency and
// present rings, frame timing aggregates, batch flush sites, presentation
// switches, interpolation, render-pass statistics, dumps and refusal, and
// reads of the raw VRAM surface against the CPU copy.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "gpu/gpu_render.h"
#include "host/present_records.h"
#include "interp/precise_slice.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_renderer.h"
#include "renderpass/render_pass.h"
#include "support/clock.h"

namespace {

using ull = unsigned long long;

// A request without n gets the default, and a larger n is cut to the maximum, which also bounds
// the reply buffer: 8192 records at 64 bytes plus 64 make 524352 bytes.
constexpr long long kCohDefault = 200;
constexpr long long kCohMax = 8192;
constexpr long long kPresentDefault = 300;
constexpr long long kPresentMax = 4096;
constexpr int kBatchSites = 128;
constexpr size_t kBatchSitesReply = 8192;
// An entry is at most 34 characters, with a 10-digit site and a 20-digit count, so one begun at
// length 8127 ends by 8161. The closing bracket, the opening of the second list, its bracket and
// the final brace bring that to 8173, still inside the 8192-byte reply.
constexpr size_t kBatchSitesLimit = 8127;
constexpr size_t kAdmissionJson = 768;
constexpr size_t kFailureJson = 2048;
constexpr size_t kFailureText = 480;
constexpr size_t kAbortDetail = 1152;
constexpr size_t kPathText = 400;
// Limit for each side of a peek rectangle. Its square sizes the static pixel buffer, so the clamps
// on w and h and that buffer have to use the same constant.
constexpr long long kPeekMax = 128;

// A ring's n: below 2 means 1; cut to max.
long long ring_n(const char* req, long long fallback, long long max) {
  // The floor keeps the callers' size arithmetic from going negative before it is cast to size_t:
  // with n at 0, 64 * n - 64 would turn into a huge limit. The fallback passes through the same
  // floor and cap as a requested value.
  const long long n = json_get_int_or(req, "n", fallback);
  return n < 2 ? 1 : std::min(n, max);
}

// The shared form of the switch commands: the key's value when 0 or more
// goes to the setter.
// Hands the key's value to the setter when it is present and 0 or more;
// the reply reads the getter, so what a setter returns is not needed here.
template <typename R>
void apply_switch(const char* req, const char* key, R (*set)(int)) {
  // Starts at -1 so that a request without the key changes nothing and the command just reports
  // the current state.
  int64_t v = -1;
  // The cut to 0x7FFFFFFF comes before the narrowing to int. Without it a request of 0x100000000
  // would arrive at the setter as 0 and switch the feature off.
  if (json_get_int(req, key, &v) && v >= 0) set(int(std::min<int64_t>(v, 0x7FFFFFFF)));
}

// The kind is the index into the table, so the order of the names has to follow the numbers the
// renderer records. Kind 5 gives "draw"; kind 12 is past the last of the twelve names and gives
// "?".
const char* coh_kind_name(uint8_t kind) {
  static const char* const kNames[] = {"?",    "flush",  "fill",   "copy_src", "copy",  "draw",
                                       "pack", "ensure", "present", "upload",  "peek",  "diff"};
  // The bound is derived from the table, so a name added at the end is picked up without a second
  // edit.
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// Names for the paths in the GL renderer's present ring. Unlike the table above, the bound is a
// literal 6 and has to grow together with the names.
const char* gl_present_path_name(uint8_t path) {
  static const char* const kNames[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
  return path < 6 ? kNames[path] : "?";
}

// Names for the host present ring, which numbers its paths differently: 2 is "wide" here and "cpu"
// in the GL table, so the two functions can't be swapped. The literal 4 must match the number of
// names.
const char* host_present_path_name(uint8_t path) {
  static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
  return path < 4 ? kNames[path] : "?";
}

// On failure the error reply has already been sent, so a caller that gets null just returns;
// sending another reply would answer the same id twice. On success the caller owns the buffer and
// frees it, in the ring commands through send_events.
char* alloc_or_fail(int id, size_t cap) {
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) debug_send_error(id, "alloc failed");
  return buf;
}

// The first sequence number of a ring's newest n.
uint64_t ring_first(uint64_t total, long long n) { return total > uint64_t(n) ? total - uint64_t(n) : 0; }

// Closes a ring reply's event list, sends it and frees its buffer.
void send_events(DebugText& t) {
  // Closes the event array and then the reply object. The buffer must come from malloc, and the
  // caller must not touch the text after this function has freed it.
  t.add("]}");
  debug_server_send_line(t.buf);
  std::free(t.buf);
}

}  // namespace

// Walks the newest n sequence numbers from oldest to newest. Events are positional arrays to keep
// them short: sequence, frame, kind name, left, top, right, bottom.
void handle_gl_coh_ring(int id, const char* req) {
  const long long n = ring_n(req, kCohDefault, kCohMax);
  // The default of -1 means no frame filter; 0 or more drops events from earlier frames.
  const long long frame_min = json_get_int_or(req, "frame_min", -1);
  const size_t cap = size_t(64 * n + 64);
  const size_t limit = size_t(64 * n - 64);
  char* buf = alloc_or_fail(id, cap);
  if (buf == nullptr) return;
  // The total is read once, so the window and the end of the loop stay fixed even if more events
  // are recorded meanwhile.
  const uint64_t total = gl_renderer_coh_total();
  DebugText t(buf, cap);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
  bool first = true;
  for (uint64_t s = ring_first(total, n); s < total && t.len < limit; ++s) {
    GlCohEvent e{};
    // A sequence number the renderer can't deliver is passed over, so the numbers in the reply can
    // have gaps and a client should read them rather than count entries.
    if (gl_renderer_coh_get(s, &e) == 0) continue;
    // The filter works inside the window already chosen by n and does not reach further back. With
    // n at 200 and 150 of those events too old, the reply holds at most 50.
    if (frame_min >= 0 && e.frame < uint32_t(frame_min)) continue;
    t.add("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", ull(s), e.frame, coh_kind_name(e.kind), e.left, e.top,
          e.right, e.bottom);
    // Cleared after an event is written rather than at the end of each pass, because a skipped
    // record must not make the next one start with a comma.
    first = false;
  }
  send_events(t);
}

// Same walk as the coherency ring, over the renderer's present events. The header adds the current
// clock, cut to 32 bits, so now_ms wraps to 0 about every 49.7 days.
void handle_gl_present_ring(int id, const char* req) {
  const long long n = ring_n(req, kPresentDefault, kPresentMax);
  const size_t cap = size_t(112 * n + 96);
  const size_t limit = size_t(112 * n - 64);
  char* buf = alloc_or_fail(id, cap);
  if (buf == nullptr) return;
  const uint64_t total = gl_renderer_pres_total();
  DebugText t(buf, cap);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id, ull(total),
        uint32_t(support_clock_ms()));
  bool first = true;
  for (uint64_t s = ring_first(total, n); s < total && t.len < limit; ++s) {
    PresentEvent r{};
    if (gl_renderer_pres_get(s, &r) == 0) continue;
    // Order of an event: sequence, frame, path name, ticks, source rectangle, destination
    // rectangle, window colour, GL error, source colour. The fourth number of the last group is
    // probe_valid, not an alpha value.
    t.add("%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", first ? "" : ",", ull(s),
          r.frame, gl_present_path_name(r.path), r.ticks, r.src_x, r.src_y, r.src_w, r.src_h, r.dst_x, r.dst_y, r.dst_w,
          r.dst_h, unsigned(r.win_r), unsigned(r.win_g), unsigned(r.win_b), unsigned(r.gl_error), unsigned(r.src_r),
          unsigned(r.src_g), unsigned(r.src_b), unsigned(r.probe_valid));
    first = false;
  }
  send_events(t);
}

// Reads the host's own present records, a different ring with its own total and its own path
// names. Sequence numbers here and in the GL present ring are counted separately and should not be
// matched with each other.
void handle_present_ring(int id, const char* req) {
  const long long n = ring_n(req, kPresentDefault, kPresentMax);
  const size_t cap = size_t(128 * n + 96);
  // Tested before each record, this leaves 128 bytes for the record that starts just below it and
  // the closing brackets. With the default n of 300 the buffer is 38496 bytes and the limit 38368.
  const size_t limit = size_t(128 * n - 32);
  char* buf = alloc_or_fail(id, cap);
  if (buf == nullptr) return;
  const uint64_t total = present_ring_total();
  DebugText t(buf, cap);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
  bool first = true;
  for (uint64_t s = ring_first(total, n); s < total && t.len < limit; ++s) {
    PresentRingRecord r{};
    if (present_ring_get(s, &r) == 0) continue;
    // Fourteen positional values. A client finds them by place, so a new field belongs at the end.
    t.add("%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", first ? "" : ",", ull(s), r.frame,
          host_present_path_name(r.kind), unsigned(r.present_width), unsigned(r.width), unsigned(r.height),
          unsigned(r.game_mode), unsigned(r.native_43), unsigned(r.fallback), long(r.frames_since_tag),
          unsigned(r.wide_offset), unsigned(r.gte_vertices), unsigned(r.overlay_prims), unsigned(r.backdrop_active));
    first = false;
  }
  send_events(t);
}

void handle_frame_perf(int id, const char*) {
  // Zeroed because the results of the second and third aggregate calls are not checked: a session
  // with no wide frames still reports the wide group, with zeros and n at 0.
  GlPerfAggregate all{}, wide{}, a43{};
  // The first argument selects the frames: -1 takes them all, 1 the wide ones and 0 the 4:3 ones.
  // The sample count of the unfiltered call decides whether there is anything to report.
  const int samples = gl_renderer_perf_aggregate(-1, &all);
  gl_renderer_perf_aggregate(1, &wide);
  gl_renderer_perf_aggregate(0, &a43);
  if (samples <= 0) {
    debug_send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    return;
  }
  const double tex = gl_renderer_perf_prim_split();
  // The renderer fills nine counters through a bare pointer, so the array size, the nine
  // conversions in batch_diag and the arguments b[0] to b[8] have to change together.
  uint64_t b[9];
  gl_renderer_batch_diag(b);
  // GPU microseconds per primitive: 2.0 ms over 4000 primitives gives 1000 * 2.0 / 4000 = 0.5.
  // With no primitives it returns 0, since a division by zero would print inf or nan, which JSON
  // can't hold.
  auto per_prim = [](const GlPerfAggregate& a) {
    return a.prims_avg > 0 ? 1000.0 * a.scene_gpu_ms_avg / a.prims_avg : 0.0;
  };
  // What is left of the wide scene time after the mirror passes: 5.0 ms less 1.5 ms gives 3.5.
  // Held at 0 in case the mirror average is the larger one.
  const double canon = std::max(0.0, wide.scene_gpu_ms_avg - wide.mirror_gpu_ms_avg);
  // Average cost of one mirror pass in microseconds: 1.2 ms over 4 passes gives 300. Guarded
  // against a zero pass count like per_prim.
  const double mirror_pass_us = wide.mirror_passes_avg > 0 ? 1000.0 * wide.mirror_gpu_ms_avg / wide.mirror_passes_avg : 0.0;
  // Arguments are matched to the format by position alone, in the order all, wide, 4:3. The 4:3
  // group has no mirror or wide-only members, so its list is shorter than the wide one.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,\"ws_ablate\":%d,"
      "\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],"
      "\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
      "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,"
      "\"prims_avg\":%.0f},"
      "\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
      "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
      "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,"
      "\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,"
      "\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},"
      "\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
      "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
      "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
      id, samples, int(wide.n), int(a43.n), tex, gl_renderer_get_ws_ablate(), ull(b[0]), ull(b[1]), ull(b[2]),
      ull(b[3]), ull(b[4]), ull(b[5]), ull(b[6]), ull(b[7]), ull(b[8]), all.total_ms_avg, all.total_ms_max,
      all.emu_cpu_ms_avg, all.present_wall_ms_avg, all.scene_gpu_ms_avg, all.scene_gpu_ms_max, all.present_gpu_ms_avg,
      all.present_gpu_ms_max, all.prims_avg, int(wide.n), wide.total_ms_avg, wide.emu_cpu_ms_avg,
      wide.scene_gpu_ms_avg, wide.scene_gpu_ms_max, wide.present_gpu_ms_avg, wide.prims_avg, per_prim(wide),
      wide.mirror_gpu_ms_avg, wide.mirror_gpu_ms_max, canon, wide.mirror_passes_avg, mirror_pass_us,
      wide.cpu_flush_ms_avg, wide.cpu_wide_ms_avg, wide.batches_avg, wide.wide_sets_avg, wide.fbo_creates_avg,
      int(a43.n), a43.total_ms_avg, a43.emu_cpu_ms_avg, a43.scene_gpu_ms_avg, a43.scene_gpu_ms_max,
      a43.present_gpu_ms_avg, a43.prims_avg, per_prim(a43), a43.cpu_flush_ms_avg, a43.batches_avg);
}

void handle_batch_sites(int id, const char*) {
  // Both passes of the loop reuse these arrays, so the entries of one kind are written out before
  // the renderer fills in the next.
  uint32_t sites[kBatchSites];
  uint64_t counts[kBatchSites];
  char buf[kBatchSitesReply];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true", id);
  for (int kind = 0; kind < 2; ++kind) {
    // The clamp keeps the loop inside the two arrays whatever count the renderer returns, a
    // negative one included.
    const int n = std::clamp(gl_renderer_batch_sites(kind, sites, counts, kBatchSites), 0, kBatchSites);
    t.add(",\"%s\":[", kind == 0 ? "tex" : "flat");
    // Stopping here still lets the brackets after the loop be written, so a cut list remains valid
    // JSON.
    for (int i = 0; i < n && t.len <= kBatchSitesLimit; ++i) {
      t.add("%s[%u,%llu]", i == 0 ? "" : ",", sites[i], ull(counts[i]));
    }
    t.add("]");
  }
  t.add("}");
  debug_server_send_line(buf);
}

void handle_post_aa(int id, const char* req) {
  apply_switch(req, "mode", gl_renderer_set_post_aa);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                        gl_renderer_post_aa(), ull(gl_renderer_post_aa_passes()), gl_renderer_post_aa_gpu_us());
}

void handle_fmv_chroma(int id, const char* req) {
  apply_switch(req, "on", gl_renderer_set_fmv_chroma_smoothing);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_renderer_fmv_chroma_smoothing(),
                        ull(gl_renderer_fmv_chroma_frames()));
}

void handle_texture_lod(int id, const char* req) {
  const long long mode = json_get_int_or(req, "mode", -1);
  const long long aniso = json_get_int_or(req, "aniso", -1);
  if (mode >= 0 || aniso >= 0) {
    // The setter takes both values at once, so the one missing from the request is filled in from
    // its getter. A request with just aniso at 8 passes the current mode along with 8 and leaves
    // the mode as it was.
    gl_renderer_set_texture_lod(mode >= 0 ? int(std::min(mode, 0x7FFFFFFFll)) : gl_renderer_texture_lod(),
                                aniso >= 0 ? int(std::min(aniso, 0x7FFFFFFFll)) : gl_renderer_anisotropy());
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                        gl_renderer_anisotropy());
}

void handle_accurate_blending(int id, const char* req) {
  apply_switch(req, "on", gl_renderer_set_accurate_blending);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_accurate_blending());
}

void handle_texture_filter(int id, const char* req) {
  // This switch goes through the gr_ functions, while its neighbours call the GL renderer
  // directly.
  apply_switch(req, "mode", gr_set_texture_filter);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gr_texture_filter());
}

void handle_gl_ws_ablate(int id, const char* req) {
  // The value set here is repeated as ws_ablate in the frame timing reply, which shows the mode in
  // force when those timings were read.
  apply_switch(req, "mode", gl_renderer_set_ws_ablate);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

void handle_gl_wide_fast(int id, const char* req) {
  apply_switch(req, "on", gl_renderer_set_wide_fast);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

void handle_gl_texwin_batch(int id, const char* req) {
  apply_switch(req, "on", gl_renderer_set_texture_window_batching);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_texture_window_batching());
}

void handle_gl_interp(int id, const char*) {
  uint32_t enabled = 0, suspended = 0, history = 0, flip = 0, period = 0;
  double host_hz = 0, target_hz = 0;
  uint64_t swaps = 0, captures = 0, duplicates = 0;
  gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
  // A second call supplies the source side: a nonzero flip is reported as "flip", zero as
  // "vblank". The period goes out as flip_period in either case.
  gl_renderer_interpolation_source_diag(&flip, &period, &captures, &duplicates);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,\"target_hz\":%.3f,"
      "\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,\"duplicates\":%llu}",
      id, int(enabled), int(suspended), int(history), host_hz, target_hz, ull(swaps), flip != 0 ? "flip" : "vblank",
      period, ull(captures), ull(duplicates));
}

void handle_render_pass_stats(int id, const char*) {
  // Static, so one copy is shared by all calls and two of them must not overlap. It is not cleared
  // in between; the next line refreshes it before any field is read.
  static RenderPassStats st;
  render_pass_get_stats(&st);
  GlPassDiag pd{};
  gl_renderer_pass_diag(&pd);
  GlPassPlanDiag plan{};
  gl_renderer_pass_plan_diag(&plan);
  uint64_t image_bytes = 0;
  // Two results from one call: the number of textures is returned and their size in bytes is
  // written through the pointer.
  const uint32_t image_textures = gl_renderer_pass_image_textures(&image_bytes);
  DirtyRamSpanFailure span{};
  dirty_ram_span_last_failure(&span);

  // Built apart from the main reply and inserted there as a finished JSON object, without quotes
  // around it.
  char admission[kAdmissionJson];
  std::snprintf(admission, sizeof admission,
                "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%.3f,"
                "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,"
                "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
                ull(plan.plans), ull(plan.frame), ull(plan.zero_credit_refusals), plan.idle_ms, plan.present_ms,
                plan.prior_pass_ms, plan.present_reserve_ms, plan.spare_ms, plan.frame_ms, plan.cost_ms,
                plan.budget_ms, plan.wanted, plan.planned);
  // Stands as the JSON literal null until a failure is found, so last_failure is either null or an
  // object.
  char failure[kFailureJson] = "null";
  const RenderPassFailure& f = st.last_failure;
  // An empty reason marks that no failure has been recorded; the other fields are then not looked
  // at.
  if (f.reason[0] != '\0') {
    // Escaped texts are bounded so the whole object always fits its buffer.
    char reason[kFailureText], gl_reason[kFailureText], gl_resource[kFailureText];
    // The three fields are fixed arrays that may be full and have no terminator, hence the extra
    // byte. One buffer serves all of them, so gl_reason and gl_resource must not be longer than
    // reason.
    char tmp[sizeof f.reason + 1];
    std::memcpy(tmp, f.reason, sizeof f.reason);
    // Written once: the later copies leave this last byte alone as long as their fields are no
    // longer than reason.
    tmp[sizeof f.reason] = '\0';
    // Escaping has to come before formatting, because a quote or backslash in the text would
    // otherwise end the JSON string early.
    json_escape_string(tmp, reason, sizeof reason);
    std::memcpy(tmp, f.gl_reason, sizeof f.gl_reason);
    json_escape_string(tmp, gl_reason, sizeof gl_reason);
    std::memcpy(tmp, f.gl_resource, sizeof f.gl_resource);
    json_escape_string(tmp, gl_resource, sizeof gl_resource);
    std::snprintf(failure, sizeof failure,
                  "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,"
                  "\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},\"gl\":{"
                  "\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,"
                  "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,"
                  "\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,"
                  "\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,"
                  "\"gl_error_before\":%u,\"gl_error\":%u}}",
                  reason, ull(f.attempt), ull(f.plan), ull(f.guest_cycle), f.status, f.alpha_q16, f.struct_size,
                  f.rect_x, f.rect_y, f.rect_w, f.rect_h, gl_reason, gl_resource, f.gl_status, f.active, f.open_gen,
                  f.generation, f.valid, f.promoted, f.hr_scale, f.out_scale, f.source_path, f.wide, f.requested_w,
                  f.requested_h, f.capture_w, f.capture_h, f.gen_x, f.gen_y, f.gen_w, f.gen_h, f.fbo_status,
                  f.gl_error_before, f.gl_error);
  }
  // Same treatment as the failure texts: one byte more than the field, so that a completely filled
  // detail still ends in a terminator before it is escaped.
  char detail_raw[sizeof st.last_abort_detail + 1];
  std::memcpy(detail_raw, st.last_abort_detail, sizeof st.last_abort_detail);
  detail_raw[sizeof st.last_abort_detail] = '\0';
  char detail[kAbortDetail + 1];
  json_escape_string(detail_raw, detail, sizeof detail);

  // admission and failure are already JSON and go in bare, while detail is escaped text and gets
  // quotes. In span_fail the reply names differ from the fields: reason is code, pc is addr, start
  // and stop are span_lo and span_hi, and after is pc_after.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
      "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
      "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,\"verify_checks\":%llu,"
      "\"verify_mismatch\":%llu,\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,"
      "\"other\":%llu},\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
      "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,\"promotions\":%llu,"
      "\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,\"late_presents\":%llu,"
      "\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,\"cost_rewarms\":%llu,\"frame_images\":%llu,"
      "\"journaled\":%llu,\"image_textures\":%u,\"image_bytes\":%llu,\"status\":%u,\"backups_reused\":%llu,"
      "\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
      "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
      "\"local_attempts\":%llu,\"local_status\":%u,\"admission\":%s,\"last_failure\":%s,\"last_abort_detail\":\"%s\","
      "\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\",\"ra\":\"0x%08X\","
      "\"after\":\"0x%08X\",\"insns\":%llu}}",
      id, ull(st.plans), ull(st.planned), ull(st.wanted), ull(st.refused), ull(st.passes), ull(st.aborted),
      ull(st.discarded), ull(st.watchdog), ull(st.vram_leaks), ull(st.nesting_repairs), ull(st.device_reads),
      st.last_device_read, st.last_device_read_width, ull(st.verify_checks), ull(st.verify_mismatch),
      ull(st.dropped_spu), ull(st.dropped_cd), ull(st.dropped_timer), ull(st.dropped_dma), ull(st.dropped_gpu),
      ull(st.dropped_other), st.last_pass_ms, st.avg_pass_ms, st.avg_begin_ms, st.avg_guest_ms, st.avg_end_ms,
      st.avg_restore_ms, ull(st.guest_cycles_last), st.disabled, ull(pd.promotions), ull(pd.pass_presents),
      ull(pd.blended_presents), ull(pd.expired), ull(pd.late_presents), ull(pd.unmatched_flips),
      ull(pd.early_presents), ull(pd.cost_us), ull(pd.cost_rewarms), ull(pd.frame_images),
      ull(gl_renderer_pass_journaled()), image_textures, ull(image_bytes), psx_mod_render_pass_status(),
      ull(gl_renderer_pass_backups_reused()), ull(st.pass_attempts), ull(st.argument_refused),
      ull(st.status_refused), ull(st.begin_refused), ull(st.checkpoint_refused), ull(st.spans),
      ull(st.span_failures), ull(st.local_views), ull(st.local_attempts), psx_mod_render_local_view_status(),
      admission, failure, detail, span.code, span.addr, span.span_lo, span.span_hi, span.ra, span.pc_after,
      ull(span.insns));
}

void handle_render_pass_dump(int id, const char* req) {
  char path[kPathText];
  // A missing path is an error, while an empty one is a valid request, so the two are told apart
  // here.
  if (json_get_str(req, "path", path, sizeof path) == nullptr) {
    debug_send_error(id, "missing path");
    return;
  }
  // Limited to the int range before the cast, so an oversized count stays large instead of
  // wrapping to a small or negative one.
  const int count = int(std::clamp(json_get_int_or(req, "count", 1), -0x7FFFFFFFll, 0x7FFFFFFFll));
  // The folder receives files the renderer writes: only below the working
  // directory. An empty path disarms.
  if (path[0] != '\0' && count > 0) {
    // The check returns null for an acceptable path and the error text otherwise. It has to run
    // before the arming call, so that a refused path leaves an earlier arming untouched.
    if (const char* bad = debug_path_check(path); bad != nullptr) {
      debug_send_error(id, bad);
      return;
    }
  }
  gl_renderer_pass_dump_arm(path, count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_render_pass_refuse(int id, const char* req) {
  // Without the key this turns refusal on, unlike the switch commands, where a missing key just
  // reads the state. Values other than 0 count as 1, negative ones too.
  const int on = json_get_int_or(req, "on", 1) != 0 ? 1 : 0;
  gl_renderer_pass_force_refuse(on);
  // The status is fetched after the change, so the reply shows it with the new setting in place.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on, psx_mod_render_pass_status());
}

void handle_synth_recurse(int, const char*) {}

void handle_gl_fbo_peek(int id, const char* req) {
  // Clamped so the later casts to int keep the value. Whether the rectangle lies inside the
  // surface is left to the renderer, which answers 0 if it doesn't.
  const long long x = std::clamp(json_get_int_or(req, "x", 0), -0x7FFFFFFFll, 0x7FFFFFFFll);
  const long long y = std::clamp(json_get_int_or(req, "y", 0), -0x7FFFFFFFll, 0x7FFFFFFFll);
  long long w = json_get_int_or(req, "w", 8), h = json_get_int_or(req, "h", 1);
  // Sizes below 2 become 1 and the rest stop at 128, so w * h is at least 1 and at most the 16384
  // pixels of the static buffer.
  w = w < 2 ? 1 : std::min(w, kPeekMax);
  h = h < 2 ? 1 : std::min(h, kPeekMax);
  // Static because its 32768 bytes are a lot for a stack; calls share it and must not overlap.
  static uint16_t pixels[kPeekMax * kPeekMax];
  if (gl_renderer_fbo_peek(int(x), int(y), int(w), int(h), pixels) == 0) {
    debug_send_error(id, "GL pipeline inactive or rect out of range");
    return;
  }
  // Four hex digits per pixel and one terminator: the default 8 by 1 needs 33 bytes, the full 128
  // by 128 needs 65537.
  const size_t hex_cap = size_t(w * h * 4 + 1);
  char* hex = alloc_or_fail(id, hex_cap);
  if (hex == nullptr) return;
  // Each write is four digits and a terminator, which the next pixel overwrites. The last
  // terminator falls on index w * h * 4, the final byte of the buffer.
  for (long long i = 0; i < w * h; ++i) std::snprintf(hex + i * 4, 5, "%04x", pixels[i]);
  hex[w * h * 4] = '\0';
  int dirty = 0, pending[5], pack[5];
  // Called after the peek, so the dirty flag and the rectangles describe the state the read left
  // behind.
  gl_renderer_diag(&dirty, pending, pack);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
      "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
      id, int(x), int(y), int(w), int(h), dirty, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0],
      pack[1], pack[2], pack[3], pack[4], hex);
  std::free(hex);
}

void handle_gl_vram_diff(int id, const char*) {
  uint32_t mismatches = 0;
  // An inverted box, with its minimum beyond its maximum. If the renderer finds nothing to put in
  // it, the reply shows 1024, 512, -1, -1, which can't be mistaken for a real area.
  int bbox[4] = {1024, 512, -1, -1};
  int xy[16] = {};
  uint16_t values[16] = {};
  // Zero means the comparison didn't run; otherwise the result is the number of samples plus one.
  // A 1 is therefore a completed comparison without samples, and a 4 brings three.
  const int r = gl_renderer_vram_diff(&mismatches, bbox, xy, values);
  if (r == 0) {
    debug_send_error(id, "GL pipeline inactive");
    return;
  }
  int dirty = 0;
  gl_renderer_diag(&dirty, nullptr, nullptr);
  // A sample takes at most 44 characters even with 11-character coordinates, so eight need 352 of
  // the 512 bytes.
  char samples[512];
  DebugText t(samples, sizeof samples);
  // Takes the offset of one back off and stops at 8, the number of pairs that xy and values can
  // hold.
  const int n = std::clamp(r - 1, 0, 8);
  for (int i = 0; i < n; ++i) {
    // Each sample is x, y, then the surface's value and the CPU copy's value, the order spelled
    // out in the reply's key.
    t.add("%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i == 0 ? "" : ",", xy[2 * i], xy[2 * i + 1], values[2 * i],
          values[2 * i + 1]);
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[%s]}",
      id, mismatches, bbox[0], bbox[1], bbox[2], bbox[3], dirty, samples);
}
