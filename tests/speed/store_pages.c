/* Stores of compiled loops that go on from one page to the next: a self
   loop and a loop of two blocks that fill from an ordinary page into the
   page of the one RAM word whose store always takes the hooked path (each
   store there must be tested again, the hooked word's own store taking the
   hooked path), each run twice with a call in between; and copies across
   the pages of an ordinary buffer, starting at a page's last word, so the
   page their stores last found plain changes on the second round. The
   equivalence test compares the compiled run with the interpreted one. */
#include "guest.h"

/* Free RAM around the word 0x80079D44 (above this program, below its stack):
   from 0x80078F00 on, the fills end past it. */
#define HIGH_WORDS ((volatile u32*)0x80078F00)

static u32 area[4096] __attribute__((aligned(4096)));
static u32 src[3072];
volatile u32 high_count = 0x400;
volatile u32 copy_count = 2049;

static __attribute__((noinline)) u32 mix(u32 a, u32 b) { return a * 33u + b; }

int main(void) {
  u32 total = 0;
  for (u32 r = 0; r < 2; ++r) {
    const u32 n = high_count;
    for (u32 i = 0; i < n; ++i) HIGH_WORDS[i] = r * 0x10000u + i;
    total = mix(total, HIGH_WORDS[0x111] + HIGH_WORDS[0x391] + HIGH_WORDS[0x3FF]);
  }
  for (u32 r = 0; r < 2; ++r) {
    const u32 n = high_count;
    for (u32 i = 0; i < n; ++i) {
      if (i & 2) HIGH_WORDS[i] = r ^ i;
      else HIGH_WORDS[i] = r + i * 3u;
    }
    total = mix(total, HIGH_WORDS[0x112] + HIGH_WORDS[0x391] + HIGH_WORDS[0x3FE]);
  }
  for (u32 i = 0; i < 3072; ++i) src[i] = i * 0x9E3779B9u;
  for (u32 r = 0; r < 3; ++r) {
    u32* const dst = area + 1023 + r;
    const u32 n = copy_count;
    for (u32 i = 0; i < n; ++i) dst[i] = src[i] + r;
    total = mix(total, area[1023 + r] + area[1024 + r] + area[3071]);
  }
  guest_check("high word", HIGH_WORDS[0x391], 1u + 0x391u * 3u);
  guest_check("copy", area[2047], src[2047 - 1025] + 2u);
  guest_puthex(total);
  guest_putchar('\n');
  return guest_finish();
}
