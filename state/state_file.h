// Player files written so that a crash never leaves half a file: the bytes go
// to "<path>.tmp", are flushed to disk, and the temporary name is renamed over
// the old file. A failure removes only the temporary file; the old file stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct StateFile {
  FILE* file;         // the open temporary file, null when closed
  char tmp[528];      // "<path>.tmp"
  char path[512];     // the final name
  int failed;         // a write failed; commit refuses
};

extern "C" {
// Called before every write with the running write number (from 0 since the
// hook was installed): tests stop the process at a chosen write.
typedef void (*StateFileWriteHook)(uint64_t index);
void state_file_set_write_hook(StateFileWriteHook hook);
// Counts one write of a player file (and runs the hook); writers that put
// bytes to the FILE of a StateFile themselves call it before each write.
void state_file_count_write(void);

// Opens the temporary file; 0 (with errno set) when the path is too long
// or the file cannot be created.
int state_file_begin(StateFile* f, const char* path);
// Writes len bytes; 0 on a short write (the file is then marked failed).
int state_file_write(StateFile* f, const void* data, size_t len);
// Flushes, syncs, closes and renames over the final name; 1 on success. On
// any failure the temporary file is removed and 0 returned (errno kept).
int state_file_commit(StateFile* f);
// Closes and removes the temporary file.
void state_file_abort(StateFile* f);
// The whole sequence for bytes held in memory.
int state_file_write_whole(const char* path, const void* data, size_t len);
}
