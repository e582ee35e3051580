/* The CPU-bound workloads of the interpreter and compiled-code benchmarks,
   compiled for the guest (MIPS) and for the host from this one source:
     0 CRC-32: table-driven CRC over the 64 KiB buffer of crc_kernel.h;
     1 GTE: rotate, translate and project 256 vertices, three at a time
       (RTPT on the guest, the same fixed-point arithmetic in C on the host);
     2 memory: a word memset of 1 MiB and two word copies of 512 KiB;
     3 sort: insertion sort of 4,096 pseudo-random words.
   Each workload returns a checksum of its result. The GTE checksums of the
   guest and the host differ (the coprocessor divides by its own reciprocal
   table); the other three are equal on both sides. The repeat counts make
   every workload last over 50 ms natively on this project's 15-core build
   machine, at its fastest (about 70 ms). */
#ifndef VELK_SUITE_KERNELS_H
#define VELK_SUITE_KERNELS_H

#include "crc_kernel.h"

#define SUITE_WORKLOADS 4u
#define SUITE_CRC_PASSES 480u
#define SUITE_GTE_ROUNDS 64000u
#define SUITE_GTE_VERTS 256u
#define SUITE_MEM_WORDS (1024u * 1024u / 4u)
#define SUITE_MEM_PASSES 420u
#define SUITE_SORT_WORDS 4096u
#define SUITE_SORT_ROUNDS 48u

/* Page-aligned, so that no buffer shares a 4 KiB page with the guest's code
   (a store there is a store into code, which the runtime tracks). */
#define SUITE_PAGE_ALIGNED __attribute__((aligned(4096)))
static unsigned int suite_mem[SUITE_MEM_WORDS] SUITE_PAGE_ALIGNED;
static unsigned int suite_sort_buf[SUITE_SORT_WORDS] SUITE_PAGE_ALIGNED;
static unsigned int suite_verts[SUITE_GTE_VERTS * 2] SUITE_PAGE_ALIGNED; /* (y << 16 | x), z */

static unsigned int suite_crc(void) {
  unsigned int acc = 0;
  crc_setup();
  for (unsigned int p = 0; p < SUITE_CRC_PASSES; ++p) {
    unsigned int c = 0xFFFFFFFFu ^ acc;
    for (unsigned int i = 0; i < CRC_BUF_BYTES; ++i) c = crc_table[(c ^ crc_buf[i]) & 0xFF] ^ (c >> 8);
    acc = ~c;
  }
  return acc;
}

/* Rotation (a small angle about two axes, 4.12 fixed point), translation
   and screen set-up shared by both sides. */
#define SUITE_R11 4000
#define SUITE_R12 (-600)
#define SUITE_R13 300
#define SUITE_R21 620
#define SUITE_R22 3990
#define SUITE_R23 (-250)
#define SUITE_R31 (-260)
#define SUITE_R32 300
#define SUITE_R33 4050
#define SUITE_TRX 40
#define SUITE_TRY (-30)
#define SUITE_TRZ 2000
#define SUITE_H 300
#define SUITE_OFX (160 << 16)
#define SUITE_OFY (120 << 16)

static void suite_gte_setup(void) {
  unsigned int x = 777;
  for (unsigned int i = 0; i < SUITE_GTE_VERTS; ++i) {
    x = x * 1103515245u + 12345u;
    const int vx = (int)((x >> 16) & 0x3FF) - 512;
    x = x * 1103515245u + 12345u;
    const int vy = (int)((x >> 16) & 0x3FF) - 512;
    x = x * 1103515245u + 12345u;
    const int vz = (int)((x >> 16) & 0x1FF) - 256;
    suite_verts[2 * i] = ((unsigned int)vy << 16) | ((unsigned int)vx & 0xFFFFu);
    suite_verts[2 * i + 1] = (unsigned int)vz & 0xFFFFu;
  }
}

#ifdef __mips__
static unsigned int suite_gte(void) {
  suite_gte_setup();
  CTC2(0, ((unsigned int)SUITE_R12 << 16) | ((unsigned int)SUITE_R11 & 0xFFFFu));
  CTC2(1, ((unsigned int)SUITE_R21 << 16) | ((unsigned int)SUITE_R13 & 0xFFFFu));
  CTC2(2, ((unsigned int)SUITE_R23 << 16) | ((unsigned int)SUITE_R22 & 0xFFFFu));
  CTC2(3, ((unsigned int)SUITE_R32 << 16) | ((unsigned int)SUITE_R31 & 0xFFFFu));
  CTC2(4, (unsigned int)SUITE_R33);
  CTC2(5, (unsigned int)SUITE_TRX);
  CTC2(6, (unsigned int)SUITE_TRY);
  CTC2(7, (unsigned int)SUITE_TRZ);
  CTC2(24, (unsigned int)SUITE_OFX);
  CTC2(25, (unsigned int)SUITE_OFY);
  CTC2(26, (unsigned int)SUITE_H);
  unsigned int sum = 0;
  for (unsigned int r = 0; r < SUITE_GTE_ROUNDS; ++r) {
    const unsigned int* v = suite_verts;
    for (unsigned int i = 0; i + 3 <= SUITE_GTE_VERTS; i += 3, v += 6) {
      MTC2(0, v[0]);
      MTC2(1, v[1]);
      MTC2(2, v[2]);
      MTC2(3, v[3]);
      MTC2(4, v[4]);
      MTC2(5, v[5]);
      COP2(0x0280030); /* RTPT */
      sum = sum * 33u + (MFC2(12) ^ MFC2(13) ^ MFC2(14));
    }
  }
  return sum;
}
#else
static int suite_project(int mac, int z, int offset) {
  return (int)(((long long)mac * SUITE_H / z * 65536 + offset) >> 16);
}

static unsigned int suite_gte(void) {
  suite_gte_setup();
  unsigned int sum = 0;
  for (unsigned int r = 0; r < SUITE_GTE_ROUNDS; ++r) {
    const unsigned int* v = suite_verts;
    for (unsigned int i = 0; i + 3 <= SUITE_GTE_VERTS; i += 3, v += 6) {
      unsigned int sxy[3];
      for (int k = 0; k < 3; ++k) {
        const int vx = (short)(v[2 * k] & 0xFFFF), vy = (short)(v[2 * k] >> 16), vz = (short)v[2 * k + 1];
        const int x = (SUITE_TRX * 4096 + SUITE_R11 * vx + SUITE_R12 * vy + SUITE_R13 * vz) >> 12;
        const int y = (SUITE_TRY * 4096 + SUITE_R21 * vx + SUITE_R22 * vy + SUITE_R23 * vz) >> 12;
        int z = (SUITE_TRZ * 4096 + SUITE_R31 * vx + SUITE_R32 * vy + SUITE_R33 * vz) >> 12;
        if (z < SUITE_H / 2) z = SUITE_H / 2;
        const int sx = suite_project(x, z, SUITE_OFX), sy = suite_project(y, z, SUITE_OFY);
        sxy[k] = ((unsigned int)sy << 16) | ((unsigned int)sx & 0xFFFFu);
      }
      sum = sum * 33u + (sxy[0] ^ sxy[1] ^ sxy[2]);
    }
  }
  return sum;
}
#endif

static unsigned int suite_memory(void) {
  const unsigned int half = SUITE_MEM_WORDS / 2;
  unsigned int sum = 0;
  for (unsigned int p = 0; p < SUITE_MEM_PASSES; ++p) {
    const unsigned int fill = (p + 1) * 0x01010101u;
    for (unsigned int i = 0; i < SUITE_MEM_WORDS; ++i) suite_mem[i] = fill;
    suite_mem[p % half] = sum;
    for (unsigned int i = 0; i < half; ++i) suite_mem[half + i] = suite_mem[i];
    suite_mem[half + (p * 7) % half] ^= p;
    for (unsigned int i = 0; i < half; ++i) suite_mem[i] = suite_mem[half + i];
    sum = sum * 31u + suite_mem[(p * 13) % half] + suite_mem[p % half];
  }
  return sum;
}

static unsigned int suite_sort(void) {
  unsigned int x = 4242, sum = 0;
  for (unsigned int r = 0; r < SUITE_SORT_ROUNDS; ++r) {
    for (unsigned int i = 0; i < SUITE_SORT_WORDS; ++i) {
      x = x * 1103515245u + 12345u;
      suite_sort_buf[i] = x;
    }
    for (unsigned int i = 1; i < SUITE_SORT_WORDS; ++i) {
      const unsigned int key = suite_sort_buf[i];
      unsigned int j = i;
      while (j > 0 && suite_sort_buf[j - 1] > key) {
        suite_sort_buf[j] = suite_sort_buf[j - 1];
        --j;
      }
      suite_sort_buf[j] = key;
    }
    for (unsigned int i = 0; i < SUITE_SORT_WORDS; i += 64) sum = sum * 31u + suite_sort_buf[i];
  }
  return sum;
}

static unsigned int suite_run(unsigned int workload) {
  switch (workload) {
    case 0: return suite_crc();
    case 1: return suite_gte();
    case 2: return suite_memory();
    case 3: return suite_sort();
    default: return 0;
  }
}

#endif
