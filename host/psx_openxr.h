// The head-mounted display service: the OpenXR layer's records and controls
// as the OpenGL renderer's mod interface and the debug server reach them.
// This configuration contains no OpenXR runtime: the service keeps neutral
// records, refuses to be enabled, names its stage "not_compiled" once an
// enable or disable was requested, and answers every request for a VR frame,
// view or layer with 0.
#pragma once

#include <cstdint>

struct PsxOpenXrEye {
  float position_m[3];
  float orientation_xyzw[4];
  float fov_lrud[4];
  int32_t rotation_q12[9];
  int32_t translation[3];
  int32_t projection_q16[4];
};

struct PsxOpenXrStats {
  uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
  int32_t result, last_failure_result;
  const char* stage;  // null until an enable or disable was attempted
  char runtime[64];
  const char* last_failure;  // null: none
  uint64_t view_flags, waits, submitted, empty, failures, predicted_time;
  float ipd_m;
  double units_per_meter;
  uint64_t gl_version, min_gl_version, max_gl_version;
  int64_t swapchain_format;
  uint32_t submitted_layer;
  uint64_t quad_submitted;
  uint32_t submitted_source;
  uint64_t native_submitted, submitted_native_frame;
  double quad_distance_m, quad_width_m, quad_height_m;
  uint64_t losses;
  PsxOpenXrEye eyes[2];
  uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
};

// The input record; its first field holds its own size (96, 0 until the
// first psx_openxr_input).
struct PsxOpenXrInput {
  uint32_t size;
  uint32_t focused;
  uint32_t active[2];
  uint32_t synthetic;
  float stick[2][2];
  uint64_t sequence;  // advanced by every psx_openxr_input
  float trigger[2], squeeze[2];
  uint32_t trigger_active[2], squeeze_active[2], buttons[2], buttons_active[2];
};
static_assert(sizeof(PsxOpenXrInput) == 96, "the input record is 96 bytes");

struct PsxOpenXrPose {
  uint32_t active, flags;
  float position_m[3];
  float orientation_xyzw[4];
};

// The hands record; its first field holds its own size (240).
struct PsxOpenXrHands {
  uint32_t size;
  uint32_t focused, synthetic, origin_valid;
  uint64_t sequence, predicted_time;
  int32_t age_ms;  // -1 when not available
  uint32_t reserved;
  double origin_position_m[3];
  double origin_orientation_xyzw[4];
  PsxOpenXrPose pose[2][2];  // two per hand
};
static_assert(sizeof(PsxOpenXrHands) == 240, "the hands record is 240 bytes");

extern "C" {
void psx_openxr_stats(PsxOpenXrStats* out);
void psx_openxr_input_snapshot(PsxOpenXrInput* out);
// Copies the hands record when rec->size is 240 (1); else 0.
int psx_openxr_hands(PsxOpenXrHands* rec);
// 1 when the request was carried out (this configuration: only disabling).
int psx_openxr_enable(int enable);
void psx_openxr_shutdown(void);
void psx_openxr_recenter(void);
// 1 while an OpenXR session runs (never here).
int psx_openxr_session_active(void);
// Fills the input record when rec->size is 96 (1); else 0.
int psx_openxr_input(PsxOpenXrInput* rec);
// 1 when all four conditions hold.
int psx_openxr_interp_gate(int a, int b, int c, int d);
// Frame, view and layer requests: no view, no frame, no quad layer, nothing
// submitted (0).
int psx_openxr_view(int eye, PsxOpenXrEye* out);
int psx_openxr_begin(uint64_t* predicted_time);
int psx_openxr_quad(uint32_t texture, int width, int height, double distance_m, double width_m);
int psx_openxr_end(const uint32_t textures[2], int width, int height);
// Metadata of a submitted picture (a stereo pair, a native frame).
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t frame);
// The mods' (and the debug server's) entry: refused while a render pass is
// active or an OpenXR frame is open.
int psx_mod_openxr_enable(int enable);
void psx_mod_openxr_recenter(void);
}
