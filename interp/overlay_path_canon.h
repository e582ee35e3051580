// Canonical absolute paths (every link resolved) for the overlay system.
#pragma once

#include <cstddef>

extern "C" {
// 1 with the canonical path in out; 0 for a null or empty path, an output of
// 1 byte or less, a path that does not resolve or a result that does not fit.
int overlay_path_canonicalize(const char* path, char* out, size_t out_size);
}
