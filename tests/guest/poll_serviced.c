/* Pure waits for VBlank across device services that do not change what the
   wait reads: a GPU linked list walked by channel 2 (its end raising the
   DMA interrupt or not), root counter 2 raising its interrupt again and
   again while its first raise is still pending, the drive answering a
   command, and the services of the deadline's horizon in between. Each
   wait starts after a short delay of its own, so that the rounds meet the
   services at different places; a wait that also loads a RAM word, and
   one that counts its rounds, run across the same services. Prints what
   each wait saw; the tests compare every register read, raise cycle, the
   console, cycles and RAM with the fast-forward off and with the reference
   that steps every device at every access. */
#include "bios_calls.h"
#include "istat_waits.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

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
#define T_VALUE(t) REG32(0x1F801100 + 16 * (t))
#define T_MODE(t) REG32(0x1F801104 + 16 * (t))
#define T_TARGET(t) REG32(0x1F801108 + 16 * (t))
#define CD_INDEX REG8(0x1F801800)
#define CD_1 REG8(0x1F801801)
#define CD_2 REG8(0x1F801802)
#define CD_3 REG8(0x1F801803)

#define IRQ_VBLANK 0x01u
#define IRQ_CDROM 0x04u
#define IRQ_DMA 0x08u
#define IRQ_TIMER2 0x40u
#define NODES 400

static u32 g_nodes[NODES][4] __attribute__((aligned(4)));
static u32 g_word = 5;

/* The same wait loading a RAM word every round; returns it in *w. */
static u32 loading_wait(u32 bits, u32* w) {
  u32 s, v;
  __asm__ volatile(
      ".set push\n.set noreorder\n"
      "  lui $t0, 0x1F80\n"
      "1: lw %0, 0x1070($t0)\n"
      "  lw %1, 0(%3)\n"
      "  and $t1, %0, %2\n"
      "  beq $t1, $zero, 1b\n"
      "  nop\n"
      ".set pop\n"
      : "=&r"(s), "=&r"(v)
      : "r"(bits), "r"(&g_word)
      : "t0", "t1", "memory");
  *w = v;
  return s;
}

static void delay(u32 n) {
  while (n-- != 0) __asm__ volatile("nop");
}

/* A chain of nodes, each a fill of a small rectangle, ending in the end
   marker. */
static void build_list(void) {
  u32 i;
  for (i = 0; i < NODES; ++i) {
    const u32 next = i + 1 < NODES ? ((u32)&g_nodes[i + 1][0] & 0xFFFFFF) : 0xFFFFFF;
    g_nodes[i][0] = (3u << 24) | next;
    g_nodes[i][1] = 0x02000000u | (i * 0x050301u);
    g_nodes[i][2] = ((i & 15) << 20) | ((i >> 4) << 4);
    g_nodes[i][3] = (4u << 16) | 8u;
  }
}

static void start_list(void) {
  MADR(2) = (u32)&g_nodes[0][0];
  BCR(2) = 0;
  CHCR(2) = 0x01000401;
}

/* The drive's interrupt, if one came: its type, acknowledged. */
static u32 cd_take(void) {
  u32 type;
  CD_INDEX = 1;
  type = CD_3 & 7;
  while (CD_INDEX & 0x20) (void)CD_1;
  CD_INDEX = 1;
  CD_3 = 0x1F;
  I_STAT = ~IRQ_CDROM;
  return type;
}

enum { LIST, LIST_IRQ, TIMER, DRIVE, KINDS };
static const char* const kNames[KINDS] = {"list", "list+irq", "timer", "drive"};

/* Sets the device of the case going. */
static void begin(u32 kind) {
  switch (kind) {
    case LIST:
      DICR = 0;
      start_list();
      break;
    case LIST_IRQ:
      DICR = (1u << 23) | (1u << 18);
      start_list();
      break;
    case TIMER:
      T_TARGET(2) = 400;
      T_MODE(2) = 0x0058;
      break;
    case DRIVE:
      CD_INDEX = 0;
      CD_1 = 0x01;
      break;
  }
}

/* Stops it again and returns what it left: the DMA flags, the counter's
   value or the drive's answer. */
static u32 end(u32 kind) {
  u32 v = 0;
  switch (kind) {
    case LIST:
    case LIST_IRQ:
      while (CHCR(2) & 0x01000000) {
      }
      v = DICR;
      DICR = (1u << 26);
      I_STAT = ~IRQ_DMA;
      break;
    case TIMER:
      v = T_VALUE(2) & 0xFFFF;
      T_MODE(2) = 0;
      I_STAT = ~IRQ_TIMER2;
      break;
    case DRIVE:
      while ((I_STAT & IRQ_CDROM) == 0) {
      }
      v = cd_take();
      break;
  }
  return v;
}

int main(void) {
  u32 kind, wait, phase, s, n, w;
  enter_critical_section();
  I_MASK = 0;
  DPCR |= 0x00000800;
  GP1 = 0x04000002;
  CD_INDEX = 1;
  CD_3 = 0x1F;
  CD_2 = 0x1F;
  I_STAT = 0;
  build_list();
  for (kind = 0; kind < KINDS; ++kind) {
    for (wait = 0; wait < 3; ++wait) {
      for (phase = 0; phase < 3; ++phase) {
        I_STAT = ~IRQ_VBLANK;
        pure_wait(IRQ_VBLANK);
        I_STAT = ~IRQ_VBLANK;
        delay(phase * 7 + wait);
        begin(kind);
        n = 0;
        w = 0;
        if (wait == 0) {
          s = pure_wait(IRQ_VBLANK);
        } else if (wait == 1) {
          s = loading_wait(IRQ_VBLANK, &w);
        } else {
          s = 0;
          n = counting_wait(IRQ_VBLANK);
        }
        printf("%s wait %u phase %u: stat %08X word %u rounds %s left %08X\n", kNames[kind], wait, phase,
               s & (IRQ_VBLANK | IRQ_DMA | IRQ_TIMER2), w, n > 1000 ? "many" : n > 0 ? "few" : "-", end(kind));
      }
    }
  }
  GP1 = 0x04000000;
  exit_critical_section();
  return 0;
}
