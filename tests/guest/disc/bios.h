/* Types and I/O register access of the guest's own CD-ROM code. */
#ifndef GUEST_DISC_BIOS_H
#define GUEST_DISC_BIOS_H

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

#endif
