// Dynamic resolution inside the OpenGL renderer: the step between surface
// scales, its resources, the colour-surface allocation it shares with frame
// generation, and the ledger the presents add to.
#pragma once

#include <cstdint>

#include "render/gl/gl_internal.h"

// 1 when S is n afterwards (or already was); 0 when put off or refused.
int dyn_apply(int n);
// 1 when the step was recorded for the render thread (or that scale is
// the one recorded already); 0 when the caller applies it itself.
int dyn_record_step(int n);
// The render thread applies a recorded step with the display as it was
// when the step was recorded (disabled, x, y, width, visible height).
void dyn_rth_step(int n, const int disp[5]);
// 1 when the three programs and the 1x copy exist (building what is missing).
int dyn_resources(void);
// Draws (x, y, w, h) of VRAM at scale `new_scale` into `fbo` from `src`,
// whose block for that rectangle starts at (sx, sy) at scale `old_scale`.
void dyn_rescale_rect(GLuint src, int sx, int sy, int old_scale, GLuint fbo, int x, int y, int w, int h,
                      int new_scale);
// A colour surface of 1024*s x 512*s with depth and stencil, cleared; 0 and
// all three outputs zero when it cannot be had.
int hr_alloc_surface(int s, GLuint* tex, GLuint* rb, GLuint* fbo);

// Initialisation: forgets the resources and the ceiling, then sets up the
// step when it is switched on and the renderer allows it.
void dyn_init_after_ready(void);
// Shutdown: the resources went with the context; forget them.
void dyn_reset(void);
// A present takes a pending step: clears it and applies it.
void dyn_take_pending(void);
int dyn_pending(void);

// Ledger counters (GlHostLedger order), added only while switched on.
enum DynLedger : int {
  kDynLedgerIdle = 0,
  kDynLedgerPass = 1,
  kDynLedgerPresent = 2,
  kDynLedgerSwap = 3,
};
// Adds ticks to one of the four tick counters; the present and swap
// counters count one with their ticks, and the swap's ticks are kept as the
// last swap's.
void dyn_ledger_add(int which, uint64_t ticks);
// Whether dynamic resolution is switched on (the ledger counts).
int dyn_on(void);
// The ticks of the last swap added to the swap ledger, and their reset
// before a swap whose present is timed apart from it.
uint64_t dyn_last_swap_ticks(void);
void dyn_last_swap_clear(void);
