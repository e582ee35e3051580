// BIOS selection and validation for launch: finding the image file the
// player named, recognising it by size and CRC-32 among the registered BIOS
// backends (or the known images a BIOS module can be built for), listing
// what this build accepts, and activating the matching backend.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/known_bios.h"
#include "core/psx_generated.h"

// Where the BIOS image the player named is: the name as it stands, an image
// of the same model near it, beside the executable or in a folder above it
// (also below "velkarion-v4" there); the name unchanged when nothing better
// is found, empty for a null or empty name. Folders other users can write to
// are never searched.
std::filesystem::path resolve_bios_path(const char* name, const char* argv0);

// The registered backend whose image has the file's size and CRC-32, or
// null. The size and CRC-32 outputs (either may be null) receive what was
// measured: the size once the file opened, the CRC-32 once it was read whole.
// Only regular files are read.
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& file, uint32_t* crc_out,
                                            uint64_t* size_out);

// The accepted images, comma-separated, for the player's messages.
std::string bios_accepted_images();

// Activates the backend for the file (a registered one, or a BIOS module
// built from it when the module service can); shows the "Preparing your
// BIOS", "BIOS Not Prepared" and "BIOS Mismatch" notices. True when a
// backend for the file is active.
bool validate_bios_for_launch(const std::filesystem::path& file);
