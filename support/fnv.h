// 64-bit FNV-1a with the system's own initial value.
//
// Packet tags, capture file names, text translation and the GPU pass hash all
// use the prime 0x100000001B3 with the initial value 0x14650FB0739D0383 (not
// the customary 0xCBF29CE484222325), so hashes stay comparable across them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t PSX_FNV1A64_INIT = 0x14650FB0739D0383ull;
inline constexpr uint64_t PSX_FNV1A64_PRIME = 0x100000001B3ull;

// Continues a hash over len bytes; start with PSX_FNV1A64_INIT.
inline uint64_t psx_fnv1a64_update(uint64_t h, const void* data, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < len; ++i) {
    h ^= p[i];
    h *= PSX_FNV1A64_PRIME;
  }
  return h;
}

inline uint64_t psx_fnv1a64(const void* data, size_t len) {
  return psx_fnv1a64_update(PSX_FNV1A64_INIT, data, len);
}
