# Sequences that stress the load-latency scoreboard and the cycle charges
# of compiled code: the program's only check is that compiled and
# interpreted runs end with the same registers, RAM and guest cycle count.
        .set noreorder
        .data
        .align 2
words:  .word 0x11111111, 0x22222222, 0x33333333, 0x44444444
        .word 0x55555555, 0x66666666, 0x77777777, 0x88888888
        .text
        .globl main
main:   addiu   $sp, $sp, -16
        sw      $ra, 12($sp)
        la      $a0, words
        li      $s0, 40
loop:
        # load, then an instruction that neither reads nor writes t0 (refund),
        # then one that reads it (the refund ends)
        lw      $t0, 0($a0)
        addu    $t1, $t2, $t3
        addu    $t4, $t0, $t0
        # load followed by a load to the same register (slot 0 retires)
        lw      $t5, 4($a0)
        lw      $t5, 8($a0)
        # loads of different registers back to back
        lw      $t6, 12($a0)
        lbu     $t7, 13($a0)
        lh      $t8, 14($a0)
        # a load into r0
        lw      $zero, 16($a0)
        # unaligned pair
        lwl     $t9, 23($a0)
        lwr     $t9, 20($a0)
        # COP0 read into a register, then its use
        mfc0    $v1, $12
        addu    $v1, $v1, $t9
        # multiply and an early MFLO (stall), divide and a late MFHI
        mult    $t0, $t5
        mflo    $v0
        div     $t6, $s0
        addu    $t1, $t1, $t1
        addu    $t1, $t1, $t1
        mfhi    $t2
        # store then reload
        sw      $t4, 24($a0)
        lw      $t3, 24($a0)
        # a load in a branch delay slot used at the branch target
        addiu   $s0, $s0, -1
        bnez    $s0, loop
        lw      $t2, 28($a0)
        addu    $v0, $v0, $t2
        lw      $ra, 12($sp)
        addiu   $sp, $sp, 16
        jr      $ra
        move    $v0, $zero
