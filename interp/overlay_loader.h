// Native overlay libraries.
#pragma once

#include <cstdint>

extern "C" {
// Null while no native library code runs, else the running library's
// overlay_flush_cycles: settles its deferred cycle charges.
extern void (*g_overlay_flush_pending_cycles)(void);
// A watched page was written; a running native overlay whose code a store
// overwrites is blacklisted; revalidation after a savestate restore.
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t offset, uint32_t width);
void overlay_loader_resync_validation_after_restore(void);
// Native call nesting and the note suppression of its call wrapper.
extern int g_call_unit_depth;
extern int g_idle_note_suppress;
}
