# The two overlays' code as the game carries it, copied into RAM at run time.
        .section .rodata
        .balign 4
        .globl  ov1_blob
ov1_blob:
        .incbin "overlay_game_ov1.bin"
        .globl  ov1_blob_end
ov1_blob_end:
        .balign 4
        .globl  ov2_blob
ov2_blob:
        .incbin "overlay_game_ov2.bin"
        .globl  ov2_blob_end
ov2_blob_end:
