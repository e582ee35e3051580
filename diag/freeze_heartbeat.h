// The fatal freeze dump "psx_freeze_dump_<backend>_<epoch>_<n>.json": the
// machine-level counters that explain a wedged or crashed emulator, one
// section per diagnostic trace, the CPU registers, the scratchpad and a few
// RAM peeks. Written at most once per process, by the fatal halt or a crash
// signal.
#pragma once

#include <cstddef>

extern "C" {
// Writes the dump (the first call only; the reason is carried by the exit
// report, not by the dump).
void freeze_heartbeat_fatal_dump(const char* reason);
// Sets the backend name of the file name and the backend member: the first
// 31 characters of backend; null or empty keeps the current one
// ("psx-runtime" until set).
void freeze_heartbeat_start(const char* backend);
// Whether the host is inside one of its modal pause loops.
void freeze_heartbeat_set_paused(int paused);
// Formats "psx_freeze_dump_<backend>_<epoch>_<seq>.json" into buf; 1 when the
// whole name fits, 0 otherwise (also for a null buffer, size 0 or a null
// backend).
int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long epoch, unsigned seq);
// How many freeze dumps a folder keeps: each failed run adds one.
enum { kFreezeDumpsKept = 5 };
// Removes the oldest freeze dumps in dir (by modification time, then name)
// until at most keep remain. Start-up only (not async-signal-safe).
void freeze_dump_prune(const char* dir, int keep);
}
