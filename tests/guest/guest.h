/* Services of the headless runner for guest test programs. */
#ifndef VELK_GUEST_H
#define VELK_GUEST_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef unsigned char u8;

void guest_putchar(int c);
void guest_exit(int code) __attribute__((noreturn));

static inline void guest_puts(const char* s) {
  while (*s) guest_putchar(*s++);
}

static inline void guest_puthex(u32 v) {
  for (int i = 28; i >= 0; i -= 4) guest_putchar("0123456789ABCDEF"[(v >> i) & 15]);
}

/* Checks one value; on a mismatch prints "FAIL <name> got <hex> want <hex>"
   and counts the failure. */
static int g_guest_failures;
static inline void guest_check(const char* name, u32 got, u32 want) {
  if (got != want) {
    guest_puts("FAIL ");
    guest_puts(name);
    guest_puts(" got ");
    guest_puthex(got);
    guest_puts(" want ");
    guest_puthex(want);
    guest_putchar('\n');
    ++g_guest_failures;
  }
}

/* Ends main: prints "ok" or the failure count, returns the exit code. */
static inline int guest_finish(void) {
  if (g_guest_failures == 0) {
    guest_puts("ok\n");
    return 0;
  }
  guest_puts("failures: ");
  guest_puthex((u32)g_guest_failures);
  guest_putchar('\n');
  return 1;
}

/* The geometry coprocessor's registers and commands (each move waits its
   load delay; a command waits two instructions). */
#define CTC2(reg, v) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" : : "r"((u32)(v)))
#define MTC2(reg, v) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop" : : "r"((u32)(v)))
#define CFC2(reg)                                              \
  ({                                                           \
    u32 r_;                                                    \
    __asm__ volatile("cfc2 %0, $" #reg "\n\tnop" : "=r"(r_)); \
    r_;                                                        \
  })
#define MFC2(reg)                                              \
  ({                                                           \
    u32 r_;                                                    \
    __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(r_)); \
    r_;                                                        \
  })
#define COP2(cmd) __asm__ volatile(".word 0x4A000000 | " #cmd "\n\tnop\n\tnop" : : : "memory")

/* Points the exception vector at 0x80000080 at handler, as a program that
   takes its exceptions itself does: lui k0 / addiu k0 / jr k0 / nop. */
static inline void guest_install_vector(const void* handler) {
  const u32 h = (u32)(unsigned long)handler;
  volatile u32* vec = (volatile u32*)0x80000080;
  vec[0] = 0x3C1A0000 | ((h + 0x8000) >> 16); /* lui k0, hi */
  vec[1] = 0x275A0000 | (h & 0xFFFF);         /* addiu k0, k0, lo */
  vec[2] = 0x03400008;                        /* jr k0 */
  vec[3] = 0;                                 /* nop */
}

#endif
