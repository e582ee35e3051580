// The mod memory arenas: two bump-allocated buffers outside the console's
// RAM that mods use for their own guest-visible code, data and GPU packets.
//
// The mod arena (1 MiB) appears at guest 0x9F000000 (physical 0x1F000000),
// the GPU-DMA arena (8 MiB) at guest 0x80800000 (physical 0x00800000), where
// DMA channel 2 can walk packets in it. The bus maps only the used part of
// each (core/memory.h holds the storage and the used sizes).
#pragma once

#include <cstdint>

#include "core/memory.h"

extern "C" {
constexpr uint32_t kModMemoryBytes = 0x100000;
constexpr uint32_t kModGpuDmaMemoryBytes = 0x800000;

// Bump allocation: length above 0, align 0 or a power of two up to 4096.
// The bytes are zeroed; the result is the guest address, 0 on refusal.
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t align);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t align);

// A 24-bit DMA address: the arena window address when the word lies in the
// used part of the GPU-DMA arena, else the word-aligned RAM offset.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
// 1 when [address, address + length) lies in the used part of the GPU-DMA
// arena (length above 0).
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);

// Savestate section: u32 version 1, u32 0x800000, u32 used bytes of each
// arena, then both used parts. 0 bytes (no section) when both are empty.
uint32_t psx_mod_memory_snapshot_bytes(void);
// 0 when both arenas are empty, else a value derived from the used sizes.
uint32_t psx_mod_memory_layout_cookie(void);
void psx_mod_memory_snapshot_write(uint8_t* buf);
// 1 when the section fits the current arenas exactly.
int psx_mod_memory_snapshot_validate(const uint8_t* buf, uint32_t size);
// Copies the section back (1), or refuses it changing nothing (0).
int psx_mod_memory_snapshot_read(const uint8_t* buf, uint32_t size);

// Render-pass journal. The bus calls the note before a render-pass store of
// width bytes at p inside an arena's used part; 0 means the page could not
// be journalled and the store must be dropped.
int render_pass_mod_arenas_note_store(uint8_t* p, uint32_t width);
// Puts back every journalled page, newest first, and empties the journal.
void render_pass_mod_arenas_rollback(void);
// FNV-1a of both arenas' used bytes.
uint64_t render_pass_mod_arenas_hash(void);
// Pages journalled since start-up.
extern uint64_t g_render_pass_mod_pages;
}
