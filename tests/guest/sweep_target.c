/* A target that exercises the devices and services the debug server's
   counters and rings watch, frame after frame, until a client writes a
   non-zero flag word:
   - interrupts from VBlank, root counter 2, the CD-ROM and the serial port,
     taken by a RAM exception handler that acknowledges them and returns by
     RFE;
   - a GPU frame drawn by DMA linked lists, 24 SPU voices, GTE projections;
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
     thread's flow.
   A signature word and the frame count sit at 0x800F0000 and 0x800F0004,
   the flag at 0x800F0008. */
#include "guest.h"

#include "frame_gpu.h"
#include "frame_spu.h"
#include "psx_hw.h"

#define SIGNATURE IO32(0x800F0000)
#define FRAMES IO32(0x800F0004)
#define FLAG IO32(0x800F0008)
#define THREAD_RAN IO32(0x800F000C)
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
#define MDEC_DATA IO32(0x1F801820)
#define MDEC_CTRL IO32(0x1F801824)

#define MTC2(reg, v) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop" : : "r"((u32)(v)))
#define CTC2(reg, v) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" : : "r"((u32)(v)))
#define MFC2(reg)                                              \
  ({                                                           \
    u32 r_;                                                    \
    __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(r_)); \
    r_;                                                        \
  })
#define COP2(cmd) __asm__ volatile(".word 0x4A000000 | " #cmd "\n\tnop\n\tnop" : : : "memory")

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

static void install_vector(void) {
  u32 h = (u32)sweep_irq;
  volatile u32* vec = (volatile u32*)0x80000080;
  vec[0] = 0x3C1A0000 | ((h + 0x8000) >> 16);
  vec[1] = 0x275A0000 | (h & 0xFFFF);
  vec[2] = 0x03400008;
  vec[3] = 0;
}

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
  MTC2(12, 0x00000000);
  MTC2(13, 0x00100000);
  MTC2(14, 0x00000010);
  COP2(0x1400006); /* NCLIP */
  return MFC2(14) ^ MFC2(19) ^ MFC2(8) ^ MFC2(24);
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
   ChangeThread); it calls into an address that has no code, which ends its
   flow and returns control to the first thread. */
static u32 b_stack[256];

static void thread_b(void) {
  THREAD_RAN = THREAD_RAN + 1;
  void (*nowhere)(void) = (void (*)(void))0x1F000100u;
  nowhere();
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
  install_vector();
  const u32 thread = b0_call(0x0E, (u32)thread_b, (u32)&b_stack[252], 0);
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
    sum ^= gte_step(sum + frame);
    sum += read_pad();
    if ((frame & 7) == 0) sum += read_card();
    cd_getstat();
    sum ^= mdec_decode();
    sum ^= vram_read();
    s_stir(sum);
    if ((frame & 15) == 1) guest_putchar('.');
    if (frame == 2) rom_putchar('+');
    WATCHED = sum;
    if (frame == 4) b0_call(0x10, thread, 0, 0);
    const u32 seen = irq_save[3];
    while (irq_save[3] == seen && FLAG == 0) {
    }
    frame_gpu_submit();
    FRAMES = frame + 1;
  }
  frame_gpu_finish();
  __asm__ volatile("mtc0 %0, $12" : : "r"(0u));
  return 0;
}
