// Native overlay libraries compiled from captured guest overlays.
#pragma once

#include <cstdint>

extern "C" {
// Null while no native library code runs, else the running library's
// overlay_flush_cycles: settles its deferred cycle charges.
extern void (*g_overlay_flush_pending_cycles)(void);

// Sets up the loader for one game: the cache folder, the game's id and the
// overlay codegen configuration hash, which names the native overlay cache
// folders (eight lower-case hex digits).
void overlay_loader_init(const char* dir, const char* game_id, uint32_t config_hash);
// A watched page was written; a running native overlay whose code a store
// overwrites is blacklisted; revalidation after a savestate restore.
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t offset, uint32_t width);
void overlay_loader_resync_validation_after_restore(void);
// Native call nesting and the note suppression of its call wrapper.
extern int g_call_unit_depth;
extern int g_idle_note_suppress;
}
