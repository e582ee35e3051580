# The boot ROM's fixed entry points, its two ways out and the handler call
# of DeliverEvent.
#
# The reset entry sets up the stack and runs boot_main. The three call
# entries are where the BIOS call vectors in RAM (0xA0, 0xB0, 0xC0) jump:
# each passes the caller's a0-a3 on and the function number in t1 as the
# fifth argument to its C dispatcher, and returns its result in v0 to the
# caller's ra, on the caller's stack.
#include "layout.h"

        .set noreorder
        .section .text.reset, "ax"

        .globl  reset
reset:
        li      $sp, BOOTROM_STACK_TOP
        jal     boot_main
        nop
        # boot_main does not return; should it, the program ends with 1.
        j       bootrom_exit
        li      $a0, 1

        .org    BOOTROM_ENTRY_A_CALL - BOOTROM_BASE
        .globl  bios_a_entry
bios_a_entry:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     bios_a_call
        sw      $t1, 16($sp)
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24

        .org    BOOTROM_ENTRY_B_CALL - BOOTROM_BASE
        .globl  bios_b_entry
bios_b_entry:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     bios_b_call
        sw      $t1, 16($sp)
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24

        .org    BOOTROM_ENTRY_C_CALL - BOOTROM_BASE
        .globl  bios_c_entry
bios_c_entry:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     bios_c_call
        sw      $t1, 16($sp)
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24

# bootrom_call_handler(handler): DeliverEvent's call of an event handler.
# The handler returns to BOOTROM_DELIVER_EVENT_RET, the fixed anchor the
# BIOS call emulation also returns handlers to.
        .org    BOOTROM_CALL_HANDLER - BOOTROM_BASE
        .globl  bootrom_call_handler
bootrom_call_handler:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        jalr    $a0
        nop
        .org    BOOTROM_DELIVER_EVENT_RET - BOOTROM_BASE
        lw      $ra, 4($sp)
        jr      $ra
        addiu   $sp, $sp, 8

        .text
# bootrom_exit(code): the exit code stays in a0; with ra 0 the jump to 0
# ends guest control.
        .globl  bootrom_exit
bootrom_exit:
        move    $ra, $zero
        jr      $zero
        nop

# bootrom_exec(entry, gp, sp): the program starts with SR 0 (BEV clear, so
# its exceptions go to the handler it installs at 0x80000080, interrupts
# off).
        .globl  bootrom_exec
bootrom_exec:
        mtc0    $zero, $12
        move    $gp, $a1
        move    $sp, $a2
        move    $ra, $zero
        jr      $a0
        nop
