// The observer of textured draws: the in-game debug overlay's recorder,
// which the host registers at start-up. The GPU's draw wrappers note each
// textured draw while it wants them, and the HD-texture lookup gives it its
// turn. Every slot may be null: then no draw is noted and nothing is served.
#pragma once

#include <cstdint>

extern "C" {
struct GpuDrawObserver {
  // Draws must be recorded now (asked only with note_draw set too).
  int (*wants_draws)(void);
  // One draw: 2-4 vertices, texel box {u_min, v_min, u_max, v_max}.
  void (*note_draw)(const int* xs, const int* ys, int count, const int texel_box[4], int clut_x, int clut_y,
                    int texpage, uint32_t texture_window, int semi);
  // The observer's turn at the start of every HD-texture draw lookup.
  void (*service)(void);
};

// The registered observer (all null until the host registers).
extern GpuDrawObserver g_gpu_draw_observer;
// Copies the observer in; null clears every slot.
void gpu_set_draw_observer(const GpuDrawObserver* observer);

inline int gpu_draw_observer_wants_draws(void) {
  const GpuDrawObserver& o = g_gpu_draw_observer;
  return o.wants_draws != nullptr && o.note_draw != nullptr ? o.wants_draws() : 0;
}
}  // extern "C"
