/* The root counters measured as a hardware test program does: the largest
   value a counter with reset-at-target shows while it is polled, the flags
   of its mode register, and the rate of counter 0 on the dot clock at each
   horizontal resolution against counter 2 on the system clock. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

#define T_VALUE(t) (*(volatile u32*)(0x1F801100 + 16 * (t)))
#define T_MODE(t) (*(volatile u32*)(0x1F801104 + 16 * (t)))
#define T_TARGET(t) (*(volatile u32*)(0x1F801108 + 16 * (t)))
#define GP1 (*(volatile u32*)0x1F801814)

/* Polls counter 2 (system clock, reset at target) and returns the largest
   value seen. The polling loop takes a fixed number of cycles that is not a
   multiple of the period (target + 1, a prime here), so the samples cover
   every value the counter takes. */
static u32 max_seen(u32 target, u32 polls) {
  u32 i, v, max = 0;
  T_TARGET(2) = target;
  T_MODE(2) = 0x0008;
  for (i = 0; i < polls; ++i) {
    v = T_VALUE(2) & 0xFFFF;
    if (v > max) max = v;
  }
  return max;
}

/* Counter 0 on the dot clock against counter 2 on the system clock over
   about 20,000 cycles: the dot clock's divider of the video clock, which
   runs at 11/7 of the CPU clock, rounded to a whole number. */
static u32 dot_divider(u32 display_mode) {
  u32 dots, cycles;
  GP1 = 0x08000000 | display_mode;
  T_MODE(2) = 0;
  T_MODE(0) = 0x0100;
  while ((T_VALUE(2) & 0xFFFF) < 20000) {
  }
  dots = T_VALUE(0) & 0xFFFF;
  cycles = T_VALUE(2) & 0xFFFF;
  return dots == 0 ? 0 : (cycles * 11 + dots * 7 / 2) / (dots * 7);
}

int main(void) {
  u32 mode;
  static const struct {
    u32 display_mode;
    const char* name;
  } modes[5] = {{0x00, "256"}, {0x01, "320"}, {0x40, "368"}, {0x02, "512"}, {0x03, "640"}};
  u32 i;
  enter_critical_section();
  printf("target 100: largest value %u\n", max_seen(100, 3000));
  printf("target 1008: largest value %u\n", max_seen(1008, 30000));
  (void)T_MODE(2);
  max_seen(100, 200);
  mode = T_MODE(2);
  printf("reached target %u, then cleared %u\n", (mode >> 11) & 1, (T_MODE(2) >> 11) & 1);
  for (i = 0; i < 5; ++i) {
    printf("dot clock at %s pixels: divider %u\n", modes[i].name, dot_divider(modes[i].display_mode));
  }
  GP1 = 0x08000001;
  T_MODE(0) = 0;
  T_MODE(2) = 0;
  exit_critical_section();
  return 0;
}
