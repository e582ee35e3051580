// Shut-down and the exit paths of the runtime.
#pragma once

#include "core/cpu_state.h"

// Releases the host side and stops the background services: the local
// mouse, netplay and rewind, memory-card writes, the overlay compiler and
// capture, the audio stream and its resampler, player 1's gamepad and the
// debug server. It leaves the renderers, the windows and SDL alone.
void shutdown_runtime(void);

// Writes "psx_cps_exit_trace.json" in the working directory: the final pc,
// ra and sp, the tail of the dispatch trace and the words around the stack
// pointer. Written under a temporary name and renamed over the old file (a
// link of that name is replaced, never followed); skipped silently when it
// cannot be written.
void write_exit_trace(const CPUState* cpu);

// Shuts the active renderer down and destroys the SDL presenter objects and
// windows, then quits SDL. Absent objects are skipped.
void host_teardown(void);

// The one quit routine of every orderly quit from inside the running game
// (window close, in-game menu, a mod's request, netplay exits, a quit
// signal): records the exit origin (null keeps the one already recorded),
// shuts the runtime and the renderers down and ends the process with
// status 0, so the exit handlers run.
[[noreturn]] void host_quit_process(const char* origin);

// Called by every loop of the main thread while the game runs (the host
// frame, the pause loops, the netplay waits): when a quit signal (SIGINT,
// SIGTERM, SIGHUP, SIGUSR1) arrived, quits through host_quit_process with
// the origin the signal recorded.
void host_poll_soft_exit(void);

// Called by start-up between its steps, before the host side runs: a quit
// signal that arrived meanwhile ends the program there with status 0 (the
// exit handlers write the report with the signal's origin).
void host_exit_if_soft_exit_pending(void);
