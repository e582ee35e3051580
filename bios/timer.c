/* The root counters as the B table offers them (SetRCnt, GetRCnt,
   StartRCnt, StopRCnt, ResetRCnt): counters 0 to 2 are the hardware
   timers; 3 stands for VBlank where an interrupt is enabled. The number is
   taken as it comes: the form of the root counters' event classes
   (F2000000h + n) is a number above 3, which the calls leave alone (0,
   and 1 from StopRCnt), as the console's kernel does. */
#include "kernel.h"

#define T_VALUE(t) (0x1F801100 + (t) * 16)
#define T_MODE(t) (0x1F801104 + (t) * 16)
#define T_TARGET(t) (0x1F801108 + (t) * 16)

static const u32 k_irq_bit[4] = {IRQ_TIMER0, IRQ_TIMER1, IRQ_TIMER2, IRQ_VBLANK};

u32 init_timer(u32 t, u32 reload, u32 flags) {
  u32 mode;
  if (t > 2) return 0;
  io_write16(T_MODE(t), 0);
  io_write16(T_TARGET(t), (u16)reload);
  mode = (flags & 0x10) ? 0x49 : 0x48;
  if ((flags & 0x01) == 0) mode |= 0x100;
  if (flags & 0x1000) mode |= 0x10;
  io_write16(T_MODE(t), (u16)mode);
  return 1;
}

u32 get_timer(u32 t) { return t > 2 ? 0 : io_read16(T_VALUE(t)); }

u32 enable_timer_irq(u32 t) {
  if (t > 3) return 0;
  io_write32(I_MASK, io_read32(I_MASK) | k_irq_bit[t]);
  return t < 3;
}

u32 disable_timer_irq(u32 t) {
  if (t <= 3) io_write32(I_MASK, io_read32(I_MASK) & ~k_irq_bit[t]);
  return 1;
}

u32 restart_timer(u32 t) {
  if (t > 2) return 0;
  io_write16(T_VALUE(t), 0);
  return 1;
}
