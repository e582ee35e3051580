# An overlay linked at 0x80100000 for the shadow tests: t0 runs on into t1,
# which is an entry of its own (a capture ends t0's code there), and t2 leaves
# for t1 by a jump; neither makes a call, so t1 returns for both. t3 calls t4,
# which leaves for the BIOS's B0 vector as a library call does; t3's return
# point is an entry of its own, so its native code cannot resume there.
        .set noreorder
        .text
        .globl t0
t0:     lw      $t1, 0($a0)
        addiu   $v0, $v0, 1
        addu    $v1, $v1, $t1
        addiu   $v0, $v0, 1
        .globl t1
t1:     addiu   $v0, $v0, 2
        jr      $ra
        addu    $v1, $v1, $v0
        .globl t2
t2:     addiu   $v0, $v0, 4
        j       t1
        nop
        .globl t3
t3:     addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        jal     t4
        addiu   $a0, $zero, 0x41
        .globl t3r
t3r:    lw      $ra, 4($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 8
        .globl t4
t4:     addiu   $t2, $zero, 0xB0
        jr      $t2
        addiu   $t1, $zero, 0x3D
