/* The serial port of the controllers and memory cards (JOY_* at
   1F801040h), driven by polling. A transfer selects one slot, exchanges
   bytes (every byte sent brings one back) and deselects. A device that
   wants the next byte acknowledges the one it got; the port latches that
   acknowledge as its interrupt request, which the kernel reads in the
   status register and clears (I_STAT first, then the port) before the
   next byte. No acknowledge within the wait means the device is absent or
   has finished, so a missing pad or card never stalls the kernel. */
#include "kernel.h"

#define JOY_DATA 0x1F801040
#define JOY_STAT 0x1F801044
#define JOY_MODE 0x1F801048
#define JOY_CTRL 0x1F80104A
#define JOY_BAUD 0x1F80104E

#define STAT_TX_READY 0x0001
#define STAT_RX_READY 0x0002
#define STAT_IRQ 0x0200

#define CTRL_TX_ENABLE 0x0001
#define CTRL_SELECT 0x0002
#define CTRL_ACK 0x0010
#define CTRL_RESET 0x0040
#define CTRL_ACK_IRQ 0x1000
#define CTRL_SLOT2 0x2000

/* 8 data bits, baud factor 1; the reload value gives the console's
   250 kHz. */
#define MODE_8BIT 0x000D
#define BAUD_250KHZ 0x0088

/* Polls of the status register. A byte takes about 1,100 cycles to shift
   and a device acknowledges within 100 microseconds (3,400 cycles); each
   poll costs several cycles, so these bounds leave room on both. */
#define SPINS_TX 4000
#define SPINS_RX 8000
#define SPINS_ACK 1500
#define SPINS_SELECT 40

static u16 s_ctrl;

void sio_port_reset(void) {
  io_write16(JOY_CTRL, CTRL_RESET);
  io_write16(JOY_MODE, MODE_8BIT);
  io_write16(JOY_BAUD, BAUD_250KHZ);
  s_ctrl = 0;
  io_write16(JOY_CTRL, 0);
}

static void clear_acknowledge(void) {
  io_write32(I_STAT, ~(u32)IRQ_SIO0);
  io_write16(JOY_CTRL, s_ctrl | CTRL_ACK);
}

void sio_select(u32 slot) {
  u32 i;
  s_ctrl = CTRL_TX_ENABLE | CTRL_SELECT | CTRL_ACK_IRQ | (slot != 0 ? CTRL_SLOT2 : 0);
  clear_acknowledge();
  /* The devices want the select line low a moment before the first bit. */
  for (i = 0; i < SPINS_SELECT; ++i) (void)io_read32(JOY_STAT);
}

void sio_deselect(void) {
  s_ctrl = 0;
  io_write16(JOY_CTRL, 0);
  io_write32(I_STAT, ~(u32)IRQ_SIO0);
}

u32 sio_exchange(u32 byte, u32 want_ack) {
  u32 spins, rx;
  for (spins = 0; (io_read32(JOY_STAT) & STAT_TX_READY) == 0;) {
    if (++spins > SPINS_TX) return SIO_NO_ANSWER;
  }
  io_write8(JOY_DATA, (u8)byte);
  for (spins = 0; (io_read32(JOY_STAT) & STAT_RX_READY) == 0;) {
    if (++spins > SPINS_RX) return SIO_NO_ANSWER;
  }
  rx = io_read8(JOY_DATA);
  if (!want_ack) return rx;
  for (spins = 0; spins < SPINS_ACK; ++spins) {
    if ((io_read32(JOY_STAT) & STAT_IRQ) != 0) {
      clear_acknowledge();
      return rx | SIO_ACKED;
    }
  }
  return rx;
}
