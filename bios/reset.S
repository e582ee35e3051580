# The kernel's assembly: the reset entry and the ROM header, the exception
# entry and ReturnFromException, the A/B/C call dispatchers, the handler
# call with its fixed return anchor, setjmp/longjmp, the program start and
# the syscall wrappers.
#
# The exception entry saves the interrupted registers in the current
# thread's control block (the word at 0x108 points at the process control
# block, whose first word is the current TCB), runs exc_dispatch on the
# kernel's own stack and returns through ReturnFromException, which loads
# the registers back from the current TCB: a handler that made another TCB
# current thereby returns into that thread.
#include "layout.h"

        .set noreorder
        .set noat

# TCB offsets: r0..r31 from 0x08 (r26 unused), then EPC, HI, LO, SR, Cause.
#define TCB_REG(n) (0x08 + 4 * (n))
#define TCB_EPC 0x88
#define TCB_HI 0x8C
#define TCB_LO 0x90
#define TCB_SR 0x94
#define TCB_CAUSE 0x98

        .section .text.reset, "ax"

        .globl  reset
reset:
        # Interrupts off, kernel mode, BEV set until the vectors are in RAM.
        lui     $t0, 0x0040
        mtc0    $t0, $12
        mtc0    $zero, $13
        li      $sp, BIOS_BOOT_STACK_TOP
        jal     boot_main
        nop
        # boot_main does not return; should it, the run ends with 1.
        j       bios_halt
        li      $a0, 1

        .org    BIOS_ROM_HEADER - BIOS_ROM_BASE
        .word   0x20261219              # kernel date, BCD
        .word   0x00000003              # kernel flags
        .asciz  "Velkarion BIOS 1.0"

        .org    BIOS_ENTRY_BEV_EXCEPTION - BIOS_ROM_BASE
        .globl  bios_bev_exception
bios_bev_exception:
        j       bios_exception_entry
        nop

# bios_call_handler(handler): DeliverEvent's call of an event handler. The
# handler returns to BIOS_DELIVER_EVENT_RET, the fixed anchor the runtime's
# BIOS call emulation also returns handlers to.
        .org    BIOS_CALL_HANDLER - BIOS_ROM_BASE
        .globl  bios_call_handler
bios_call_handler:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jalr    $a0
        nop
        .org    BIOS_DELIVER_EVENT_RET - BIOS_ROM_BASE
        .globl  bios_deliver_event_ret
bios_deliver_event_ret:
        lw      $ra, 20($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

        .text

# ---- exceptions ----
        .globl  bios_exception_entry
bios_exception_entry:
        lw      $k0, 0x108($zero)
        nop
        lw      $k0, 0($k0)
        nop
        sw      $1, TCB_REG(1)($k0)
        sw      $2, TCB_REG(2)($k0)
        sw      $3, TCB_REG(3)($k0)
        sw      $4, TCB_REG(4)($k0)
        sw      $5, TCB_REG(5)($k0)
        sw      $6, TCB_REG(6)($k0)
        sw      $7, TCB_REG(7)($k0)
        sw      $8, TCB_REG(8)($k0)
        sw      $9, TCB_REG(9)($k0)
        sw      $10, TCB_REG(10)($k0)
        sw      $11, TCB_REG(11)($k0)
        sw      $12, TCB_REG(12)($k0)
        sw      $13, TCB_REG(13)($k0)
        sw      $14, TCB_REG(14)($k0)
        sw      $15, TCB_REG(15)($k0)
        sw      $16, TCB_REG(16)($k0)
        sw      $17, TCB_REG(17)($k0)
        sw      $18, TCB_REG(18)($k0)
        sw      $19, TCB_REG(19)($k0)
        sw      $20, TCB_REG(20)($k0)
        sw      $21, TCB_REG(21)($k0)
        sw      $22, TCB_REG(22)($k0)
        sw      $23, TCB_REG(23)($k0)
        sw      $24, TCB_REG(24)($k0)
        sw      $25, TCB_REG(25)($k0)
        sw      $27, TCB_REG(27)($k0)
        sw      $28, TCB_REG(28)($k0)
        sw      $29, TCB_REG(29)($k0)
        sw      $30, TCB_REG(30)($k0)
        sw      $31, TCB_REG(31)($k0)
        mfhi    $1
        sw      $1, TCB_HI($k0)
        mflo    $1
        sw      $1, TCB_LO($k0)
        mfc0    $1, $12
        nop
        sw      $1, TCB_SR($k0)
        mfc0    $1, $13
        nop
        sw      $1, TCB_CAUSE($k0)
        # The runtime delivers interrupts between instructions, so EPC is
        # always the next instruction to run: it is never stepped over a
        # GTE command here.
        mfc0    $1, $14
        nop
        sw      $1, TCB_EPC($k0)
        li      $sp, BIOS_EXCEPTION_STACK_TOP
        jal     exc_dispatch
        nop
        # exc_dispatch returns when the chains are done and no exit hook is
        # set: fall through to ReturnFromException.

        .globl  bios_return_from_exception
bios_return_from_exception:
        lw      $k0, 0x108($zero)
        nop
        lw      $k0, 0($k0)
        nop
        lw      $1, TCB_HI($k0)
        nop
        mthi    $1
        lw      $1, TCB_LO($k0)
        nop
        mtlo    $1
        lw      $1, TCB_SR($k0)
        nop
        mtc0    $1, $12
        lw      $1, TCB_REG(1)($k0)
        lw      $2, TCB_REG(2)($k0)
        lw      $3, TCB_REG(3)($k0)
        lw      $4, TCB_REG(4)($k0)
        lw      $5, TCB_REG(5)($k0)
        lw      $6, TCB_REG(6)($k0)
        lw      $7, TCB_REG(7)($k0)
        lw      $8, TCB_REG(8)($k0)
        lw      $9, TCB_REG(9)($k0)
        lw      $10, TCB_REG(10)($k0)
        lw      $11, TCB_REG(11)($k0)
        lw      $12, TCB_REG(12)($k0)
        lw      $13, TCB_REG(13)($k0)
        lw      $14, TCB_REG(14)($k0)
        lw      $15, TCB_REG(15)($k0)
        lw      $16, TCB_REG(16)($k0)
        lw      $17, TCB_REG(17)($k0)
        lw      $18, TCB_REG(18)($k0)
        lw      $19, TCB_REG(19)($k0)
        lw      $20, TCB_REG(20)($k0)
        lw      $21, TCB_REG(21)($k0)
        lw      $22, TCB_REG(22)($k0)
        lw      $23, TCB_REG(23)($k0)
        lw      $24, TCB_REG(24)($k0)
        lw      $25, TCB_REG(25)($k0)
        lw      $27, TCB_REG(27)($k0)
        lw      $28, TCB_REG(28)($k0)
        lw      $29, TCB_REG(29)($k0)
        lw      $30, TCB_REG(30)($k0)
        lw      $31, TCB_REG(31)($k0)
        lw      $k0, TCB_EPC($k0)
        nop
        jr      $k0
        rfe

# bios_jump_exit(exit): continues at a HookEntryInt structure (the setjmp
# layout: ra, sp, fp, s0-s7, gp) with v0 = 1.
        .globl  bios_jump_exit
bios_jump_exit:
        move    $k1, $a0
        lw      $ra, 0x00($k1)
        lw      $sp, 0x04($k1)
        lw      $fp, 0x08($k1)
        lw      $s0, 0x0C($k1)
        lw      $s1, 0x10($k1)
        lw      $s2, 0x14($k1)
        lw      $s3, 0x18($k1)
        lw      $s4, 0x1C($k1)
        lw      $s5, 0x20($k1)
        lw      $s6, 0x24($k1)
        lw      $s7, 0x28($k1)
        lw      $gp, 0x2C($k1)
        jr      $ra
        li      $v0, 1

# ---- the call vectors' targets ----
# t1 holds the function number; t0 is the vector's scratch register. A
# number past the table is reported like an empty entry.
        .globl  bios_a0_dispatch
bios_a0_dispatch:
        sltiu   $t0, $t1, BIOS_TABLE_A_COUNT
        beqz    $t0, bios_unsupported_a
        sll     $t0, $t1, 2
        lui     $t2, %hi(BIOS_TABLE_A)
        addu    $t2, $t2, $t0
        lw      $t2, %lo(BIOS_TABLE_A)($t2)
        nop
        jr      $t2
        nop

        .globl  bios_b0_dispatch
bios_b0_dispatch:
        sltiu   $t0, $t1, BIOS_TABLE_B_COUNT
        beqz    $t0, bios_unsupported_b
        sll     $t0, $t1, 2
        lui     $t2, %hi(BIOS_TABLE_B)
        addu    $t2, $t2, $t0
        lw      $t2, %lo(BIOS_TABLE_B)($t2)
        nop
        jr      $t2
        nop

        .globl  bios_c0_dispatch
bios_c0_dispatch:
        sltiu   $t0, $t1, BIOS_TABLE_C_COUNT
        beqz    $t0, bios_unsupported_c
        sll     $t0, $t1, 2
        lui     $t2, %hi(BIOS_TABLE_C)
        addu    $t2, $t2, $t0
        lw      $t2, %lo(BIOS_TABLE_C)($t2)
        nop
        jr      $t2
        nop

# An entry the kernel does not have: bios_report_unsupported(table, t1)
# prints the line once per number and returns 0 to the caller.
        .globl  bios_unsupported_a
bios_unsupported_a:
        move    $a1, $t1
        j       bios_report_unsupported
        li      $a0, 0xA0

        .globl  bios_unsupported_b
bios_unsupported_b:
        move    $a1, $t1
        j       bios_report_unsupported
        li      $a0, 0xB0

        .globl  bios_unsupported_c
bios_unsupported_c:
        move    $a1, $t1
        j       bios_report_unsupported
        li      $a0, 0xC0

# ---- the run's end ----
        .globl  bios_halt
bios_halt:
        li      $t0, BIOS_EXIT_PORT
        sb      $a0, 0($t0)
        # The runtime ends the run at the store; should it not, guest
        # control ends here.
        move    $ra, $zero
        jr      $zero
        nop

# _boot: the kernel starts over on its boot stack with interrupts off.
        .globl  bios_warm_boot
bios_warm_boot:
        mtc0    $zero, $12
        li      $sp, BIOS_BOOT_STACK_TOP
        j       boot_warm
        nop

# ---- programs ----
# bios_call_program(entry, gp, sp, a0, a1): runs a program with its own gp
# and sp (fp = sp) and the two arguments; returns its v0 if it returns. The
# caller's saved registers stay in a frame on the caller's stack, whose
# address is kept in g_program_return_sp, so the program may change every
# register.
        .globl  bios_call_program
bios_call_program:
        addiu   $sp, $sp, -48
        sw      $ra, 0($sp)
        sw      $fp, 4($sp)
        sw      $gp, 8($sp)
        sw      $s0, 12($sp)
        sw      $s1, 16($sp)
        sw      $s2, 20($sp)
        sw      $s3, 24($sp)
        sw      $s4, 28($sp)
        sw      $s5, 32($sp)
        sw      $s6, 36($sp)
        sw      $s7, 40($sp)
        la      $t0, g_program_return_sp
        lw      $t1, 0($t0)
        sw      $t1, 44($sp)
        sw      $sp, 0($t0)
        move    $t9, $a0
        move    $gp, $a1
        move    $fp, $a2
        move    $a0, $a3
        lw      $a1, 64($sp)            # the fifth argument: 16 + 48
        move    $sp, $fp
        # A program that returns without setting v0 counts as ending with 0.
        jalr    $t9
        move    $v0, $zero
        la      $t0, g_program_return_sp
        lw      $sp, 0($t0)
        nop
        lw      $t1, 44($sp)
        nop
        sw      $t1, 0($t0)
        lw      $ra, 0($sp)
        lw      $fp, 4($sp)
        lw      $gp, 8($sp)
        lw      $s0, 12($sp)
        lw      $s1, 16($sp)
        lw      $s2, 20($sp)
        lw      $s3, 24($sp)
        lw      $s4, 28($sp)
        lw      $s5, 32($sp)
        lw      $s6, 36($sp)
        lw      $s7, 40($sp)
        jr      $ra
        addiu   $sp, $sp, 48

# ---- setjmp / longjmp (A(13h), A(14h)) ----
        .globl  bios_setjmp
bios_setjmp:
        sw      $ra, 0x00($a0)
        sw      $sp, 0x04($a0)
        sw      $fp, 0x08($a0)
        sw      $s0, 0x0C($a0)
        sw      $s1, 0x10($a0)
        sw      $s2, 0x14($a0)
        sw      $s3, 0x18($a0)
        sw      $s4, 0x1C($a0)
        sw      $s5, 0x20($a0)
        sw      $s6, 0x24($a0)
        sw      $s7, 0x28($a0)
        sw      $gp, 0x2C($a0)
        jr      $ra
        move    $v0, $zero

        .globl  bios_longjmp
bios_longjmp:
        lw      $ra, 0x00($a0)
        lw      $sp, 0x04($a0)
        lw      $fp, 0x08($a0)
        lw      $s0, 0x0C($a0)
        lw      $s1, 0x10($a0)
        lw      $s2, 0x14($a0)
        lw      $s3, 0x18($a0)
        lw      $s4, 0x1C($a0)
        lw      $s5, 0x20($a0)
        lw      $s6, 0x24($a0)
        lw      $s7, 0x28($a0)
        lw      $gp, 0x2C($a0)
        jr      $ra
        move    $v0, $a1

# ---- syscalls and COP0 ----
        .globl  sys_enter_critical
sys_enter_critical:
        li      $a0, 1
        syscall 0
        jr      $ra
        nop

        .globl  sys_exit_critical
sys_exit_critical:
        li      $a0, 2
        syscall 0
        jr      $ra
        nop

# ChangeThreadSubFunction: the switched-from thread resumes at ra with the
# v0 it had at the syscall, so v0 is set to 1 first.
        .globl  sys_change_thread
sys_change_thread:
        move    $a1, $a0
        li      $a0, 3
        li      $v0, 1
        syscall 0
        jr      $ra
        nop

        .globl  cop0_get_sr
cop0_get_sr:
        mfc0    $v0, $12
        jr      $ra
        nop

        .globl  cop0_set_sr
cop0_set_sr:
        mtc0    $a0, $12
        jr      $ra
        nop

# FlushCache: with interrupts off and the cache isolated, a zero stored at
# every 16-byte line of the 4 KiB cache clears its valid bits.
        .globl  bios_flush_cache
bios_flush_cache:
        mfc0    $t3, $12
        nop
        mtc0    $zero, $12
        li      $t4, 0xFFFE0130
        lw      $t5, 0($t4)
        li      $t0, 0x00000804         # tag test mode, instruction cache on
        sw      $t0, 0($t4)
        lui     $t0, 0x0001             # SR.IsC
        mtc0    $t0, $12
        nop
        move    $t1, $zero
        li      $t2, 0x1000
1:      sw      $zero, 0($t1)
        addiu   $t1, $t1, 16
        bne     $t1, $t2, 1b
        nop
        mtc0    $zero, $12
        nop
        sw      $t5, 0($t4)
        mtc0    $t3, $12
        jr      $ra
        nop
