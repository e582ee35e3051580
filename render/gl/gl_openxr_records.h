// The records the OpenGL renderer and an OpenXR layer share: an eye's view,
// the layer's statistics, the input and hands records, and the callback the
// layer's end call hands each swapchain image to. An OpenXR layer built as
// its own library fills the same records, so their layouts are pinned.
#pragma once

#include <cstddef>
#include <cstdint>

struct PsxOpenXrEye {
  float position_m[3];
  float orientation_xyzw[4];
  float fov_lrud[4];
  int32_t rotation_q12[9];
  int32_t translation[3];
  int32_t projection_q16[4];
};
static_assert(sizeof(PsxOpenXrEye) == 108, "an eye's view is 108 bytes");

// The layer's 616-byte statistics record. The renderer reads the compiled
// flag (first word), the frame-open flag (seventh word) and the swapchain
// format at byte 144; an OpenXR layer built as its own library fills the
// same record, so its layout is pinned field by field.
struct PsxOpenXrStats {
  uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
  int32_t result, last_failure_result;
  const char* stage;         // null until an enable or disable was attempted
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
  char runtime[152];  // the runtime's name, NUL-terminated when shorter
};
static_assert(sizeof(PsxOpenXrStats) == 616, "the statistics record is 616 bytes");
static_assert(offsetof(PsxOpenXrStats, compiled) == 0);
static_assert(offsetof(PsxOpenXrStats, enabled) == 4);
static_assert(offsetof(PsxOpenXrStats, initialized) == 8);
static_assert(offsetof(PsxOpenXrStats, running) == 12);
static_assert(offsetof(PsxOpenXrStats, state) == 16);
static_assert(offsetof(PsxOpenXrStats, tracking) == 20);
static_assert(offsetof(PsxOpenXrStats, frame_open) == 24);
static_assert(offsetof(PsxOpenXrStats, result) == 28);
static_assert(offsetof(PsxOpenXrStats, last_failure_result) == 32);
static_assert(offsetof(PsxOpenXrStats, stage) == 40);
static_assert(offsetof(PsxOpenXrStats, last_failure) == 48);
static_assert(offsetof(PsxOpenXrStats, view_flags) == 56);
static_assert(offsetof(PsxOpenXrStats, waits) == 64);
static_assert(offsetof(PsxOpenXrStats, submitted) == 72);
static_assert(offsetof(PsxOpenXrStats, empty) == 80);
static_assert(offsetof(PsxOpenXrStats, failures) == 88);
static_assert(offsetof(PsxOpenXrStats, predicted_time) == 96);
static_assert(offsetof(PsxOpenXrStats, ipd_m) == 104);
static_assert(offsetof(PsxOpenXrStats, units_per_meter) == 112);
static_assert(offsetof(PsxOpenXrStats, gl_version) == 120);
static_assert(offsetof(PsxOpenXrStats, min_gl_version) == 128);
static_assert(offsetof(PsxOpenXrStats, max_gl_version) == 136);
static_assert(offsetof(PsxOpenXrStats, swapchain_format) == 144);
static_assert(offsetof(PsxOpenXrStats, submitted_layer) == 152);
static_assert(offsetof(PsxOpenXrStats, quad_submitted) == 160);
static_assert(offsetof(PsxOpenXrStats, submitted_source) == 168);
static_assert(offsetof(PsxOpenXrStats, native_submitted) == 176);
static_assert(offsetof(PsxOpenXrStats, submitted_native_frame) == 184);
static_assert(offsetof(PsxOpenXrStats, quad_distance_m) == 192);
static_assert(offsetof(PsxOpenXrStats, quad_width_m) == 200);
static_assert(offsetof(PsxOpenXrStats, quad_height_m) == 208);
static_assert(offsetof(PsxOpenXrStats, losses) == 216);
static_assert(offsetof(PsxOpenXrStats, eyes) == 224);
static_assert(offsetof(PsxOpenXrStats, submitted_pair_id) == 440);
static_assert(offsetof(PsxOpenXrStats, submitted_guest_cycle) == 448);
static_assert(offsetof(PsxOpenXrStats, submitted_predicted_time) == 456);
static_assert(offsetof(PsxOpenXrStats, runtime) == 464);

// What the layer's end call hands each swapchain image to fill: the eye
// (or an ignored value for the native surface), the target texture and its
// size; 1 when the texture was filled.
typedef int (*PsxOpenXrCopyFn)(int eye, uint32_t texture, int width, int height);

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
