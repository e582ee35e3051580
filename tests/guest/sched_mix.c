/* Three devices with events of their own at once, driven through their
   registers with interrupts polled: root counter 2 raising its interrupt at
   a target on the system clock, the CD-ROM drive reading sectors that DMA
   channel 3 moves into RAM, and GPU linked lists of fills that channel 2
   walks, restarted whenever one ends. Every raise is acknowledged where the
   polling loop sees it. Prints what each device did; the lockstep test
   compares the raise cycles and every register read with the reference
   that steps all devices at every access. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

#define REG32(a) (*(volatile u32*)(a))
#define REG8(a) (*(volatile u8*)(a))
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define DPCR REG32(0x1F8010F0)
#define MADR(c) REG32(0x1F801080 + 16 * (c))
#define BCR(c) REG32(0x1F801084 + 16 * (c))
#define CHCR(c) REG32(0x1F801088 + 16 * (c))
#define GP1 REG32(0x1F801814)
#define GPUSTAT REG32(0x1F801814)
#define T_VALUE(t) REG32(0x1F801100 + 16 * (t))
#define T_MODE(t) REG32(0x1F801104 + 16 * (t))
#define T_TARGET(t) REG32(0x1F801108 + 16 * (t))
#define CD_INDEX REG8(0x1F801800)
#define CD_1 REG8(0x1F801801)
#define CD_2 REG8(0x1F801802)
#define CD_3 REG8(0x1F801803)

#define IRQ_CDROM 0x04u
#define IRQ_TIMER2 0x40u
#define NODES 48
#define SECTORS 6

static u32 g_nodes[NODES][4] __attribute__((aligned(4)));
static u32 g_sector[512] __attribute__((aligned(4)));
static u32 g_timer_irqs, g_lists, g_polls, g_sum, g_stat;

/* A chain of nodes, each a fill of a small rectangle, ending in the end
   marker. */
static void build_list(void) {
  u32 i;
  for (i = 0; i < NODES; ++i) {
    const u32 next = i + 1 < NODES ? ((u32)&g_nodes[i + 1][0] & 0xFFFFFF) : 0xFFFFFF;
    g_nodes[i][0] = (3u << 24) | next;
    g_nodes[i][1] = 0x02000000u | (i * 0x050301u);
    g_nodes[i][2] = ((i & 7) << 20) | ((i >> 3) << 4);
    g_nodes[i][3] = (8u << 16) | 16u;
  }
}

static void start_list(void) {
  MADR(2) = (u32)&g_nodes[0][0];
  BCR(2) = 0;
  CHCR(2) = 0x01000401;
  ++g_lists;
}

/* One pass of the polling loop: the counter's raises counted and
   acknowledged, a finished list started again, every fourth pass the GPU
   status read. */
static void poll_once(void) {
  const u32 s = I_STAT;
  ++g_polls;
  if ((g_polls & 3) == 0) g_stat ^= GPUSTAT;
  if (s & IRQ_TIMER2) {
    I_STAT = ~IRQ_TIMER2;
    ++g_timer_irqs;
    g_sum += T_VALUE(2) & 0xFFFF;
  }
  if (!(CHCR(2) & 0x01000000)) start_list();
}

/* Waits for the drive's next interrupt and returns its type (0: none came),
   with the first response byte in *resp; acknowledges it. */
static u32 cd_wait(u32* resp) {
  u32 n, type = 0;
  for (n = 0; n < 400000; ++n) {
    poll_once();
    if (I_STAT & IRQ_CDROM) {
      CD_INDEX = 1;
      type = CD_3 & 7;
      if (type != 0) break;
    }
  }
  *resp = (CD_INDEX & 0x20) ? CD_1 : 0xFF;
  while (CD_INDEX & 0x20) (void)CD_1;
  CD_INDEX = 1;
  CD_3 = 0x1F;
  I_STAT = ~IRQ_CDROM;
  return type;
}

static void cd_command(u32 cmd, const u8* params, u32 count) {
  u32 i;
  CD_INDEX = 0;
  for (i = 0; i < count; ++i) CD_2 = params[i];
  CD_1 = (u8)cmd;
}

/* The sector's 2,048 bytes through channel 3. */
static void cd_take_sector(void) {
  u32 n;
  CD_INDEX = 0;
  CD_3 = 0x80;
  MADR(3) = (u32)g_sector;
  BCR(3) = 0x00010200;
  CHCR(3) = 0x11000000;
  for (n = 0; n < 100000 && (CHCR(3) & 0x01000000); ++n) poll_once();
  CD_INDEX = 0;
  CD_3 = 0x00;
}

int main(void) {
  static const u8 loc[3] = {0x00, 0x02, 0x16};
  u32 resp, type, sectors = 0, words = 0, i, ints[8] = {0};
  enter_critical_section();
  I_MASK = IRQ_TIMER2 | IRQ_CDROM | 1u;
  DPCR |= 0x00008800;
  GP1 = 0x04000002;
  build_list();

  /* The drive as the BIOS left it: every flag acknowledged, every
     interrupt enabled. */
  CD_INDEX = 1;
  CD_3 = 0x1F;
  CD_2 = 0x1F;
  I_STAT = ~IRQ_CDROM;

  T_TARGET(2) = 3371;
  T_MODE(2) = 0x0058;
  I_STAT = ~IRQ_TIMER2;
  start_list();

  cd_command(0x02, loc, 3);
  type = cd_wait(&resp);
  ++ints[type];
  cd_command(0x06, 0, 0);
  type = cd_wait(&resp);
  ++ints[type];
  while (sectors < SECTORS) {
    type = cd_wait(&resp);
    ++ints[type];
    if (type == 0) break;
    if (type != 1) continue;
    cd_take_sector();
    for (i = 0; i < 512; ++i) words += g_sector[i];
    ++sectors;
  }
  cd_command(0x09, 0, 0);
  for (i = 0; i < 2; ++i) {
    type = cd_wait(&resp);
    ++ints[type];
  }
  for (i = 0; i < 20000; ++i) poll_once();
  T_MODE(2) = 0;
  CHCR(2) = 0;
  GP1 = 0x04000000;

  printf("sectors %u sum %08X\n", sectors, words);
  printf("cd interrupts 1:%u 2:%u 3:%u 5:%u none:%u\n", ints[1], ints[2], ints[3], ints[5], ints[0]);
  printf("counter interrupts %s, lists %s\n", g_timer_irqs > 100 ? "many" : "few", g_lists > 10 ? "many" : "few");
  printf("polls %u timer irqs %u lists %u value sum %u status %08X\n", g_polls, g_timer_irqs, g_lists, g_sum, g_stat);
  exit_critical_section();
  return 0;
}
