/* A VSync query routine of the game's layout: called with -1 it returns the
   frame counter; its pointer variables live at 0x80090000 (GPUSTAT's
   address), 0x80090004 (root counter 1's count address), 0x80090008 (the
   cached counter-1 value) and 0x8009000C (the frame counter). Any other
   argument is returned as it is. The program only calls it once with 0; the
   tests run the routine itself, compiled and served. */
#include "guest.h"

__asm__(
    ".section .text.vsync, \"ax\"\n"
    ".set push\n.set noreorder\n"
    ".balign 16\n"
    ".globl vsync_query\n"
    "vsync_query:\n"
    "  lui   $v0, 0x8009\n"         /* H */
    "  lw    $v0, 0($v0)\n"
    "  lui   $v1, 0x8009\n"
    "  lw    $v1, 4($v1)\n"
    "  addiu $sp, $sp, -32\n"       /* H+16 */
    "  sw    $ra, 24($sp)\n"
    "  sw    $s1, 20($sp)\n"
    "  sw    $s0, 16($sp)\n"
    "  lw    $s0, 0($v0)\n"         /* H+32: GPUSTAT */
    "  lw    $v0, 0($v1)\n"         /* counter 1 */
    "  lui   $v1, 0x8009\n"
    "  lw    $v1, 8($v1)\n"
    "  nop\n"                       /* H+48 */
    "  subu  $v0, $v0, $v1\n"
    "  bgez  $a0, 1f\n"
    "  andi  $s1, $v0, 0xFFFF\n"
    "  lui   $v0, 0x8009\n"         /* H+64 */
    "  lw    $v0, 12($v0)\n"
    "  j     2f\n"
    "  nop\n"
    "1:\n"
    "  move  $v0, $a0\n"            /* H+80 */
    "  j     2f\n"
    "  nop\n"
    "  .org 304\n"
    "2:\n"
    "  lw    $ra, 24($sp)\n"        /* H+304 */
    "  lw    $s1, 20($sp)\n"
    "  lw    $s0, 16($sp)\n"
    "  addiu $sp, $sp, 32\n"
    "  jr    $ra\n"                 /* H+320 */
    "  nop\n"
    ".set pop\n"
    ".text\n");
u32 vsync_query(u32 arg);

int main(void) {
  volatile u32 r = vsync_query(0);
  (void)r;
  return 0;
}
