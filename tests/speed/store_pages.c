/* Stores of compiled loops that go on from one page to the next, where the
   next page holds code this program ran: a self loop that copies a small
   function into that page, starting at the last word of the page before it
   (the loop's first round stores there, the following rounds into the code
   page), the function run after every copy and copied again with another
   result; the same with a loop of two blocks; and fills that run from an
   ordinary page into the page of the one RAM word whose store always takes
   the hooked path. A store into the page of code already run must take the
   hooked path (it forgets that the page's code ran), so a loop that kept
   the page's earlier answer across the run of the code would differ from
   the interpreted run in cycles or results. The equivalence test compares
   the compiled run with the interpreted one. */
#include "guest.h"

#define CODE_WORDS 64u
/* Free RAM around the word 0x80079D44 (above this program, below its stack). */
#define HIGH_WORDS ((volatile u32*)0x80078F00)

/* Two pages: the copies start at the last word of the first, the function
   sits at the start of the second. */
static u32 area[2048] __attribute__((aligned(4096)));
static u32 src[CODE_WORDS + 1];
volatile u32 copy_count = CODE_WORDS + 1;
volatile u32 high_count = 0x400;

typedef u32 (*fn_t)(u32);

/* li v0, k; addu v0, v0, a0; jr ra; nop, then nops. */
static void build_function(u32 k) {
  src[0] = k ^ 0xA5A5A5A5u; /* the word before the code page */
  src[1] = 0x24020000u | (k & 0x7FFFu);
  src[2] = 0x00441021u;
  src[3] = 0x03E00008u;
  for (u32 i = 4; i <= CODE_WORDS; ++i) src[i] = 0;
}

int main(void) {
  u32 total = 0;
  u32* const dst = area + 1023;
  const fn_t fn = (fn_t)(void*)(area + 1024);
  for (u32 r = 0; r < 6; ++r) {
    build_function(0x100u + r * 3u);
    const u32 n = copy_count;
    for (u32 i = 0; i < n; ++i) dst[i] = src[i];
    total = total * 33u + fn(r) + area[1023];
  }
  /* The same with a loop of two blocks (a branch inside each round). */
  for (u32 r = 0; r < 6; ++r) {
    build_function(0x200u + r * 5u);
    const u32 n = copy_count;
    for (u32 i = 0; i < n; ++i) {
      if (i & 1) dst[i] = src[i];
      else dst[i] = src[i] ^ 0u;
    }
    total = total * 33u + fn(r * 7u) + area[1023];
  }
  /* Fills from the page below the hooked word's page into it, twice, with
     a call in between. */
  for (u32 r = 0; r < 2; ++r) {
    const u32 n = high_count;
    for (u32 i = 0; i < n; ++i) HIGH_WORDS[i] = r * 0x10000u + i;
    total = total * 33u + HIGH_WORDS[0x111] + fn(r);
  }
  guest_check("function", fn(1), 0x200u + 5u * 5u + 1u);
  guest_check("high word", HIGH_WORDS[0x111], 0x10111u);
  guest_puthex(total);
  guest_putchar('\n');
  return guest_finish();
}
