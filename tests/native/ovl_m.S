# An overlay linked at 0x80100000 for the shadow tests: a function with a
# stack frame that calls a second one, which multiplies; the caller reads
# HI/LO itself after the call, so the multiply's ready cycle crosses back.
        .set noreorder
        .text
        .globl m0
m0:     addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        jal     m1
        nop
        mflo    $v0
        mfhi    $v1
        lw      $ra, 4($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 8
        .globl m1
m1:     mult    $a0, $a1
        jr      $ra
        nop
