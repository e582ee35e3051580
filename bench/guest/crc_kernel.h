/* The CPU-bound kernel of the interpreter benchmark: table-driven CRC-32
   over a 64 KiB buffer, run several times. Compiled for the guest (MIPS) and
   for the host from this one source. */
#ifndef VELK_CRC_KERNEL_H
#define VELK_CRC_KERNEL_H

#define CRC_BUF_BYTES 65536u
#define CRC_PASSES 8u

static unsigned int crc_table[256];
static unsigned char crc_buf[CRC_BUF_BYTES];

__attribute__((unused)) static void crc_setup(void) {
  for (unsigned int i = 0; i < 256; ++i) {
    unsigned int c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
  unsigned int x = 12345;
  for (unsigned int i = 0; i < CRC_BUF_BYTES; ++i) {
    x = x * 1103515245u + 12345u;
    crc_buf[i] = (unsigned char)(x >> 16);
  }
}

__attribute__((unused)) static unsigned int crc_run(void) {
  unsigned int acc = 0;
  for (unsigned int p = 0; p < CRC_PASSES; ++p) {
    unsigned int c = 0xFFFFFFFFu ^ acc;
    for (unsigned int i = 0; i < CRC_BUF_BYTES; ++i) c = crc_table[(c ^ crc_buf[i]) & 0xFF] ^ (c >> 8);
    acc = ~c;
  }
  return acc;
}

#endif
