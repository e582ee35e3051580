# A small ROM image for the BIOS flavour test, linked at 0xBFC00000. The
# code at offset 0x100 is a kernel function copied to RAM 0x500 at boot.
        .set noreorder
        .text
        .globl reset
reset:  li      $v0, 5
        jal     sub
        addiu   $a0, $zero, 3
        add     $v0, $v0, $a0
        lui     $t0, 0x8000
        ori     $t0, $t0, 0x500
        jalr    $t0
        nop
        li      $t9, 0x12345678
        jr      $t9
        nop
sub:    jr      $ra
        addiu   $v0, $v0, 10
        .org    0x100
k500:   addiu   $v1, $zero, 9
        jr      $ra
        nop
        .org    0x200
