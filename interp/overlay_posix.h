// The one place the native overlay system (and the BIOS modules) touch the
// platform: library file names, cache folder listings, shared-library
// opening and symbol lookup.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One library file of a folder listing.
struct OverlayCacheDirEntry {
  char name[40];   // file name (at most 39 characters)
  char path[768];  // full path (at most 767 characters)
  uint32_t region;
  uint32_t name2;
  int64_t mtime;   // modification time, seconds
};
// Returns non-zero to stop the listing.
typedef int (*OverlayCacheVisitor)(const OverlayCacheDirEntry* entry, void* data);

// 1 when the first eight characters are hex digits, with their value.
int parse_hex8(const char* text, uint32_t* value);
// 1 when name is a library name ("%8x_%8x.so" or "%8x_%8x_%8x.so"); either
// output may be null.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* name2);
// Lists the library files of a folder in the platform's order; returns how
// many were counted (0 when the folder cannot be opened).
int psx_overlay_posix_scan_cache_dir(const char* dir, OverlayCacheVisitor visitor, void* data);
// Looks in a tier folder for another code-generator folder ("cg...") that
// holds library files; 1 with its name when one is found.
int psx_overlay_posix_find_other_cache_tag(const char* tier_dir, const char* expected_tag, char* name_out,
                                           size_t out_size);
// Opens a library with immediate binding; null with the loader's error text.
void* psx_overlay_posix_library_open(const char* path, char* error_out, size_t out_size);
void* psx_overlay_posix_library_symbol(void* handle, const char* name);
// The export "func_%08X" of a guest address.
void* psx_overlay_posix_library_entry(void* handle, uint32_t guest_addr);
int psx_overlay_posix_library_close(void* handle);
}
