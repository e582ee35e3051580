/* Root-counter interrupts through a RAM exception handler: timer 2 counts
   to its target and raises IRQ 6 repeatedly; the handler acknowledges it in
   I_STAT and counts; the interrupted loop sees its registers intact. */
#include "guest.h"

#define I_STAT (*(volatile u32*)0x1F801070)
#define I_MASK (*(volatile u32*)0x1F801074)
#define T2_COUNT (*(volatile u32*)0x1F801120)
#define T2_MODE (*(volatile u32*)0x1F801124)
#define T2_TARGET (*(volatile u32*)0x1F801128)

volatile u32 irq_count, irq_cause, irq_stat;

__asm__(
    ".set noreorder\n"
    ".globl irq_handler\n"
    "irq_handler:\n"
    "  lui $k1, 0x1F80\n"
    "  lw $k0, 0x1070($k1)\n"
    "  nop\n"
    "  la $k1, irq_stat\n"
    "  sw $k0, 0($k1)\n"
    "  lui $k1, 0x1F80\n"
    "  li $k0, 0xFFBF\n"      /* acknowledge IRQ 6 only */
    "  sw $k0, 0x1070($k1)\n"
    "  mfc0 $k0, $13\n"
    "  la $k1, irq_cause\n"
    "  sw $k0, 0($k1)\n"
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
extern char irq_handler[];

int main(void) {
  guest_install_vector(irq_handler);
  I_STAT = 0;
  I_MASK = 1u << 6;
  T2_TARGET = 0x800;
  T2_MODE = 0x0058; /* reset at target, IRQ at target, repeat; system clock */
  __asm__ volatile("mtc0 %0, $12" : : "r"(0x401u));
  u32 spins = 0, sum = 0;
  while (irq_count < 5 && spins < 2000000) {
    sum += spins;
    ++spins;
  }
  __asm__ volatile("mtc0 %0, $12" : : "r"(0u));
  guest_check("five timer interrupts taken", irq_count >= 5, 1);
  guest_check("handler saw IRQ 6 pending", irq_stat & (1u << 6), 1u << 6);
  guest_check("cause is an interrupt", irq_cause & 0x7C, 0);
  guest_check("loop state survived", sum, (spins & 1) ? spins * ((spins - 1) / 2) : (spins / 2) * (spins - 1));
  return guest_finish();
}
