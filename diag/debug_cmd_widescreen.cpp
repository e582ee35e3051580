// Debug commands over the widescreen machinery: aspect-cone sites, the
// culling margin, HUD tagging, tag statistics, the geometry engine's squash,
// the presented aspect and window size, native-wide mode, backdrops, the
// 2D-interface groups, the far threshold, the dome expansion and its probe,
// the primitive census and the vorn4 fresh-fix switch.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gte.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "host/host_api.h"
#include "interp/ws_interp.h"
#include "render/gl/gl_renderer.h"
#include "support/frame_count.h"

namespace {

using ull = unsigned long long;

// The reader's default that two commands treat as "keep".
constexpr long long kKeep = -123456789;
// Starting a list entry is allowed only below this length. An entry takes at most 56 characters,
// so one begun at 4015 ends at 4071 and the closing "]}" still fits in 4096. With 48 entries the
// list stays near 2700 characters, so this bound matters only if kDomeProbeEntries grows.
constexpr size_t kBackdropRingReply = 65536;
constexpr size_t kUiGroupsReply = 524288;
constexpr int kDomeProbeEntries = 48;
constexpr size_t kDomeProbeReply = 4096;
constexpr size_t kDomeProbeLimit = 4016;
constexpr const char kCensusDefaultPath[] = "psx_census.csv";

// {"id":N,"ok":true, the module's member text, }: built in a heap buffer of
// cap bytes and sent as one line.
void member_reply(int id, size_t cap, int (*members)(char*, size_t)) {
  // The buffer lives on the heap because the group reply alone takes half a megabyte, too much to
  // put on a thread's stack.
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  // cap must be larger than this head plus 4, because the size handed to the callback is an
  // unsigned subtraction that would wrap.
  int head = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,", id);
  if (head < 0) head = 0;
  buf[head] = '\0';
  // The callback's size is held back by 4 bytes, which leaves space for the closing brace and the
  // terminator that strcat adds. The callback must leave terminated text, as strcat searches for
  // its end.
  members(buf + head, cap - size_t(head) - 4);
  std::strcat(buf, "}");
  debug_server_send_line(buf);
  std::free(buf);
}

}  // namespace

// Looks up one site by guest address and reports its counters. A zero return from the lookup means
// that no such site is configured, and the client gets an error instead of a row of zeros.
void handle_ws_aspect_cone_site(int id, const char* req) {
  uint32_t addr = 0;
  if (!json_get_hex(req, "address", &addr)) {
    debug_send_error(id, "missing address");
    return;
  }
  // The site's address and padding, then eight 64-bit counters.
  alignas(8) uint32_t out[18] = {};
  if (gpu_ws_get_aspect_cone_site_debug(addr, out) == 0) {
    debug_send_error(id, "aspect-cone site not configured");
    return;
  }
  uint64_t c[8];
  // The counters start at word 2, so 2 + 8 * 2 gives the 18 words of out. Copying them avoids
  // reading 64-bit values through a 32-bit array, which the aliasing rules forbid.
  std::memcpy(c, out + 2, sizeof c);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
      "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
      "\"queue_reject\":%llu}",
      id, out[0], ull(c[0]), ull(c[1]), ull(c[2]), ull(c[3]), ull(c[4]), ull(c[5]), ull(c[6]), ull(c[7]));
}

void handle_ws_margin(int id, const char* req) {
  int64_t value = 0;
  // -1 is a real request here (clear the override), so only values below it are refused. The upper
  // bound keeps the later narrowing to int exact.
  if (!json_get_int(req, "value", &value) || value < -1 || value > 0x7FFFFFFF) {
    debug_send_error(id, "missing value (>=0 to force, -1 to clear)");
    return;
  }
  gpu_ws_set_margin_override(int(value));
  WidescreenDebugInfo info{};
  // Read after the override is set, so the reply pairs the requested value with the margins the
  // module reports from then on.
  gpu_ws_get_debug(&info);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
                        id, int(value), info.x_margin, info.activation_margin, info.active);
}

void handle_ws_hud_mode(int id, const char* req) {
  int64_t v = -1;
  // Any positive number counts as 1; a negative one is refused just like a missing key.
  if (!json_get_int(req, "tag_rects", &v) || v < 0) {
    debug_send_error(id, "missing tag_rects (0|1)");
    return;
  }
  gpu_ws_set_nw_hud_tag_rects(v != 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, v != 0 ? 1 : 0);
}

void handle_ws_tag_stats(int id, const char*) {
  WsTagStats hud{}, bg{};
  gpu_ws_get_tag_stats(&hud, &bg);
  const char* kForm =
      "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
      "\"last_tag_frame\":%u,\"last_hit_frame\":%u}";
  // Each half is formatted separately and then embedded as a JSON object. The fixed text is 100
  // characters, five 64-bit counters add up to 100 and two 32-bit frames up to 20, so 220 at most
  // fit in 256.
  char parts[2][256];
  const WsTagStats* s[2] = {&hud, &bg};
  for (int i = 0; i < 2; ++i) {
    std::snprintf(parts[i], sizeof parts[i], kForm, ull(s[i]->tag_calls), ull(s[i]->tag_rejected), ull(s[i]->hit),
                  ull(s[i]->stale), ull(s[i]->guard_mismatch), s[i]->last_tag_frame, s[i]->last_hit_frame);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s}", id, ull(frame_count()),
                        parts[0], parts[1]);
}

void handle_ws_aspect(int id, const char* req) {
  const long long num = json_get_int_or(req, "num", -1);
  int64_t den = 0;
  // A missing num arrives as -1 and fails the first test, so den is read only once num is valid.
  // Both must fit an int, since they are narrowed below.
  if (!(num > 0 && num <= 0x7FFFFFFF && json_get_int(req, "den", &den) && den > 0 && den <= 0x7FFFFFFF)) {
    debug_send_error(id, "need num>0 den>0 (4 3 = squash off)");
    return;
  }
  gte_set_display_aspect(int(num), int(den));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, int(num), int(den));
}

void handle_display_aspect(int id, const char* req) {
  // Clamping comes before the narrowing so that a huge term cannot wrap into a valid one:
  // 4294967300 would become 4 as an int, but is passed on as 1000 and falls outside the accepted
  // 1..99.
  const long long num = std::clamp(json_get_int_or(req, "num", -1), -1ll, 1000ll);
  const long long den = std::clamp(json_get_int_or(req, "den", -1), -1ll, 1000ll);
  const int adaptive = json_get_int_or(req, "adaptive", 0) != 0 ? 1 : 0;
  if (psx_debug_display_aspect(int(num), int(den), adaptive) == 0) {
    debug_send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, int(num), int(den),
                        adaptive);
}

void handle_window_size(int id, const char* req) {
  // The same clamp-then-narrow order as in handle_display_aspect. 100000 lies above the largest
  // accepted side of 16384, so an oversized request stays oversized, and a missing side goes
  // through as -1.
  const long long w = std::clamp(json_get_int_or(req, "w", -1), -1ll, 100000ll);
  const long long h = std::clamp(json_get_int_or(req, "h", -1), -1ll, 100000ll);
  if (psx_debug_window_size(int(w), int(h)) == 0) {
    debug_send_error(id, "need a window and 64<=w,h<=16384");
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, int(w), int(h));
}

void handle_ws_nw(int id, const char* req) {
  int64_t v = -1;
  // Both keys are optional, and a missing or negative value leaves that setting alone. A request
  // with neither key is therefore a plain query of the mode and its counters.
  if (json_get_int(req, "on", &v) && v >= 0) psx_ws_set_native_wide(v != 0);
  v = -1;
  if (json_get_int(req, "projection_correction", &v) && v >= 0) {
    psx_mod_set_native_wide_projection_correction(v != 0);
  }
  WidescreenDebugInfo info{};
  gpu_ws_get_debug(&info);
  uint64_t vertices = 0;
  // One call returns the correction flag and fills the vertex counter, so it has to run before the
  // reply is formatted.
  const int correction = gpu_ws_native_wide_projection_correction(&vertices);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
      "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
      id, psx_ws_get_native_wide(), info.mode, info.nw_extra, correction, ull(vertices),
      ull(gpu_ws_native_wide_nclip_rescues()), ull(gl_renderer_wide_triangle_recovery_count()));
}

void handle_ws_backdrop_ring(int id, const char*) { member_reply(id, kBackdropRingReply, psx_ws_backdrop_ring_json); }

// Takes no request keys; member_reply supplies the envelope and the module writes the members
// straight into the large buffer.
void handle_ws_ui_groups(int id, const char*) { member_reply(id, kUiGroupsReply, psx_ws_ui_groups_json); }

void handle_ws_backdrop_margin(int id, const char* req) {
  // Negative margins have meanings of their own, so -1 cannot stand for "not given"; the kKeep
  // sentinel does. A client that sends exactly -123456789 gets a query.
  const long long m = json_get_int_or(req, "m", kKeep);
  if (m != kKeep) g_ws_bd_margin = int(std::clamp(m, -0x7FFFFFFFll, 0x7FFFFFFFll));
  // The test for -2 must come before the one for negative values, or adaptive would be reported as
  // whole-row. So -2 gives adaptive, -1 whole-row, 0 off and 3 widen-cols.
  const char* mode = g_ws_bd_margin == -2 ? "adaptive" : g_ws_bd_margin < 0 ? "whole-row"
                                                       : g_ws_bd_margin > 0 ? "widen-cols"
                                                                            : "off";
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin, mode);
}

void handle_ws_backdrop_stretch(int id, const char* req) {
  // Pairs each request key with the global it sets, so one loop applies the same rule to all four.
  // A new setting needs a row here and a field in the reply.
  const struct {
    const char* key;
    int* var;
  } keys[] = {{"on", &g_ws_bd_stretch_on},
              {"pct", &g_ws_bd_stretch_pct},
              {"thresh", &g_ws_bd_phase_thresh},
              {"mode", &g_ws_bd_phase_mode}};
  for (const auto& k : keys) {
    const long long v = json_get_int_or(req, k.key, -1);
    // Missing and negative values leave the global as it is; values too large for an int saturate
    // instead of wrapping.
    if (v >= 0) *k.var = int(std::min(v, 0x7FFFFFFFll));
  }
  // The top-level fields echo the settings after the update. Those under dbg are readouts that
  // this command never writes.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,\"prims\":%d,"
      "\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\","
      "\"src_hi\":\"%08x\"}}",
      id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode, g_bdg_applied,
      g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo,
      g_bdg_src_hi);
}

void handle_ws_dbg_stretch(int id, const char* req) {
  const long long mode = json_get_int_or(req, "mode", -1);
  // Choosing any mode from 0 up also switches the stretch on and sets its phase mode to 1. Those
  // two globals are shared with handle_ws_backdrop_stretch, whose keys are the way to set them
  // back.
  if (mode >= 0) {
    g_dbg_mode = int(std::min(mode, 0x7FFFFFFFll));
    g_ws_bd_stretch_on = 1;
    g_ws_bd_phase_mode = 1;
  }
  const long long pct = json_get_int_or(req, "pct", -1);
  if (pct >= 0) g_ws_bd_stretch_pct = int(std::min(pct, 0x7FFFFFFFll));
  uint32_t v = 0;
  // Drops the top three address bits, so a pointer such as 0x80012340 is stored as 0x00012340 and
  // the segment the client used makes no difference. A key that is missing keeps its earlier
  // bound.
  if (json_get_hex(req, "lo", &v)) g_dbg_lo = v & 0x1FFFFFFFu;
  if (json_get_hex(req, "hi", &v)) g_dbg_hi = v & 0x1FFFFFFFu;
  if (json_get_hex(req, "clut", &v)) g_dbg_clut = uint16_t(v);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%04x\","
      "\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
      id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, unsigned(g_dbg_clut),
      int(g_dbg_match_n), int(g_dbg_match_tagged), g_bdg_applied);
}

void handle_ws_far_threshold(int id, const char* req) {
  const long long t = json_get_int_or(req, "t", kKeep);
  // Uses kKeep like the backdrop margin, because a negative threshold is passed on as a value. The
  // statistics are fetched after this, so a request without t is a pure readout.
  if (t != kKeep) gte_ws_set_far_threshold(int(std::clamp(t, -0x7FFFFFFFll, 0x7FFFFFFFll)));
  int32_t smallest = 0, largest = 0;
  uint32_t n = 0, far = 0;
  gte_ws_get_sz_stats(&smallest, &largest, &n, &far);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}",
                        id, gte_ws_get_far_threshold(), smallest, largest, n, far);
}

void handle_ws_dome(int id, const char* req) {
  // Unlike most commands here, missing keys are not "keep": a bare request switches the expansion
  // on with 16 and 9. Send on as 0 to switch it off.
  const int on = json_get_int_or(req, "on", 1) != 0 ? 1 : 0;
  const int num = int(std::clamp(json_get_int_or(req, "num", 16), -0x7FFFFFFFll, 0x7FFFFFFFll));
  const int den = int(std::clamp(json_get_int_or(req, "den", 9), -0x7FFFFFFFll, 0x7FFFFFFFll));
  gte_ws_set_dome_expand(on, num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on, num, den);
}

void handle_ws_dome_probe(int id, const char* req) {
  const long long on = json_get_int_or(req, "on", -1);
  const long long thr = std::clamp(json_get_int_or(req, "thr", -1), -1ll, 0x7FFFFFFFll);
  // thr is used only together with on; without on the command just dumps what the probe has
  // gathered so far.
  if (on >= 0) gte_dome_probe(on != 0, int(thr));
  int keys[kDomeProbeEntries], counts[kDomeProbeEntries], largest[kDomeProbeEntries];
  // The result is clamped to the array size because n bounds the indexing of all three arrays
  // below.
  const int n = std::clamp(gte_dome_probe_dump(keys, counts, largest, kDomeProbeEntries), 0, kDomeProbeEntries);
  int order[kDomeProbeEntries];
  for (int i = 0; i < n; ++i) order[i] = i;
  // Sorts indices rather than the three parallel arrays, so an address, its count and its maximum
  // stay together. Counts 5, 9, 5 give the order 1, 0, 2: highest first, ties in dump order.
  std::stable_sort(order, order + n, [&](int a, int b) { return counts[a] > counts[b]; });
  char buf[kDomeProbeReply];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
  for (int i = 0; i < n && t.len < kDomeProbeLimit; ++i) {
    const int k = order[i];
    t.add("%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i == 0 ? "" : ",", uint32_t(keys[k]), uint32_t(counts[k]),
          largest[k]);
  }
  t.add("]}");
  debug_server_send_line(buf);
}

void handle_ws_census(int id, const char* req) {
  char action[16];
  // Only the exact words on and off switch the census. Any other action falls through to the dump
  // and needs start and end.
  if (json_get_str(req, "action", action, sizeof action) != nullptr &&
      (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0)) {
    // The words differ in their second letter, and the comparison above has already ruled out
    // everything else.
    const int on = action[1] == 'n' ? 1 : 0;
    gpu_ws_census_set(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on, ull(gpu_ws_census_seq()));
    return;
  }
  const long long start = json_get_int_or(req, "start", -1);
  const long long end = json_get_int_or(req, "end", -1);
  if (start < 0 || end < 0) {
    debug_send_error(id, "missing start/end (or action on|off)");
    return;
  }
  char out[256];
  // The default name passes through the path check below as well. The check returns null to accept
  // a path, or the message that is sent as the error.
  if (json_get_str(req, "out", out, sizeof out) == nullptr) std::snprintf(out, sizeof out, "%s", kCensusDefaultPath);
  // The client names a file the process writes: only below the working
  // directory, never a loadable library.
  if (const char* bad = debug_path_check(out); bad != nullptr) {
    debug_send_error(id, bad);
    return;
  }
  // Frame numbers saturate at the 32-bit maximum, so an end of 4294967296 means "to the last
  // frame" instead of wrapping to 0.
  const uint32_t first = uint32_t(std::min(start, 0xFFFFFFFFll));
  const uint32_t last = uint32_t(std::min(end, 0xFFFFFFFFll));
  const int rows = gpu_ws_census_dump(first, last, out);
  if (rows < 0) {
    debug_send_error(id, "census dump: cannot open file");
    return;
  }
  // Twice the size of out: 255 characters that each need a backslash become 510, plus the
  // terminator.
  char esc[512];
  json_escape_string(out, esc, sizeof esc);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, esc,
                        ull(gpu_ws_census_seq()));
}

void handle_vorn4_freshfix(int id, const char* req) {
  int64_t on = -1;
  if (json_get_int(req, "on", &on) && on >= 0) gpu_ws_vorn4_set_freshfix(on != 0);
  // These stay at 0 and -1 when no validation was asked for, which the reply then shows.
  // Validation runs after the switch, so it sees the setting sent in the same request.
  int total = 0, bad = -1;
  if (json_get_int_or(req, "validate", 0) > 0) total = gpu_ws_vorn4_validate(&bad);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,\"validate_bad\":%d}", id,
      gpu_ws_vorn4_freshfix_get(), long(gpu_ws_vorn4_refill_cols()), total, bad);
}
