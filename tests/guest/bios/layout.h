/* The boot ROM's fixed addresses, shared by its C and assembly sources and
   read by the build.

   Lines of the form "#define BOOTROM_ENTRY_<NAME> 0x<address>" are the
   ROM's entry points: the build hands each one to the recompiler, which
   compiles the code it reaches from there. Code entered only through a
   register jump (the BIOS call vectors in RAM jump to the call entries)
   has to be listed here. */
#ifndef BOOTROM_LAYOUT_H
#define BOOTROM_LAYOUT_H

/* The ROM window and the image size. */
#define BOOTROM_BASE 0xBFC00000
#define BOOTROM_BYTES 0x80000

/* Entry points. reset.S places each one with .org from BOOTROM_BASE. */
#define BOOTROM_ENTRY_RESET 0xBFC00000
#define BOOTROM_ENTRY_A_CALL 0xBFC00100
#define BOOTROM_ENTRY_B_CALL 0xBFC00120
#define BOOTROM_ENTRY_C_CALL 0xBFC00140

/* The BIOS call vectors in RAM (KSEG0): four-word jump stubs to the call
   entries. */
#define BOOTROM_VECTOR_A 0x800000A0
#define BOOTROM_VECTOR_B 0x800000B0
#define BOOTROM_VECTOR_C 0x800000C0

/* The kernel's thread tables, which stay zero: no thread exists. */
#define BOOTROM_THREAD_TABLES 0x80000100
#define BOOTROM_THREAD_TABLES_BYTES 16

/* The ROM's own RAM, inside the first 64 KiB that programs never load into:
   one sector buffer and the stack it boots on. */
#define BOOTROM_RESERVED_RAM 0x10000
#define BOOTROM_SECTOR_BUFFER 0x8000E000
#define BOOTROM_STACK_TOP 0x8000FFF0

/* The console buffer in the scratchpad: word 0 is the length in bytes, the
   characters follow; it never passes the scratchpad's 1,024 bytes. */
#define BOOTROM_CONSOLE 0x1F800000
#define BOOTROM_CONSOLE_BYTES 1024

/* Main RAM as a booted program may use it, and the stack a program gets
   when its header names none. */
#define BOOTROM_RAM_BYTES 0x200000
#define BOOTROM_DEFAULT_STACK 0x801FFF00

#endif
