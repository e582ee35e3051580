// The bus's plain RAM store, in line: a guest store that the hooked store
// path (psx_write_word, psx_write_half, psx_write_byte) would only count
// and write into main RAM, made without the calls of that path. The
// interpreter's step, compiled game code and the hooked path itself test
// psx_ram_store_plain first and take the full path whenever it is false,
// so a store has the same effects either way.
//
// The store is plain when nothing on the path would act on it: no native
// overlay cycles to flush, no mod render pass, no load/store recording or
// replay, no data-shard recording, no DMA transfer or host store under way,
// the data cache not isolated, and a cached or uncached RAM address at or
// above 0x10000 (the kernel area's notes and this title's store filters
// look below it) that is not the debug server's watched word, whose store
// is not from the one filtered card-event address, on a page with no
// executed code and no overlay watch, outside the text guard's reference
// window or on a page of it that the guard already holds modified and in a
// granule no kept verdict compared (its note does nothing there), while
// neither the parity trace nor the card data-write watch is armed.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "diag/card_data_writes.h"
#include "diag/parity_trace.h"
#include "interp/data_shards.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_loader.h"

// The watchers' state the test reads, defined in their own modules:
extern "C" {
// core/memory.cpp: the status register the bus reads (cache isolation), or
// null.
extern uint32_t* g_psx_sr_ptr;
// core/dirty_ram.cpp: the overlay-watched pages (one bit per 4 KiB page, as
// the execution page bitmap) and the text guard's reference window
// [g_text_guard_lo, g_text_guard_hi), with no reference while
// g_text_guard_ref is null.
extern uint32_t g_overlay_watch_page_bitmap[64];
extern const uint8_t* g_text_guard_ref;
extern uint32_t g_text_guard_lo;
extern uint32_t g_text_guard_hi;
// core/dirty_ram.cpp: the text guard's pages of the window that differ from
// the reference (one bit per 4 KiB page), and the 16-byte granules its kept
// verdicts compared (one bit each).
extern uint32_t g_text_guard_modified_pages[64];
extern uint32_t g_text_guard_verdict_granules[16384];
// diag/parity_trace.cpp: armed and frozen (a store note does nothing while
// not armed, or frozen).
extern int g_parity_trace_armed;
extern uint8_t g_parity_trace_frozen;
// diag/card_data_writes.cpp: a watch armed (a check does nothing without).
extern int g_card_data_writes_armed;
}

// The test in two parts: the modes and watches that make every store take
// the hooked path, and the part that depends on the store's address and
// pc. Compiled code that knows the modes unchanged since a store that found
// them plain (nothing but its own instructions and plain RAM accesses ran in
// between) makes only the second part.
// The modes part without the transfers: every mode and watch but a DMA
// transfer or host store under way.
__attribute__((always_inline)) inline bool psx_ram_store_modes_plain_but_transfers() {
  if ((uintptr_t(g_overlay_flush_pending_cycles) | uint32_t(g_psx_render_pass_active) | uint32_t(g_ls_mode) |
       uint32_t(g_ds_recording) | uint32_t(g_card_data_writes_armed)) != 0) {
    return false;
  }
  if (g_parity_trace_armed != 0 && g_parity_trace_frozen == 0) return false;
  if (g_psx_sr_ptr != nullptr && (*g_psx_sr_ptr & (1u << 16)) != 0) return false;
  return true;
}

__attribute__((always_inline)) inline bool psx_ram_store_modes_plain() {
  if (g_dma_exec_depth > 0 || g_host_store_depth > 0) return false;
  return psx_ram_store_modes_plain_but_transfers();
}

// Stores never plain: below the kernel area's end, to the watched word,
// and by the store at the watched pc.
constexpr uint32_t kPsxPlainStoreFloor = 0x10000u;
constexpr uint32_t kPsxWatchedStoreWord = 0x79D44u;
constexpr uint32_t kPsxWatchedStorePc = 0x00001CE4u;

// The masked RAM offset of an aligned store of width bytes to addr in RAM.
__attribute__((always_inline)) inline uint32_t psx_ram_store_offset(uint32_t addr, uint32_t width) {
  return addr & 0x1FFFFFFFu & g_psx_ram_mask & ~(width - 1);
}

// Whether the text guard's note of a store inside its window at off (of up
// to a word, inside one granule) does nothing: the page already differs from
// the reference, so a changed byte sets nothing, and no kept verdict
// compared the granule, so no verdict needs to be looked at again.
__attribute__((always_inline)) inline bool psx_text_guard_note_moot(uint32_t off) {
  const uint32_t page = off >> 12, granule = off >> 4;
  return ((g_text_guard_modified_pages[page >> 5] >> (page & 31)) & 1u) != 0 &&
         ((g_text_guard_verdict_granules[granule >> 5] >> (granule & 31)) & 1u) == 0;
}

// The masked RAM offset of a store of width bytes (1, 2 or 4, address
// aligned) to addr whose address and pc allow the plain store, or
// UINT32_MAX.
__attribute__((always_inline)) inline uint32_t psx_ram_store_plain_at(uint32_t addr, uint32_t width, uint32_t store_pc) {
  constexpr uint32_t kNo = UINT32_MAX;
  if (addr >= 0xC0000000u) return kNo;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys >= 0x800000u) return kNo;
  const uint32_t off = psx_ram_store_offset(addr, width);
  if (off < kPsxPlainStoreFloor || (off & ~3u) == kPsxWatchedStoreWord || store_pc == kPsxWatchedStorePc) return kNo;
  const uint32_t page = off >> 12;
  if (((g_dirty_ram_exec_page_bitmap[page >> 5] | g_overlay_watch_page_bitmap[page >> 5]) >> (page & 31)) & 1u) {
    return kNo;
  }
  if (g_text_guard_ref != nullptr && off >= g_text_guard_lo && uint64_t(off) + width <= g_text_guard_hi &&
      !psx_text_guard_note_moot(off)) {
    return kNo;
  }
  return off;
}

// Whether psx_ram_store_plain_at's address tests give one answer for every
// store into the 4 KiB page of off (a plain offset) while the page bitmaps
// and the text guard stay: the page lies above the floor, does not hold the
// watched word and is clear of the text guard's window. The store pc is
// still each store's own to test.
__attribute__((always_inline)) inline bool psx_ram_store_page_whole(uint32_t off) {
  const uint32_t lo = off & ~0xFFFu;
  return lo >= kPsxPlainStoreFloor && lo != (kPsxWatchedStoreWord & ~0xFFFu) &&
         (g_text_guard_ref == nullptr || lo >= g_text_guard_hi || lo + 0x1000u <= g_text_guard_lo);
}

// The masked RAM offset a plain store of width bytes (1, 2 or 4, address
// aligned) to addr writes, or UINT32_MAX when the store must take the hooked
// path. store_pc is g_debug_last_store_pc as the store sets it.
__attribute__((always_inline)) inline uint32_t psx_ram_store_plain(uint32_t addr, uint32_t width, uint32_t store_pc) {
  const uint32_t off = psx_ram_store_plain_at(addr, width, store_pc);
  if (off == UINT32_MAX || !psx_ram_store_modes_plain()) return UINT32_MAX;
  return off;
}

// The bytes of a plain store of width bytes at ram + off, not counted: for
// a caller that counts its stores itself (a compiled ring's warm copy).
__attribute__((always_inline)) inline void psx_ram_write_bytes(uint8_t* ram, uint32_t off, uint32_t value,
                                                               uint32_t width) {
  uint8_t* p = ram + off;
  if (width == 4) {
    std::memcpy(p, &value, 4);
  } else if (width == 2) {
    const uint16_t h = uint16_t(value);
    std::memcpy(p, &h, 2);
  } else {
    *p = uint8_t(value);
  }
}

// The write of a plain store at the offset psx_ram_store_plain gave, into
// RAM at ram (g_psx_ram, or a copy of it that compiled code holds in a
// local while nothing can move it).
__attribute__((always_inline)) inline void psx_ram_store_plain_write_to(uint8_t* ram, uint32_t off, uint32_t value,
                                                                        uint32_t width) {
  ++g_guest_store_count;
  psx_ram_write_bytes(ram, off, value, width);
}

// The same into g_psx_ram.
__attribute__((always_inline)) inline void psx_ram_store_plain_write(uint32_t off, uint32_t value, uint32_t width) {
  psx_ram_store_plain_write_to(g_psx_ram, off, value, width);
}

// The bus's own store of width bytes (1, 2 or 4): the callback a plain
// store stands in for.
using PsxStoreFn = void (*)(uint32_t, uint32_t);
template <uint32_t W>
inline constexpr PsxStoreFn kPsxBusStore = W == 4 ? psx_write_word : W == 2 ? psx_write_half : psx_write_byte;

// The CPU context's store callback of width W.
template <uint32_t W>
__attribute__((always_inline)) inline PsxStoreFn psx_store_callback(const CPUState* ctx) {
  return W == 4 ? ctx->write_word : W == 2 ? ctx->write_half : ctx->write_byte;
}

// The plain store of value (width bytes, address aligned) to addr by
// store_pc when the store is plain; true when it was made, false when
// nothing was done and the store must take the hooked path. kModesKnown:
// the caller knows the modes plain (psx_ram_store_modes_plain held and
// nothing that changes them ran since), so only the address part is tested.
template <bool kModesKnown = false>
__attribute__((always_inline)) inline bool psx_ram_store_if_plain(uint32_t addr, uint32_t value, uint32_t width,
                                                                  uint32_t store_pc) {
  const uint32_t off =
      kModesKnown ? psx_ram_store_plain_at(addr, width, store_pc) : psx_ram_store_plain(addr, width, store_pc);
  if (off == UINT32_MAX) return false;
  psx_ram_store_plain_write(off, value, width);
  return true;
}

// A guest store of width W through the CPU context's callback of that
// width: in line when the callback is the bus's own and the store is plain,
// else the call; true when the call was made. (Little-endian host: the
// memcpy writes the bytes in guest order; a half or byte store writes only
// the low bits of value.)
template <uint32_t W>
__attribute__((always_inline)) inline bool psx_store(CPUState* ctx, uint32_t addr, uint32_t value, uint32_t store_pc) {
  const PsxStoreFn cb = psx_store_callback<W>(ctx);
  if (cb == kPsxBusStore<W> && psx_ram_store_if_plain(addr, value, W, store_pc)) return false;
  cb(addr, value);
  return true;
}
