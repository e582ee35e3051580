# An overlay linked at 0x80100000 for the shadow tests: r0 calls r1 three
# times in a loop. The loop's return point (0x80100014) is an entry of its
# own, as a capture taken while r1 ran natively records it; the code of that
# entry begins below it, at the call.
        .set noreorder
        .text
        .globl r0
r0:     addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        move    $s0, $zero
loop:   jal     r1
        nop
back:   addiu   $s0, $s0, 1
        slti    $t0, $s0, 3
        bnez    $t0, loop
        nop
        lw      $ra, 4($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 8
        .globl r1
r1:     lw      $t1, 0($a0)
        addiu   $v0, $v0, 1
        jr      $ra
        addu    $v1, $v1, $t1
