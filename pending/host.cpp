// Stand-ins for mod render passes, projection tracking and the OpenXR layer,
// until they are built.
#include "render/gl/render_pass_plan.h"

extern "C" {
// Without the render-pass router a store made during a pass is swallowed.
int render_pass_store_to(const RenderPassStoreTarget*, uint32_t, uint32_t, uint32_t) { return -1; }
}

// The OpenXR layer is not compiled into this configuration: zeroed records,
// only disabling is accepted, and the stage reads "not_compiled" once an
// enable or disable was attempted.
#include "host/psx_openxr.h"

namespace {
PsxOpenXrStats s_xr_stats{};
PsxOpenXrInput s_xr_input{};
PsxOpenXrHands s_xr_hands{};
void xr_reset_hands(void) {
  const uint64_t sequence = s_xr_hands.sequence;
  s_xr_hands = PsxOpenXrHands{};
  s_xr_hands.size = sizeof(PsxOpenXrHands);
  s_xr_hands.sequence = sequence;
}
}  // namespace

extern "C" {
void psx_openxr_stats(PsxOpenXrStats* out) {
  if (out != nullptr) *out = s_xr_stats;
}
void psx_openxr_input_snapshot(PsxOpenXrInput* out) {
  if (out != nullptr) *out = s_xr_input;
}
int psx_openxr_hands(PsxOpenXrHands* rec) {
  if (rec == nullptr || rec->size != sizeof(PsxOpenXrHands)) return 0;
  *rec = s_xr_hands;
  rec->size = sizeof(PsxOpenXrHands);
  rec->age_ms = -1;
  return 1;
}
int psx_openxr_enable(int enable) {
  s_xr_stats = PsxOpenXrStats{};
  s_xr_input = PsxOpenXrInput{};
  xr_reset_hands();
  s_xr_stats.stage = "not_compiled";
  return enable != 0 ? 0 : 1;
}
void psx_openxr_recenter(void) {
  xr_reset_hands();
  ++s_xr_hands.sequence;
}
}
