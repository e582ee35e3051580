/* Threads of the BIOS: OpenThread gives a second thread its own stack,
   ChangeThread switches to it and back, each side keeping its registers
   and its place; CloseThread frees the block for OpenThread again. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
BIOS_CALL(OpenThread, 0xB0, 0x0E);
BIOS_CALL(CloseThread, 0xB0, 0x0F);
BIOS_CALL(ChangeThread, 0xB0, 0x10);
int printf(const char* fmt, ...);
u32 OpenThread(void (*pc)(void), u32 sp, u32 gp);
u32 CloseThread(u32 handle);
u32 ChangeThread(u32 handle);

#define MAIN_THREAD 0xFF000000

static u32 s_stack[1024];
static volatile u32 s_worker;
static volatile u32 s_trail;

static void worker(void) {
  u32 step;
  for (step = 1; step <= 3; ++step) {
    s_trail = s_trail * 10 + step;
    printf("worker step %u\n", step);
    ChangeThread(MAIN_THREAD);
  }
  printf("worker done\n");
  for (;;) ChangeThread(MAIN_THREAD);
}

int main(void) {
  u32 gp, i, local = 0x5A5A;
  __asm__ volatile("move %0, $gp" : "=r"(gp));
  s_worker = OpenThread(worker, (u32)&s_stack[1020], gp);
  printf("opened %08X\n", s_worker);
  for (i = 0; i < 4; ++i) {
    const u32 r = ChangeThread(s_worker);
    printf("main round %u (ChangeThread %u, local %X)\n", i, r, local);
  }
  printf("trail %u\n", s_trail);
  printf("close %u, reopen %08X\n", CloseThread(s_worker), OpenThread(worker, (u32)&s_stack[1020], gp));
  return 0;
}
