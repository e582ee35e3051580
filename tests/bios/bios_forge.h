// Test support: BIOS images of a chosen CRC-32, made by forging the last
// four bytes of an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bios_forge {

// Rewrites the last four bytes of image (at least four bytes long) so that
// its CRC-32 becomes crc.
void force_crc32(std::vector<uint8_t>* image, uint32_t crc);

}  // namespace bios_forge
