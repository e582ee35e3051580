# A captured overlay range for the native-library test, linked at 0x80100000.
        .set noreorder
        .text
        .globl f0
f0:     lw      $t0, 0($a0)
        addu    $v0, $t0, $a1
        sw      $v0, 4($a0)
        beq     $a1, $zero, 1f
        nop
        addiu   $v0, $v0, 1
1:      jal     f1
        nop
        jr      $ra
        nop
        .globl f1
f1:     jr      $ra
        addiu   $v1, $zero, 7
