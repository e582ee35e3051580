// BIOS modules: compiled code for a real console BIOS image, built once from
// the player's own dump by the external toolchain and cached below the
// executable folder as a shared library that registers a BIOS backend.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/psx_generated.h"

extern "C" {
// Non-zero when the compiled-in OpenBIOS is present and a module build
// toolchain with a usable compiler lies beside the executable folder.
int psx_bios_module_supported(const char* exe_dir);
// The display name ("SCPH-1001", ...) of the known real image with that
// CRC-32 and size, or null.
const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size);
// Non-zero when the file is a known image whose module is already built in
// the cache below the executable folder.
int psx_bios_module_is_cached(const char* bios_path, const char* exe_dir);
// A backend for the image: a registered backend of the same CRC-32 and
// size, else the cached module, else one built now when building is allowed
// (blocking). Null on failure, with a one-line reason cut to fit the buffer.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* exe_dir, int allow_build,
                                              char* reason, size_t reason_size);
}
