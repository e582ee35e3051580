// BIOS image names: the model token of an image's file name, and the image
// of the same model near a named path (another spelling beside it, or in the
// "bios" folder inside its folder). Used by the BIOS profiles and by the
// start-up's BIOS search; nothing here reads a file's contents.
#pragma once

#include <filesystem>
#include <string>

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
