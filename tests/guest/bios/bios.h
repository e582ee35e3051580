/* Types and I/O register access shared by the boot ROM's C sources. */
#ifndef BOOTROM_BIOS_H
#define BOOTROM_BIOS_H

#include "layout.h"

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef int s32;

static inline u8 io_read8(u32 addr) { return *(volatile u8*)addr; }
static inline void io_write8(u32 addr, u8 value) { *(volatile u8*)addr = value; }
static inline u32 io_read32(u32 addr) { return *(volatile u32*)addr; }
static inline void io_write32(u32 addr, u32 value) { *(volatile u32*)addr = value; }

/* RAM the compiler must read again: a device wrote it behind its back. */
static inline void memory_changed(void) { __asm__ volatile("" ::: "memory"); }

/* Little-endian fields of disc data, which may be unaligned. */
static inline u32 get_le32(const u8* p) {
  return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

/* reset.S: ends the program with the exit code in a0 (ra 0, jump to 0). */
void bootrom_exit(u32 code) __attribute__((noreturn));
/* reset.S: starts a loaded program at entry with its gp and sp, ra 0. */
void bootrom_exec(u32 entry, u32 gp, u32 sp) __attribute__((noreturn));

/* reset.S: calls an event handler; it returns to BOOTROM_DELIVER_EVENT_RET. */
void bootrom_call_handler(u32 handler);
/* calls.c: the event control blocks start free, the kernel words point at
   them and at the process and thread blocks. */
void events_reset(void);

#endif
