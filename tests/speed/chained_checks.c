/* Loops of more than one block, whose compiled fast bodies go from one to
   the next, while timer 2 raises IRQ 6 over and over: an insertion sort (its
   inner loop is two blocks, one of them storing), a two-block fill with a
   multiply, and a two-block fill whose store goes to I_MASK on one round,
   unmasking an interrupt that is already pending in I_STAT. The handler
   notes the return address and the cycle-dependent timer count of every
   interrupt in a ring in RAM, so the equivalence test (compiled against
   interpreted: registers, RAM CRC, console and cycles) sees every delivery
   that comes one block late or early. Several timer targets put the
   interrupts at different places in the loops, block edges among them. */
#include "guest.h"
#include "timer_irq_ring.h"

#define T2_COUNT (*(volatile u32*)0x1F801120)

static u32 words[3000];
static u32 squares[4000];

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

/* Two blocks a round, a multiply in the first, a store in each. */
static u32 fill_squares(u32 n, u32 k) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) {
    const u32 v = i * k;
    squares[i] = v;
    if (v & 8) s += v;
    else squares[n - 1 - i] ^= s;
  }
  return s;
}

/* Round `at` stores to I_MASK instead of RAM: the pending IRQ 6 becomes
   deliverable at the next block edge. The stores before and after are
   plain RAM stores in the same chain of blocks. */
static u32 fill_unmask(u32 n, u32 at) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) {
    volatile u32* p = i == at ? &I_MASK : &words[i];
    *p = i == at ? (1u << 6) : i * 5u;
    if (i & 1) s += i;
    else s ^= i;
  }
  return s;
}

static u32 sum_words(const volatile u32* p, u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) s = s * 31u + p[i];
  return s;
}

int main(void) {
  guest_install_vector(timer_irq_handler);
  I_STAT = 0;
  I_MASK = 1u << 6;
  __asm__ volatile("mtc0 %0, $12" : : "r"(0x401u));
  static const u32 targets[] = {0x301, 0x97, 0x1000, 0x45};
  u32 total = 0, x = 7;
  for (u32 r = 0; r < 4; ++r) {
    timer_start(targets[r]);
    for (u32 i = 0; i < 3000; ++i) {
      x = x * 1103515245u + 12345u;
      words[i] = x;
    }
    sort_words(words, r == 1 ? 3000 : 900);
    total = total * 33u + sum_words(words, 3000) + fill_squares(4000, r + 3);
  }
  /* The unmasking store: the timer has raised IRQ 6 while it was masked. */
  __asm__ volatile("mtc0 %0, $12" : : "r"(0u));
  I_MASK = 0;
  timer_start(0x40);
  while ((I_STAT & (1u << 6)) == 0) {
  }
  const u32 before = irq_count;
  __asm__ volatile("mtc0 %0, $12" : : "r"(0x401u));
  total = total * 33u + fill_unmask(2000, 777);
  const u32 after = irq_count;
  __asm__ volatile("mtc0 %0, $12" : : "r"(0u));
  T2_MODE = 0;
  I_MASK = 0;
  total = total * 33u + sum_words(squares, 4000) + sum_words(irq_ring, 128);
  guest_check("sorted", words[0] <= words[1] && words[898] <= words[899], 1);
  guest_check("interrupts taken in the loops", before > 20, 1);
  guest_check("the unmasked interrupt was taken", after > before, 1);
  guest_puthex(total);
  guest_putchar('\n');
  return guest_finish();
}
