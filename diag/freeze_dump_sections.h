// The trace sections of the fatal freeze dump: each provider writes one JSON
// value to file (nothing for a null file), at most cap records.
#pragma once

#include <cstdint>
#include <cstdio>

#include "diag/frame_history.h"

extern "C" {
// Traces this system does not record: each writes "[]".
void debug_server_freeze_dump_wtrace_all_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_wtrace_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_sio_pc_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_thread_trace_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_restore_trace_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_fn_entry_json(FILE* file, unsigned cap);
// The newest frames of the debug server's frame history ("[]" without one).
void debug_server_freeze_dump_frame_history_json(FILE* file, unsigned cap);
// The frames of a given history ring (count frames recorded): the newest
// min(cap, count, DEBUG_FRAME_HISTORY_FRAMES) whose slot still holds them.
void freeze_dump_frame_history_write(FILE* file, unsigned cap, const DebugFrameRecord* ring, uint64_t count);
// The interpreter's newest dirty-block log entry, in an array.
void debug_server_freeze_dump_dirty_block_json(FILE* file, unsigned cap);
}
