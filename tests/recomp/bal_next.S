# The "where am I" idiom: a BAL (BGEZAL $zero) whose target is the
# instruction after its own delay slot, so that $ra holds the current
# address. Position-independent start-up code and relocating loaders use it.
# Compiled and interpreted runs must end with the same registers, RAM and
# guest cycle count; the program exits with the number of wrong $ra values.
        .set noreorder
        .data
        .align 2
results: .word 0, 0, 0

        .text
        .globl main
main:   addiu   $sp, $sp, -16
        sw      $ra, 12($sp)
        la      $s0, results
        li      $s1, 3
        move    $s2, $zero          # wrong $ra values seen
again:
        bal     here
        nop
here:   la      $t0, here
        subu    $t1, $ra, $t0       # 0 when $ra is the address of here
        sw      $t1, 0($s0)
        sltu    $t1, $zero, $t1
        addu    $s2, $s2, $t1
        # the same with a taken BGEZAL on a register and work in the slot
        li      $t2, 5
        bgezal  $t2, there
        addiu   $t2, $t2, 1
there:  la      $t0, there
        subu    $t1, $ra, $t0
        addu    $t1, $t1, $t2       # 6 when $ra is right
        sw      $t1, 4($s0)
        xori    $t1, $t1, 6
        sltu    $t1, $zero, $t1
        addu    $s2, $s2, $t1
        addiu   $s1, $s1, -1
        bnez    $s1, again
        sw      $s1, 8($s0)
        lw      $ra, 12($sp)
        addiu   $sp, $sp, 16
        jr      $ra
        move    $v0, $s2
