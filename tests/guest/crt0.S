# Start-up of the guest test programs.
#
# The loader sets pc, sp and gp from the PS-X EXE header and zeroes BSS.
# Console output and exit go through the BIOS call convention (function
# number in t1, jump to the vector at 0xA0 or 0xB0), which the headless
# runner serves: B(3Dh) putchar, A(3Ah) exit.
        .set noreorder
        .section .text.start, "ax"
        .globl _start
_start:
        jal     main
        nop
        move    $a0, $v0
        .globl  guest_exit
guest_exit:
        li      $t2, 0xA0
        jr      $t2
        li      $t1, 0x3A

        .text
        .globl  guest_putchar
guest_putchar:
        li      $t2, 0xB0
        jr      $t2
        li      $t1, 0x3D
