// Debug commands over the host's video side: the resolution and allocation
// status line, HD texture replacement, the debug overlay's inspector, and
// the dynamic-resolution controller with its VRAM consistency check.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "enhance/hd_textures.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/host_api.h"
#include "host/debug_overlay.h"
#include "dynres/dynres_host.h"
#include "host/host_frame.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_renderer.h"
#include "support/clock.h"

namespace {

using ull = unsigned long long;

constexpr size_t kSwitchRoot = 4096;
constexpr size_t kRootEscaped = 8192;
constexpr size_t kDiagEscaped = 4096;
constexpr size_t kPanelText = 4096;
// The escape loop tests this limit before writing one or two characters, so it can end one past
// it, at 8186. The 8 extra bytes of the buffer take that overshoot and the terminator.
constexpr size_t kPanelEscapedLimit = 8185;
constexpr size_t kDynresJson = 2048;
constexpr size_t kDynresSeq = 256;
// Once the step list reaches this length no further step is run. The buffer is 256 bytes larger,
// which leaves room for the step that crosses the limit and for the closing bracket.
constexpr size_t kStepsLimit = 3936;
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Any number other than 1 or 2 is reported as software.
const char* backend_name(int backend) { return backend == 1 ? "opengl" : backend == 2 ? "vulkan" : "software"; }

// Clamps instead of letting the cast cut the value: 4294967295 would otherwise become -1, which
// the handlers read as "not given".
int int_field(const char* req, const char* key, int fallback) {
  return int(std::clamp(json_get_int_or(req, key, fallback), -2147483648ll, 2147483647ll));
}

}  // namespace

// Hashes all 1024 by 512 pixels, two bytes each, by xor and then multiply. It reads whatever
// gpu_vram_peek returns, so handle_dynres_check calls gl_renderer_sync_cpu before each hash.
// Results compare only with hashes that use the same starting value and the same pixel order.
uint64_t debug_vram_hash(void) {
  uint64_t h = kFnvBasis;
  for (uint32_t y = 0; y < 512; ++y) {
    for (uint32_t x = 0; x < 1024; ++x) {
      const uint16_t p = gpu_vram_peek(x, y);
      // Taking the low byte first by arithmetic makes the hash independent of the host's byte
      // order. The product wraps modulo 2^64, as unsigned arithmetic defines.
      h = (h ^ (p & 0xFFu)) * kFnvPrime;
      h = (h ^ (p >> 8)) * kFnvPrime;
    }
  }
  return h;
}

// Collects values from the host, the GL renderer, the GPU and the dynamic-resolution controller
// into one flat reply. The argument list must follow the format string in order and type, so a new
// key needs its value at the same position.
void handle_video_info(int id, const char*) {
  int preset = 0, ref = 0, requested = 0, hidpi = 0, ww = 0, wh = 0, dw = 0, dh = 0;
  psx_video_resolution_info(&preset, &ref, &requested, &hidpi, &ww, &wh, &dw, &dh);
  // Zeroed first, so fields the query leaves untouched print as 0. The allocated scale and the
  // framebuffer size are also forced to 0 when the query reports failure.
  GlScaleInfo gl{};
  const int gl_ok = gl_renderer_scale_info(&gl);
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // effective_scale shows this value as it is, while internal_lines treats anything below 1 as 1:
  // scale 4 with a 240-line display gives 960, and scale 0 gives 240.
  const int scale = gr_scale();
  int dyn = 0, level = 0, floor = 0, levels = 0;
  psx_dynres_summary(&dyn, &level, &floor, &levels);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
      "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
      "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
      "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
      "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,"
      "\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,"
      "\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
      "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
      id, dyn, level, floor, gl_ok != 0 ? gl.alloc_scale : 0, backend_name(gr_backend()), preset, ref, requested,
      scale, gr_texture_filter(), uint32_t(std::max(1, scale) * d.height), gl_ok, gl.gl_max_dim, gl.gl_max_scale,
      gl_renderer_get_swap_interval(), gl.gl_clamp_reason, gl.gl_alloc_retries, gl.gl_budget_mib, gl_ok != 0 ? gl.fbo_w : 0,
      gl_ok != 0 ? gl.fbo_h : 0, hidpi, ww, wh, dw, dh, uint32_t(d.display_x), uint32_t(d.display_y),
      uint32_t(d.width), uint32_t(d.height), gl.hr_scale, gl.windowed, gl.hires_window_x, gl.hires_window_w,
      gl.hires_fbo_w, gl.hires_fbo_h, gl.hires_window_grows, gl.hires_window_tiles, gl.hires_window_mib);
}

// Without replacements, dump or reload this only reports the state; switch_root alone changes
// nothing. With one of them, the request is checked first, then one of three branches acts, and
// the reply is built from the state read afterwards.
void handle_hd_textures(int id, const char* req) {
  const int replacements = int_field(req, "replacements", -1);
  const int dump = int_field(req, "dump", -1);
  const bool reload = json_get_int_or(req, "reload", 0) != 0;
  int64_t probe = 0;
  // Tests for presence, not value, so "reload":0 also counts as a change request and needs a
  // configured root. The probed value itself is not used.
  const bool given = json_get_int(req, "replacements", &probe) || json_get_int(req, "dump", &probe) ||
                     json_get_int(req, "reload", &probe);
  // Static to keep large buffers off the stack, so this handler must not run twice at the same
  // time.
  static char switch_root[kSwitchRoot];
  const bool has_root = json_get_str(req, "switch_root", switch_root, sizeof switch_root) != nullptr;
  HdTextureDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  if (given) {
    if ((replacements != -1 && replacements != 0 && replacements != 1) || (dump != -1 && dump != 0 && dump != 1)) {
      debug_send_error(id, "replacements and dump must be 0 or 1");
      return;
    }
    if (diag.root == nullptr || diag.root[0] == '\0') {
      debug_send_error(id, "no texture pack is configured; enable the mod and click Play");
      return;
    }
    // A new root takes precedence: the call gets fixed arguments, and the request's replacements,
    // dump and reload values have no further effect.
    if (has_root) {
      // The folder is only read; the replacement service's readers check
      // every file they decode.
      if (gpu_hd_textures_configure_async(switch_root, 1, 0) == 0) {
        debug_send_error(id, "switch failed");
        return;
      }
    } else if (replacements != -1) {
      char message[512] = "";
      // diag.root is borrowed storage, so a private copy keeps the path intact while the
      // configuration it came from is being changed.
      const std::string root = diag.root;
      // A dump field left out keeps the current dump setting. The reload flag is not looked at in
      // this branch.
      if (gpu_hd_textures_configure(root.c_str(), replacements, dump != -1 ? dump : int(diag.dump), message,
                                    sizeof message) == 0) {
        char esc[1024];
        json_escape_string(message, esc, sizeof esc);
        debug_send_error(id, esc);
        return;
      }
    } else {
      // The dump setting is applied before the reload and stays applied if the reload then fails.
      if (dump != -1) gpu_hd_textures_set_dump_enabled(dump);
      if (reload) {
        char message[512] = "";
        if (gpu_hd_textures_reload(message, sizeof message) == 0) {
          char esc[1024];
          json_escape_string(message, esc, sizeof esc);
          debug_send_error(id, esc);
          return;
        }
      }
    }
    // Read again so the reply describes the state after the change and not the one used for the
    // checks.
    gpu_hd_textures_get_diag(&diag);
  }
  static char root_esc[kRootEscaped], diag_esc[kDiagEscaped];
  json_escape_string(diag.root != nullptr ? diag.root : "", root_esc, sizeof root_esc);
  json_escape_string(diag.diagnostic != nullptr ? diag.diagnostic : "", diag_esc, sizeof diag_esc);
  const int backend = gr_backend();
  auto tf = [](uint32_t v) { return v != 0 ? "true" : "false"; };
  // The format is reported as 1 or 2, with every value other than 1 shown as 2. Replacement
  // support is reported as true for the OpenGL backend alone.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
      "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
      "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
      "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
      "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
      "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
      id, root_esc, tf(diag.active), tf(diag.replacements), tf(diag.dump), diag.format == 1 ? 1 : 2,
      backend_name(backend), backend == 1 ? "true" : "false", ull(diag.replacement_count), ull(diag.draw_queries),
      ull(diag.matched_draws), ull(diag.ready_draws), ull(diag.applied_draws), ull(diag.dumped_textures),
      ull(diag.pending_dump_sources), ull(diag.composition_hits), ull(diag.composition_builds),
      ull(diag.composition_pixels), ull(diag.gl_uploads), ull(diag.gl_evictions), ull(diag.decoded_images),
      ull(diag.decode_evictions), ull(diag.decoded_bytes), diag_esc);
}

// Applies the mode, point and pause fields in that order and only then reads the text, so the
// reply comes after the request's own changes. Fields left out are passed as -1, or as 0 for cycle
// and mark.
void handle_debug_overlay(int id, const char* req) {
  psx_dbgov_set_modes(int_field(req, "stats", -1), int_field(req, "inspect", -1), int_field(req, "frozen", -1));
  int64_t x = -1, y = -1;
  // Both coordinates must be present and fit in 32 unsigned bits; one alone is ignored without an
  // error.
  const bool at = json_get_int(req, "x", &x) && json_get_int(req, "y", &y) && x >= 0 && y >= 0 && x <= 0xFFFFFFFFll &&
                  y <= 0xFFFFFFFFll;
  if (at) psx_dbgov_point_guest(uint32_t(x), uint32_t(y));
  psx_dbgov_set_pause(int_field(req, "pause", -1), int_field(req, "cycle", 0), int_field(req, "mark", 0));
  if (psx_dbgov_paused() != 0) psx_dbgov_paused_tick();
  static char text[kPanelText];
  text[0] = '\0';
  // Asking for nearby draws without a valid point falls back to the ordinary panel text.
  if (json_get_int_or(req, "near", 0) != 0 && at) {
    psx_dbgov_draws_near(int(x), int(y), text, sizeof text);
  } else {
    psx_dbgov_panel_text(text, sizeof text);
  }
  // Forces an end inside the buffer, whatever the calls above wrote, because the loop below stops
  // at the terminator.
  text[sizeof text - 1] = '\0';
  static char esc[kPanelEscapedLimit + 8];
  size_t n = 0;
  for (const char* p = text; *p != '\0' && n < kPanelEscapedLimit; ++p) {
    // As a signed char, a byte of 0x80 or above would be negative and fail the 0x20 test, which
    // would drop UTF-8 text. Control characters other than newline are left out on purpose of that
    // test.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      esc[n++] = '\\';
      esc[n++] = 'n';
    } else if (c == '"' || c == '\\') {
      esc[n++] = '\\';
      esc[n++] = char(c);
    } else if (c >= 0x20) {
      esc[n++] = char(c);
    }
  }
  esc[n] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"panel\":\"%s\"}", id, esc);
}

void handle_dynres(int id, const char*) {
  char json[kDynresJson];
  json[0] = '\0';
  psx_dynres_status_json(json, sizeof json);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, json[0] != '\0' ? json : "\"enabled\":0");
}

void handle_dynres_force(int id, const char* req) {
  int64_t scale = -1;
  // The upper bound keeps the cast to int exact. Zero is accepted, since it releases a forced
  // scale.
  if (!json_get_int(req, "scale", &scale) || scale < 0 || scale > 0x7FFFFFFF) {
    debug_send_error(id, "need scale (0 releases)");
    return;
  }
  const int level = psx_dynres_force(int(scale));
  if (level < 0) {
    debug_send_error(id, "dynamic resolution is not on");
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

// Steps the internal scale through the listed values and checks after each one that VRAM still
// hashes to the value taken at the start. The scale in use before is put back at the end.
void handle_dynres_check(int id, const char* req) {
  char seq[kDynresSeq];
  if (json_get_str(req, "seq", seq, sizeof seq) == nullptr) {
    debug_send_error(id, "need seq");
    return;
  }
  GlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  if (st.ceiling <= 1) {
    debug_send_error(id, "runtime scale steps are not available");
    return;
  }
  // Saved now because st is overwritten after every step.
  const int restore = st.scale;
  gl_renderer_sync_cpu();
  const uint64_t hash0 = debug_vram_hash();
  int mismatches = 0;
  char steps[kStepsLimit + 256];
  DebugText t(steps, sizeof steps);
  t.add("[");
  bool first = true;
  // Any character that starts no number is skipped, so "2,4x3" runs the steps 2, 4 and 3. A minus
  // sign directly before a digit belongs to the number.
  for (char* p = seq; *p != '\0' && t.len < kStepsLimit;) {
    char* end = nullptr;
    const long to = std::strtol(p, &end, 10);
    if (end == p) {
      ++p;
      continue;
    }
    p = end;
    // Times the step alone; the synchronisation and the hashing come after the clock is read. The
    // renderer's own figure is preferred in the reply when it is above zero.
    const uint64_t t0 = support_clock_ns();
    const int ok = gl_renderer_step_internal_scale_now(int(to));
    const double ms = double(support_clock_ns() - t0) / 1e6;
    gl_renderer_dynres_stats(&st);
    gl_renderer_sync_cpu();
    // Compares with the first hash, not the previous one, so a lasting change is counted again at
    // each later step. If the second of three steps alters VRAM for good, mismatches reaches 2 in
    // the loop and 3 after the final check.
    const bool same = debug_vram_hash() == hash0;
    if (!same) ++mismatches;
    t.add("%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}", first ? "" : ",", int(to), ok,
          st.scale, same ? 1 : 0, st.last_ms > 0 ? st.last_ms : ms, st.rectangles);
    first = false;
  }
  t.add("]");
  // The return to the old scale is checked like a step, so mismatches can be one more than the
  // number of steps listed.
  gl_renderer_step_internal_scale_now(restore);
  gl_renderer_sync_cpu();
  if (debug_vram_hash() != hash0) ++mismatches;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":%s}",
                        id, ull(hash0), mismatches, restore, steps);
}
