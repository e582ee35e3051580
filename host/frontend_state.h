// What the save states, rewind and the self-check ask of the host frame: the
// outcome callbacks, the on-screen message, key labels and the clock.
#pragma once

#include <cstddef>
#include <cstdint>

// A request refused before it was queued (operation 0 save, 1 load).
void psx_frontend_on_savestate_refused(int op, int slot, const char* text);
// Every finished request.
void psx_frontend_on_savestate_notify(int op, int slot, int ok);
// The host's reset after a state load and before the guest resumes; after
// a rollback snapshot load.
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);
// An on-screen message (at most 63 characters) for duration_ms.
void host_osd_push(const char* text, int32_t duration_ms);
// host_keymap_label: the label of an action's first key binding.
#include "host/host_keymap.h"
// Monotonic milliseconds.
int64_t psx_host_mono_ms(void);
