/* The BIOS image: the ROM window holds the code and constants of the
   kernel, the initial values of its variables (copied to kernel RAM by the
   reset) and, at the end, the shell (linked to run from RAM). The kernel's
   variables live in low RAM between BIOS_KERNEL_DATA and
   BIOS_KERNEL_DATA_END (layout.h). */
OUTPUT_ARCH(mips)
ENTRY(reset)
MEMORY
{
  rom (rx) : ORIGIN = 0xBFC00000, LENGTH = 512K
  kram (rw) : ORIGIN = 0x80000B00, LENGTH = 0xB500
}
SECTIONS
{
  .text : {
    KEEP(*(.text.reset))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(16);
  } > rom
  .data : {
    __data_start = .;
    *(.data .data.*) *(.sdata .sdata.*)
    . = ALIGN(4);
    __data_end = .;
  } > kram AT > rom
  __data_rom = LOADADDR(.data);
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > kram
  .shell 0x80030000 : AT(0xBFC70000) {
    KEEP(*(.shell.entry))
    *(.shell .shell.*)
    ASSERT(. <= 0x80031000, "the shell outgrew its RAM window");
    . = 0x10000;
  }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
ASSERT(reset == 0xBFC00000, "reset must be the first word of the ROM")
ASSERT(shell_main == 0x80030000, "the shell's entry must be the first word of its section")
ASSERT(__data_rom + SIZEOF(.data) <= 0xBFC70000, "the kernel outgrew the ROM below the shell")
