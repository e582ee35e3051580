// The OpenGL renderer's backend tables.
#pragma once

struct GpuBackend;

// The recording table while the render thread runs, else the direct table;
// null when the OpenGL renderer is not available.
GpuBackend* gl_backend_get(void);
// The pillarbox fill mode is the background snapshot.
int gl_renderer_pillarbox_bg_mode(void);
