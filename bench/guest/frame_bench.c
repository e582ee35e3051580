/* Guest side of the whole-program benchmark: for a fixed number of PAL
   frames, wait for VBlank, draw a frame of a few hundred primitives and
   keep 24 SPU voices playing through the reverb. Prints "frames N" and
   exits 0. */
#include "guest.h"

#include "frame_gpu.h"
#include "frame_spu.h"
#include "psx_hw.h"

/* 12 seconds of PAL time. */
#define BENCH_FRAMES 600

static void put_decimal(u32 v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) guest_putchar(digits[--n]);
}

/* VBlank is polled, not taken: the CPU's interrupt enable and the
   interrupt-controller line in the status register are cleared, while
   I_MASK enables VBlank as a game's setup would. */
static void interrupts_polled(void) {
  u32 sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr &= ~0x0401u;
  __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
  I_MASK = IRQ_VBLANK;
  I_STAT = ~IRQ_VBLANK;
}

static void vblank_wait(void) {
  while ((I_STAT & IRQ_VBLANK) == 0) {
  }
  I_STAT = ~IRQ_VBLANK;
}

int main(void) {
  interrupts_polled();
  DPCR |= DPCR_ENABLE(DMA_CH_GPU) | DPCR_ENABLE(DMA_CH_SPU) | DPCR_ENABLE(DMA_CH_OTC);
  frame_gpu_init();
  frame_spu_init();
  for (u32 frame = 0; frame < BENCH_FRAMES; ++frame) {
    frame_gpu_build(frame);
    frame_spu_update(frame);
    vblank_wait();
    frame_gpu_submit();
  }
  frame_gpu_finish();
  guest_puts("frames ");
  put_decimal(BENCH_FRAMES);
  guest_putchar('\n');
  return 0;
}
