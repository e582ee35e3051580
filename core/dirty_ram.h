// Code-change tracking: whether compiled code still matches guest RAM, the
// write notes the bus makes and the resets of boot.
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

// Start of the run-time overlay region and of the game text image (RAM
// offsets), set by start-up.
extern uint32_t g_overlay_region_floor;
extern uint32_t g_text_image_lo;

// 1 when compiled code for this address must not be trusted.
int dirty_ram_is_dirty(uint32_t addr);
void dirty_ram_mark_executable_range(uint32_t offset, uint32_t length);
void dirty_ram_clear_image_baseline(void);
int dirty_ram_text_image_registered(void);
int dirty_ram_text_native_ok(uint32_t offset);
int psx_kernel_bless_dispatchable(uint32_t offset);
int psx_kernel_patch_range_ends_at(uint32_t addr);
void overlay_watch_set_range(uint32_t offset, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t length);

// Execution and dispatch bitmaps of the interpreter: one bit per RAM word
// (65,536 words of 32 bits), one bit per 4 KiB page (64 words).
extern uint32_t g_dirty_ram_exec_pc_bitmap[65536];
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];
}
