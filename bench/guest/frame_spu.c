/* The frame benchmark's sound. Every register write brings the SPU's
   rendering up to the current cycle, so the per-frame pitch writes keep the
   mixer, the voices and the reverb running frame by frame. */
#include "frame_spu.h"

#include "psx_hw.h"

#define VOICES 24
/* The sample sits after the capture buffers at the start of sound RAM; the
   reverb works in the last 0x26C0 bytes. Both registers count 8-byte units. */
#define SAMPLE_ADDR 0x1000u
#define REVERB_BYTES 0x26C0u
#define REVERB_BASE ((0x80000u - REVERB_BYTES) / 8)

/* The sample: 32 ADPCM blocks of 28 samples, a triangle wave with a period
   of 32 samples; the first block starts the loop, the last one ends it and
   jumps back. */
#define BLOCKS 32
static u32 s_sample[BLOCKS * 16 / 4];

/* A room-sized reverb: the 32 configuration registers in order. */
static const u16 kReverbRoom[32] = {
    0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
    0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
    0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000,
};

static u16 s_base_pitch[VOICES];

static void build_sample(void) {
  u8* out = (u8*)s_sample;
  u32 t = 0;
  for (u32 blk = 0; blk < BLOCKS; ++blk) {
    u8* b = out + 16 * blk;
    b[0] = 4; /* filter 0, shift 4: samples of +-2048 */
    b[1] = blk == 0 ? 0x04 : (blk == BLOCKS - 1 ? 0x03 : 0x00);
    for (u32 i = 0; i < 28; i += 2) {
      u32 pair = 0;
      for (u32 k = 0; k < 2; ++k, ++t) {
        const u32 phase = t & 31;
        const s32 level = phase < 16 ? (s32)phase - 8 : 23 - (s32)phase;
        pair |= ((u32)level & 15) << (4 * k);
      }
      b[2 + i / 2] = (u8)pair;
    }
  }
}

/* Waits until SPUSTAT shows the transfer mode just written to SPUCNT. */
static void wait_ctrl_mode(u32 ctrl) {
  for (u32 spins = 0; spins < 100000 && (SPU_STAT & 0x3Fu) != (ctrl & 0x3Fu); ++spins) {
  }
}

static void upload_sample(void) {
  build_sample();
  SPU_CTRL = 0;
  wait_ctrl_mode(0);
  SPU_TRANSFER_CTRL = 0x0004; /* normal transfer */
  SPU_TRANSFER_ADDR = SAMPLE_ADDR / 8;
  SPU_CTRL = SPU_CTRL_DMA_WRITE;
  wait_ctrl_mode(SPU_CTRL_DMA_WRITE);
  DMA_MADR(DMA_CH_SPU) = (u32)s_sample;
  DMA_BCR(DMA_CH_SPU) = ((sizeof s_sample / 64) << 16) | 16; /* blocks of 16 words */
  DMA_CHCR(DMA_CH_SPU) = CHCR_TO_DEVICE_BLOCKS;
  while (DMA_CHCR(DMA_CH_SPU) & CHCR_BUSY) {
  }
  SPU_CTRL = 0;
  wait_ctrl_mode(0);
}

static void set_up_reverb(void) {
  SPU_REVERB_BASE = REVERB_BASE;
  for (int i = 0; i < 32; ++i) SPU_REVERB_REG(i) = kReverbRoom[i];
  SPU_REVERB_VOL_L = 0x2000;
  SPU_REVERB_VOL_R = 0x2000;
  SPU_REVERB_ON_LO = 0xFFFF;
  SPU_REVERB_ON_HI = 0x00FF;
}

static void set_up_voices(void) {
  for (int v = 0; v < VOICES; ++v) {
    s_base_pitch[v] = (u16)(0x0600 + 0x60 * v);
    SPU_VOICE_REG(v, SPU_VOL_L) = (u16)(0x0800 + 0x80 * v); /* spread left to right */
    SPU_VOICE_REG(v, SPU_VOL_R) = (u16)(0x1800 - 0x80 * v);
    SPU_VOICE_REG(v, SPU_PITCH) = s_base_pitch[v];
    SPU_VOICE_REG(v, SPU_START) = SAMPLE_ADDR / 8;
    SPU_VOICE_REG(v, SPU_REPEAT) = SAMPLE_ADDR / 8;
    /* Linear attack (shift 10), decay shift 8 to the full sustain level, a
       slowly rising sustain and a linear release (shift 10). */
    SPU_VOICE_REG(v, SPU_ADSR_LO) = 0x288F;
    SPU_VOICE_REG(v, SPU_ADSR_HI) = 0x1F0A;
  }
  SPU_PITCH_MOD_LO = 0;
  SPU_PITCH_MOD_HI = 0;
  SPU_NOISE_LO = 0;
  SPU_NOISE_HI = 0;
}

void frame_spu_init(void) {
  upload_sample();
  SPU_MAIN_VOL_L = 0x3FFF;
  SPU_MAIN_VOL_R = 0x3FFF;
  SPU_CD_VOL_L = 0;
  SPU_CD_VOL_R = 0;
  SPU_EXT_VOL_L = 0;
  SPU_EXT_VOL_R = 0;
  set_up_reverb();
  set_up_voices();
  SPU_CTRL = SPU_CTRL_ENABLE | SPU_CTRL_UNMUTE | SPU_CTRL_REVERB;
  SPU_KEY_ON_LO = 0xFFFF;
  SPU_KEY_ON_HI = 0x00FF;
}

void frame_spu_update(u32 frame) {
  /* Vibrato: a triangle of +-64 pitch units over 32 frames, each voice a
     little ahead of the one before. */
  for (int v = 0; v < VOICES; ++v) {
    const u32 phase = (frame + 3u * (u32)v) & 31;
    const s32 wobble = (phase < 16 ? (s32)phase - 8 : 23 - (s32)phase) * 8;
    SPU_VOICE_REG(v, SPU_PITCH) = (u16)(s_base_pitch[v] + wobble);
  }
  if ((frame & 7) == 0) {
    /* Three neighbouring voices start their notes again, in rotation. */
    const u32 first = (frame >> 3) % (VOICES - 2);
    const u32 keys = 7u << first;
    SPU_KEY_ON_LO = (u16)(keys & 0xFFFF);
    SPU_KEY_ON_HI = (u16)(keys >> 16);
  }
}
