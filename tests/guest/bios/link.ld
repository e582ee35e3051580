/* The boot ROM: everything in the 512 KiB ROM window, the fixed entries of
   reset.S first, the section filled to the whole window. The ROM has no
   writable data of its own (it uses the RAM and the scratchpad named in
   layout.h), so .data and .bss must be empty. */
OUTPUT_ARCH(mips)
ENTRY(reset)
MEMORY
{
  rom (rx) : ORIGIN = 0xBFC00000, LENGTH = 512K
}
SECTIONS
{
  .text : {
    KEEP(*(.text.reset))
    *(.text .text.*)
    *(.rodata .rodata.*)
    /* Filled with zeros to the full image size (an image that has grown
       past it cannot move the location counter back, and fails to link). */
    . = LENGTH(rom);
  } > rom
  .data : { *(.data .data.*) *(.sdata .sdata.*) } > rom
  .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) } > rom
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "the boot ROM cannot hold writable data")
ASSERT(reset == 0xBFC00000, "reset must be the first word of the ROM")
