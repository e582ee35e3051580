# Version A of a static overlay at 0x80100000: returns 1.
        .set noreorder
        .text
        .globl ov_entry
ov_entry:
        jr      $ra
        addiu   $v0, $zero, 1
