// Debug commands over the stereo render passes and the OpenXR layer:
// statistics, per-eye views, enabling and recentring, controller input and
// hands, stereo pair statistics with capture metadata, and stereo dumps.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "host/mod_controller_source.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_openxr.h"
#include "renderpass/render_pass.h"
#include "vr/psx_openxr.h"

namespace {

using ull = unsigned long long;

// Size of the stack buffer in which send_openxr_stats formats its whole reply.
constexpr size_t kStatsReply = 4096;
constexpr size_t kHandsReply = 4096;
// Size of the record array in handle_stereo_stats and the limit passed to the renderer. It equals
// the largest count that handle_stereo_dump accepts.
constexpr int kStereoCaptures = 100;
// Room for the text of all capture records. One record has about 100 fixed characters and at most
// 126 for its numbers, so 100 records need under 23000 bytes. Recheck this when adding a field or
// raising kStereoCaptures.
constexpr size_t kCaptureText = 32768;
// Size of the path buffer in handle_stereo_dump, passed to json_get_str as its limit.
constexpr size_t kPathText = 400;

// Escaped text of a module's string (empty for null).
void escaped(const char* text, char* out, size_t cap) { json_escape_string(text != nullptr ? text : "", out, cap); }

// Formats the current OpenXR statistics as one reply. Both the plain statistics command and a
// successful control command end here, so their replies have the same shape.
void send_openxr_stats(int id) {
  // Being static, the record stays off the stack and is shared by all calls, which therefore must
  // not overlap. It is refilled on each call.
  static PsxOpenXrStats s;
  psx_openxr_stats(&s);
  // JSON's longest escape for one byte is six characters, hence the factor of 6 for the runtime
  // name. The other two strings get fixed sizes, passed to the escaper as limits.
  char stage[64], runtime[sizeof s.runtime * 6], failure[512];
  // A null stage is reported as "off", whereas a null last_failure becomes an empty string through
  // escaped.
  escaped(s.stage != nullptr ? s.stage : "off", stage, sizeof stage);
  // The runtime name is a fixed-size array inside the record. Copying it into a buffer one byte
  // larger and ending it there gives the escaper a terminated string even if the name fills the
  // array.
  char rt[sizeof s.runtime + 1];
  std::memcpy(rt, s.runtime, sizeof s.runtime);
  rt[sizeof s.runtime] = '\0';
  escaped(rt, runtime, sizeof runtime);
  escaped(s.last_failure, failure, sizeof failure);
  char buf[kStatsReply];
  std::snprintf(buf, sizeof buf,
                "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
                "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\","
                "\"last_failure\":\"%s\",\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,"
                "\"submitted\":%llu,\"empty\":%llu,\"failures\":%llu,\"predicted_time\":%llu,\"ipd_m\":%.6f,"
                "\"units_per_meter\":%.6f,\"gl_version\":%llu,\"min_gl_version\":%llu,\"max_gl_version\":%llu,"
                "\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%llu,\"submitted_source\":%u,"
                "\"native_submitted\":%llu,\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,"
                "\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu}",
                id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result, stage,
                runtime, failure, s.last_failure_result, ull(s.view_flags), ull(s.waits), ull(s.submitted),
                ull(s.empty), ull(s.failures), ull(s.predicted_time), double(s.ipd_m), s.units_per_meter,
                ull(s.gl_version), ull(s.min_gl_version), ull(s.max_gl_version), static_cast<long long>(s.swapchain_format),
                s.submitted_layer, ull(s.quad_submitted), s.submitted_source, ull(s.native_submitted),
                ull(s.submitted_native_frame), s.quad_distance_m, s.quad_width_m, s.quad_height_m, ull(s.losses));
  debug_server_send_line(buf);
}

}  // namespace

void handle_openxr_stats(int id, const char*) { send_openxr_stats(id); }

// Reports the pose, field of view and derived integer transforms of both eyes. Everything comes
// from one psx_openxr_stats call, so predicted_time and the submitted_ fields belong to the same
// snapshot as the eyes.
void handle_openxr_views(int id, const char*) {
  static PsxOpenXrStats s;
  psx_openxr_stats(&s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,\"submitted_guest_cycle\":%llu,"
      "\"submitted_predicted_time\":%llu,\"eyes\":[",
      id, ull(s.predicted_time), ull(s.submitted_pair_id), ull(s.submitted_guest_cycle),
      ull(s.submitted_predicted_time));
  for (int e = 0; e < 2; ++e) {
    // The eye number in the reply is the index into s.eyes. The nine rotation values are written
    // in storage order, without transposing.
    const PsxOpenXrEye& v = s.eyes[e];
    debug_server_send_fmt(
        "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
        "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],\"translation\":[%d,%d,%d],"
        "\"projection_q16\":[%d,%d,%d,%d]}",
        e == 0 ? "" : ",", e, double(v.position_m[0]), double(v.position_m[1]), double(v.position_m[2]),
        double(v.orientation_xyzw[0]), double(v.orientation_xyzw[1]), double(v.orientation_xyzw[2]),
        double(v.orientation_xyzw[3]), double(v.fov_lrud[0]), double(v.fov_lrud[1]), double(v.fov_lrud[2]),
        double(v.fov_lrud[3]), v.rotation_q12[0], v.rotation_q12[1], v.rotation_q12[2], v.rotation_q12[3],
        v.rotation_q12[4], v.rotation_q12[5], v.rotation_q12[6], v.rotation_q12[7], v.rotation_q12[8],
        v.translation[0], v.translation[1], v.translation[2], v.projection_q16[0], v.projection_q16[1],
        v.projection_q16[2], v.projection_q16[3]);
  }
  debug_server_send_line("]}");
}

// Optionally recentres, optionally switches OpenXR on or off, then replies with the statistics as
// they stand afterwards. A request with neither field changes nothing and acts as a plain
// statistics query.
void handle_openxr_control(int id, const char* req) {
  int64_t recenter = 0;
  // A missing recenter and a value of 0 both mean no recentring. This step runs before the enable
  // step, so when a request holds both and enabling is refused, the recentre call has already been
  // made despite the error reply.
  if (json_get_int(req, "recenter", &recenter) && recenter != 0) psx_mod_openxr_recenter();
  int64_t enable = -1;
  // The tests run left to right, so psx_mod_openxr_enable is called only when the field was read
  // and is not negative. An enable of 0 switches off, any positive value switches on, and -1
  // leaves the state alone. A return of 0 is the refusal.
  if (json_get_int(req, "enable", &enable) && enable >= 0 && psx_mod_openxr_enable(enable != 0) == 0) {
    debug_send_error(id, "OpenXR enable refused (not compiled or rendering)");
    return;
  }
  send_openxr_stats(id);
}

// Reports one snapshot of the controllers. The two-element arrays share their index, so entry 0 of
// stick, trigger, squeeze and buttons belongs with entry 0 of the active flags. p1_source is not
// part of the snapshot; it is asked separately for index 0.
void handle_openxr_input(int id, const char*) {
  PsxOpenXrInput in{};
  psx_openxr_input_snapshot(&in);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
      "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
      "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
      "\"p1_source\":%d}",
      id, ull(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1], double(in.stick[0][0]),
      double(in.stick[0][1]), double(in.stick[1][0]), double(in.stick[1][1]), double(in.trigger[0]),
      double(in.trigger[1]), double(in.squeeze[0]), double(in.squeeze[1]), in.trigger_active[0], in.trigger_active[1],
      in.squeeze_active[0], in.squeeze_active[1], in.buttons[0], in.buttons[1], in.buttons_active[0],
      in.buttons_active[1], mod_controller_source_present(0));
}

void handle_openxr_hands(int id, const char*) {
  PsxOpenXrHands h{};
  // The size is an input to the call, so it has to be set after the zeroing and before
  // psx_openxr_hands.
  h.size = sizeof h;
  // A return of 0 means there is no snapshot. The error reply keeps the zeroed record from being
  // taken for real poses.
  if (psx_openxr_hands(&h) == 0) {
    debug_send_error(id, "hand snapshot unavailable");
    return;
  }
  char buf[kHandsReply];
  // t appends each piece of text to buf, so the nested pose array can grow step by step and still
  // be sent as a single line.
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
        "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
        "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
        id, ull(h.sequence), h.synthetic, h.focused, h.origin_valid, ull(h.predicted_time), uint32_t(h.age_ms),
        h.origin_position_m[0], h.origin_position_m[1], h.origin_position_m[2], h.origin_orientation_xyzw[0],
        h.origin_orientation_xyzw[1], h.origin_orientation_xyzw[2], h.origin_orientation_xyzw[3]);
  // Produces two inner arrays of two poses each, in the form [[p00,p01],[p10,p11]], with the hand
  // as the outer index. Each pose carries its own active and flags values, which a client should
  // check before using the position.
  for (int hand = 0; hand < 2; ++hand) {
    t.add("%s[", hand == 0 ? "" : ",");
    for (int k = 0; k < 2; ++k) {
      const PsxOpenXrPose& p = h.pose[hand][k];
      t.add("%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
            k == 0 ? "" : ",", p.active, p.flags, double(p.position_m[0]), double(p.position_m[1]),
            double(p.position_m[2]), double(p.orientation_xyzw[0]), double(p.orientation_xyzw[1]),
            double(p.orientation_xyzw[2]), double(p.orientation_xyzw[3]));
    }
    t.add("]");
  }
  t.add("]}");
  debug_server_send_line(buf);
}

// Builds the list of captures first, then collects the render pass and renderer figures and places
// the finished list inside the final reply.
void handle_stereo_stats(int id, const char*) {
  static GlStereoCapture caps[kStereoCaptures];
  // The clamp keeps the loop inside caps whatever count the renderer returns: -1 becomes 0 and
  // gives no records, and 250 becomes 100.
  const int n = std::clamp(gl_renderer_stereo_capture_records(caps, kStereoCaptures), 0, kStereoCaptures);
  static char captures[kCaptureText];
  DebugText c(captures, sizeof captures);
  for (int i = 0; i < n; ++i) {
    const GlStereoCapture& r = caps[i];
    // add reports whether the text fitted. If it did not, the command answers with an error, since
    // a list cut off in the middle of a record would make the whole reply invalid JSON.
    if (!c.add("%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,\"right_eye\":1,"
               "\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
               i == 0 ? "" : ",", ull(r.pair_id), ull(r.guest_cycle), r.width, r.height, r.view_offset[0][0],
               r.view_offset[0][1], r.view_offset[0][2], r.view_offset[1][0], r.view_offset[1][1],
               r.view_offset[1][2])) {
      debug_send_error(id, "capture metadata response overflow");
      return;
    }
  }
  RenderStereoStats st{};
  render_stereo_get_stats(&st);
  const uint32_t status = psx_mod_render_stereo_status();
  // Fills the "published" object. These values come from the GL renderer, while the counters and
  // eye data around them come from the render pass, so the two pair ids are separate readings.
  GlStereoDiag pub{};
  gl_renderer_stereo_diag(&pub);
  char failure[512], reason[512];
  // Both texts are placed between quotes in the reply, where an unescaped quote or backslash would
  // break the JSON.
  escaped(st.last_failure, failure, sizeof failure);
  escaped(st.last_failed_reason, reason, sizeof reason);
  // The eye hashes are sent as 16-digit hex strings because many JSON readers store numbers as
  // doubles, which are exact only up to 2^53.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
      "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
      "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
      "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
      "\"retained_pair_id\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,\"published\":{\"valid\":%u,"
      "\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"staged_mask\":%u,\"mode\":%u,"
      "\"presents\":%llu},\"captures\":[%s]}",
      id, ull(st.attempts), ull(st.pairs), ull(st.refused), ull(st.failed), ull(st.shed), status, ull(st.last_pair_id),
      ull(st.last_guest_cycle), ull(st.eye_cycles[0]), ull(st.eye_cycles[1]), ull(st.eye_hashes[0]),
      ull(st.eye_hashes[1]), st.eye_view[0][0], st.eye_view[0][1], st.eye_view[0][2], st.eye_view[1][0],
      st.eye_view[1][1], st.eye_view[1][2], st.last_eye, failure, ull(st.last_failed_attempt), st.last_failed_eye,
      reason, ull(st.retained_pair_id), st.last_pair_ms, st.avg_pair_ms, pub.valid, ull(pub.pair_id),
      ull(pub.guest_cycle), pub.width, pub.height, pub.staged_mask, pub.mode, ull(pub.presents), captures);
}

// Arms a dump of count stereo captures into a folder. All checks come before the arming call, so a
// refused request leaves the previous arming as it was.
void handle_stereo_dump(int id, const char* req) {
  char path[kPathText];
  if (json_get_str(req, "path", path, sizeof path) == nullptr) {
    debug_send_error(id, "missing path");
    return;
  }
  const long long count = json_get_int_or(req, "count", 1);
  // A count out of range is refused here, not adjusted as in the memory commands. The test also
  // applies to a request with an empty path, and it makes the later casts to int lossless.
  if (count < 1 || count > 100) {
    debug_send_error(id, "count must be 1..100");
    return;
  }
  // The folder receives the dumped captures: only below the working
  // directory. An empty path disarms.
  if (path[0] != '\0') {
    // debug_path_check returns null for an acceptable path and otherwise the error text, which is
    // passed to the client unchanged.
    if (const char* bad = debug_path_check(path); bad != nullptr) {
      debug_send_error(id, bad);
      return;
    }
  }
  gl_renderer_stereo_dump_arm(path, int(count));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, int(count));
}
