/* A loop of more than a million words without a call, written at run time,
   entered at five places in turn: the chain loop's instruction guard stops
   it once per call, at each word of the loop's straight run in turn, with
   root counter 2's interrupt on in the second half. The interpreter's
   decoded step takes such a run from its entries without looking at the
   guard per word, so it must stop where the per-word step stops. */
#include "guest.h"

#define I_STAT (*(volatile u32*)0x1F801070)
#define I_MASK (*(volatile u32*)0x1F801074)
#define T2_COUNT (*(volatile u32*)0x1F801120)
#define T2_MODE (*(volatile u32*)0x1F801124)
#define T2_TARGET (*(volatile u32*)0x1F801128)

volatile u32 irq_count;
#define code ((volatile u32*)0x80100000)

__asm__(
    ".set noreorder\n"
    ".globl guard_irq_handler\n"
    "guard_irq_handler:\n"
    "  lui $k1, 0x1F80\n"
    "  li $k0, 0xFFBF\n" /* acknowledge IRQ 6 */
    "  sw $k0, 0x1070($k1)\n"
    "  la $k1, irq_count\n"
    "  lw $k0, 0($k1)\n"
    "  nop\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 0($k1)\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set reorder\n");
extern char guard_irq_handler[];

static u32 long_loop(u32 entry) {
  for (u32 i = 0; i < 4; ++i) code[i] = 0x00000000u; /* 0-3: nop */
  code[4] = 0x00001021u;                             /* 4: addu v0, zero, zero */
  code[5] = 0x00001821u;                             /* 5: addu v1, zero, zero */
  code[6] = 0x24420003u;                             /* 6: addiu v0, v0, 3 */
  code[7] = 0x00621826u;                             /* 7: xor v1, v1, v0 */
  code[8] = 0x24A5FFFFu;                             /* 8: addiu a1, a1, -1 */
  code[9] = 0x14A0FFFCu;                             /* 9: bnez a1, 6 */
  code[10] = 0x00651821u;                            /* 10: addu v1, v1, a1 */
  code[11] = 0x03E00008u;                            /* 11: jr ra */
  code[12] = 0x00431021u;                            /* 12: addu v0, v0, v1 */
  typedef u32 (*counter)(u32 unused, u32 n);
  return ((counter)(void*)(code + entry))(0, 210000) ^ T2_COUNT;
}

int main(void) {
  T2_MODE = 0x0000; /* counter 2: system clock, free running */
  guest_install_vector(guard_irq_handler);
  u32 a = 0;
  for (u32 i = 0; i < 5; ++i) a = a * 31u + long_loop(i);
  I_STAT = 0;
  I_MASK = 1u << 6;
  T2_TARGET = 997;
  T2_MODE = 0x0058; /* reset at target, IRQ at target, repeat; system clock */
  __asm__ volatile("mtc0 %0, $12" : : "r"(0x401u));
  u32 b = 0;
  for (u32 i = 0; i < 5; ++i) b = b * 31u + long_loop(i);
  __asm__ volatile("mtc0 %0, $12" : : "r"(0u));
  guest_puthex(a);
  guest_puthex(b);
  guest_putchar('\n');
  guest_check("interrupts taken", irq_count > 50, 1);
  return guest_finish();
}
