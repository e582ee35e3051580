// The OpenGL renderer's render-thread mode as the host and the tests see it
// (start and the frame boundary are in gl_present.h, the measured costs in
// gl_dynres.h, the status JSON in gl_renderer.h).
#pragma once

#include <cstdint>

extern "C" {
// Ends the mode: the context and the CPU copy of VRAM come back to the main
// thread and the GPU uses the direct table again.
void gl_renderer_render_thread_stop(void);
// Records the ring refused that were carried out directly instead, by kind:
// state, draw, wide, VRAM transfer, present, projected triangle, peek.
void gl_renderer_render_thread_fallbacks(uint64_t out[7]);
// The present thread's member of the status JSON ("present_thread":{...});
// the length written, as snprintf counts it.
int gl_renderer_present_thread_json(char* buf, int size);
}
