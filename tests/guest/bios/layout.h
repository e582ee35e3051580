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
/* The shell's entry in RAM, where the boot copies it (see below). */
#define BOOTROM_ENTRY_SHELL 0x80030000

/* DeliverEvent calls an event's handler from reset.S's
   bootrom_call_handler; the handler returns to this address inside it
   (the DeliverEvent anchor the call emulation returns handlers to). */
#define BOOTROM_CALL_HANDLER 0xBFC00160
#define BOOTROM_DELIVER_EVENT_RET 0xBFC00170

/* The BIOS call vectors in RAM (KSEG0): four-word jump stubs to the call
   entries. */
#define BOOTROM_VECTOR_A 0x800000A0
#define BOOTROM_VECTOR_B 0x800000B0
#define BOOTROM_VECTOR_C 0x800000C0

/* The kernel's tables in low RAM: 0x100 to 0x10F are zeroed, then 0x108
   points at the process control block, whose first word holds the address
   of the one thread control block; 0x120 and 0x124 hold the address and
   the size in bytes of the event control block table. */
#define BOOTROM_THREAD_TABLES 0x80000100
#define BOOTROM_THREAD_TABLES_BYTES 16
#define BOOTROM_PROCESS_PTR 0x80000108
#define BOOTROM_EVENT_TABLE_PTR 0x80000120
#define BOOTROM_EVENT_TABLE_SIZE 0x80000124

/* Event control blocks: 28 bytes each (class, status, spec, mode,
   handler, two words unused), then the process and thread blocks. */
#define BOOTROM_EVENT_BLOCKS 0x8000D000
#define BOOTROM_EVENT_COUNT 16
#define BOOTROM_EVENT_BLOCK_BYTES 28
#define BOOTROM_PROCESS_BLOCK 0x8000D200
#define BOOTROM_THREAD_BLOCK 0x8000D210
#define BOOTROM_THREAD_BLOCK_BYTES 0xC0

/* The shell: code linked to run from RAM at BOOTROM_SHELL_RAM, kept in the
   ROM at BOOTROM_SHELL_ROM_OFFSET and copied to RAM by the boot, which then
   calls it before booting the disc. Its intro writes BOOTROM_SHELL_MAGIC to
   the marker word and waits BOOTROM_SHELL_VBLANKS vertical blanks. */
#define BOOTROM_SHELL_RAM 0x80030000
#define BOOTROM_SHELL_ROM_OFFSET 0x70000
#define BOOTROM_SHELL_BYTES 0x1000
#define BOOTROM_SHELL_MARKER 0x8000D400
#define BOOTROM_SHELL_MAGIC 0x494E5452
#define BOOTROM_SHELL_VBLANKS 3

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
