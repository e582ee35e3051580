/* The console's I/O registers the frame benchmark programs, as the public
   hardware documentation lays them out. */
#ifndef VELK_BENCH_PSX_HW_H
#define VELK_BENCH_PSX_HW_H

#include "guest.h"

#define IO32(addr) (*(volatile u32*)(addr))
#define IO16(addr) (*(volatile u16*)(addr))

/* Interrupt controller: bit 0 of both is VBlank. A write of 0 to an I_STAT
   bit acknowledges it; a write of 1 leaves it alone. */
#define I_STAT IO32(0x1F801070)
#define I_MASK IO32(0x1F801074)
#define IRQ_VBLANK 1u

/* DMA: the control register enables channels (bit 3 of each nibble), and
   every channel has an address, a block control and a channel control
   register 16 bytes apart. */
#define DPCR IO32(0x1F8010F0)
#define DICR IO32(0x1F8010F4)
#define DMA_MADR(ch) IO32(0x1F801080 + 0x10 * (ch))
#define DMA_BCR(ch) IO32(0x1F801084 + 0x10 * (ch))
#define DMA_CHCR(ch) IO32(0x1F801088 + 0x10 * (ch))
#define DMA_CH_GPU 2
#define DMA_CH_SPU 4
#define DMA_CH_OTC 6
#define DPCR_ENABLE(ch) (8u << (4 * (ch)))
#define CHCR_BUSY 0x01000000u
/* Channel controls used here: RAM to device in blocks (sync mode 1) or as a
   linked list (sync mode 2), and the ordering-table clear (backwards, with
   the start trigger). */
#define CHCR_TO_DEVICE_BLOCKS 0x01000201u
#define CHCR_TO_DEVICE_LIST 0x01000401u
#define CHCR_OTC_CLEAR 0x11000002u

/* GPU ports. */
#define GP0 IO32(0x1F801810)
#define GP1 IO32(0x1F801814)

/* SPU: 24 voices of eight halfword registers, then the global registers. */
#define SPU_VOICE_REG(v, r) IO16(0x1F801C00 + 0x10 * (v) + (r))
#define SPU_VOL_L 0x0
#define SPU_VOL_R 0x2
#define SPU_PITCH 0x4
#define SPU_START 0x6
#define SPU_ADSR_LO 0x8
#define SPU_ADSR_HI 0xA
#define SPU_REPEAT 0xE
#define SPU_MAIN_VOL_L IO16(0x1F801D80)
#define SPU_MAIN_VOL_R IO16(0x1F801D82)
#define SPU_REVERB_VOL_L IO16(0x1F801D84)
#define SPU_REVERB_VOL_R IO16(0x1F801D86)
#define SPU_KEY_ON_LO IO16(0x1F801D88)
#define SPU_KEY_ON_HI IO16(0x1F801D8A)
#define SPU_PITCH_MOD_LO IO16(0x1F801D90)
#define SPU_PITCH_MOD_HI IO16(0x1F801D92)
#define SPU_NOISE_LO IO16(0x1F801D94)
#define SPU_NOISE_HI IO16(0x1F801D96)
#define SPU_REVERB_ON_LO IO16(0x1F801D98)
#define SPU_REVERB_ON_HI IO16(0x1F801D9A)
#define SPU_REVERB_BASE IO16(0x1F801DA2)
#define SPU_TRANSFER_ADDR IO16(0x1F801DA6)
#define SPU_CTRL IO16(0x1F801DAA)
#define SPU_TRANSFER_CTRL IO16(0x1F801DAC)
#define SPU_STAT IO16(0x1F801DAE)
#define SPU_CD_VOL_L IO16(0x1F801DB0)
#define SPU_CD_VOL_R IO16(0x1F801DB2)
#define SPU_EXT_VOL_L IO16(0x1F801DB4)
#define SPU_EXT_VOL_R IO16(0x1F801DB6)
/* The 32 reverb configuration registers, dAPF1 first. */
#define SPU_REVERB_REG(i) IO16(0x1F801DC0 + 2 * (i))

#define SPU_CTRL_ENABLE 0x8000u
#define SPU_CTRL_UNMUTE 0x4000u
#define SPU_CTRL_REVERB 0x0080u
#define SPU_CTRL_DMA_WRITE 0x0020u
#define SPU_CTRL_MODE_MASK 0x0030u

#endif
