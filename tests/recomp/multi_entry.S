# Calls into the middle of a function: sum_to is entered at its start, at
# its loop head and at the instruction after its loop. The program's only
# check is that compiled and interpreted runs end with the same registers,
# RAM and guest cycle count.
#
# sum_to sits right after the start-up code (in the start-up section), so
# its address is fixed: 0x80010018, loop head 0x8001001C, tail 0x8001002C.
        .set noreorder
        .section .text.start, "ax"
        .globl sum_to
sum_to: move    $v0, $zero
sum_loop:
        addu    $v0, $v0, $a0
        addiu   $a0, $a0, -1
        bnez    $a0, sum_loop
        nop
sum_tail:
        jr      $ra
        addiu   $v1, $v1, 1

        .data
        .align 2
results: .word 0, 0, 0, 0

        .text
        .globl main
main:   addiu   $sp, $sp, -16
        sw      $ra, 12($sp)
        la      $s0, results
        move    $v1, $zero
        li      $s1, 3
again:
        # the normal entry: 5 + 4 + 3 + 2 + 1
        jal     sum_to
        li      $a0, 5
        sw      $v0, 0($s0)
        # the loop head: continues a sum already started at 100
        li      $v0, 100
        jal     sum_loop
        li      $a0, 7
        sw      $v0, 4($s0)
        # the tail: only the delay slot of its return runs
        jal     sum_tail
        li      $v0, 9
        sw      $v0, 8($s0)
        addiu   $s1, $s1, -1
        bnez    $s1, again
        sw      $v1, 12($s0)
        lw      $ra, 12($sp)
        addiu   $sp, $sp, 16
        jr      $ra
        move    $v0, $zero
