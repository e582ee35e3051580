// Files the debug commands write on a client's request (screenshots, VRAM
// dumps): only below the working directory, never through a symbolic link,
// written under a temporary name in the target folder and renamed over the
// target when complete, so a failed write keeps the old file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct DebugOutFile {
  FILE* file = nullptr;  // the temporary file, open for binary writing
  int dir_fd = -1;       // the target's folder
  char tmp_name[64] = {};
  char final_name[256] = {};
};

// Checks the path (debug_path_check), opens each folder below the working
// directory without following links and creates the temporary file. Returns
// null on success, else the error text ("path outside the working
// directory" or "cannot open file"); nothing is left behind on failure.
const char* debug_out_open(const char* path, DebugOutFile* out);

// Flushes and closes the temporary file and renames it over the target.
// Returns false (and removes the temporary file) when any step failed or
// ok is false.
bool debug_out_finish(DebugOutFile* out, bool ok);

// 32-bit 0x00RRGGBB pixels to RGB bytes.
void debug_argb_to_rgb(const uint32_t* px, size_t count, uint8_t* rgb);
// Writes an RGB image as a PNG at a client-named path (below the working
// directory, temporary name then rename); null or the error text.
const char* debug_write_rgb_png(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height);
