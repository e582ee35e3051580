// The guest bus: regions, mirrors, cache control, isolated stores, notes,
// title store filters, start-up and the guest TTY.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/diag_rings.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_generated.h"
#include "diag/debug_trace.h"
#include "interp/dirty_ram_interp.h"
#include "tests/core/fake_neighbours.h"

namespace {

// Every word of the ROM differs and carries its own offset in the low bits, so a read from a wrong
// address shows up in the value: offset 0x10 holds 0xA5A50010 and offset 0x7FFFC holds 0xA5A2FFFC.
uint32_t rom_pattern(uint32_t off) { return off ^ 0xA5A50000u; }

// Writes a pattern ROM of the given size to a new temporary file and returns its path. The caller
// has to remove the file. The size is free so that tests can also make images that are too short
// or too long.
std::string write_bios(size_t bytes) {
  // Must be a writable array, because mkstemp replaces the X characters in place with the unique
  // name.
  char path[] = "/tmp/velk_bios_XXXXXX";
  const int fd = mkstemp(path);
  std::vector<uint8_t> data(bytes);
  for (size_t off = 0; off + 4 <= bytes; off += 4) {
    const uint32_t w = rom_pattern(uint32_t(off));
    std::memcpy(&data[off], &w, 4);
  }
  // An ASSERT would not compile here: it returns without a value, and this function returns a
  // string.
  EXPECT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
  close(fd);
  return path;
}

// Each test starts from a fresh 512 KiB pattern ROM and a new memory_init. The bus sees the status
// register through a pointer to sr, so a test isolates the cache just by assigning to that member.
class Bus : public ::testing::Test {
 protected:
  void SetUp() override {
    bios = write_bios(524288);
    // gtest builds a new fixture object for each test, so the address of sr has to be registered
    // again each time.
    memory_set_sr_ptr(&sr);
    memory_init(bios.c_str());
    // Reset after memory_init, so that the log a test compares holds nothing from start-up.
    g_fake = FakeNeighbours{};
  }
  void TearDown() override { std::remove(bios.c_str()); }
  std::string bios;
  uint32_t sr = 0;
};

TEST_F(Bus, RamMirrorsWith2MiB) {
  EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
  // With a 2 MiB mask, 0x200000 and 0x600000 both fold to offset 0, so one store is visible
  // through every mirror and segment read below.
  psx_write_word(0x80200000u, 0xDEADBEEFu);
  EXPECT_EQ(psx_read_word(0x00000000u), 0xDEADBEEFu);
  EXPECT_EQ(psx_read_word(0xA0000000u), 0xDEADBEEFu);
  EXPECT_EQ(psx_read_word(0x80600000u), 0xDEADBEEFu);
  // Little-endian: the upper half 0xDEAD sits at byte 2, and byte 1 is 0xBE.
  EXPECT_EQ(psx_read_half(0x80000002u), 0xDEADu);
  EXPECT_EQ(psx_read_byte(0x80000001u), 0xBEu);
  psx_write_byte(0x80000003u, 0x1FF);
  EXPECT_EQ(psx_read_word(0x80000000u), 0xFFADBEEFu) << "the value is cut to the width";
}

TEST_F(Bus, EightMiBRequestTakesEffectAtInit) {
  EXPECT_EQ(psx_mod_set_main_ram_8mb(1), 1);
  // The request is only remembered; the active size changes at the next memory_init.
  EXPECT_EQ(psx_ram_8mb_active(), 0);
  memory_init(bios.c_str());
  EXPECT_EQ(psx_ram_8mb_active(), 1);
  EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
  psx_write_word(0x80200000u, 1);
  // With 8 MiB, 0x200000 is a place of its own, so word 0 keeps the zero that init left there.
  EXPECT_EQ(psx_read_word(0x80000000u), 0u);
  // Dropping the request is not enough by itself: the size goes back to 2 MiB only with the init
  // that follows.
  psx_ram_reset_size_request();
  memory_init(bios.c_str());
  EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
}

TEST_F(Bus, RegionReads) {
  struct Case {
    uint32_t addr;
    int width;
    uint32_t value;
  };
  // The same regions are reached through different segments (0x1F..., 0x9F..., 0xBF...). The
  // half-word at 0x9FC00012 is the upper half of the word at ROM offset 0x10, thus 0xA5A5;
  // 0x1FC7FFFC is the last word of the ROM.
  const Case cases[] = {
      {0x1F000000u, 4, 0xFFFFFFFFu},  // expansion 1 without a mod arena
      {0x1F000000u, 2, 0xFFFFu},
      {0x9F400001u, 1, 0xFFu},
      {0x1F800400u, 4, 0},            // just past the scratchpad
      {0x00800000u, 4, 0},            // GPU-DMA arena window, unused
      {0xBFC00010u, 4, rom_pattern(0x10)},
      {0x1FC7FFFCu, 4, rom_pattern(0x7FFFC)},
      {0x9FC00012u, 2, rom_pattern(0x10) >> 16},
      {0x1FC80000u, 4, 0},            // past the ROM
      {0x1E000000u, 4, 0},            // open
  };
  for (const Case& c : cases) {
    uint32_t v = c.width == 4 ? psx_read_word(c.addr) : c.width == 2 ? psx_read_half(c.addr) : psx_read_byte(c.addr);
    EXPECT_EQ(v, c.value) << std::hex << c.addr;
  }
  psx_write_word(0xBFC00010u, 0);
  EXPECT_EQ(psx_read_word(0xBFC00010u), rom_pattern(0x10)) << "the ROM is never written";
  // The checksum is the sum of all ROM words modulo 2^32, computed again here from the pattern.
  EXPECT_EQ(memory_get_bios_checksum(), [] {
    uint32_t s = 0;
    for (uint32_t off = 0; off < 524288; off += 4) s += rom_pattern(off);
    return s;
  }());
}

TEST_F(Bus, ScratchpadIsNotMirrored) {
  psx_write_word(0x1F8003FCu, 0x12345678u);
  EXPECT_EQ(psx_read_word(0x9F8003FCu), 0x12345678u);
  EXPECT_EQ(memory_get_scratchpad_ptr()[0x3FC], 0x78u);
  // If the 1 KiB scratchpad repeated, this address would fold to 0x3FC and return the value stored
  // above.
  EXPECT_EQ(psx_read_word(0x1F8007FCu), 0u);
}

TEST_F(Bus, CacheControlAndKseg2) {
  psx_write_word(0xFFFE0130u, 0x804u);
  EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x804u);
  // The counters are compared with their earlier values, so the test does not depend on what ran
  // before it.
  const uint64_t reads = g_kseg2_ignored_reads, writes = g_kseg2_ignored_writes;
  // Cache control answers word accesses only. A half-word read gives 0 and counts as ignored, and
  // the half-word write below leaves 0x804 in place.
  EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u);
  EXPECT_EQ(g_kseg2_ignored_reads, reads + 1);
  psx_write_half(0xFFFE0130u, 0);
  psx_write_word(0xC0000000u, 5);
  EXPECT_EQ(g_kseg2_ignored_writes, writes + 2);
  EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x804u);
  EXPECT_EQ(psx_read_word(0xC0001000u), 0u);
}

TEST_F(Bus, IsolatedCacheStores) {
  psx_write_word(0x80001000u, 0x11111111u);
  // Bit 16 of the status register isolates the cache: from here on, CPU stores no longer go to
  // RAM.
  sr = 1u << 16;
  psx_write_word(0x80001000u, 0x22222222u);
  EXPECT_EQ(psx_read_word(0x80001000u), 0x11111111u) << "the store does not reach RAM";
  // The division binds before the mask: 0x1000 / 4 is 0x400, and & 1023 makes it entry 0.
  EXPECT_EQ(g_psx_icache_tv[0x1000 / 4 & 1023], 1u) << "cache control 0: the store changes no tag either";
  sr = 0;
  psx_write_word(0xFFFE0130u, 0x80u);
  sr = 1u << 16;
  // 0x1402 & 0x3FF is 2, so the low byte 0xEF lands at scratchpad byte 2 and 0xBE at byte 3.
  psx_write_half(0x80001402u, 0xBEEF);
  EXPECT_EQ(memory_get_scratchpad_ptr()[2], 0xEFu) << "scratchpad enabled: bytes land at addr & 0x3FF";
  EXPECT_EQ(memory_get_scratchpad_ptr()[3], 0xBEu);
  psx_host_write_word(0x80001000u, 0x33333333u);
  EXPECT_EQ(psx_read_word(0x80001000u), 0x33333333u) << "host stores bypass isolation";
  // A nonzero depth marks the store as DMA data while sr still isolates the cache. The depth is a
  // global, so it has to go back to 0 afterwards.
  g_dma_exec_depth = 1;
  psx_write_word(0x80001000u, 0x44444444u);
  EXPECT_EQ(psx_read_word(0x80001000u), 0x44444444u) << "DMA data is never isolated";
  g_dma_exec_depth = 0;
}

TEST_F(Bus, RamStoreNotesInOrder) {
  g_debug_last_store_pc = 0x80012340u;
  psx_write_half(0x80001236u, 0xABCD);
  // The whole log is compared, so an extra note or a different order fails as well. Addresses are
  // logged as RAM offsets, without the segment bits.
  EXPECT_EQ(g_fake.log, (std::vector<std::string>{
                            "parity_trace_note_write(1236,2,80012340)",
                            "card_data_writes_check(1236,ABCD,2)",
                        }));
  EXPECT_EQ(dirty_ram_get_bitmap(), 2u) << "the code-change notes saw the store to page 1";
  g_fake.log.clear();
  psx_host_write_byte(0x80001237u, 1);
  EXPECT_EQ(fake_calls("pgxp_invalidate_word"), (std::vector<std::string>{"pgxp_invalidate_word(1237)"}));
  g_fake.log.clear();
  // During DMA the note carries the PC that started the transfer, not the last store PC set above.
  g_dma_exec_depth = 1;
  g_dma_initiator_pc = 0x80099990u;
  psx_write_word(0x80001000u, 7);
  EXPECT_EQ(fake_calls("parity_trace_note_write"), (std::vector<std::string>{"parity_trace_note_write(1000,4,80099990)"}));
  g_dma_exec_depth = 0;
  const uint64_t stores = g_guest_store_count;
  // The store count also covers addresses outside RAM.
  psx_write_word(0x1F801500u, 0);
  EXPECT_EQ(g_guest_store_count, stores + 1);
}

TEST_F(Bus, TitleStoreFiltersAfterGameStart) {
  // The intact-code test compares RAM at the store PC with its ROM copy.
  uint32_t* ram = reinterpret_cast<uint32_t*>(memory_get_ram_ptr());
  // Set through the RAM pointer rather than the bus, so no filter or note sees it. The RAM copy
  // lies 0x18000 above its ROM offset: 0x3EEB4 + 0x18000 = 0x56EB4.
  ram[0x56EB4 / 4] = rom_pattern(0x3EEB4);
  // The filters depend on the BIOS image's CRC, which the pattern ROM does not have, so it is set
  // by hand.
  psx_bios_image.crc32 = 0x37157331u;
  struct Case {
    int started;
    uint32_t pc;
    uint32_t addr;
    bool dropped;
  };
  const Case cases[] = {
      {0, 0x80056EB4u, 0x80000000u, false},  // before game start nothing is filtered
      {1, 0x80056EB4u, 0x80000000u, true},
      {1, 0x80056EB8u, 0x80000000u, false},  // another PC
      {1, 0x80056EB4u, 0x80000004u, false},  // another target
      {1, 0x80012434u, 0x80000000u, true},   // unconditional PC
  };
  for (const Case& c : cases) {
    // Cleared for each case; otherwise 0x1234 left by an earlier kept store would make a dropped
    // one look kept.
    ram[0] = 0;
    g_fake.game_started = c.started;
    g_debug_last_store_pc = c.pc;
    psx_write_word(c.addr, 0x1234u);
    EXPECT_EQ(psx_read_word(c.addr) == 0x1234u, !c.dropped) << std::hex << c.pc;
  }
  // From here the PC and target are those of the dropped case, and one other condition is broken
  // at a time: first the image, then the code in RAM.
  psx_bios_image.crc32 = 0;
  g_debug_last_store_pc = 0x80056EB4u;
  psx_write_word(0x80000000u, 0x99u);
  EXPECT_EQ(psx_read_word(0x80000000u), 0x99u) << "another BIOS image: kept";
  psx_bios_image.crc32 = 0x37157331u;
  ram[0x56EB4 / 4] = 0;
  psx_write_word(0x80000000u, 0x77u);
  EXPECT_EQ(psx_read_word(0x80000000u), 0x77u) << "code no longer intact: kept";
}

TEST_F(Bus, WatchedWordIsNoted) {
  const uint64_t before = g_d44_seq;
  psx_write_word(0x80079D44u, 5);
  psx_write_word(0x80079D44u, 6);
  ASSERT_EQ(g_d44_seq, before + 2);
  // Record n sits in slot n % 32, so the second store is at before + 1. Its old value 5 shows that
  // the word is read before the new value lands.
  const PsxD44Record& r = g_d44_ring[(before + 1) % 32];
  EXPECT_EQ(r.seq, before + 1);
  EXPECT_EQ(r.new_value, 6u);
  EXPECT_EQ(r.old_value, 5u);
  psx_write_word(0x80079D40u, 7);
  psx_write_half(0x80079D44u, 7);
  EXPECT_EQ(g_d44_seq, before + 2) << "only word stores to the watched word are noted";
}

TEST_F(Bus, LockstepHooks) {
  g_ls_mode = 2;  // replay: the verifier supplies reads, stores do not land
  EXPECT_EQ(psx_read_word(0x80001000u), 0xABCDu);
  psx_write_word(0x80001000u, 5);
  g_ls_mode = 0;
  EXPECT_EQ(psx_read_word(0x80001000u), 0u);
  g_ls_mode = 1;  // record: reads and stores reach the verifier and memory
  psx_write_word(0x80001000u, 9);
  EXPECT_EQ(psx_read_word(0x80001000u), 9u);
  g_ls_mode = 0;
  // The replayed read hands the hook the 0 from memory, yet the caller gets the verifier's 0xABCD.
  // The read made in mode 0 leaves no entry.
  EXPECT_EQ(fake_calls("ls_"), (std::vector<std::string>{"ls_read_hook(80001000,4,0)", "ls_write_hook(80001000,4,5)",
                                                        "ls_write_hook(80001000,4,9)", "ls_read_hook(80001000,4,9)"}));
}

TEST_F(Bus, RenderPassStoresAreDiverted) {
  g_psx_render_pass_active = 1;
  // The fake's result doubles as the index of the drop counter checked at the end.
  g_fake.render_pass_store_result = 3;
  psx_write_word(0x80001000u, 5);
  g_psx_render_pass_active = 0;
  EXPECT_EQ(psx_read_word(0x80001000u), 0u);
  EXPECT_EQ(fake_calls("render_pass_store_to"), (std::vector<std::string>{"render_pass_store_to(80001000,5,4,iso=0)"}));
  EXPECT_EQ(g_render_pass_dropped_writes[3], 1u);
}

TEST_F(Bus, RamReadWatchSeesWordReads) {
  psx_write_word(0x80001000u, 0x55u);
  g_ram_read_watch_active = 1;
  psx_read_word(0x80001000u);
  psx_read_byte(0x80001000u);
  CPUState ctx{};
  ctx.pending_load_reg = PSX_LOAD_SLOT_NONE;
  g_psx_load_delay = 1;
  EXPECT_EQ(psx_cyc_load_byte(&ctx, 0x80001000u, 9, 0), 0x55u) << "the hooked read while the watch runs";
  g_ram_read_watch_active = 0;
  // One entry for three reads: neither the byte read nor the byte load is noted.
  EXPECT_EQ(fake_calls("ram_read_watch"), std::vector<std::string>{"ram_read_watch(1000,55)"});
}

TEST_F(Bus, PeekIsSideEffectFree) {
  psx_write_word(0x80000010u, 42);
  uint32_t v = 0;
  EXPECT_EQ(psx_peek_word(0x80000010u, &v), 1);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(psx_peek_word(0xBFC00004u, &v), 1);
  EXPECT_EQ(v, rom_pattern(4));
  EXPECT_EQ(psx_peek_word(0x1F8003FCu, &v), 1);
  // An unchanged log length shows that the refused peek at an I/O register called no logged
  // neighbour.
  const uint64_t mmio = g_fake.log.size();
  EXPECT_EQ(psx_peek_word(0x1F801070u, &v), 0);
  EXPECT_EQ(g_fake.log.size(), mmio);
  // A misaligned address is refused rather than rounded down.
  EXPECT_EQ(psx_peek_word(0x80000011u, &v), 0);
  EXPECT_EQ(psx_peek_word(0xFFFE0130u, &v), 0);
  EXPECT_EQ(psx_peek_word(0x1F000000u, &v), 1);
  EXPECT_EQ(v, 0xFFFFFFFFu) << "expansion region 1 with nothing there";
}

TEST(BusInit, MissingOrShortBiosEndsTheProgram) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The
  // message is a regular expression matched against stderr, which is why the parentheses are
  // escaped below.
  EXPECT_EXIT(memory_init("/nonexistent/bios.bin"), ::testing::ExitedWithCode(1),
              "FATAL: cannot open BIOS file: /nonexistent/bios.bin");
  const std::string shorty = write_bios(1000);
  EXPECT_EXIT(memory_init(shorty.c_str()), ::testing::ExitedWithCode(1),
              "FATAL: BIOS file .* is 1000 bytes \\(expected 524288\\)");
  std::remove(shorty.c_str());
}

TEST(BusInit, LongerBiosIsAcceptedAndStateCleared) {
  const std::string big = write_bios(600000);
  // RAM and a control register are made dirty first, so the zeros read later can only come from
  // memory_init.
  psx_write_word(0x80000100u, 1);
  mem_ctrl[3] = 9;
  memory_init(big.c_str());
  EXPECT_EQ(psx_read_word(0x80000100u), 0u);
  EXPECT_EQ(mem_ctrl[3], 0u);
  EXPECT_EQ(psx_read_word(0xBFC00000u), rom_pattern(0));
  std::remove(big.c_str());
}

TEST(GuestTty, LongLinesAndSnapshot) {
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(char('a' + i % 26));
  ::testing::internal::CaptureStderr();
  // The line is cut after 256 characters and the other 44 wait for the newline. The carriage
  // return is not printed, but it counts in the ring: 300 + 2 = 302.
  for (char c : text) psx_guest_tty_putchar(c);
  psx_guest_tty_putchar('\r');
  psx_guest_tty_putchar('\n');
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tty: " + text.substr(0, 256) + "\ntty: " + text.substr(256) + "\n");
  char buf[8];
  uint64_t total = 0;
  // A buffer smaller than the content gets the newest characters: the last six letters, then CR
  // and LF.
  EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 8u);
  EXPECT_EQ(total, 302u);
  EXPECT_EQ(std::string(buf, 8), text.substr(294) + "\r\n") << "the ring keeps every character";
  psx_guest_tty_reset();
  EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 0u);
  EXPECT_EQ(total, 0u);
}

}  // namespace
