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

namespace VelkarionV4 {

// The file's stem after its last hyphen (all of it without one), upper-cased
// byte by byte: scph-1001.bin gives "1001", SCPH1001.BIN "SCPH1001".
std::string bios_model_token(const std::filesystem::path& file);

// The token is non-empty, the extension is ".bin" or ".rom" in any case, and
// the file's model token equals the token.
bool bios_name_matches(const std::filesystem::path& file, const std::string& token);

// p itself when it exists and is not a folder; else the first file of the
// same BIOS model in p's folder, then in the "bios" folder inside it; else
// p unchanged (empty for an empty p).
std::filesystem::path resolve_bios_rom(const std::filesystem::path& p);

}  // namespace VelkarionV4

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
