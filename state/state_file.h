// Player files written so that a crash never leaves half a file: the bytes go
// to "<path>.tmp", are flushed to disk, and the temporary name is renamed over
// the old file. A failure removes only the temporary file; the old file stays.
//
// A set of files that belong together (a save state, its thumbnail and its
// residency companion) is replaced as one unit: every member is written to
// its temporary and synced, then a commit record "<first path>.commit"
// naming the members is made durable (through its own temporary), then the
// temporaries are renamed and the record removed. A run stopped before the
// record leaves only temporaries and the old set whole; one stopped after it
// leaves the record, and state_file_recover finishes the renames at the next
// start, so the new set is whole. Leftover temporaries are removed there.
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

// The files of one set: all in one folder.
enum { STATE_FILE_SET_MAX = 4 };
struct StateFileSet {
  StateFile files[STATE_FILE_SET_MAX];
  int count;
  char removed[STATE_FILE_SET_MAX][512];  // members the set drops (no new file)
  int removed_count;
};
void state_file_set_init(StateFileSet* set);
// Opens the temporary of one more member; null (errno set) when the set is
// full, the path is not in the first member's folder, or it cannot be made.
StateFile* state_file_set_begin(StateFileSet* set, const char* path);
// One more member that the set removes instead of replacing.
int state_file_set_drop(StateFileSet* set, const char* path);
// Syncs every member, records the set, renames every member and removes the
// dropped ones; 1 on success. Before the record any failure removes the
// temporaries and leaves the old files (0, errno kept); once the record is
// durable the set counts as replaced, and a rename that fails now is
// finished at the next start.
int state_file_set_commit(StateFileSet* set);
// Closes and removes every temporary of the set.
void state_file_set_abort(StateFileSet* set);

// Called at each seam of a set's commit with the step: 0 every member
// written and synced, 1 the record durable, 2 + n member n renamed. Tests
// stop the process at a chosen seam.
typedef void (*StateFileSeamHook)(int step);
void state_file_set_seam_hook(StateFileSeamHook hook);

// At start-up, for a folder this program writes player files in, with the
// test `ours` of this program's own final names there: finishes every set
// whose commit record "<name>.commit" is present (members renamed from their
// temporaries, dropped members removed; a record naming anything `ours`
// refuses is not followed), then removes the records and every temporary
// "<name>.tmp" and "<name>.commit.tmp" left by a write that never
// committed. Nothing else is touched. Returns the number of files renamed
// or removed.
typedef int (*StateFileFinalName)(const char* name);
int state_file_recover(const char* dir, StateFileFinalName ours);
}
