// The one PNG encoder of the runtime, on libpng: 8-bit RGB, unfiltered rows,
// zlib at level 0 (stored deflate blocks), which trades file size for speed.
// A libpng error never ends the process: it makes the call return 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {
// Writes a PNG of width x height pixels (rgb: three bytes per pixel, rows
// without gaps) to an open file. Returns 1 when the file shows no error
// afterwards, 0 otherwise (also for a size of 0 or one too large for a PNG).
int png_write_rgb(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height);
}

// Writes the PNG to a temporary name beside path and renames it over path;
// 1 on success (nothing is left behind on failure).
int png_write_file(const char* path, const uint8_t* rgb, int width, int height);
