// Code-change tracking: whether compiled or native code still matches guest
// RAM. A dirty bitmap of pages that received code at run time, a guard of
// the game executable's text against a reference copy, verdicts on the
// compiled BIOS kernel functions and write generations of watched pages.
#pragma once

#include <cstdint>

#include "core/psx_generated.h"

extern "C" {
// Notes made for every guest store to RAM (offset = masked physical address).
void dirty_ram_mark_kernel_write(uint32_t offset);
void text_guard_note_write(uint32_t offset, uint32_t value, uint32_t width);
void overlay_watch_note_write(uint32_t offset, uint32_t width);
// Boot resets: the tracking bitmaps and generations, the kernel-bless state.
void dirty_ram_reset_for_boot(void);
void psx_kernel_bless_reset_for_boot(void);

// Layout values set by start-up: the first RAM offset of the run-time overlay
// region (default 0x98000) and the game text start (default 0x10000).
extern uint32_t g_overlay_region_floor;
extern uint32_t g_text_image_lo;
// Advanced whenever the dirty bitmap may have changed (starts at 1).
extern uint32_t g_dirty_ram_code_gen;
extern uint64_t g_text_native_blocked;
extern uint32_t g_text_diverged_pages;

// Execution bitmaps kept by the interpreter (cleared here when a page is
// written): pages executed, words executed, words dispatched to, and the
// dispatched words per address segment (KUSEG, KSEG0, KSEG1).
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint32_t g_dirty_ram_exec_pc_bitmap[65536];  // cleared only by this module (see g_psx_fetch_state_gen)
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];

// Dirty bitmap.
int dirty_ram_is_dirty(uint32_t addr);
void dirty_ram_mark_executable_range(uint32_t offset, uint32_t length);
void dirty_ram_clear_image_baseline(void);
uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap_word_count(void);
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n);

// Text guard.
void dirty_ram_register_text_image(uint32_t ref_lo, const uint8_t* image, uint32_t size);
int dirty_ram_text_image_registered(void);
int dirty_ram_text_native_ok(uint32_t offset);
int dirty_ram_text_native_ok_ranges_from(const PsxCodeRange* ranges, uint32_t n);
int dirty_ram_text_native_ok_ranges(const PsxCodeRange* ranges, uint32_t n);
void dirty_ram_text_bless(uint32_t addr, const uint8_t* bytes, uint32_t length);
void dirty_ram_text_guard_resync_after_restore(void);
// RAM was written past the bus (a checkpoint put back): the kept verdicts
// of dirty_ram_text_native_ok_ranges_from are dropped, the modified bits
// kept as they are.
void dirty_ram_text_guard_ram_replaced(void);
// length bytes of RAM at offset were written past the bus (a mod render
// pass's store, a host patch of guest text): the kept verdicts that
// compared any of them are dropped, the modified bits kept as they are.
void dirty_ram_text_guard_ram_written(uint32_t offset, uint32_t length);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i);
// Count of exact-check mismatches; words: last range start, length,
// mismatching address, live byte, reference byte.
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, uint32_t words[5]);

// Kernel bless.
int psx_kernel_bless_dispatchable(uint32_t offset);
void psx_kernel_bless_note_range(uint32_t offset, uint32_t length);
void psx_kernel_bless_resync_after_restore(void);
// Body count, verified equal, found different, native hits, verifications,
// invalidations, patch range count, patch skips.
void psx_kernel_bless_stats(uint64_t out[8]);
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t n, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_lo, uint32_t rom_off, uint32_t lo, uint32_t hi, uint64_t* skips);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t n, uint32_t addr);
int psx_kernel_patch_range_ends_at(uint32_t addr);

// Overlay watch.
void overlay_watch_set_range(uint32_t offset, uint32_t length);
void overlay_watch_clear_range(uint32_t offset, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t length);
void overlay_watch_invalidate_after_ram_restore(void);
}
