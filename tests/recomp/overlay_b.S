# Version B of the same overlay: counts a0 down in a loop and returns 2.
        .set noreorder
        .text
        .globl ov_entry
ov_entry:
1:      addiu   $a0, $a0, -1
        bgtz    $a0, 1b
        nop
        jr      $ra
        addiu   $v0, $zero, 2
