/* The kit disc's game: one image at 0x80010000 as the other guest programs,
   with the game's state block at a fixed address right after the start-up
   code, so that tools and tests find it without a symbol table, and the
   disc kit can patch the release's language into the file. */
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = 0x80010000;
  .text : {
    *(.text.start)
    . = 0x100;
    kit_state_at = .;
    KEEP(*(.kitstate))
    *(.text .text.*)
  }
  ASSERT(kit_state_at == 0x80010100, "the start-up code outgrew the place before the state block")
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  _gp = ALIGN(16) + 0x7FF0;
  .bss : { __bss_start = .; *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) . = ALIGN(4); __bss_end = .; }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
