// Little-endian loads and stores over byte buffers: snapshot sections, file
// headers and sector data keep their words in the console's byte order
// whatever the host's.
#pragma once

#include <cstdint>

inline uint16_t psx_get_le16(const uint8_t* p) {
  return static_cast<uint16_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8);
}

inline uint32_t psx_get_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t psx_get_le64(const uint8_t* p) {
  return psx_get_le32(p) | uint64_t{psx_get_le32(p + 4)} << 32;
}

inline void psx_put_le16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline void psx_put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline void psx_put_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
