// The local mouse policy a mod may install (mouse capture and its mapping
// onto the pad).
#pragma once

// Releases the mouse and drops the policy.
void psx_local_mouse_clear(void);
