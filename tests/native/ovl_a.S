# A small overlay linked at 0x80100000 for the loader tests: two functions,
# the second called by the first.
        .set noreorder
        .text
        .globl f0
f0:     lw      $t0, 0($a0)
        addu    $v0, $t0, $a1
        sw      $v0, 4($a0)
        jal     f1
        nop
        jr      $ra
        nop
        .globl f1
f1:     jr      $ra
        addiu   $v1, $zero, 7
