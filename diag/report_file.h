// Report files of the diagnostics, written so that neither a crash nor a
// symbolic link in the working directory leaves half a file or writes
// elsewhere: the text goes to a fresh temporary file beside the target,
// which is then renamed over it (replacing a link of that name, never
// following it). Only async-signal-safe calls are made (open, write, close,
// unlink, rename, getpid), since the crash handlers write reports too.
#pragma once

#include <climits>
#include <cstddef>

// Room for a report's path: any folder the system accepts (PATH_MAX) with a
// report's name, and for its temporary name beside it.
inline constexpr size_t kReportPathMax = PATH_MAX + 128;
inline constexpr size_t kReportTempMax = kReportPathMax + 32;

extern "C" {
// Creates the temporary file for target and returns its descriptor, or -1.
// Its name, "<target>.<pid>.tmp", goes to tmp (tmp_size bytes).
int report_file_open_temp(const char* target, char* tmp, size_t tmp_size);
// Writes every byte, going on after interruptions; 1 on success.
int report_file_write_all(int fd, const char* data, size_t len);
// Closes fd; when ok and the close succeeded renames tmp over target,
// otherwise removes tmp. 1 when target now holds the new file.
int report_file_commit(int fd, const char* tmp, const char* target, int ok);
// The folder report files go to (start-up sets the writable-state folder);
// null or empty: the working directory. A folder longer than the system
// takes (PATH_MAX) is refused and the working directory stays.
void report_file_set_dir(const char* dir);
// name inside that folder, in out; 1 when it fits.
int report_file_path(const char* name, char* out, size_t out_size);
// The three steps for one block of text; 1 on success.
int report_file_write(const char* target, const char* data, size_t len);
// Removes the temporaries "<report>.<pid>.tmp" of report files (names
// "psx_....json" and "psx_....txt") in dir that an interrupted write left,
// unless that process still runs. Returns the number removed.
int report_file_remove_stale(const char* dir);
}
