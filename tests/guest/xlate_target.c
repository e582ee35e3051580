/* In-game translation end to end. A string goes to a function that prints
   its bytes (P); a label field and a message separator lie at fixed
   addresses while the program makes 600 calls, then their bytes are
   printed (G, M); a two-pixel picture is uploaded to VRAM, first half of it
   and then all of it, and read back after each upload (V). */
#include "guest.h"

#define GP0 (*(volatile u32*)0x1F801810)
#define GPUREAD (*(volatile u32*)0x1F801810)
#define LABEL ((volatile u8*)0x80060000)
#define SEPARATOR ((volatile u8*)0x80060100)

static void hex_byte(u32 b) {
  guest_putchar("0123456789ABCDEF"[(b >> 4) & 15]);
  guest_putchar("0123456789ABCDEF"[b & 15]);
}

static __attribute__((noinline)) void print_bytes(const char* s) {
  guest_puts("P ");
  for (; *s != 0; ++s) hex_byte((u8)*s);
  guest_putchar('\n');
}
static __attribute__((noinline)) u32 nothing(u32 x) { return x + 1; }

static void (*volatile print_fn)(const char*) = print_bytes;
static u32 (*volatile nothing_fn)(u32) = nothing;

static void upload(u32 x, u32 y, u32 w, u32 first, u32 second) {
  GP0 = 0xA0000000u;
  GP0 = (y << 16) | x;
  GP0 = (1u << 16) | w;
  GP0 = first | (second << 16);
}

static void read_back(u32 x, u32 y) {
  GP0 = 0xC0000000u;
  GP0 = (y << 16) | x;
  GP0 = (1u << 16) | 2u;
  const u32 v = GPUREAD;
  guest_puts("V ");
  guest_puthex(v & 0xFFFF);
  guest_putchar(' ');
  guest_puthex(v >> 16);
  guest_putchar('\n');
}

static char hello[] = "Hello";

int main(void) {
  const char* label = "ABCDEFG";
  for (int i = 0; i < 7; ++i) LABEL[i] = (u8)label[i];
  SEPARATOR[0] = 0x40;
  SEPARATOR[1] = 0x81;
  print_fn(hello);
  u32 sum = 0;
  for (int i = 0; i < 600; ++i) sum = nothing_fn(sum);
  guest_puts("G ");
  for (int i = 0; i < 7; ++i) hex_byte(LABEL[i]);
  guest_putchar('\n');
  guest_puts("M ");
  hex_byte(SEPARATOR[0]);
  hex_byte(SEPARATOR[1]);
  guest_putchar('\n');
  upload(11, 20, 1, 2, 0);
  upload(10, 20, 1, 1, 0);
  read_back(10, 20);
  upload(10, 20, 2, 1, 2);
  read_back(10, 20);
  return sum == 600 ? 0 : 1;
}
