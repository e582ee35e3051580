// The one PNG encoder of the runtime: 8-bit RGB, unfiltered rows in stored
// (uncompressed) deflate blocks, which trades file size for speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {
// Writes a PNG of width x height pixels (rgb: three bytes per pixel, rows
// without gaps) to an open file. Returns 1 when the file shows no error
// afterwards, 0 otherwise (also for a size of 0 or one too large for a PNG).
int png_write_rgb(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height);
// Writes one chunk: length, type, data and the CRC-32 over type and data.
void png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t len);
}

// Writes the PNG to a temporary name beside path and renames it over path;
// 1 on success (nothing is left behind on failure).
int png_write_file(const char* path, const uint8_t* rgb, int width, int height);
