/* Timer 2 raising IRQ 6 over and over, for guests that test what compiled
   code and the interpreter do when an interrupt comes in the middle of
   their loops. timer_irq_handler acknowledges IRQ 6, counts it in
   irq_count and notes in irq_ring the return address and the timer count
   (the cycle of delivery) of the last 64; timer_start restarts timer 2
   counting to target on the system clock, its IRQ repeating. */
#ifndef VELK_SPEED_TIMER_IRQ_RING_H
#define VELK_SPEED_TIMER_IRQ_RING_H

#include "guest.h"

#define I_STAT (*(volatile u32*)0x1F801070)
#define I_MASK (*(volatile u32*)0x1F801074)
#define T2_MODE (*(volatile u32*)0x1F801124)
#define T2_TARGET (*(volatile u32*)0x1F801128)

volatile u32 irq_count;
volatile u32 irq_ring[128];

__asm__(
    ".set noreorder\n"
    ".globl timer_irq_handler\n"
    "timer_irq_handler:\n"
    "  lui $k1, 0x1F80\n"
    "  li $k0, 0xFFBF\n" /* acknowledge IRQ 6 */
    "  sw $k0, 0x1070($k1)\n"
    "  la $k1, irq_count\n"
    "  lw $k0, 0($k1)\n"
    "  nop\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 0($k1)\n"
    "  andi $k0, $k0, 63\n"
    "  sll $k0, $k0, 3\n"
    "  la $k1, irq_ring\n"
    "  addu $k1, $k1, $k0\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  sw $k0, 0($k1)\n"
    "  lui $k0, 0x1F80\n"
    "  lw $k0, 0x1120($k0)\n" /* the timer count: the cycle of delivery */
    "  nop\n"
    "  sw $k0, 4($k1)\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set reorder\n");
extern char timer_irq_handler[];

static void timer_start(u32 target) {
  T2_MODE = 0;
  T2_TARGET = target;
  T2_MODE = 0x0058; /* reset at target, IRQ at target, repeat; system clock */
}

#endif
