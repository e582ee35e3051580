// Code-change tracking: the write notes the bus makes and the resets of boot.
#pragma once

#include <cstdint>

extern "C" {
// Notes made for every guest store to RAM (offset = masked physical address).
void dirty_ram_mark_kernel_write(uint32_t offset);
void text_guard_note_write(uint32_t offset, uint32_t value, uint32_t width);
void overlay_watch_note_write(uint32_t offset, uint32_t width);
// Boot resets: the tracking bitmaps and generations, the kernel-bless state.
void dirty_ram_reset_for_boot(void);
void psx_kernel_bless_reset_for_boot(void);
// Code arrived at run time (CD-ROM DMA, mod code writes): marks the pages of
// [offset, offset + length) as changed code.
void dirty_ram_mark_executable_range(uint32_t offset, uint32_t length);
}
