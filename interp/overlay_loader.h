// Native overlay libraries.
#pragma once

extern "C" {
// Null while no native library code runs, else the running library's
// overlay_flush_cycles: settles its deferred cycle charges.
extern void (*g_overlay_flush_pending_cycles)(void);
}
