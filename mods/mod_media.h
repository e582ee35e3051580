// Verified donor media: a file, an N64 cartridge image (any of its three
// byte orders) or the data track of a PlayStation disc image, put into its
// canonical byte form and accepted only at its declared size and SHA-256.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "mods/mod_package.h"

namespace PS1 {
class ISOReader;
}

namespace VelkarionV4 {

// Largest donor: 512 MiB.
inline constexpr uint64_t kModMediaMaxSize = 536870912;
// Largest N64 image: 64 MiB.
inline constexpr uint64_t kModN64MaxSize = 67108864;

// format: "file", "n64-rom" or "psx-disc". On success data holds the
// canonical bytes; on failure data is empty and *error (when not null)
// holds the reason.
bool load_mod_media(const std::filesystem::path& file, const std::string& format, uint64_t size,
                    const std::string& sha256, std::shared_ptr<const ModBytes>& data, std::string* error);

// The 2,048 user bytes of one data sector (mode 1 or mode 2 of a raw
// image, or the user read of a cooked one); throws std::runtime_error.
void read_disc_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out);

}  // namespace VelkarionV4
