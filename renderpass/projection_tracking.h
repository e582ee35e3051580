// Projection capture and replay: during an ordinary guest frame every
// perspective transformation of the geometry engine (RTPS, RTPT) is recorded
// with the rotation and translation in force, keyed by its caller, command
// and input vertices; at the end of the frame each record is paired with
// the most similar record of the previous frame. Inside a render pass that
// re-runs the guest's drawing at a phase between the two frames, every
// matching command projects with a blended rotation and translation, so
// moving objects and the camera appear at their in-between positions.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "renderpass/render_pass.h"

struct PSXProjectionHistory;

struct PSXProjectionStats {
  uint32_t records, paired, moving, unmatched, rejected, overflow, replayed;
};

// One frame's request of render passes (struct_size at least 20): period
// 1..8 guest frames, lead 0..8, and the VRAM rectangle the passes draw.
struct PSXModRenderFrame {
  uint32_t struct_size;
  uint32_t period;
  uint32_t lead;
  uint16_t x, y, w, h;
};
static_assert(sizeof(PSXModRenderFrame) == 20);

inline constexpr uint32_t kProjectionCapacityMax = 262144;

extern "C" {
// Forgets the per-run state of projection tracking (state loads, plugin
// activation): every history is invalidated and the engine's hook cleared.
void psx_projection_reset_session(void);

// A history of capacity records per frame (1..262,144), or null.
PSXProjectionHistory* psx_projection_create(uint32_t capacity);
void psx_projection_destroy(PSXProjectionHistory* history);
void psx_projection_invalidate(PSXProjectionHistory* history);
void psx_projection_capture_begin(PSXProjectionHistory* history);
// Pairs the captured frame with the previous one (gap 1..8 frames; limit:
// the largest translation change per frame).
void psx_projection_capture_end(PSXProjectionHistory* history, uint32_t gap, double limit);
void psx_projection_replay_begin(PSXProjectionHistory* history, uint32_t phase);
void psx_projection_replay_end(PSXProjectionHistory* history);
void psx_projection_stats(const PSXProjectionHistory* history, PSXProjectionStats* out);
// The geometry engine's hook: 1 when it replaced the rotation and
// translation for this command.
int psx_projection_command(CPUState* cpu, uint32_t command);

// Sets up render passes at the rate a mod option names (flip 0 or 1: pass
// images shown at guest flips); the interpolation rate setter's answer, or 0.
int psx_mod_activate_render_pass_rate(const char* package_id, const char* feature_id, const char* option_key,
                                      int flip);
// Plans and runs this frame's render passes; the number drawn and kept.
int psx_mod_render_pass_frame(CPUState* cpu, const PSXModRenderFrame* request, PSXModRenderPassFn fn, void* user);
}
