// Projection tracking of the host frame: what the mod runtime resets.
#pragma once

extern "C" {
// Forgets the per-run state of projection tracking (plugin activation).
void psx_projection_reset_session(void);
}
