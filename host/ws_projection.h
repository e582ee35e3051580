// The widescreen projection the host hands to the GPU and the geometry
// engine, and the display aspect the presenters show. Main thread only.
#pragma once

// The last widescreen aspect handed to the GPU and the geometry engine
// (the mode is g_ws_projection_mode, host/host_frame.h).
extern int g_ws_projection_num;
extern int g_ws_projection_den;

// Makes num:den the fixed display aspect (adaptive off) when num and den
// each lie in 1..99 and the aspect is not narrower than 4:3: tells the
// renderers and the SDL presenter, re-derives the projection and returns 1.
// Otherwise prints the rejection line, changes nothing and returns 0.
int host_apply_display_aspect(int num, int den);

// Forgets the applied projection and holds the picture at 4:3 again (the
// start of a run, tests).
void ws_projection_reset(void);
