// The real console BIOS images a BIOS module can be built for on first use:
// their model names, sizes and CRC-32s. The BIOS module service recognises an
// image by this table; launch and netplay list and match against it.
#pragma once

#include <cstdint>

// A real console BIOS image a module can be built for on first use.
struct PsxKnownBiosImage {
  const char* model;         // "SCPH1001": the model name without its hyphen
  const char* display_name;  // "SCPH-1001"
  uint32_t crc32;
  uint32_t size;             // bytes
};
inline constexpr int kPsxKnownBiosImageCount = 4;
extern const PsxKnownBiosImage psx_known_bios_images[kPsxKnownBiosImageCount];
