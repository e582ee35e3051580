/* Stores in compiled loops: word, half-word and byte fills, copies with
   the store in the delay slot, a fill that runs for more rounds than the
   interrupt check's poll period, a fill across the one RAM word whose store
   always takes the hooked path (the warm copy hands over there and takes the
   loop up again after it), a loop whose rounds also store to an I/O
   register (so its first round is never all plain), and loops of more than
   one block with stores. The equivalence test compares the compiled run
   with the interpreted one; the checks here only make sure the work was
   done. */
#include "guest.h"

#define I_MASK (*(volatile u32*)0x1F801074)
/* Free RAM around the word 0x80079D44 (above this program, below its stack). */
#define HIGH_WORDS ((volatile u32*)0x80079000)

static u32 words[20000];
static u32 copy[20000];
static u16 halves[3000];
static u8 bytes[5000];

static void fill_words(u32* p, u32 n, u32 v) {
  for (u32 i = 0; i < n; ++i) p[i] = v;
}

static void fill_halves(u16* p, u32 n, u32 v) {
  for (u32 i = 0; i < n; ++i) p[i] = (u16)(v + i);
}

static void fill_bytes(u8* p, u32 n, u32 v) {
  for (u32 i = 0; i < n; ++i) p[i] = (u8)(v ^ i);
}

static void copy_words(u32* d, const u32* s, u32 n) {
  for (u32 i = 0; i < n; ++i) d[i] = s[i];
}

static void fill_high(u32 v) {
  for (u32 i = 0; i < 1024; ++i) HIGH_WORDS[i] = v + i;
}

static u32 fill_with_io(u32 n) {
  const u32 mask = I_MASK;
  for (u32 i = 0; i < n; ++i) {
    words[i] = i * 3u;
    I_MASK = mask;
  }
  return words[n - 1];
}

/* Loops of more than one block: an insertion sort (its inner loop is two
   blocks, the way in jumps to the second), and a two-block fill across the
   hooked word with a branch inside. */
static void sort_words(u32* p, u32 n) {
  for (u32 i = 1; i < n; ++i) {
    const u32 key = p[i];
    u32 j = i;
    while (j > 0 && p[j - 1] > key) {
      p[j] = p[j - 1];
      --j;
    }
    p[j] = key;
  }
}

static void fill_high_split(u32 v) {
  for (u32 i = 0; i < 1024; ++i) {
    if (i & 4) HIGH_WORDS[i] = v ^ i;
    else HIGH_WORDS[i] = v + i;
  }
}

static u32 sum_words(const volatile u32* p, u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) s = s * 31u + p[i];
  return s;
}

int main(void) {
  u32 total = 0;
  for (u32 r = 0; r < 3; ++r) {
    fill_words(words, 20000, 0x01010101u * (r + 1));
    copy_words(copy, words, 20000);
    fill_halves(halves, 3000, r * 7u);
    fill_bytes(bytes, 5000, r * 13u);
    fill_high(r * 0x1000u);
    total = total * 33u + sum_words(copy, 20000) + sum_words(HIGH_WORDS, 1024);
    total += halves[2999] + bytes[4999] + halves[r] + bytes[r];
  }
  total += fill_with_io(300);
  u32 x = 99;
  for (u32 i = 0; i < 1500; ++i) {
    x = x * 1103515245u + 12345u;
    words[i] = x;
  }
  sort_words(words, 1500);
  fill_high_split(0x5A5A0000u);
  total = total * 33u + sum_words(words, 1500) + sum_words(HIGH_WORDS, 1024);
  guest_check("sorted", words[0] <= words[1] && words[1498] <= words[1499], 1);
  guest_check("copy", copy[19999] == 0x03030303u, 1);
  guest_check("high word", HIGH_WORDS[0x351] == 0x5A5A0351u, 1);
  guest_puthex(total);
  guest_putchar('\n');
  return guest_finish();
}
