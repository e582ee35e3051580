// Screenshots: the request hand-over between the debug server (requester)
// and the presenters, and the PNG writer of the software presenter.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

// The PNG file writer the presenters use (png_write_file).
#include "support/png_write.h"

// 0 for a null or empty path, headless, Vulkan active, or a path outside
// the working directory and the writable-state folder; else the request is
// stored (cut to 511 characters) and 1 returned.
int present_shot_request(const char* path);
// Presenter side: 1 and the pending path (cut to the buffer) when one is
// pending, clearing it; else 0.
int present_shot_take(char* buf, int size);
// Presenter side: stores the result, then advances the sequence.
void present_shot_done(int ok);
// The number of shots handled (wraps) and whether the last was written.
int present_shot_seq(void);
int present_shot_ok(void);

// The writable-state folder screenshots may also go to (start-up sets it).
void present_shot_set_state_dir(const std::filesystem::path& dir);
// Whether a requested screenshot path lies inside the working directory or
// the writable-state folder (after resolving "..", symbolic links of the
// existing part, and relative paths against the working directory).
bool present_shot_path_allowed(const char* path);
