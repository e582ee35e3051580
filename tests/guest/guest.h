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

#endif
