/* A program that touches every part of the machine a savestate holds, for
   the savestate continuation tests: each frame it builds and draws a GPU
   frame by DMA, updates 24 SPU voices, walks a RAM table and the
   scratchpad, runs GTE projections, folds the root counters in, and waits
   for the next VBlank taken as an interrupt. Every 8 frames it prints the
   frame number and the running sum; at the end the totals. */
#include "guest.h"

#include "frame_gpu.h"
#include "frame_spu.h"
#include "psx_hw.h"

#ifndef FRAMES
#define FRAMES 72
#endif
#define T0_COUNT IO32(0x1F801100)
#define T1_COUNT IO32(0x1F801110)
#define T2_COUNT IO32(0x1F801120)
#define T2_MODE IO32(0x1F801124)
#define T2_TARGET IO32(0x1F801128)


volatile u32 vblank_count, timer_count;

/* Counts VBlank (IRQ 0) and timer 2 (IRQ 6) interrupts and acknowledges
   what it counted. */
__asm__(
    ".set noreorder\n"
    ".globl walk_irq\n"
    "walk_irq:\n"
    "  lui $k1, 0x1F80\n"
    "  lw $k0, 0x1070($k1)\n"
    "  nop\n"
    "  andi $k0, $k0, 1\n"
    "  beq $k0, $zero, 1f\n"
    "  nop\n"
    "  li $k0, 0xFFFE\n"
    "  sw $k0, 0x1070($k1)\n"
    "  la $k1, vblank_count\n"
    "  lw $k0, 0($k1)\n"
    "  nop\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 0($k1)\n"
    "  lui $k1, 0x1F80\n"
    "1:\n"
    "  lw $k0, 0x1070($k1)\n"
    "  nop\n"
    "  andi $k0, $k0, 0x40\n"
    "  beq $k0, $zero, 2f\n"
    "  nop\n"
    "  li $k0, 0xFFBF\n"
    "  sw $k0, 0x1070($k1)\n"
    "  la $k1, timer_count\n"
    "  lw $k0, 0($k1)\n"
    "  nop\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 0($k1)\n"
    "2:\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set reorder\n");
extern char walk_irq[];

static u32 table[16384];

static u32 gte_step(u32 seed) {
  CTC2(0, 0x0FFF0010);
  CTC2(1, seed & 0x0FFF);
  CTC2(2, 0x1000);
  CTC2(3, 0);
  CTC2(4, 0x1000);
  CTC2(5, 100);
  CTC2(6, 200);
  CTC2(7, 3000);
  CTC2(24, 160 << 16);
  CTC2(25, 120 << 16);
  CTC2(26, 300);
  MTC2(0, (seed & 0x03FF03FF));
  MTC2(1, 500 + (seed >> 24));
  COP2(0x0180001); /* RTPS */
  return MFC2(14) ^ MFC2(19) ^ MFC2(8);
}

int main(void) {
  guest_install_vector(walk_irq);
  I_STAT = 0;
  I_MASK = IRQ_VBLANK | (1u << 6);
  T2_TARGET = 0x3000;
  T2_MODE = 0x0058;
  DPCR |= DPCR_ENABLE(DMA_CH_GPU) | DPCR_ENABLE(DMA_CH_SPU) | DPCR_ENABLE(DMA_CH_OTC);
  frame_gpu_init();
  frame_spu_init();
  __asm__ volatile("mtc0 %0, $12" : : "r"(0x401u));
  volatile u32* spad = (volatile u32*)0x1F800000;
  u32 sum = 0x12345678, lcg = 1;
  for (u32 frame = 0; frame < FRAMES; ++frame) {
    frame_gpu_build(frame);
    frame_spu_update(frame);
    for (u32 i = 0; i < 1024; ++i) {
      lcg = lcg * 1103515245u + 12345u;
      u32 idx = (lcg >> 8) & 16383;
      table[idx] += lcg ^ frame;
      sum = (sum << 1 | sum >> 31) ^ table[idx];
    }
    for (u32 i = 0; i < 256; ++i) {
      spad[i] = spad[i] * 33u + frame + sum;
      sum += spad[i];
    }
    sum ^= gte_step(sum + frame);
    sum += T0_COUNT ^ (T1_COUNT << 8) ^ (T2_COUNT << 16);
    const u32 seen = vblank_count;
    while (vblank_count == seen) {
    }
    frame_gpu_submit();
    if ((frame & 7) == 7) {
      guest_putchar('f');
      guest_puthex(frame);
      guest_putchar(' ');
      guest_puthex(sum);
      guest_putchar('\n');
    }
  }
  frame_gpu_finish();
  __asm__ volatile("mtc0 %0, $12" : : "r"(0u));
  guest_puts("sum ");
  guest_puthex(sum);
  guest_puts(" vblanks ");
  guest_puthex(vblank_count);
  guest_puts(" timers ");
  guest_puthex(timer_count);
  guest_putchar('\n');
  return 0;
}
