/* The GPU helpers of the A table: commands to the two ports, VRAM uploads
   by the CPU and by DMA channel 2, and the ordering-table walk. */
#include "kernel.h"

#define GP0 0x1F801810
#define GP1 0x1F801814
#define GPUSTAT 0x1F801814
#define D2_MADR 0x1F8010A0
#define D2_BCR 0x1F8010A4
#define D2_CHCR 0x1F8010A8
#define DPCR 0x1F8010F0
#define GPUSTAT_CMD_READY 0x04000000
#define GPUSTAT_DMA_READY 0x10000000
#define CHCR_BUSY 0x01000000

static void dma2_wait(void) {
  while (io_read32(D2_CHCR) & CHCR_BUSY) {
  }
}

void gpu_send_gp1(u32 cmd) { io_write32(GP1, cmd); }

u32 gpu_get_status(void) { return io_read32(GPUSTAT); }

u32 gpu_sync(void) {
  dma2_wait();
  while ((io_read32(GPUSTAT) & GPUSTAT_CMD_READY) == 0) {
  }
  return 0;
}

u32 gpu_cw(u32 cmd) {
  gpu_sync();
  io_write32(GP0, cmd);
  return 0;
}

void gpu_cwp(const u32* src, u32 count) {
  u32 i;
  if (src == NULL) return;
  gpu_sync();
  for (i = 0; i < count; ++i) io_write32(GP0, src[i]);
}

void gpu_send_linked_list(const u32* list) {
  if (list == NULL) return;
  gpu_sync();
  io_write32(DPCR, io_read32(DPCR) | 0x800);
  io_write32(GP1, 0x04000002); /* DMA direction: CPU to GP0 */
  io_write32(D2_MADR, (u32)list & 0x00FFFFFC);
  io_write32(D2_BCR, 0);
  io_write32(D2_CHCR, 0x01000401);
}

void gpu_abort_dma(void) {
  io_write32(D2_CHCR, 0x00000401);
  io_write32(GP1, 0x04000000);
  io_write32(GP1, 0x01000000); /* reset the command buffer */
}

/* The upload command and its two parameter words. */
static u32 upload_header(u32 x, u32 y, u32 w, u32 h) {
  gpu_sync();
  io_write32(GP0, 0xA0000000);
  io_write32(GP0, (y << 16) | (x & 0xFFFF));
  io_write32(GP0, (h << 16) | (w & 0xFFFF));
  return (w * h + 1) / 2;
}

void gpu_dw(u32 x, u32 y, u32 w, u32 h, const u32* src) {
  u32 words, i;
  if (src == NULL) return;
  words = upload_header(x, y, w, h);
  for (i = 0; i < words; ++i) io_write32(GP0, src[i]);
}

void gpu_send_dma(u32 x, u32 y, u32 w, u32 h, const u32* src) {
  u32 words;
  if (src == NULL) return;
  words = upload_header(x, y, w, h);
  io_write32(DPCR, io_read32(DPCR) | 0x800);
  io_write32(GP1, 0x04000002);
  io_write32(D2_MADR, (u32)src & 0x00FFFFFC);
  /* Blocks of 16 words where the size allows, else one block. */
  if (words % 16 == 0) io_write32(D2_BCR, ((words / 16) << 16) | 16);
  else io_write32(D2_BCR, (1 << 16) | words);
  io_write32(D2_CHCR, 0x01000201);
  dma2_wait();
}
