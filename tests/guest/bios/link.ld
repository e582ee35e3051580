/* The boot ROM: everything in the 512 KiB ROM window, the fixed entries of
   reset.S first, then the shell (linked to run from RAM, kept at the end of
   the ROM), each section filled to its part of the window. The ROM has no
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
    /* Filled with zeros up to the shell (an image that has grown past it
       cannot move the location counter back, and fails to link). */
    . = 0x70000;
  } > rom
  .shell 0x80030000 : AT(0xBFC70000) {
    KEEP(*(.shell.entry))
    *(.shell .shell.*)
    ASSERT(. <= 0x1000, "the shell outgrew its RAM window");
    . = 0x10000;
  }
  .data : { *(.data .data.*) *(.sdata .sdata.*) } > rom
  .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) } > rom
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "the boot ROM cannot hold writable data")
ASSERT(reset == 0xBFC00000, "reset must be the first word of the ROM")
ASSERT(shell_main == 0x80030000, "the shell's entry must be the first word of its section")
