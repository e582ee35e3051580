/*
 * Computes the checksum and the parity bytes of CD-ROM sectors. Both the checksum and the parity
 * entry point build the shared tables on first use, through a once flag that also covers
 * concurrent callers. Parity is written into the sector itself, which must hold 2,352 bytes.
 */
#include "devices/cd_ecc.h"

#include <cstring>
#include <mutex>

namespace {

uint8_t s_ecc_f[256];
uint8_t s_ecc_b[256];
uint32_t s_edc[256];
std::once_flag s_once;

void build_tables() {
  for (uint32_t i = 0; i < 256; ++i) {
    // Doubles i in GF(256): 0x80 becomes 0x1D. s_ecc_b undoes i ^ 2i, so s_ecc_b[0x9D] is 0x80.
    uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
    s_ecc_f[i] = static_cast<uint8_t>(j);
    s_ecc_b[i ^ j] = static_cast<uint8_t>(i);
    uint32_t edc = i;
    for (int k = 0; k < 8; ++k) edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0);
    s_edc[i] = edc;
  }
}

// One parity block: major_count parity pairs, each over minor_count bytes
// walked through the 2,340-byte area with the given strides.
void ecc_block(const uint8_t* src, uint32_t major_count, uint32_t minor_count,
               uint32_t major_mult, uint32_t minor_inc, uint8_t* dest) {
  const uint32_t size = major_count * minor_count;
  for (uint32_t major = 0; major < major_count; ++major) {
    uint32_t index = (major >> 1) * major_mult + (major & 1);
    uint8_t a = 0, b = 0;
    for (uint32_t minor = 0; minor < minor_count; ++minor) {
      const uint8_t t = src[index];
      index += minor_inc;
      // One subtraction is enough because each stride is smaller than size.
      if (index >= size) index -= size;
      a ^= t;
      b ^= t;
      a = s_ecc_f[a];
    }
    a = s_ecc_b[s_ecc_f[a] ^ b];
    dest[major] = a;
    dest[major + major_count] = a ^ b;
  }
}

}  // namespace

// Nothing is inverted at the end, so a result can be passed back in to continue over more data.
uint32_t cd_edc_update(uint32_t edc, const uint8_t* data, size_t len) {
  std::call_once(s_once, build_tables);
  for (size_t i = 0; i < len; ++i) edc = (edc >> 8) ^ s_edc[(edc ^ data[i]) & 0xFF];
  return edc;
}

void cd_ecc_generate(uint8_t* sector) {
  std::call_once(s_once, build_tables);
  ecc_block(sector + 0xC, 86, 24, 2, 86, sector + 0x81C);   // P
  ecc_block(sector + 0xC, 52, 43, 86, 88, sector + 0x8C8);  // Q (covers P)
}

void cd_ecc_generate_mode2(uint8_t* sector) {
  uint8_t header[4];
  std::memcpy(header, sector + 12, 4);
  // The parity is computed over a zeroed header, which is put back afterwards.
  std::memset(sector + 12, 0, 4);
  cd_ecc_generate(sector);
  std::memcpy(sector + 12, header, 4);
}
