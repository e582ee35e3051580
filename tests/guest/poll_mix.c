/* Loops that poll the interrupt controller, pure and not. The pure ones
   (the read at the loop's head, nothing but register work and a branch
   back) wait across a VBlank, a CD-ROM interrupt and the end of a DMA
   transfer; the others keep a counter, store to RAM, read a root counter,
   wait for a RAM flag an interrupt handler sets, and run from RAM while the
   handler rewrites one of their words. Prints what each loop saw; the
   lockstep test compares every register read, raise cycle, the console,
   cycles and RAM with the reference that steps every device at every
   access. */
#include "bios_calls.h"
#include "istat_waits.h"

BIOS_CALL(printf, 0xA0, 0x3F);
BIOS_CALL(SysEnqIntRP, 0xC0, 0x02);
BIOS_CALL(SysDeqIntRP, 0xC0, 0x03);
int printf(const char* fmt, ...);
u32 SysEnqIntRP(u32 prio, void* element);
u32 SysDeqIntRP(u32 prio, void* element);

#define REG32(a) (*(volatile u32*)(a))
#define REG8(a) (*(volatile u8*)(a))
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define DPCR REG32(0x1F8010F0)
#define DICR REG32(0x1F8010F4)
#define MADR(c) REG32(0x1F801080 + 16 * (c))
#define BCR(c) REG32(0x1F801084 + 16 * (c))
#define CHCR(c) REG32(0x1F801088 + 16 * (c))
#define GP1 REG32(0x1F801814)
#define T1_MODE REG32(0x1F801114)
#define T1_TARGET REG32(0x1F801118)
#define CD_INDEX REG8(0x1F801800)
#define CD_1 REG8(0x1F801801)
#define CD_2 REG8(0x1F801802)
#define CD_3 REG8(0x1F801803)

#define IRQ_VBLANK 0x01u
#define IRQ_CDROM 0x04u
#define IRQ_DMA 0x08u
#define IRQ_TIMER1 0x20u
#define NODES 64

static u32 s_store_sink;

/* The same wait with a store every round. */
static void storing_wait(u32 bits) {
  u32 s;
  __asm__ volatile(
      ".set push\n.set noreorder\n"
      "  lui $t0, 0x1F80\n"
      "1: lw %0, 0x1070($t0)\n"
      "  nop\n"
      "  sw %0, 0(%2)\n"
      "  and $t1, %0, %1\n"
      "  beq $t1, $zero, 1b\n"
      "  nop\n"
      ".set pop\n"
      : "=&r"(s)
      : "r"(bits), "r"(&s_store_sink)
      : "t0", "t1", "memory");
}

/* The same wait reading root counter 1 every round; returns the last
   value read. */
static u32 counter_reading_wait(u32 bits) {
  u32 s, t;
  __asm__ volatile(
      ".set push\n.set noreorder\n"
      "  lui $t0, 0x1F80\n"
      "1: lw %0, 0x1070($t0)\n"
      "  lw %1, 0x1110($t0)\n"
      "  and $t1, %0, %2\n"
      "  beq $t1, $zero, 1b\n"
      "  nop\n"
      ".set pop\n"
      : "=&r"(s), "=&r"(t)
      : "r"(bits)
      : "t0", "t1", "memory");
  return t & 0xFFFF;
}

static volatile u32 s_flag, s_timer1;

/* Waits for the RAM flag, reading I_STAT every round as well. */
static void flag_wait(void) {
  u32 s, f;
  __asm__ volatile(
      ".set push\n.set noreorder\n"
      "  lui $t0, 0x1F80\n"
      "1: lw %0, 0x1070($t0)\n"
      "  lw %1, 0(%2)\n"
      "  nop\n"
      "  beq %1, $zero, 1b\n"
      "  nop\n"
      ".set pop\n"
      : "=&r"(s), "=&r"(f)
      : "r"(&s_flag)
      : "t0", "memory");
}

/* A loop run from RAM: polls I_STAT, sets v1 and waits for the flag; the
   timer handler rewrites its second word from "addiu v1, zero, 1" to
   "addiu v1, zero, 2" at its first interrupt and sets the flag at its
   third, so the loop goes on polling after its code changed. */
static u32 s_code[8] = {
    0x3C081F80u, /* lui t0, 0x1F80 */
    0x8D021070u, /* 1: lw v0, 0x1070(t0) */
    0x24030001u, /* addiu v1, zero, 1 */
    0x8C8A0000u, /* lw t2, 0(a0) */
    0x1140FFFCu, /* beq t2, zero, 1b */
    0x00000000u, /* nop */
    0x03E00008u, /* jr ra */
    0x00601025u, /* or v0, v1, zero */
};
static volatile u32 s_patch_at_interrupt, s_flag_at_interrupt;

struct int_rp {
  struct int_rp* next;
  u32 (*second)(u32 v0);
  u32 (*first)(void);
  u32 unused;
};

static u32 timer1_pending(void) { return I_STAT & I_MASK & IRQ_TIMER1; }
static u32 timer1_take(u32 v0) {
  I_STAT = ~IRQ_TIMER1;
  ++s_timer1;
  if (s_timer1 == s_patch_at_interrupt) s_code[2] = 0x24030002u;
  if (s_timer1 >= s_flag_at_interrupt) s_flag = 1;
  (void)v0;
  return 0;
}
static struct int_rp s_element = {0, timer1_take, timer1_pending, 0};

static u32 g_nodes[NODES][4] __attribute__((aligned(4)));

/* A linked list of small fills for channel 2 to walk. */
static void build_list(void) {
  u32 i;
  for (i = 0; i < NODES; ++i) {
    const u32 next = i + 1 < NODES ? ((u32)&g_nodes[i + 1][0] & 0xFFFFFF) : 0xFFFFFF;
    g_nodes[i][0] = (3u << 24) | next;
    g_nodes[i][1] = 0x02000000u | (i * 0x050301u);
    g_nodes[i][2] = ((i & 7) << 20) | ((i >> 3) << 4);
    g_nodes[i][3] = (16u << 16) | 32u;
  }
}

/* The drive's interrupt: its type and first response byte, acknowledged. */
static u32 cd_take(u32* resp) {
  u32 type;
  CD_INDEX = 1;
  type = CD_3 & 7;
  *resp = (CD_INDEX & 0x20) ? CD_1 : 0xFF;
  while (CD_INDEX & 0x20) (void)CD_1;
  CD_INDEX = 1;
  CD_3 = 0x1F;
  I_STAT = ~IRQ_CDROM;
  return type;
}

int main(void) {
  u32 i, s, resp, type, n;
  enter_critical_section();
  I_MASK = 0;
  DPCR |= 0x00000800;
  GP1 = 0x04000002;
  CD_INDEX = 1;
  CD_3 = 0x1F;
  CD_2 = 0x1F;
  I_STAT = 0;

  /* Pure waits across VBlank. */
  for (i = 0; i < 6; ++i) {
    I_STAT = ~IRQ_VBLANK;
    s = pure_wait(IRQ_VBLANK);
  }
  printf("vblank %08X\n", s & IRQ_VBLANK);

  /* A pure wait across the drive's answer to Getstat. */
  CD_INDEX = 0;
  CD_1 = 0x01;
  s = pure_wait(IRQ_CDROM);
  type = cd_take(&resp);
  printf("cdrom %08X type %u stat %02X\n", s & IRQ_CDROM, type, resp);

  /* A pure wait across the end of channel 2's list walk. */
  build_list();
  DICR = (1u << 23) | (1u << 18);
  I_STAT = ~IRQ_DMA;
  MADR(2) = (u32)&g_nodes[0][0];
  BCR(2) = 0;
  CHCR(2) = 0x01000401;
  s = pure_wait(IRQ_DMA);
  printf("dma %08X chcr %08X dicr %08X\n", s & IRQ_DMA, CHCR(2), DICR);
  DICR = (1u << 26);
  I_STAT = ~IRQ_DMA;

  /* Loops that are not pure, each across a VBlank. */
  I_STAT = ~IRQ_VBLANK;
  n = counting_wait(IRQ_VBLANK);
  printf("counting %u\n", n);
  I_STAT = ~IRQ_VBLANK;
  storing_wait(IRQ_VBLANK);
  printf("storing %08X\n", s_store_sink & IRQ_VBLANK);
  T1_MODE = 0;
  I_STAT = ~IRQ_VBLANK;
  n = counter_reading_wait(IRQ_VBLANK);
  printf("counter %u\n", n);

  /* A flag set by an interrupt handler, and a loop whose code the handler
     rewrites, with interrupts taken. */
  printf("enqueue %u\n", SysEnqIntRP(0, &s_element));
  T1_MODE = 0x0058;
  T1_TARGET = 0x3000;
  I_STAT = ~IRQ_TIMER1;
  I_MASK = IRQ_TIMER1;
  s_patch_at_interrupt = 0;
  s_flag_at_interrupt = 3;
  exit_critical_section();
  flag_wait();
  enter_critical_section();
  printf("flag after %u interrupts\n", s_timer1);
  s_flag = 0;
  s_timer1 = 0;
  s_patch_at_interrupt = 1;
  s_flag_at_interrupt = 3;
  exit_critical_section();
  {
    u32 (*loop)(volatile u32*) = (u32(*)(volatile u32*))(void*)s_code;
    n = loop(&s_flag);
  }
  enter_critical_section();
  printf("rewritten loop returned %u after %u interrupts\n", n, s_timer1);
  T1_MODE = 0;
  I_MASK = 0;
  SysDeqIntRP(0, &s_element);
  exit_critical_section();
  return 0;
}
