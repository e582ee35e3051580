/* Guest test programs: one image at 0x80010000, as a PS-X EXE loads it
   (or at guest_text_base when the link defines it). */
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = DEFINED(guest_text_base) ? guest_text_base : 0x80010000;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  _gp = ALIGN(16) + 0x7FF0;
  .bss : { __bss_start = .; *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) . = ALIGN(4); __bss_end = .; }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
