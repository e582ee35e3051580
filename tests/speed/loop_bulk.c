/* Word fill and word copy loops whose settled rounds compiled code runs in
   bulk: fills of many lengths (none, one word, a page, across pages, up and
   down), a fill counted down to zero, fills into the page of the
   always-hooked word 0x80079D44, into a page holding code that ran, and into
   initialised data (inside the text guard's window of a compiled run);
   copies apart and overlapping both ways in both directions; a long fill
   with timer 2 and VBlank interrupts raised throughout and a DMA transfer
   under way; and loops that must not be taken in bulk (byte and half-word
   fills, a fill whose value moves each round). The equivalence test compares
   the compiled run (registers, RAM CRC, console, cycles) with the
   interpreted one, which runs every round by itself. */
#include "guest.h"

#define I_STAT (*(volatile u32*)0x1F801070)
#define I_MASK (*(volatile u32*)0x1F801074)
#define T2_MODE (*(volatile u32*)0x1F801124)
#define T2_TARGET (*(volatile u32*)0x1F801128)
#define DPCR (*(volatile u32*)0x1F8010F0)
#define D6_MADR (*(volatile u32*)0x1F8010E0)
#define D6_BCR (*(volatile u32*)0x1F8010E4)
#define D6_CHCR (*(volatile u32*)0x1F8010E8)
/* Free RAM around the word 0x80079D44 (above this program, below its stack). */
#define HIGH_WORDS ((volatile u32*)0x80079000)

volatile u32 irq_count;
volatile u32 irq_last_epc;

__asm__(
    ".set noreorder\n"
    ".globl bulk_irq_handler\n"
    "bulk_irq_handler:\n"
    "  lui $k1, 0x1F80\n"
    "  sw $zero, 0x1070($k1)\n" /* acknowledge every interrupt */
    "  la $k1, irq_count\n"
    "  lw $k0, 0($k1)\n"
    "  nop\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 0($k1)\n"
    "  mfc0 $k0, $14\n"
    "  la $k1, irq_last_epc\n"
    "  sw $k0, 0($k1)\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set reorder\n");
extern char bulk_irq_handler[];

static u32 area[6 * 1024] __attribute__((aligned(4096)));
static u32 code_page[1024] __attribute__((aligned(4096)));
static u32 ot[4096];
static u16 halves[3000];
static u8 bytes[5000];
/* Initialised, so in the program's image. */
static u32 image_words[1500] = {1, 2, 3};
volatile u32 lengths[] = {0, 1, 2, 3, 1023, 1024, 1025, 2047, 4100, 6000};

static __attribute__((noinline)) void fill_up(u32* p, u32 n, u32 v) {
  for (u32 i = 0; i < n; ++i) p[i] = v;
}

static __attribute__((noinline)) void fill_down(u32* p, u32 n, u32 v) {
  for (u32 i = n; i-- > 0;) p[i] = v;
}

/* Counted down to zero, the pointer stepped on its own. */
static __attribute__((noinline)) void fill_count(u32* p, u32 n, u32 v) {
  while (n != 0) {
    *p++ = v;
    --n;
  }
}

static __attribute__((noinline)) void copy_up(u32* d, const u32* s, u32 n) {
  for (u32 i = 0; i < n; ++i) d[i] = s[i];
}

static __attribute__((noinline)) void copy_down(u32* d, const u32* s, u32 n) {
  for (u32 i = n; i-- > 0;) d[i] = s[i];
}

static __attribute__((noinline)) void fill_moving(u32* p, u32 n, u32 v) {
  for (u32 i = 0; i < n; ++i) p[i] = v + i;
}

static __attribute__((noinline)) void fill_halves(u16* p, u32 n, u32 v) {
  for (u32 i = 0; i < n; ++i) p[i] = (u16)v;
}

/* Through a volatile pointer, so the compiler keeps the byte stores. */
static __attribute__((noinline)) void fill_bytes(volatile u8* p, u32 n, u32 v) {
  for (u32 i = 0; i < n; ++i) p[i] = (u8)v;
}

static u32 sum_words(const volatile u32* p, u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) s = s * 31u + p[i];
  return s;
}

static u32 pattern(u32 n) {
  for (u32 i = 0; i < n; ++i) area[i] = i * 0x9E3779B9u;
  return sum_words(area, n);
}

int main(void) {
  u32 total = 0;
  /* Fills of every length, from a page start and from within a page. */
  for (u32 k = 0; k < sizeof lengths / sizeof lengths[0]; ++k) {
    const u32 n = lengths[k];
    fill_up(area, n, 0x11110000u + k);
    fill_up(area + 1000, n < 5000 ? n : 5000, 0x22220000u + k);
    fill_down(area + 7, n < 6000 ? n : 6000, 0x33330000u + k);
    fill_count(area + 513, n < 5500 ? n : 5500, 0x44440000u + k);
    total = total * 33u + sum_words(area, 6 * 1024);
  }
  /* Across the always-hooked word, up and down. */
  fill_up((u32*)HIGH_WORDS, 1024, 0x55555555u);
  total = total * 33u + sum_words(HIGH_WORDS, 1024);
  fill_down((u32*)HIGH_WORDS + 100, 900, 0x66666666u);
  total = total * 33u + sum_words(HIGH_WORDS, 1024);
  /* Into the program's initialised data. */
  fill_up(image_words, 1500, 0x77777777u);
  copy_up(image_words + 10, area, 1400);
  total = total * 33u + sum_words(image_words, 1500);
  /* Into a page whose code has run. */
  code_page[0] = 0x03E00008u; /* jr ra */
  code_page[1] = 0;
  ((void (*)(void))code_page)();
  fill_up(code_page + 64, 900, 0x12345678u);
  fill_down(code_page + 100, 800, 0x87654321u);
  total = total * 33u + sum_words(code_page, 1024);
  /* Copies: apart, and overlapping with the destination behind the source
     (one move gives the same) and ahead of it (word by word repeats the
     source), in both directions. */
  static const u32 shifts[] = {1, 2, 7, 1024, 1500};
  for (u32 k = 0; k < sizeof shifts / sizeof shifts[0]; ++k) {
    const u32 s = shifts[k];
    total = total * 33u + pattern(6 * 1024);
    copy_up(area + 3000, area, 3000);
    total = total * 33u + sum_words(area, 6 * 1024);
    total = total * 33u + pattern(6 * 1024);
    copy_up(area, area + s, 4000);
    total = total * 33u + sum_words(area, 6 * 1024);
    total = total * 33u + pattern(6 * 1024);
    copy_up(area + s, area, 4000);
    total = total * 33u + sum_words(area, 6 * 1024);
    total = total * 33u + pattern(6 * 1024);
    copy_down(area, area + s, 4000);
    total = total * 33u + sum_words(area, 6 * 1024);
    total = total * 33u + pattern(6 * 1024);
    copy_down(area + s, area, 4000);
    total = total * 33u + sum_words(area, 6 * 1024);
  }
  /* Interrupts throughout a long fill: timer 2 at several targets, VBlank,
     and an ordering-table DMA started just before. */
  guest_install_vector(bulk_irq_handler);
  I_STAT = 0;
  I_MASK = (1u << 6) | 1u;
  __asm__ volatile("mtc0 %0, $12" : : "r"(0x401u));
  static const u32 targets[] = {0x301, 0x97, 0x1000, 0x45, 0x2345};
  for (u32 r = 0; r < sizeof targets / sizeof targets[0]; ++r) {
    T2_MODE = 0;
    T2_TARGET = targets[r];
    T2_MODE = 0x0058; /* reset at target, IRQ at target, repeat; system clock */
    DPCR |= 0x08000000u;
    D6_MADR = (u32)&ot[4095];
    D6_BCR = 4096;
    D6_CHCR = 0x11000002u;
    for (u32 p = 0; p < 8; ++p) {
      fill_up(area, 6 * 1024, r * 0x01000000u + p);
      copy_up(area + 3072, area + 1, 3000);
    }
    total = total * 33u + sum_words(area, 6 * 1024) + irq_last_epc;
  }
  __asm__ volatile("mtc0 %0, $12" : : "r"(0u));
  T2_MODE = 0;
  I_MASK = 0;
  total = total * 33u + sum_words(ot, 4096);
  /* Not fills of words by one value. */
  fill_moving(area, 5000, 9);
  fill_halves(halves, 3000, 0xABCDu);
  fill_bytes(bytes, 5000, 0x5Au);
  total = total * 33u + sum_words(area, 5000) + halves[2999] + bytes[4999] + halves[0] + bytes[0];
  guest_check("filled", area[4999], 9u + 4999u);
  guest_check("interrupts taken", irq_count > 50, 1);
  guest_puthex(total);
  guest_putchar('\n');
  return guest_finish();
}
