// PAL and NTSC video timing.
#include "core/psx_video_timing.h"

#include <cstdlib>

#include "core/psx_env.h"

extern "C" {
// These defaults are the NTSC values and agree with s_pal = 0, so a first NTSC request reports no
// change. At 33868800 cycles per second, 564480 is 60 frames.
uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
}

namespace {
int s_requested_pal = 0;
int s_force_ntsc = -1;  // -1 not yet read from the environment
int s_pal = 0;
int s_generation = 0;

bool ntsc_forced() {
  if (s_force_ntsc < 0) {
    s_force_ntsc = psx_env_reading_apply(PSX_ENV_FLAG, std::getenv("PSX_FORCE_NTSC_TIMING"));
  }
  return s_force_ntsc != 0;
}

// Recomputes the effective mode; returns 1 when it changed.
int apply_mode() {
  // The PAL request is stored apart from the override, so lifting the override brings PAL back
  // without a new request. The environment is consulted only once PAL is requested.
  const int pal = (s_requested_pal != 0 && !ntsc_forced()) ? 1 : 0;
  if (pal == s_pal) return 0;
  s_pal = pal;
  if (pal) {
    g_psx_vblank_cycles = 677376;
    g_psx_hblank_cycles = 2157;
    g_psx_lines_per_frame = 314;
  } else {
    g_psx_vblank_cycles = 564480;
    g_psx_hblank_cycles = 2146;
    g_psx_lines_per_frame = 263;
  }
  ++s_generation;
  return 1;
}
}  // namespace

extern "C" {

int psx_video_timing_set_pal(int pal) {
  s_requested_pal = pal != 0 ? 1 : 0;
  return apply_mode();
}

int psx_video_timing_force_ntsc(int v) {
  // A negative value forgets the cached setting, so it is read again when next needed.
  s_force_ntsc = v < 0 ? -1 : (v > 0 ? 1 : 0);
  return apply_mode();
}

int psx_video_timing_is_pal(void) { return s_pal; }
int psx_video_timing_generation(void) { return s_generation; }

}  // extern "C"
