// The bus's plain RAM store (core/ram_store.h) against the hooked store path
// it short-cuts: with each watcher of RAM stores set up through its own
// service, a guest store through psx_write_word still reaches it, and with
// none the store lands in RAM and is counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/diag_rings.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/ram_store.h"
#include "diag/card_data_writes.h"
#include "diag/parity_trace.h"
#include "enhance/pgxp.h"

namespace {

uint32_t ram_word(uint32_t off) {
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + off, 4);
  return v;
}

class RamStore : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    dirty_ram_reset_for_boot();
    card_data_writes_reset();
    parity_trace_arm(0);
    parity_trace_reset();
    memory_set_sr_ptr(&sr_);
  }
  void TearDown() override {
    parity_trace_arm(0);
    memory_set_sr_ptr(nullptr);
  }
  uint32_t sr_ = 0;
};

TEST_F(RamStore, APlainStoreLandsAndIsCountedInEverySegmentAndWidth) {
  struct Case {
    uint32_t addr;
    uint32_t width;
    uint32_t value;
    uint32_t off;
    uint32_t want_word;  // the RAM word at off & ~3 afterwards (it starts 0x11223344)
  };
  const Case cases[] = {
      {0x80100000u, 4, 0xA1B2C3D4u, 0x100000u, 0xA1B2C3D4u},
      {0xA0100004u, 2, 0xFFFF5566u, 0x100004u, 0x11225566u},  // KSEG1, only the low half
      {0x00100008u, 1, 0x777777EEu, 0x100008u, 0x112233EEu},  // KUSEG, only the low byte
      {0x80100003u, 1, 0x99u, 0x100003u, 0x99223344u},
      {0x80300010u, 4, 0x01020304u, 0x100010u, 0x01020304u},  // a mirror of 2 MiB RAM
  };
  for (const Case& c : cases) {
    std::memcpy(memory_get_ram_ptr() + (c.off & ~3u), "\x44\x33\x22\x11", 4);
    EXPECT_NE(psx_ram_store_plain(c.addr, c.width, 0x80010000u), UINT32_MAX) << std::hex << c.addr;
    const uint64_t count = g_guest_store_count;
    g_debug_last_store_pc = 0x80010000u;
    if (c.width == 4) psx_write_word(c.addr, c.value);
    if (c.width == 2) psx_write_half(c.addr, c.value);
    if (c.width == 1) psx_write_byte(c.addr, c.value);
    EXPECT_EQ(ram_word(c.off & ~3u), c.want_word) << std::hex << c.addr;
    EXPECT_EQ(g_guest_store_count, count + 1);
  }
}

// Each watcher, set up through its own service, and what the store must
// leave behind for it. Every case stores to a page of its own (off), so a
// watcher left over from an earlier case cannot stand in for the one tested.
TEST_F(RamStore, EveryWatcherOfRamStoresStillSeesTheStore) {
  static const uint8_t kZeros[4096] = {};
  struct Case {
    std::string name;
    uint32_t off;  // the store's RAM offset (KSEG0)
    std::function<void(uint32_t)> arm;
    std::function<bool(uint32_t)> saw;
  };
  const std::vector<Case> cases = {
      {"overlay watch", 0x120000u, [](uint32_t off) { overlay_watch_set_range(off, 4096); },
       [](uint32_t off) { return overlay_watch_pagegen_sum(off, 4) == 1; }},
      {"text guard", 0x130000u, [](uint32_t off) { dirty_ram_register_text_image(off, kZeros, sizeof kZeros); },
       [](uint32_t off) { return ((dirty_ram_text_modified_bitmap_word(off >> 17) >> ((off >> 12) & 31)) & 1) != 0; }},
      {"executed code on the page", 0x140000u,
       [](uint32_t off) {
         g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
         g_dirty_ram_exec_pc_bitmap[off >> 7] = 1;
       },
       [](uint32_t off) {
         return g_dirty_ram_exec_pc_bitmap[off >> 7] == 0 && g_dirty_ram_exec_page_bitmap[off >> 17] == 0;
       }},
      {"card data write", 0x150000u, [](uint32_t) { card_data_writes_arm(0x5A, 1, 2, 0); },
       [](uint32_t) { return card_data_writes_get(nullptr, nullptr, nullptr) == 1; }},
      {"parity watch", 0x160000u,
       [](uint32_t off) {
         const uint32_t watch[1] = {0x80000000u | off};
         parity_trace_config(0, 0, 136, 0, watch, 1);
         parity_trace_arm(1);
       },
       [](uint32_t) {
         parity_trace_record(0, 0x80010000u, 0, 0, 0, [](CPUState*, uint32_t) { return 0u; }, nullptr);
         ParityRecord r{};
         return parity_trace_get(&r, 1) == 1 && r.wwpc[0] == 0x80012345u;
       }},
      {"kernel area", 0x1000u, [](uint32_t) {}, [](uint32_t off) { return dirty_ram_is_dirty(off) != 0; }},
      {"debug server's watched word", 0x79D44u, [](uint32_t) {}, [](uint32_t) { return g_d44_seq == 1; }},
      // The store goes to the isolated cache, not to RAM.
      {"cache isolated", 0x170000u, [this](uint32_t) { sr_ = 1u << 16; },
       [](uint32_t off) { return ram_word(off) == 0; }},
  };
  for (const Case& c : cases) {
    SetUp();
    g_d44_seq = 0;
    const uint32_t addr = 0x80000000u | c.off;
    // On an ordinary page the store is plain until the watcher is set up.
    const bool ordinary = c.off >= 0x10000u && c.off != 0x79D44u;
    if (ordinary) {
      EXPECT_NE(psx_ram_store_plain(addr, 4, 0x80012345u), UINT32_MAX) << c.name << " before";
    }
    c.arm(c.off);
    EXPECT_EQ(psx_ram_store_plain(addr, 4, 0x80012345u), UINT32_MAX) << c.name;
    g_debug_last_store_pc = 0x80012345u;
    psx_write_word(addr, 0x0000015Au);
    EXPECT_TRUE(c.saw(c.off)) << c.name;
    sr_ = 0;
    TearDown();
  }
}

// Inside the text guard's window a store takes a short route when the
// guard is the only watcher it meets: it lands, is counted, and marks its
// page modified only when it changes the reference's bytes. With any other
// watcher on the same store, that watcher sees it as well.
TEST_F(RamStore, AStoreInTheTextGuardWindowReachesTheGuardAndEveryOtherWatcher) {
  static uint8_t ref[8192];
  for (size_t i = 0; i < sizeof ref; ++i) ref[i] = uint8_t(i * 7 + 3);
  constexpr uint32_t kLo = 0x130000u;
  const auto modified = [](uint32_t off) {
    return ((dirty_ram_text_modified_bitmap_word(off >> 17) >> ((off >> 12) & 31)) & 1) != 0;
  };
  const auto ref_word = [](uint32_t i) {
    uint32_t v;
    std::memcpy(&v, ref + i, 4);
    return v;
  };
  struct Case {
    std::string name;
    uint32_t off;
    bool same_bytes;  // the store writes the reference's own bytes
    std::function<void(uint32_t)> arm;
    std::function<bool(uint32_t)> saw;  // the other watcher saw the store
  };
  const auto none = [](uint32_t) {};
  const auto nothing_else = [](uint32_t) { return true; };
  const std::vector<Case> cases = {
      {"the guard alone, a change", kLo + 0x10, false, none, nothing_else},
      {"the guard alone, the same bytes", kLo + 0x1010, true, none, nothing_else},
      {"overlay watch", kLo + 0x20, false, [](uint32_t off) { overlay_watch_set_range(off, 4); },
       [](uint32_t off) { return overlay_watch_pagegen_sum(off, 4) == 1; }},
      {"executed code on the page", kLo + 0x30, false,
       [](uint32_t off) {
         g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
         g_dirty_ram_exec_pc_bitmap[off >> 7] = 1;
       },
       [](uint32_t off) { return g_dirty_ram_exec_pc_bitmap[off >> 7] == 0; }},
      {"card data write", kLo + 0x40, false, [](uint32_t) { card_data_writes_arm(0x5A, 1, 2, 0); },
       [](uint32_t) { return card_data_writes_get(nullptr, nullptr, nullptr) == 1; }},
      {"parity watch", kLo + 0x50, false,
       [](uint32_t off) {
         const uint32_t watch[1] = {0x80000000u | off};
         parity_trace_config(0, 0, 136, 0, watch, 1);
         parity_trace_arm(1);
       },
       [](uint32_t) {
         parity_trace_record(0, 0x80010000u, 0, 0, 0, [](CPUState*, uint32_t) { return 0u; }, nullptr);
         ParityRecord r{};
         return parity_trace_get(&r, 1) == 1 && r.wwpc[0] == 0x80012345u;
       }},
      // The store goes to the isolated cache: RAM keeps the reference.
      {"cache isolated", kLo + 0x60, false, [this](uint32_t) { sr_ = 1u << 16; },
       [&ref_word](uint32_t off) { return ram_word(off) == ref_word(off - kLo); }},
  };
  for (const Case& c : cases) {
    SetUp();
    dirty_ram_register_text_image(kLo, ref, sizeof ref);
    std::memcpy(memory_get_ram_ptr() + kLo, ref, sizeof ref);
    const uint32_t addr = 0x80000000u | c.off;
    c.arm(c.off);
    const bool isolated = sr_ != 0;
    // 0x15A: the value the card data-write watch is armed for.
    const uint32_t value = c.same_bytes ? ref_word(c.off - kLo) : 0x0000015Au;
    const uint64_t count = g_guest_store_count;
    g_debug_last_store_pc = 0x80012345u;
    psx_write_word(addr, value);
    EXPECT_EQ(g_guest_store_count, count + 1) << c.name;
    EXPECT_TRUE(c.saw(c.off)) << c.name;
    if (!isolated) {
      EXPECT_EQ(ram_word(c.off), value) << c.name;
      EXPECT_EQ(modified(c.off), !c.same_bytes) << c.name;
    }
    sr_ = 0;
    TearDown();
  }
}

// A DMA transfer's store (an ordering-table clear, a device's words into
// RAM) takes a short route where the transfer alone keeps it from being
// plain: it lands, is counted and takes the precise vertex off its word, as
// the hooked path does, inside the text guard's window marking the page too;
// with any watcher on the same store, that watcher sees it as well.
TEST_F(RamStore, ATransferStoreLandsDropsItsPreciseVertexAndReachesEveryWatcher) {
  static const uint8_t kZeros[4096] = {};
  struct Case {
    std::string name;
    uint32_t off;
    std::function<void(uint32_t)> arm;
    std::function<bool(uint32_t)> saw;
  };
  const auto none = [](uint32_t) {};
  const auto nothing_else = [](uint32_t) { return true; };
  const auto modified = [](uint32_t off) {
    return ((dirty_ram_text_modified_bitmap_word(off >> 17) >> ((off >> 12) & 31)) & 1) != 0;
  };
  const std::vector<Case> cases = {
      {"no watcher", 0x110000u, none, nothing_else},
      {"text guard alone", 0x130010u, [](uint32_t off) { dirty_ram_register_text_image(off & ~0xFFFu, kZeros, 4096); },
       modified},
      {"overlay watch", 0x120000u, [](uint32_t off) { overlay_watch_set_range(off, 4096); },
       [](uint32_t off) { return overlay_watch_pagegen_sum(off, 4) == 1; }},
      {"executed code on the page", 0x140000u,
       [](uint32_t off) {
         g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
         g_dirty_ram_exec_pc_bitmap[off >> 7] = 1;
       },
       [](uint32_t off) { return g_dirty_ram_exec_pc_bitmap[off >> 7] == 0; }},
      {"card data write", 0x150000u, [](uint32_t) { card_data_writes_arm(0x5A, 1, 2, 0); },
       [](uint32_t) { return card_data_writes_get(nullptr, nullptr, nullptr) == 1; }},
      {"kernel area", 0x1000u, none, [](uint32_t off) { return dirty_ram_is_dirty(off) != 0; }},
  };
  // A precise vertex stored at the word by the GTE's screen-XY register.
  constexpr uint32_t kWord = (7u << 16) | 5u;
  const auto hold_vertex = [](uint32_t off) {
    pgxp_gte_push_sxy(5 << 16, 7 << 16, 100, kWord);
    pgxp_store_gte_reg(0x80000000u | off, 14);
  };
  const auto has_vertex = [](uint32_t off) { return pgxp_probe_precise_vertex(0x80000000u | off, kWord, 5, 7) == 2; };
  ASSERT_EQ(pgxp_set_enabled(1), 1);
  for (const Case& c : cases) {
    SetUp();
    hold_vertex(c.off);
    ASSERT_TRUE(has_vertex(c.off)) << c.name;
    c.arm(c.off);
    const uint64_t count = g_guest_store_count;
    g_debug_last_store_pc = 0x80012345u;
    ++g_dma_exec_depth;
    psx_write_word(0x80000000u | c.off, 0x0000015Au);
    --g_dma_exec_depth;
    EXPECT_EQ(g_guest_store_count, count + 1) << c.name;
    EXPECT_EQ(ram_word(c.off), 0x0000015Au) << c.name;
    EXPECT_FALSE(has_vertex(c.off)) << c.name;
    EXPECT_TRUE(c.saw(c.off)) << c.name;
    TearDown();
  }
  pgxp_set_enabled(0);
}

// On a page of the window the guard already holds modified the guard's note
// does nothing, so the store is plain, unless a kept verdict compared its
// granule; a store that first changes a page's bytes takes the guard's route
// and makes the next store on the page plain.
TEST_F(RamStore, AStoreOnAModifiedPageOfTheTextGuardWindowIsPlainOutsideVerdictGranules) {
  static uint8_t ref[8192];
  for (size_t i = 0; i < sizeof ref; ++i) ref[i] = uint8_t(i * 5 + 1);
  constexpr uint32_t kLo = 0x130000u;
  constexpr uint32_t kPc = 0x80012345u;
  dirty_ram_register_text_image(kLo, ref, sizeof ref);
  std::memcpy(memory_get_ram_ptr() + kLo, ref, sizeof ref);
  const uint32_t first = 0x80000000u | (kLo + 0x100);
  EXPECT_EQ(psx_ram_store_plain(first, 4, kPc), UINT32_MAX);
  g_debug_last_store_pc = kPc;
  psx_write_word(first, 0xDEADBEEFu);
  ASSERT_EQ(dirty_ram_text_modified_bitmap_word(kLo >> 17) >> ((kLo >> 12) & 31) & 1, 1u);
  // The same page: plain at any width; the next page, unmodified: not.
  EXPECT_EQ(psx_ram_store_plain(first + 0x40, 4, kPc), kLo + 0x140);
  EXPECT_EQ(psx_ram_store_plain(first + 0x42, 2, kPc), kLo + 0x142);
  EXPECT_EQ(psx_ram_store_plain(first + 0x43, 1, kPc), kLo + 0x143);
  EXPECT_EQ(psx_ram_store_plain(first + 0x1000, 4, kPc), UINT32_MAX);
  // A granule a kept verdict compared takes the guard's route.
  const uint32_t granule = (kLo + 0x200) >> 4;
  g_text_guard_verdict_granules[granule >> 5] |= 1u << (granule & 31);
  EXPECT_EQ(psx_ram_store_plain(first + 0x100, 4, kPc), UINT32_MAX);
  EXPECT_EQ(psx_ram_store_plain(first + 0x110, 4, kPc), kLo + 0x210);
  g_text_guard_verdict_granules[granule >> 5] &= ~(1u << (granule & 31));
  // A plain store there lands and is counted as any other.
  const uint64_t count = g_guest_store_count;
  psx_write_word(first + 0x40, 0x01020304u);
  EXPECT_EQ(g_guest_store_count, count + 1);
  EXPECT_EQ(ram_word(kLo + 0x140), 0x01020304u);
}

TEST_F(RamStore, AddressesOutsideRamAndTheFilteredStoreTakeTheHookedPath) {
  const uint32_t plain_pc = 0x80010000u;
  EXPECT_EQ(psx_ram_store_plain(0x1F800010u, 4, plain_pc), UINT32_MAX);  // scratchpad
  EXPECT_EQ(psx_ram_store_plain(0x9F801070u, 4, plain_pc), UINT32_MAX);  // I/O
  EXPECT_EQ(psx_ram_store_plain(0xFFFE0130u, 4, plain_pc), UINT32_MAX);  // cache control
  EXPECT_EQ(psx_ram_store_plain(0x80900000u, 4, plain_pc), UINT32_MAX);  // mod arena window
  EXPECT_EQ(psx_ram_store_plain(0x8000FFFCu, 4, plain_pc), UINT32_MAX);  // last kernel word
  EXPECT_EQ(psx_ram_store_plain(0x80100000u, 4, 0x00001CE4u), UINT32_MAX);
  EXPECT_EQ(psx_ram_store_plain(0x80010000u, 4, plain_pc), 0x10000u);
}

// psx_store<W>, the compiled code's store: in line exactly when the
// context's callback of that width is the bus's own and the store is plain,
// else through the callback with the value as given.
uint32_t g_foreign_addr = 0;
uint32_t g_foreign_value = 0;
void foreign_store(uint32_t addr, uint32_t value) {
  g_foreign_addr = addr;
  g_foreign_value = value;
}

TEST_F(RamStore, ACompiledStoreIsInLineOnlyThroughTheBusOwnCallbackOfItsWidth) {
  const uint32_t plain_pc = 0x80010000u;
  const uint32_t widths[] = {4, 2, 1};
  for (const uint32_t w : widths) {
    CPUState ctx{};
    ctx.write_word = psx_write_word;
    ctx.write_half = psx_write_half;
    ctx.write_byte = psx_write_byte;
    auto store = [&](uint32_t addr, uint32_t value) {
      return w == 4 ? psx_store<4>(&ctx, addr, value, plain_pc)
             : w == 2 ? psx_store<2>(&ctx, addr, value, plain_pc)
                      : psx_store<1>(&ctx, addr, value, plain_pc);
    };
    std::memcpy(memory_get_ram_ptr() + 0x100000u, "\x44\x33\x22\x11", 4);
    const uint64_t count = g_guest_store_count;
    EXPECT_FALSE(store(0x80100000u, 0xA1B2C3D4u)) << w;
    const uint32_t kept = w == 4 ? 0u : w == 2 ? 0x11220000u : 0x11223300u;
    const uint32_t want = kept | (0xA1B2C3D4u & (w == 4 ? ~0u : (1u << (8 * w)) - 1));
    EXPECT_EQ(ram_word(0x100000u), want) << w;
    EXPECT_EQ(g_guest_store_count, count + 1) << w;
    // Not plain (the scratchpad): the bus's own callback is called.
    EXPECT_TRUE(store(0x1F800010u, 0x5Au)) << w;

    // Another callback of this width gets every store, value unmasked.
    (w == 4 ? ctx.write_word : w == 2 ? ctx.write_half : ctx.write_byte) = foreign_store;
    g_foreign_addr = g_foreign_value = 0;
    const uint64_t before = g_guest_store_count;
    EXPECT_TRUE(store(0x80100000u, 0xCAFEF00Du)) << w;
    EXPECT_EQ(g_foreign_addr, 0x80100000u) << w;
    EXPECT_EQ(g_foreign_value, 0xCAFEF00Du) << w;
    EXPECT_EQ(g_guest_store_count, before) << w;
    EXPECT_EQ(ram_word(0x100000u), want) << w;
  }
}

}  // namespace
