/*
 * Computes CRC-32 from tables built once, on the first call. The main loop takes eight bytes per
 * step and a byte loop finishes the rest. The running value goes in and out of crc32_update
 * without inversion, which lets calls be chained; crc32_compute adds both inversions.
 */
#include "support/crc32.h"

#include <mutex>

namespace {

uint32_t s_table[256];
uint32_t s_table8[8][256];
bool s_table_ready = false;
bool s_table8_ready = false;
std::once_flag s_tables_once;

void build_tables() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    s_table[i] = c;
    s_table8[0][i] = c;
  }
  s_table_ready = true;
  // Row t + 1 carries row t through one more zero byte, so row k holds the effect of a byte with k
  // bytes after it. Each row needs the one before it complete.
  for (int t = 0; t < 7; ++t)
    for (uint32_t i = 0; i < 256; ++i)
      s_table8[t + 1][i] = (s_table8[t][i] >> 8) ^ s_table8[0][s_table8[t][i] & 0xFF];
  s_table8_ready = true;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
  // Several threads may make the first call at once (texture decoding,
  // savestates); call_once makes the build safe and publishes the tables.
  std::call_once(s_tables_once, build_tables);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const uint32_t (*T)[256] = s_table8;
  while (len >= 8) {
    // p[0] has seven bytes after it and so uses row 7, down to p[7] with row 0. The old CRC is 32
    // bits wide and mixes only with the first four. Reading single bytes makes alignment and host
    // byte order irrelevant.
    crc = T[7][(crc ^ p[0]) & 0xFF] ^ T[6][((crc >> 8) ^ p[1]) & 0xFF] ^
          T[5][((crc >> 16) ^ p[2]) & 0xFF] ^ T[4][(crc >> 24) ^ p[3]] ^
          T[3][p[4]] ^ T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
    p += 8;
    len -= 8;
  }
  while (len-- > 0) crc = (crc >> 8) ^ T[0][(crc ^ *p++) & 0xFF];
  return crc;
}

uint32_t crc32_compute(const void* data, size_t len) {
  return ~crc32_update(0xFFFFFFFFu, data, len);
}
