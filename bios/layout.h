/* The BIOS's fixed addresses, shared by its C and assembly sources and read
   by the build.

   The kernel runs from the ROM; RAM below 64 KiB holds what programs and
   the runtime find at fixed places (the vectors, the table of tables, the
   call tables), the kernel's variables, its exception stack and the kernel
   memory that SYSTEM.CNF sizes. Lines of the form
   "#define BIOS_<NAME> 0x<value>" that the build needs are read by
   bios/CMakeLists.txt. */
#ifndef BIOS_LAYOUT_H
#define BIOS_LAYOUT_H

/* The ROM window and the image size. */
#define BIOS_ROM_BASE 0xBFC00000
#define BIOS_ROM_BYTES 0x80000

/* Fixed ROM places. reset.S puts each one with .org from the ROM base. */
#define BIOS_ENTRY_RESET 0xBFC00000
/* The ROM header: kernel date (BCD), console type, the version text. */
#define BIOS_ROM_HEADER 0xBFC00100
/* Exceptions while SR.BEV is set (during the first steps of the reset). */
#define BIOS_ENTRY_BEV_EXCEPTION 0xBFC00180
/* DeliverEvent calls an event's handler through bios_call_handler; the
   handler returns to BIOS_DELIVER_EVENT_RET inside it, the anchor the
   runtime's call emulation also returns handlers to. */
#define BIOS_CALL_HANDLER 0xBFC00200
#define BIOS_DELIVER_EVENT_RET 0xBFC00210

/* Low RAM (KSEG0). */
#define BIOS_RAM_SIZE_WORD 0x80000060
#define BIOS_EXCEPTION_VECTOR 0x80000080
#define BIOS_VECTOR_A 0x800000A0
#define BIOS_VECTOR_B 0x800000B0
#define BIOS_VECTOR_C 0x800000C0

/* The table of tables: pairs of (address, size in bytes). */
#define BIOS_TOT 0x80000100
#define BIOS_TOT_EXCB 0x80000100
#define BIOS_TOT_PCB 0x80000108
#define BIOS_TOT_TCB 0x80000110
#define BIOS_TOT_EVCB 0x80000120
#define BIOS_TOT_FCB 0x80000140
#define BIOS_TOT_DCB 0x80000150
#define BIOS_TOT_BYTES 0x58

/* The argument text after the file name of SYSTEM.CNF's BOOT line. */
#define BIOS_COMMAND_LINE 0x80000180
#define BIOS_COMMAND_LINE_BYTES 0x80

/* The call tables the vectors index with the function number in t1. */
#define BIOS_TABLE_A 0x80000200
#define BIOS_TABLE_A_COUNT 0xC0
#define BIOS_TABLE_B 0x80000500
#define BIOS_TABLE_B_COUNT 0x100
#define BIOS_TABLE_C 0x80000900
#define BIOS_TABLE_C_COUNT 0x80

/* The kernel's variables (.data and .bss of the ROM's C code) start here;
   the linker script stops them below the exception stack. */
#define BIOS_KERNEL_DATA 0x80000B00
#define BIOS_KERNEL_DATA_END 0x8000C000

/* The exception handler's stack, and the stack the reset runs on. */
#define BIOS_EXCEPTION_STACK_TOP 0x8000CFF0
#define BIOS_BOOT_STACK_TOP 0x8000DF00

/* Programs patch the kernel here; the kernel leaves it alone. */
#define BIOS_PATCH_AREA 0x8000DF80

/* Kernel memory that alloc_kernel_memory hands out: the exception chain
   heads, the event and thread control blocks. */
#define BIOS_KERNEL_HEAP 0x8000E000
#define BIOS_KERNEL_HEAP_BYTES 0x2000

/* The shell: code linked to run from RAM at BIOS_SHELL_RAM, kept in the ROM
   at BIOS_SHELL_ROM_OFFSET and copied to RAM by the reset, which then calls
   it before booting the disc (the runtime's boot skip returns from its
   first call at once). Its intro writes BIOS_SHELL_MAGIC to the marker word
   and waits BIOS_SHELL_VBLANKS vertical blanks. */
#define BIOS_ENTRY_SHELL 0x80030000
#define BIOS_SHELL_RAM 0x80030000
#define BIOS_SHELL_ROM_OFFSET 0x70000
#define BIOS_SHELL_BYTES 0x1000
#define BIOS_SHELL_MARKER 0x8000DFFC
#define BIOS_SHELL_MAGIC 0x494E5452
#define BIOS_SHELL_VBLANKS 3

/* RAM a booted program may occupy starts above the kernel's 64 KiB. */
#define BIOS_USER_RAM 0x10000
#define BIOS_RAM_BYTES 0x200000
/* The stack of a program whose header and SYSTEM.CNF name none. */
#define BIOS_DEFAULT_STACK 0x801FFFF0

/* The host's side of the expansion-2 debug port: the TTY is the first
   serial channel's transmit register; the exit register ends the run with
   the byte written as the program's exit status. */
#define BIOS_DUART_TX_A 0x1F802023
#define BIOS_EXIT_PORT 0x1F802082

#endif
