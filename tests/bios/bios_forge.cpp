#include "tests/bios/bios_forge.h"

namespace bios_forge {

namespace {

uint32_t table_entry(uint32_t n) {
  uint32_t c = n;
  for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  return c;
}

}  // namespace

// Four input bytes take the CRC register from r to any value: running the
// register back from the wanted value over four steps gives the word that,
// XORed with r, must be fed in. Each table entry has its own top byte, which
// names the entry a step used.
void force_crc32(std::vector<uint8_t>* image, uint32_t crc) {
  uint32_t table[256];
  uint8_t by_top[256];
  for (uint32_t i = 0; i < 256; ++i) {
    table[i] = table_entry(i);
    by_top[table[i] >> 24] = uint8_t(i);
  }
  const size_t n = image->size() - 4;
  uint32_t r = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) r = (r >> 8) ^ table[(r ^ (*image)[i]) & 0xFF];
  uint32_t reg = crc ^ 0xFFFFFFFFu;
  for (int step = 0; step < 4; ++step) {
    const uint8_t k = by_top[reg >> 24];
    reg = ((reg ^ table[k]) << 8) | k;
  }
  const uint32_t word = reg ^ r;
  for (int i = 0; i < 4; ++i) (*image)[n + i] = uint8_t(word >> (8 * i));
}

}  // namespace bios_forge
