/* The frame benchmark's picture. Two draw buffers alternate: while the GPU
   draws one frame's list into one half of VRAM, the display shows the
   other half and the next list is built in the other buffer. */
#include "frame_gpu.h"

#include "psx_hw.h"

#define SCREEN_W 320
#define SCREEN_H 240
/* VRAM places: the two pictures at y 0 and 256, the 4-bit texture (64x64
   texels, 16 VRAM columns wide) and its colour table to the right of both. */
#define PICTURE_Y(i) ((i) * 256)
#define TEXTURE_X 640
#define TEXTURE_Y 0
#define TEXTURE_TEXELS 64
#define CLUT_X 640
#define CLUT_Y 256
/* Texture page attribute of the primitives: page x 640 / 64, y 0, 4-bit. */
#define TPAGE (TEXTURE_X / 64)
#define CLUT_WORD ((CLUT_Y << 6) | (CLUT_X / 16))

#define OT_LEN 256
#define PRIM_WORDS 4096

/* One frame's ordering table and the packets linked into it. */
typedef struct {
  u32 ot[OT_LEN];
  u32 packets[PRIM_WORDS];
  u32 used;
} DrawBuffer;

static DrawBuffer s_buffers[2];
static int s_back;
static u32 s_rng;

static u32 rng_next(void) {
  s_rng = s_rng * 1103515245u + 12345u;
  return s_rng >> 16;
}

static void dma_wait(int ch) {
  while (DMA_CHCR(ch) & CHCR_BUSY) {
  }
}

/* Links a packet of `words` command words into slot z of the ordering table
   and returns where its words go. Packets linked later into the same slot
   are sent earlier. */
static u32* packet(DrawBuffer* b, u32 words, u32 z) {
  if (b->used + words + 1 > PRIM_WORDS) {
    guest_puts("FAIL packet buffer full\n");
    guest_exit(1);
  }
  u32* p = &b->packets[b->used];
  b->used += words + 1;
  p[0] = (words << 24) | (b->ot[z] & 0x00FFFFFFu);
  b->ot[z] = (u32)p & 0x00FFFFFFu;
  return p + 1;
}

static u32 xy(s32 x, s32 y) { return ((u32)y << 16) | ((u32)x & 0xFFFFu); }
static u32 uv(u32 u, u32 v) { return (v << 8) | u; }
static u32 colour(void) { return rng_next() & 0x00FFFFFFu; }

/* A point that drifts across the picture with the frame: a fixed start from
   the generator plus a per-primitive velocity, wrapped to 256 and moved in. */
static s32 drift_x(u32 frame) { return (s32)(((rng_next() & 255) + frame * ((rng_next() & 3) + 1)) & 255) + 16; }
static s32 drift_y(u32 frame) { return (s32)(((rng_next() & 255) + frame * ((rng_next() & 1) + 1)) & 255) - 8; }
/* A vertex within `spread` pixels of (x, y). */
static u32 near(s32 x, s32 y, u32 spread) {
  return xy(x + (s32)(rng_next() % spread), y + (s32)(rng_next() % spread));
}

static void upload_texture(void) {
  GP0 = 0xA0000000u;
  GP0 = xy(TEXTURE_X, TEXTURE_Y);
  GP0 = ((u32)TEXTURE_TEXELS << 16) | (TEXTURE_TEXELS / 4);
  /* Eight texels per word, rings of the 16 colours. */
  for (u32 y = 0; y < TEXTURE_TEXELS; ++y) {
    for (u32 x = 0; x < TEXTURE_TEXELS; x += 8) {
      u32 w = 0;
      for (u32 i = 0; i < 8; ++i) {
        const u32 dx = x + i - 32, dy = y - 32;
        w |= (((dx * dx + dy * dy) >> 5) & 15) << (4 * i);
      }
      GP0 = w;
    }
  }
  /* The colour table: 16 opaque 15-bit colours, none of them the
     transparent 0. */
  GP0 = 0xA0000000u;
  GP0 = xy(CLUT_X, CLUT_Y);
  GP0 = (1u << 16) | 16;
  for (u32 i = 0; i < 16; i += 2) {
    const u32 a = (i << 10) | ((15 - i) << 5) | (i * 2) | 0x8000u;
    const u32 b = ((i + 1) << 10) | ((14 - i) << 5) | (i * 2 + 2) | 0x8000u;
    GP0 = a | (b << 16);
  }
}

void frame_gpu_init(void) {
  GP1 = 0x00000000u;                         /* reset */
  GP1 = 0x04000002u;                         /* DMA requests: CPU to GP0 */
  GP1 = 0x05000000u | (PICTURE_Y(1) << 10);  /* shows the half drawn second */
  GP1 = 0x06000000u | 0x260u | (0xC60u << 12);  /* horizontal range, 320 wide */
  GP1 = 0x07000000u | 0x2Bu | (0x11Bu << 10);   /* vertical range, 240 lines */
  GP1 = 0x08000009u;                         /* 320x240, PAL, 15-bit, no interlace */
  GP0 = 0xE2000000u;                         /* no texture window */
  GP0 = 0xE6000000u;                         /* no mask bit */
  upload_texture();
  GP1 = 0x03000000u;                         /* display on */
  s_back = 0;
}

/* Drawing environment and fill, linked last into the top slot so that they
   are sent first. */
static void add_environment(DrawBuffer* b, u32 frame) {
  const u32 y0 = PICTURE_Y(s_back);
  u32* fill = packet(b, 3, OT_LEN - 1);
  fill[0] = 0x02000000u | ((frame & 63) << 2) | (0x20u << 8) | (0x30u << 16);
  fill[1] = xy(0, (s32)y0);
  fill[2] = ((u32)SCREEN_H << 16) | SCREEN_W;
  u32* env = packet(b, 4, OT_LEN - 1);
  env[0] = 0xE1000000u | 0x600u | TPAGE;     /* dither, draw to the shown area, page */
  env[1] = 0xE3000000u | (y0 << 10);         /* drawing area top left */
  env[2] = 0xE4000000u | ((y0 + SCREEN_H - 1) << 10) | (SCREEN_W - 1);
  env[3] = 0xE5000000u | (y0 << 11);         /* drawing offset */
}

static u32 depth(void) { return rng_next() & (OT_LEN - 2); }

static void add_triangles(DrawBuffer* b, u32 frame) {
  for (int i = 0; i < 48; ++i) {  /* flat, every fourth semi-transparent */
    const s32 x = drift_x(frame), y = drift_y(frame);
    u32* p = packet(b, 4, depth());
    p[0] = ((i & 3) == 0 ? 0x22000000u : 0x20000000u) | colour();
    p[1] = near(x, y, 48);
    p[2] = near(x, y, 48);
    p[3] = near(x, y, 48);
  }
  for (int i = 0; i < 48; ++i) {  /* Gouraud */
    const s32 x = drift_x(frame), y = drift_y(frame);
    u32* p = packet(b, 6, depth());
    p[0] = 0x30000000u | colour();
    p[1] = near(x, y, 48);
    p[2] = colour();
    p[3] = near(x, y, 48);
    p[4] = colour();
    p[5] = near(x, y, 48);
  }
  for (int i = 0; i < 48; ++i) {  /* textured, colour-modulated */
    const s32 x = drift_x(frame), y = drift_y(frame);
    u32* p = packet(b, 7, depth());
    p[0] = 0x24000000u | 0x808080u;
    p[1] = xy(x, y);
    p[2] = ((u32)CLUT_WORD << 16) | uv(0, 0);
    p[3] = xy(x + 40, y + (s32)(rng_next() & 15));
    p[4] = ((u32)TPAGE << 16) | uv(63, 0);
    p[5] = xy(x + (s32)(rng_next() & 15), y + 40);
    p[6] = uv(0, 63);
  }
}

static void add_quads(DrawBuffer* b, u32 frame) {
  for (int i = 0; i < 32; ++i) {  /* flat */
    const s32 x = drift_x(frame), y = drift_y(frame);
    u32* p = packet(b, 5, depth());
    p[0] = 0x28000000u | colour();
    p[1] = xy(x, y);
    p[2] = xy(x + 32, y);
    p[3] = xy(x, y + 24);
    p[4] = xy(x + 32, y + 24);
  }
  for (int i = 0; i < 32; ++i) {  /* Gouraud, every fourth semi-transparent */
    const s32 x = drift_x(frame), y = drift_y(frame);
    u32* p = packet(b, 8, depth());
    p[0] = ((i & 3) == 0 ? 0x3A000000u : 0x38000000u) | colour();
    p[1] = xy(x, y);
    p[2] = colour();
    p[3] = xy(x + 40, y + 4);
    p[4] = colour();
    p[5] = xy(x - 4, y + 32);
    p[6] = colour();
    p[7] = xy(x + 36, y + 36);
  }
  for (int i = 0; i < 48; ++i) {  /* textured */
    const s32 x = drift_x(frame), y = drift_y(frame);
    const s32 w = 24 + (s32)(rng_next() & 31);
    u32* p = packet(b, 9, depth());
    p[0] = 0x2C000000u | 0x808080u;
    p[1] = xy(x, y);
    p[2] = ((u32)CLUT_WORD << 16) | uv(0, 0);
    p[3] = xy(x + w, y);
    p[4] = ((u32)TPAGE << 16) | uv(63, 0);
    p[5] = xy(x, y + w);
    p[6] = uv(0, 63);
    p[7] = xy(x + w, y + w);
    p[8] = uv(63, 63);
  }
}

static void add_sprites(DrawBuffer* b, u32 frame) {
  for (int i = 0; i < 48; ++i) {  /* any size */
    const s32 x = drift_x(frame), y = drift_y(frame);
    u32* p = packet(b, 4, depth());
    p[0] = 0x64000000u | 0x808080u;
    p[1] = xy(x, y);
    p[2] = ((u32)CLUT_WORD << 16) | uv(rng_next() & 31, rng_next() & 31);
    p[3] = ((16 + (rng_next() & 15)) << 16) | (16 + (rng_next() & 15));
  }
  for (int i = 0; i < 16; ++i) {  /* 16x16 */
    const s32 x = drift_x(frame), y = drift_y(frame);
    u32* p = packet(b, 3, depth());
    p[0] = 0x7C000000u | 0x808080u;
    p[1] = xy(x, y);
    p[2] = ((u32)CLUT_WORD << 16) | uv(rng_next() & 47, rng_next() & 47);
  }
}

void frame_gpu_build(u32 frame) {
  DrawBuffer* b = &s_buffers[s_back];
  /* The list sent two frames ago used this buffer: it was waited for
     before the last list went out. */
  DMA_MADR(DMA_CH_OTC) = (u32)&b->ot[OT_LEN - 1];
  DMA_BCR(DMA_CH_OTC) = OT_LEN;
  DMA_CHCR(DMA_CH_OTC) = CHCR_OTC_CLEAR;
  dma_wait(DMA_CH_OTC);
  b->used = 0;
  /* The same layout every frame, moved by the frame number. */
  s_rng = 0x5EED;
  add_environment(b, frame);
  add_triangles(b, frame);
  add_quads(b, frame);
  add_sprites(b, frame);
}

void frame_gpu_submit(void) {
  dma_wait(DMA_CH_GPU);
  /* Show the picture the previous list drew. */
  GP1 = 0x05000000u | ((u32)PICTURE_Y(s_back ^ 1) << 10);
  DrawBuffer* b = &s_buffers[s_back];
  DMA_MADR(DMA_CH_GPU) = (u32)&b->ot[OT_LEN - 1];
  DMA_BCR(DMA_CH_GPU) = 0;
  DMA_CHCR(DMA_CH_GPU) = CHCR_TO_DEVICE_LIST;
  s_back ^= 1;
}

void frame_gpu_finish(void) { dma_wait(DMA_CH_GPU); }
