/* A target that exercises the devices and services the debug server's
   counters and rings watch, frame after frame, until a client writes a
   non-zero flag word:
   - interrupts from VBlank, root counter 2, the CD-ROM and the serial port,
     taken by a RAM exception handler that acknowledges them and returns by
     RFE;
   - a GPU frame drawn by DMA linked lists, 24 SPU voices, GTE projections,
     three more triangles, two of them projected by the GTE into their
     packets, one of those and the third at the screen-coordinate limits;
   - the pad read through the serial port every frame and sector 0 of the
     memory card every eighth;
   - a CD-ROM GetStat every frame, an MDEC decode of one macroblock, a
     VRAM read back through GPUREAD;
   - a console character through the BIOS now and then, once through the
     ROM function's alias in the other segment, and a call through a
     pointer every frame;
   - a store to the watched word 0x80079D44;
   - once, a switch to a second guest thread (the BIOS's OpenThread and
     ChangeThread) that calls an address without code, which ends that
     thread's flow, and later to a third whose code holds an instruction
     the interpreter refuses, which ends its flow too;
   - once, two bytes written to the serial port back to back, the second
     while the first still shifts out;
   - the wait for the next VBlank in a loop of one block.
   A signature word and the frame count sit at 0x800F0000 and 0x800F0004,
   the flag at 0x800F0008. The control word at 0x800F0010, read every
   frame, changes what the frames do: bit 0 leaves out the MDEC decode (a
   decode marks the frame as a movie), bit 1 shows the picture with 24-bit
   colour (as a movie would), and while bit 2 is set the CD-ROM seeks to LBA
   20, then to LBA 22, and reads from there (a load), pausing when the bit
   is cleared. The text "SWEEP" sits at 0x800F0020. */
#include "guest.h"

#include "frame_gpu.h"
#include "frame_spu.h"
#include "psx_hw.h"

#define SIGNATURE IO32(0x800F0000)
#define FRAMES IO32(0x800F0004)
#define FLAG IO32(0x800F0008)
#define THREAD_RAN IO32(0x800F000C)
#define CONTROL IO32(0x800F0010)
#define CONTROL_NO_MDEC 1u
#define CONTROL_DEPTH24 2u
#define CONTROL_READ 4u
#define LABEL ((volatile u8*)0x800F0020)
#define WATCHED IO32(0x80079D44)

#define T2_MODE IO32(0x1F801124)
#define T2_TARGET IO32(0x1F801128)
#define SIO_DATA (*(volatile u8*)0x1F801040)
#define SIO_STAT IO32(0x1F801044)
#define SIO_MODE IO16(0x1F801048)
#define SIO_CTRL IO16(0x1F80104A)
#define SIO_BAUD IO16(0x1F80104E)
#define CD_INDEX (*(volatile u8*)0x1F801800)
#define CD_CMD (*(volatile u8*)0x1F801801)
#define CD_PARAM (*(volatile u8*)0x1F801802)
#define MDEC_DATA IO32(0x1F801820)
#define MDEC_CTRL IO32(0x1F801824)


/* The handler's save area and counters: t0, t1, deliveries, VBlanks,
   CD-ROM interrupts. */
volatile u32 irq_save[5];

/* Acknowledges whatever is pending and enabled: the CD-ROM's flags, the
   serial port's ACK, then the I_STAT bits; counts deliveries, VBlanks and
   CD-ROM interrupts. */
__asm__(
    ".set noreorder\n"
    ".set noat\n"
    ".globl sweep_irq\n"
    "sweep_irq:\n"
    "  la $k1, irq_save\n"
    "  sw $t0, 0($k1)\n"
    "  sw $t1, 4($k1)\n"
    "  lui $t1, 0x1F80\n"
    "  lw $t0, 0x1070($t1)\n"
    "  lw $k0, 0x1074($t1)\n"
    "  nop\n"
    "  and $t0, $t0, $k0\n"
    "  lw $k0, 8($k1)\n"
    "  nop\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 8($k1)\n"
    "  andi $k0, $t0, 1\n"
    "  beq $k0, $zero, 1f\n"
    "  nop\n"
    "  lw $k0, 12($k1)\n"
    "  nop\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 12($k1)\n"
    "1:\n"
    "  andi $k0, $t0, 4\n"
    "  beq $k0, $zero, 2f\n"
    "  nop\n"
    "  li $k0, 1\n"
    "  sb $k0, 0x1800($t1)\n"
    "  li $k0, 0x1F\n"
    "  sb $k0, 0x1803($t1)\n"
    "  lw $k0, 16($k1)\n"
    "  nop\n"
    "  addiu $k0, $k0, 1\n"
    "  sw $k0, 16($k1)\n"
    "2:\n"
    "  andi $k0, $t0, 0x80\n"
    "  beq $k0, $zero, 3f\n"
    "  nop\n"
    "  lhu $k0, 0x104A($t1)\n"
    "  nop\n"
    "  ori $k0, $k0, 0x10\n"
    "  sh $k0, 0x104A($t1)\n"
    "3:\n"
    "  nor $k0, $t0, $zero\n"
    "  sw $k0, 0x1070($t1)\n"
    "  lw $t0, 0($k1)\n"
    "  lw $t1, 4($k1)\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set at\n"
    ".set reorder\n");
extern char sweep_irq[];

static u32 gte_step(u32 seed) {
  CTC2(0, 0x0FFF0010);
  CTC2(1, seed & 0x0FFF);
  CTC2(2, 0x1000);
  CTC2(3, 0);
  CTC2(4, 0x1000);
  CTC2(5, 100);
  CTC2(6, 200);
  CTC2(7, 3000);
  CTC2(24, 160 << 16);
  CTC2(25, 120 << 16);
  CTC2(26, 300);
  MTC2(0, (seed & 0x03FF03FF));
  MTC2(1, 500 + (seed >> 24));
  COP2(0x0180001); /* RTPS */
  MTC2(2, 0x00400040);
  MTC2(3, 600);
  MTC2(4, 0x00C0FFC0);
  MTC2(5, 700);
  COP2(0x0280030); /* RTPT */
  MTC2(12, 0x00000000);
  MTC2(13, 0x00100000);
  MTC2(14, 0x00000010);
  COP2(0x1400006); /* NCLIP */
  return MFC2(14) ^ MFC2(19) ^ MFC2(8) ^ MFC2(24);
}

/* Three flat triangles sent after the frame's list as a linked list of
   their own: two projected by the GTE (RTPT, their screen positions stored
   into the packets by SWC2), one on the screen and one whose outer vertices
   saturate at the screen limits -1024 and 1023, and one written by the CPU
   with a vertex at 1023. As a game links its packets, the list starts at an
   empty ordering-table slot, followed by a draw-mode packet (no mask bit,
   as frame_gpu_init set it). */
static u32 s_edge[3][5];
static u32 s_edge_slot[1];
static u32 s_edge_mode[2];

/* RTPT of (x0, 0), (100, 100), (x2, 50) at depth 2000 into the packet's
   three vertex words. */
static void project_triangle(u32* p, u32 x0, u32 x2) {
  MTC2(0, x0 & 0xFFFFu);
  MTC2(1, 0);
  MTC2(2, (100u << 16) | 100u);
  MTC2(3, 0);
  MTC2(4, (50u << 16) | (x2 & 0xFFFFu));
  MTC2(5, 0);
  COP2(0x0280030); /* RTPT */
  __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 4(%0)\n\tswc2 $14, 8(%0)" : : "r"(p) : "memory");
}

static __attribute__((noinline)) void edge_triangles(void) {
  CTC2(0, 0x1000);
  CTC2(1, 0);
  CTC2(2, 0x1000);
  CTC2(3, 0);
  CTC2(4, 0x1000);
  CTC2(5, 0);
  CTC2(6, 0);
  CTC2(7, 2000);
  CTC2(24, 160 << 16);
  CTC2(25, 120 << 16);
  CTC2(26, 300);
  u32* a = s_edge[0];
  u32* b = s_edge[1];
  u32* c = s_edge[2];
  s_edge_slot[0] = (u32)s_edge_mode & 0x00FFFFFFu;
  s_edge_mode[0] = (1u << 24) | ((u32)a & 0x00FFFFFFu);
  s_edge_mode[1] = 0xE6000000u;
  a[0] = (4u << 24) | ((u32)b & 0x00FFFFFFu);
  a[1] = 0x2080C040u;
  project_triangle(&a[2], 0, (u32)-100); /* (160, 120), (175, 135), (145, 127) */
  b[0] = (4u << 24) | ((u32)c & 0x00FFFFFFu);
  b[1] = 0x20C08040u;
  project_triangle(&b[2], (u32)-10000, 10000); /* x -1340 and 1660 saturate */
  c[0] = (4u << 24) | 0x00FFFFFFu;
  c[1] = 0x204080C0u;
  c[2] = (40u << 16) | 1023u;
  c[3] = (70u << 16) | 100u;
  c[4] = (20u << 16) | 120u;
  DMA_MADR(DMA_CH_GPU) = (u32)s_edge_slot;
  DMA_BCR(DMA_CH_GPU) = 0;
  DMA_CHCR(DMA_CH_GPU) = CHCR_TO_DEVICE_LIST;
  while (DMA_CHCR(DMA_CH_GPU) & CHCR_BUSY) {
  }
}

/* One byte exchanged with the selected device; 0xFF when nothing came back
   within the bounded wait. */
static __attribute__((noinline)) u32 sio_byte(u32 out) {
  SIO_DATA = (u8)out;
  for (int i = 0; i < 20000; ++i) {
    if (SIO_STAT & 2) return SIO_DATA;
  }
  return 0xFF;
}

static __attribute__((noinline)) void sio_select(void) {
  SIO_MODE = 0x000D;
  SIO_BAUD = 0x0088;
  SIO_CTRL = 0x1003; /* TX enable, select port 1, ACK interrupt enable */
}

/* The pad's first two bytes written back to back: the second waits in the
   transmit buffer while the first shifts out. */
static __attribute__((noinline)) u32 read_pad_buffered(void) {
  sio_select();
  SIO_DATA = 0x01;
  SIO_DATA = 0x42;
  u32 word = 0;
  for (int n = 0; n < 2; ++n) {
    for (int i = 0; i < 20000 && (SIO_STAT & 2) == 0; ++i) {
    }
    word = (word << 8) | SIO_DATA;
  }
  SIO_CTRL = 0;
  return word;
}

static __attribute__((noinline)) u32 read_pad(void) {
  sio_select();
  u32 word = sio_byte(0x01);
  word = (word << 8) | sio_byte(0x42);
  word = (word << 8) | sio_byte(0x00);
  word = (word << 8) | sio_byte(0x00);
  SIO_CTRL = 0;
  return word;
}

/* Sector 0 of the memory card in port 1: address, 'R', the two ID bytes,
   the sector number, the acknowledgements, its echo, 128 data bytes, the
   checksum and the end byte. */
static __attribute__((noinline)) u32 read_card(void) {
  sio_select();
  u32 sum = 0;
  sio_byte(0x81);
  sio_byte(0x52);
  sio_byte(0x00);
  sio_byte(0x00);
  sio_byte(0x00); /* sector MSB */
  sio_byte(0x00); /* sector LSB */
  for (int i = 0; i < 4; ++i) sum += sio_byte(0x00);
  for (int i = 0; i < 128; ++i) sum += sio_byte(0x00);
  sum += sio_byte(0x00);
  sum += sio_byte(0x00);
  SIO_CTRL = 0;
  return sum;
}

static __attribute__((noinline)) void cd_getstat(void) {
  CD_INDEX = 0;
  CD_CMD = 0x01;
}

/* SetLoc to an LBA below 75: 00:02:lba in BCD (the first 150 sectors are
   the lead-in). */
static __attribute__((noinline)) void cd_setloc(u32 lba) {
  CD_INDEX = 0;
  CD_PARAM = 0x00;
  CD_PARAM = 0x02;
  CD_PARAM = (u8)(((lba / 10) << 4) | (lba % 10));
  CD_CMD = 0x02;
}

/* One CD-ROM command a frame: GetStat, or the steps of a load while the
   control bit asks for one (the handler acknowledges every response). */
static u32 s_cd_step;

static __attribute__((noinline)) void cd_frame(u32 control) {
  if ((control & CONTROL_READ) == 0) {
    if (s_cd_step >= 3) {
      CD_INDEX = 0;
      CD_CMD = 0x09; /* Pause */
      s_cd_step = 0;
      return;
    }
    s_cd_step = 0;
    cd_getstat();
    return;
  }
  switch (s_cd_step) {
    case 0:
      cd_setloc(20);
      s_cd_step = 1;
      break;
    case 1:
      cd_setloc(22);
      s_cd_step = 2;
      break;
    case 2:
      CD_INDEX = 0;
      CD_CMD = 0x06; /* ReadN */
      s_cd_step = 3;
      break;
    default:
      cd_getstat();
      break;
  }
}

/* One 15-bit macroblock: six blocks of a DC word and the end code. */
static __attribute__((noinline)) u32 mdec_decode(void) {
  MDEC_CTRL = 0x80000000u; /* reset */
  MDEC_CTRL = 0;
  MDEC_DATA = (1u << 29) | (3u << 27) | 6u;
  for (int i = 0; i < 6; ++i) MDEC_DATA = 0xFE000000u;
  u32 x = 0;
  for (int i = 0; i < 128; ++i) x ^= MDEC_DATA;
  return x;
}

/* A BIOS call through the B vector: function fn with up to three
   arguments; its v0. */
static __attribute__((noinline)) u32 b0_call(u32 fn, u32 x, u32 y, u32 z) {
  register u32 a0 __asm__("$a0") = x;
  register u32 a1 __asm__("$a1") = y;
  register u32 a2 __asm__("$a2") = z;
  register u32 t1 __asm__("$t1") = fn;
  register u32 t2 __asm__("$t2") = 0xB0;
  register u32 v0 __asm__("$v0");
  __asm__ volatile("jalr $t2\n\tnop"
                   : "=r"(v0), "+r"(a0), "+r"(a1), "+r"(a2), "+r"(t1), "+r"(t2)
                   :
                   : "$ra", "$v1", "$at", "$t0", "$t3", "$t4", "$t5", "$t6", "$t7", "$t8", "$t9", "$a3", "memory");
  return v0;
}

/* A second thread, opened and switched to through the BIOS (OpenThread,
   ChangeThread); it calls into an address where no memory is (beyond the
   second expansion region), which ends its flow and returns control to the
   first thread. */
static u32 b_stack[256];

static void thread_b(void) {
  THREAD_RAN = THREAD_RAN + 1;
  void (*nowhere)(void) = (void (*)(void))0x1F900100u;
  nowhere();
}

/* A third thread: a few instructions, then the pair the interpreter
   refuses (a jump with a branch in its delay slot), which ends the
   thread's flow. */
static u32 c_stack[256];

static void thread_c(void) {
  THREAD_RAN = THREAD_RAN + 0x100;
  __asm__ volatile(".set noreorder\n\t"
                   "addiu $t0, $zero, 1\n\t"
                   "addiu $t0, $t0, 1\n\t"
                   "j 1f\n\t"
                   "beq $zero, $zero, 1f\n\t"
                   "1:\n\t"
                   ".set reorder"
                   :
                   :
                   : "$t0", "memory");
}

/* Waits in a loop of one block until the handler has counted another
   VBlank. */
static __attribute__((noinline)) void wait_vblank(u32 seen) {
  __asm__ volatile(".set noreorder\n"
                   "1:\n\t"
                   "lw $t0, 12(%0)\n\t"
                   "nop\n\t"
                   "beq $t0, %1, 1b\n\t"
                   "nop\n\t"
                   ".set reorder"
                   :
                   : "r"(irq_save), "r"(seen)
                   : "$t0", "memory");
}

/* Eight pixels of VRAM back through GPUREAD. */
static __attribute__((noinline)) u32 vram_read(void) {
  GP0 = 0xC0000000u;
  GP0 = 0x00000000u; /* x 0, y 0 */
  GP0 = 0x00010008u; /* 8 x 1 */
  u32 x = 0;
  for (int i = 0; i < 4; ++i) x ^= IO32(0x1F801810);
  return x;
}

/* B(3Dh) putchar reached at the other segment's alias of its ROM address
   (found in the B table, B(57h)). */
static __attribute__((noinline)) void rom_putchar(int c) {
  const u32* calls = (const u32*)b0_call(0x57, 0, 0, 0);
  const u32 fn = calls[0x3D];
  if ((fn & 0x1FF80000u) != 0x1FC00000u) return;
  register u32 a0 __asm__("$a0") = (u32)c;
  register u32 t2 __asm__("$t2") = fn ^ 0x20000000u;
  __asm__ volatile("jalr $t2\n\tnop"
                   : "+r"(a0), "+r"(t2)
                   :
                   : "$ra", "$v0", "$v1", "$at", "$t0", "$t1", "$t3", "$t4", "$t5", "$t6", "$t7", "$t8", "$t9",
                     "$a1", "$a2", "$a3", "memory");
}

static u32 table[4096];

/* Stirs the table; called through a pointer (JALR) every frame. */
static void stir(u32 x) {
  for (u32 i = 0; i < 16; ++i) table[(x + i * 97) & 4095] ^= x;
}
static void (*volatile s_stir)(u32) = stir;

int main(void) {
  FLAG = 0;
  FRAMES = 0;
  THREAD_RAN = 0;
  guest_install_vector(sweep_irq);
  CONTROL = 0;
  for (int i = 0; i < 6; ++i) LABEL[i] = (u8)"SWEEP"[i];
  const u32 thread = b0_call(0x0E, (u32)thread_b, (u32)&b_stack[252], 0);
  const u32 thread3 = b0_call(0x0E, (u32)thread_c, (u32)&c_stack[252], 0);
  I_STAT = 0;
  I_MASK = IRQ_VBLANK | (1u << 2) | (1u << 6) | (1u << 7);
  T2_TARGET = 0x8000;
  T2_MODE = 0x0058;
  DPCR |= DPCR_ENABLE(DMA_CH_GPU) | DPCR_ENABLE(DMA_CH_SPU) | DPCR_ENABLE(DMA_CH_OTC);
  frame_gpu_init();
  frame_spu_init();
  __asm__ volatile("mtc0 %0, $12" : : "r"(0x401u));
  SIGNATURE = 0x5EEE9A11u;
  u32 sum = 0x12345678, lcg = 1;
  for (u32 frame = 0; FLAG == 0; ++frame) {
    frame_gpu_build(frame);
    frame_spu_update(frame);
    for (u32 i = 0; i < 256; ++i) {
      lcg = lcg * 1103515245u + 12345u;
      table[(lcg >> 8) & 4095] += lcg ^ frame;
    }
    const u32 control = CONTROL;
    GP1 = (control & CONTROL_DEPTH24) != 0 ? 0x08000019u : 0x08000009u;
    sum ^= gte_step(sum + frame);
    sum += frame == 3 ? read_pad_buffered() : read_pad();
    if ((frame & 7) == 0) sum += read_card();
    cd_frame(control);
    if ((control & CONTROL_NO_MDEC) == 0) sum ^= mdec_decode();
    sum ^= vram_read();
    s_stir(sum);
    if ((frame & 15) == 1) guest_putchar('.');
    if (frame == 2) rom_putchar('+');
    WATCHED = sum;
    if (frame == 4) b0_call(0x10, thread, 0, 0);
    if (frame == 6) b0_call(0x10, thread3, 0, 0);
    wait_vblank(irq_save[3]);
    frame_gpu_submit();
    frame_gpu_finish();
    edge_triangles();
    FRAMES = frame + 1;
  }
  frame_gpu_finish();
  __asm__ volatile("mtc0 %0, $12" : : "r"(0u));
  return 0;
}
