// The DMA controller against fake devices with data FIFOs: registers and
// DICR, every channel's transfer, pacing, completion interrupts, the CPU
// hold for linked lists, the host CD-ROM write and the snapshot section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/mod_memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "diag/debug_trace.h"
#include "tests/core/fake_neighbours.h"

namespace {

struct FakeDevices {
  std::deque<uint32_t> cd_fifo;  // words of the current sector
  bool cd_request = true;
  uint32_t sector_words = 512;
  int32_t lba = -1;
  std::vector<uint32_t> mdec_in;
  std::deque<uint32_t> mdec_out;
  bool mdec_accepts = true;
  uint32_t mdec_block = 0xFFFFFFFFu;  // most words one write_words call takes
  std::vector<uint32_t> spu_in;
  std::deque<uint32_t> spu_out;
  std::deque<uint32_t> gpuread;
  std::vector<std::pair<uint32_t, uint32_t>> gp0;  // (source, word)
  std::vector<std::string> calls;
};
FakeDevices* g_dev = nullptr;

std::string fmt(const char* f, uint32_t a, uint32_t b = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

const DmaDeviceOps kFakeOps = {
    [] { return int(g_dev->mdec_accepts && g_dev->mdec_out.empty()); },
    [](uint32_t w) { g_dev->mdec_in.push_back(w); },
    [](const uint32_t* w, uint32_t n) {
      const uint32_t take = std::min(n, g_dev->mdec_block);
      g_dev->mdec_in.insert(g_dev->mdec_in.end(), w, w + take);
      g_dev->calls.push_back(fmt("mdec_words(%u)", take));
      return take;
    },
    [] { return int(!g_dev->mdec_out.empty()); },
    [] {
      const uint32_t w = g_dev->mdec_out.front();
      g_dev->mdec_out.pop_front();
      return w;
    },
    [](uint32_t a) { g_dev->calls.push_back(fmt("mdec_in_start(%X)", a)); },
    [](uint32_t a, uint32_t n) { g_dev->calls.push_back(fmt("mdec_in_end(%X,%u)", a, n)); },
    [](uint32_t a) { g_dev->calls.push_back(fmt("mdec_out_start(%X)", a)); },
    [](uint32_t a, uint32_t n) { g_dev->calls.push_back(fmt("mdec_out_end(%X,%u)", a, n)); },
    [] { return int(g_dev->cd_request && !g_dev->cd_fifo.empty()); },
    [] {
      if (g_dev->cd_fifo.empty()) return 0u;
      const uint32_t w = g_dev->cd_fifo.front();
      g_dev->cd_fifo.pop_front();
      return w;
    },
    [] { return g_dev->sector_words; },
    [] { return g_dev->lba; },
    [](CdromDebugSnapshot* s) { *s = CdromDebugSnapshot{}; },
    [](uint32_t w) { g_dev->spu_in.push_back(w); },
    [] {
      const uint32_t w = g_dev->spu_out.empty() ? 0 : g_dev->spu_out.front();
      if (!g_dev->spu_out.empty()) g_dev->spu_out.pop_front();
      return w;
    },
    [](int type, uint32_t value, uint32_t) { g_dev->calls.push_back(fmt("audio(%u,%u)", uint32_t(type), value)); },
    [] {
      const uint32_t w = g_dev->gpuread.front();
      g_dev->gpuread.pop_front();
      return w;
    },
    [](uint32_t w) { g_dev->gp0.back().second = w; },
    [](uint32_t a) { g_dev->gp0.push_back({a, 0}); },
    [] { g_dev->calls.push_back("ws_begin"); },
    [] { g_dev->calls.push_back("ws_end"); },
    [](uint32_t a) { g_dev->calls.push_back(fmt("ws_prepass(%X)", a)); },
    [](uint32_t r) { g_dev->calls.push_back(fmt("ws_rank(%d)", r)); },
    [](uint32_t, uint32_t) {},
    [](uint32_t, uint32_t) {},
    [](uint32_t n, uint32_t w) { g_dev->calls.push_back(fmt("ll_node(%X,%u)", n, w)); },
    [](uint32_t d, uint32_t n) { g_dev->calls.push_back(fmt("capture_before(%X,%u)", d, n)); },
    [](uint32_t d, uint32_t n, const uint8_t*) { g_dev->calls.push_back(fmt("capture_on(%X,%u)", d, n)); },
};

constexpr uint32_t kMadr = 0x1F801080u, kBcr = 0x1F801084u, kChcr = 0x1F801088u;
constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;
constexpr uint32_t kAllEnabled = 0x0FEDCBA9u;  // every channel on (the reset value has all off)
inline uint32_t reg(uint32_t base, int c) { return base + 16u * uint32_t(c); }

class Dma : public ::testing::Test {
 protected:
  void SetUp() override {
    g_dev = &dev;
    dma_set_device_ops(&kFakeOps);
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    dma_init();
    g_fake = FakeNeighbours{};
    g_fake.record_advances = false;
    std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
    dma_write(kDpcr, kAllEnabled);
  }
  void TearDown() override {
    dma_set_device_ops(nullptr);
    g_dev = nullptr;
  }
  static uint32_t ram(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + off, 4);
    return v;
  }
  static void set_ram(uint32_t off, uint32_t v) { std::memcpy(memory_get_ram_ptr() + off, &v, 4); }
  static void start(int c, uint32_t madr, uint32_t bcr, uint32_t chcr) {
    dma_write(reg(kMadr, c), madr);
    dma_write(reg(kBcr, c), bcr);
    dma_write(reg(kChcr, c), chcr);
  }
  static bool irq3() { return (i_stat & 8) != 0; }
  FakeDevices dev;
};

TEST_F(Dma, RegistersMergeByLaneAndReadBack) {
  dma_init();
  EXPECT_EQ(dma_read(kDpcr), 0x07654321u);
  dma_write_masked(reg(kMadr, 1), 0x00AB0000u, 0x00FF0000u);
  dma_write_masked(reg(kMadr, 1), 0x000000CDu, 0x000000FFu);
  EXPECT_EQ(dma_read(reg(kMadr, 1)), 0x00AB00CDu);
  dma_write(reg(kBcr, 5), 0x00100004u);
  EXPECT_EQ(dma_read(reg(kBcr, 5)), 0x00100004u);
  dma_write(0x1F80108Cu, 0x1234);  // word 3 of a channel: ignored, reads 0
  EXPECT_EQ(dma_read(0x1F80108Cu), 0u);
  const uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes;
  EXPECT_EQ(dma_read(0x1F8010F8u), 0u);
  EXPECT_EQ(dma_read(0x1F8010FCu), 0u);
  dma_write(0x1F8010F8u, 1);
  EXPECT_EQ(g_io_openbus_reads - reads, 2u);
  EXPECT_EQ(g_io_openbus_writes - writes, 1u);
  // DICR keeps only its writable bits; bit 31 is computed.
  dma_write(kDicr, 0xFFFFFFFFu);
  EXPECT_EQ(dma_read(kDicr), 0x80FF807Fu) << "bit 15 makes the master flag";
}

// A channel runs once its start bit and its DPCR enable bit are both set,
// in either order; a transfer already under way is not started again.
TEST_F(Dma, AStartWhileDpcrDisablesTheChannelBeginsWhenDpcrEnablesIt) {
  dma_write(kDpcr, kAllEnabled & ~(8u << 24));  // channel 6 off
  set_ram(0x1000, 0xAAAAAAAAu);
  start(6, 0x80001000u, 2, 0x11000002u);
  EXPECT_EQ(dma_read(reg(kChcr, 6)) & (1u << 24), 1u << 24);
  EXPECT_EQ(ram(0x1000), 0xAAAAAAAAu);
  dma_write(kDpcr, (kAllEnabled & ~(8u << 24)) ^ 0x7u);
  EXPECT_EQ(ram(0x1000), 0xAAAAAAAAu) << "a DPCR write that leaves the channel off starts nothing";
  dma_write(kDpcr, kAllEnabled);
  EXPECT_EQ(ram(0x1000), 0xFFCu) << "enabling the channel starts the waiting transfer";
  EXPECT_EQ(dma_read(reg(kChcr, 6)), 0x00000002u) << "bits 24 and 28 cleared on completion";
  set_ram(0x1000, 0xAAAAAAAAu);
  dma_write(kDpcr, kAllEnabled & ~(8u << 24));
  dma_write(kDpcr, kAllEnabled);
  EXPECT_EQ(ram(0x1000), 0xAAAAAAAAu) << "a completed transfer does not run again";

  // The SPU: started first, enabled after; its words move then, and a
  // second enable while the completion is still pending moves nothing more.
  for (uint32_t i = 0; i < 4; ++i) set_ram(0x2000 + 4 * i, 0x100 + i);
  dma_write(kDpcr, kAllEnabled & ~(8u << 16));
  start(4, 0x2000, 0x00010004u, 0x01000201u);
  EXPECT_TRUE(dev.spu_in.empty());
  dma_write(kDpcr, kAllEnabled);
  EXPECT_EQ(dev.spu_in, (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103}));
  dma_write(kDpcr, kAllEnabled & ~(8u << 16));
  dma_write(kDpcr, kAllEnabled);
  EXPECT_EQ(dev.spu_in.size(), 4u);
  EXPECT_EQ(dma_read(reg(kChcr, 4)) & (1u << 24), 1u << 24) << "the completion is still pending";
  dma_advance(4 * 48);
  EXPECT_EQ(dma_read(reg(kChcr, 4)) & (1u << 24), 0u);
}

TEST_F(Dma, OrderingTableClearAtTheTopOfRam) {
  start(6, 0x801FFFF0u, 4, 0x11000002u);
  EXPECT_EQ(ram(0x1FFFF0), 0x1FFFECu);
  EXPECT_EQ(ram(0x1FFFEC), 0x1FFFE8u);
  EXPECT_EQ(ram(0x1FFFE8), 0x1FFFE4u);
  EXPECT_EQ(ram(0x1FFFE4), 0xFFFFFFu);
  EXPECT_EQ(ram(0x1FFFE0), 0u);
  EXPECT_EQ(dma_read(reg(kMadr, 6)), 0x1FFFF0u) << "MADR unchanged (its bits 24-31 read 0)";
  // The event ring sees the start and the completion.
  const auto aux = fake_calls("event_ring_record_aux");
  EXPECT_EQ(aux, (std::vector<std::string>{"event_ring_record_aux(5,6,16777218)", "event_ring_record_aux(9,7,4)",
                                           "event_ring_record_aux(6,6,2)", "event_ring_record_aux(10,7,2)"}));
}

TEST_F(Dma, SpuTransferCompletesAfterFortyEightCyclesPerWord) {
  dma_write(kDicr, 0x00900000u);
  i_mask = 8;
  for (uint32_t i = 0; i < 16; ++i) set_ram(0x2000 + 4 * i, 0x100 + i);
  start(4, 0x2000, 0x00010010u, 0x01000201u);  // 16 words, sync 1, to the SPU
  ASSERT_EQ(dev.spu_in.size(), 16u);
  EXPECT_EQ(dev.spu_in[15], 0x10Fu);
  EXPECT_EQ(dev.calls, std::vector<std::string>{"audio(8,16)"});
  EXPECT_EQ(dma_read(reg(kMadr, 4)), 0x2040u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 768u);
  EXPECT_EQ(dma_cycles_to_irq(8), 768u);
  EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 768u);
  dma_advance(767);
  EXPECT_EQ(dma_get_dicr() & (1u << 28), 0u);
  EXPECT_FALSE(irq3());
  dma_advance(1);
  EXPECT_EQ(dma_get_dicr(), 0x80900000u | (1u << 28));
  EXPECT_TRUE(irq3());
  EXPECT_EQ(dma_read(reg(kChcr, 4)) & (1u << 24), 0u);
  // A flag acknowledged by writing 1 clears it.
  dma_write(kDicr, 0x10900000u);
  EXPECT_EQ(dma_get_dicr(), 0x00900000u);
}

TEST_F(Dma, SpuReadStoresIntoRamAndAGuestStepDrivesTheCompletion) {
  dma_write(kDicr, 0x00900000u);
  dev.spu_out = {7, 8, 9, 10};
  start(4, 0x3000, 4, 0x01000000u);  // 4 words from the SPU
  EXPECT_EQ(ram(0x3000), 7u);
  EXPECT_EQ(ram(0x300C), 10u);
  EXPECT_EQ(dev.calls, std::vector<std::string>{"audio(11,4)"});
  EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 192u);
  dma_write(kDicr, 0x00800000u);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 0xFFFFFFFFu) << "channel 4's flag is not enabled";
  EXPECT_EQ(dma_cycles_to_irq(8), 192u);
  dma_write(kDicr, 0x00900000u);
  // Guest time through the device service loop.
  psx_advance_cycles(191);
  EXPECT_FALSE(irq3());
  psx_advance_cycles(1);
  EXPECT_TRUE(irq3());
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(Dma, DicrInterruptEdges) {
  // No master enable: the completion sets no flag, and enabling later raises nothing.
  dma_write(kDicr, 0x00400000u);
  start(6, 0x100, 2, 0x11000002u);
  EXPECT_EQ(dma_get_dicr(), 0x00400000u);
  dma_write(kDicr, 0x00C00000u);
  EXPECT_FALSE(irq3());
  // Bit 15 forces the interrupt once while the master flag is clear.
  dma_write(kDicr, 0x00008000u);
  EXPECT_TRUE(irq3());
  EXPECT_EQ(dma_get_dicr() >> 31, 1u);
  i_stat = 0;
  dma_write(kDicr, 0x00008000u);
  EXPECT_FALSE(irq3()) << "the master flag was already set";
  // A flag left set when bit 23 comes on raises at once.
  dma_write(kDicr, 0x00400000u);
  start(6, 0x100, 2, 0x11000002u);
  EXPECT_FALSE(irq3());
  dma_write(kDicr, 0x00C00000u);
  EXPECT_FALSE(irq3()) << "no flag was set without bit 23";
  start(6, 0x100, 2, 0x11000002u);
  EXPECT_TRUE(irq3());
  EXPECT_EQ(dma_get_dicr(), 0x80C00000u | (1u << 30));
  i_stat = 0;
  start(6, 0x100, 2, 0x11000002u);
  EXPECT_FALSE(irq3()) << "a second completion with the master flag set raises nothing";
  const DmaTraceEntry* ring = nullptr;
  const uint64_t n = dma_debug_get_trace(&ring);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(ring[(n - 1) % kDmaTraceRing].kind, uint32_t('C'));
  EXPECT_EQ(ring[0].kind, uint32_t('W'));
  EXPECT_EQ(ring[0].channel, -1);
  EXPECT_EQ(ring[0].reg_addr, kDicr);
}

TEST_F(Dma, CdromSectorMovesAtMostOneWordPerCycle) {
  dma_write(kDicr, 0x00880000u);
  dev.lba = 1234;
  for (uint32_t i = 0; i < 512; ++i) dev.cd_fifo.push_back(0xC0DE0000u + i);
  start(3, 0x80010000u, 0, 0x11000000u);  // BCR 0: the sector's word count
  EXPECT_EQ(ram(0x10000), 0u) << "the stream starts without moving data";
  EXPECT_EQ(dma_cdrom_transfer_active(), 1);
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
  dma_advance(1);
  EXPECT_EQ(ram(0x10000), 0xC0DE0000u);
  EXPECT_EQ(ram(0x10004), 0u);
  EXPECT_EQ(dev.calls, std::vector<std::string>{"capture_before(10000,2048)"});
  dma_advance(9);
  EXPECT_EQ(dev.cd_fifo.size(), 502u);
  // While the drive has no data ready, nothing moves and no cycles are banked.
  dev.cd_request = false;
  dma_advance(100);
  EXPECT_EQ(dev.cd_fifo.size(), 502u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
  dev.cd_request = true;
  dma_advance(1);
  EXPECT_EQ(dev.cd_fifo.size(), 501u);
  EXPECT_FALSE(irq3());
  dma_advance(500);
  EXPECT_EQ(dev.cd_fifo.size(), 1u);
  EXPECT_EQ(dma_get_dicr() & (1u << 27), 0u);
  dma_advance(1);
  EXPECT_EQ(ram(0x107FC), 0xC0DE01FFu);
  EXPECT_EQ(dma_get_dicr() & (1u << 27), 1u << 27);
  EXPECT_EQ(dma_read(reg(kMadr, 3)), 0x10800u);
  EXPECT_EQ(dma_cdrom_transfer_active(), 0);
  EXPECT_EQ(dev.calls.back(), "capture_on(10000,2048)");
  // The loaded words are code that arrived at run time.
  EXPECT_EQ(dirty_ram_is_dirty(0x80010000u), 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x800107FCu), 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80011000u), 0);
  ASSERT_EQ(cd_dma_log_get_total(), 1u);
  int32_t lba;
  uint32_t addr, len;
  EXPECT_EQ(cd_dma_log_get_entry(0, &lba, &addr, &len), 1);
  EXPECT_EQ(lba, 1234);
  EXPECT_EQ(addr, 0x10000u);
  EXPECT_EQ(len, 2048u);
  EXPECT_EQ(cd_dma_log_get_entry(1, &lba, &addr, &len), 0);
  EXPECT_EQ(lba, -1);
  const DmaCdromHistory* hist = nullptr;
  ASSERT_EQ(dma_debug_get_cdrom_history(&hist), 1u);
  EXPECT_EQ(hist[0].words_moved, 512u);
  EXPECT_EQ(hist[0].first_words[0], 0xC0DE0000u);
  EXPECT_EQ(hist[0].last_words[15], 0xC0DE01FFu);
  EXPECT_EQ(hist[0].completed, 1);
}

// The address counter is 24 bits wide: past the top of the 8 MiB of RAM
// (2 MiB repeated) it goes on at 0x800000, where no memory is, and the
// words there are lost instead of landing at address 0.
TEST_F(Dma, CdromPastTheTopOfRamGoesOnBeyondRam) {
  dev.cd_fifo = {0x11, 0x22, 0x33, 0x44};
  set_ram(0, 0x5A5A5A5Au);
  set_ram(4, 0x5A5A5A5Au);
  start(3, 0x807FFFF8u, 4, 0x11000000u);
  dma_advance(4);
  EXPECT_EQ(ram(0x1FFFF8), 0x11u);
  EXPECT_EQ(ram(0x1FFFFC), 0x22u);
  EXPECT_EQ(ram(0), 0x5A5A5A5Au);
  EXPECT_EQ(ram(4), 0x5A5A5A5Au);
  EXPECT_EQ(dma_read(reg(kMadr, 3)), 0x800008u);
  EXPECT_EQ(dma_read(reg(kChcr, 3)) & (1u << 24), 0u);
  // Within the first 8 MiB the counter runs on through RAM's mirrors: from
  // 0x1FFFFC to 0x200000, which is RAM's first word again.
  dev.cd_fifo = {0x55, 0x66};
  start(3, 0x1FFFFCu, 2, 0x11000000u);
  dma_advance(2);
  EXPECT_EQ(ram(0x1FFFFC), 0x55u);
  EXPECT_EQ(ram(0), 0x66u);
  EXPECT_EQ(dma_read(reg(kMadr, 3)), 0x200004u);
}

TEST_F(Dma, CdromTowardsTheDriveAndLoadsIntoTheCaptureWindow) {
  start(3, 0x1000, 4, 0x11000001u);
  EXPECT_EQ(dma_read(reg(kChcr, 3)), 1u) << "towards the drive: start bits dropped, no completion";
  EXPECT_EQ(fake_calls("event_ring_record_aux(6").size(), 0u);
  // A load into 0x1C0000..0x1FFFFF is neither captured nor logged.
  dev.lba = 5;
  dev.cd_fifo = {1, 2};
  start(3, 0x1C0000, 2, 0x01000000u);
  dma_advance(5);
  EXPECT_EQ(ram(0x1C0004), 2u);
  EXPECT_TRUE(dev.calls.empty());
  EXPECT_EQ(cd_dma_log_get_total(), 0u);
}

TEST_F(Dma, GpuBlockTransfersInBothDirections) {
  dma_write(kDicr, 0x00840000u);
  for (uint32_t i = 0; i < 6; ++i) set_ram(0x4000 + 4 * i, 0xE1000000u + i);
  start(2, 0x4000, 0x00020003u, 0x01000201u);  // 2 blocks of 3 words to the GPU
  ASSERT_EQ(dev.gp0.size(), 6u);
  EXPECT_EQ(dev.gp0[0], std::make_pair(0x4000u, 0xE1000000u));
  EXPECT_EQ(dev.gp0[5], std::make_pair(0x4014u, 0xE1000005u));
  EXPECT_EQ(dma_read(reg(kMadr, 2)), 0x4018u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 6u) << "completion delayed one cycle per word";
  dma_advance(6);
  EXPECT_TRUE(irq3());
  // From the GPU: GPUREAD words into RAM, address decreasing.
  i_stat = 0;
  dma_write(kDicr, 0x04840000u);
  dev.gpuread = {0x11, 0x22};
  start(2, 0x5004, 0x00010002u, 0x01000202u);
  EXPECT_EQ(ram(0x5004), 0x11u);
  EXPECT_EQ(ram(0x5000), 0x22u);
  dma_advance(2);
  EXPECT_TRUE(irq3());
  // Sync mode 1 with a zero block count moves nothing and completes at once.
  start(2, 0x4000, 0x00000003u, 0x01000201u);
  EXPECT_EQ(dma_read(reg(kChcr, 2)) & (1u << 24), 0u);
  EXPECT_EQ(dev.gp0.size(), 6u);
}

TEST_F(Dma, LinkedListHoldsTheCpuForTheWalk) {
  dma_write(kDicr, 0x00840000u);
  // Three empty entries and one 2-word packet.
  set_ram(0x6000, 0x006010);
  set_ram(0x6010, 0x02006020);
  set_ram(0x6014, 0xAAAA);
  set_ram(0x6018, 0xBBBB);
  set_ram(0x6020, 0x006030);
  set_ram(0x6030, 0xFFFFFF);
  const uint64_t t0 = psx_get_cycle_count();
  start(2, 0x80006000u, 0, 0x01000401u);
  EXPECT_EQ(psx_get_cycle_count() - t0, 4u + 2u) << "nodes + words";
  EXPECT_EQ(dev.gp0, (std::vector<std::pair<uint32_t, uint32_t>>{{0x6014, 0xAAAA}, {0x6018, 0xBBBB}}));
  EXPECT_EQ(dma_read(reg(kMadr, 2)), 0xFFFFFFu);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_TRUE(irq3());
  EXPECT_EQ(dev.calls, (std::vector<std::string>{"ws_begin", "ws_prepass(6000)", "ll_node(6000,0)",
                                                 "ll_node(6010,2)", "ll_node(6020,0)", "ll_node(6030,0)", "ws_end"}));
  EXPECT_EQ(fake_calls("gpu_timeline_note"),
            (std::vector<std::string>{"gpu_timeline_note(4,6000,0)", "gpu_timeline_note(5,4,6)"}));
  DmaGpuOtStats st;
  dma_debug_get_gpu_ot_stats(&st);
  EXPECT_EQ(st.starts, 1u);
  EXPECT_EQ(st.completes, 1u);
  EXPECT_EQ(st.cycles_last, 6u);
  DmaGpuHoldStats hold;
  dma_debug_get_gpu_hold(&hold, nullptr);
  EXPECT_EQ(hold.holds, 1u);
  EXPECT_EQ(hold.cycles, 6u);
}

TEST_F(Dma, ASelfLoopEndsAfterTheNodeLimitWithItsAddressInMadr) {
  set_ram(0x7000, 0x007000);
  start(2, 0x7000, 0, 0x01000401u);
  EXPECT_EQ(dma_read(reg(kMadr, 2)), 0x7000u);
  EXPECT_EQ(dma_read(reg(kChcr, 2)) & (1u << 24), 0u);
  EXPECT_EQ(psx_get_cycle_count(), 0x40001u) << "0x40000 headers, then the step that finds the limit";
}

TEST_F(Dma, LinkedListWithoutAHoldIsWalkedByTheServiceLoop) {
  set_ram(0x6000, 0x01FFFFFF);
  set_ram(0x6004, 0x1234);
  // From inside the device service loop there is no hold.
  psx_in_device_service = 1;
  start(2, 0x6000, 0, 0x01000401u);
  psx_in_device_service = 0;
  EXPECT_EQ(dma_gpu_linked_list_active(), 1);
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
  // Polls of CHCR during the walk are counted.
  (void)dma_read(reg(kChcr, 2));
  dma_advance(1);
  EXPECT_TRUE(dev.gp0.empty());
  dma_advance(1);
  EXPECT_EQ(dev.gp0.size(), 1u);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  DmaGpuOtStats st;
  dma_debug_get_gpu_ot_stats(&st);
  EXPECT_EQ(st.reads_total, 1u);
  EXPECT_EQ(st.reads_in_walk, 1u);
}

TEST_F(Dma, ARenderPassRunsTheListToItsEndWithoutTime) {
  set_ram(0x6000, 0x01FFFFFF);
  set_ram(0x6004, 0x1234);
  PsxCycleFreezeState st;
  ASSERT_EQ(psx_cycle_freeze_begin(&st, 0, nullptr), 1);
  start(2, 0x6000, 0, 0x01000401u);
  EXPECT_EQ(dev.gp0.size(), 1u);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  // Block transfers complete at once during a pass.
  start(4, 0x100, 1, 0x01000001u);
  EXPECT_EQ(dma_read(reg(kChcr, 4)) & (1u << 24), 0u);
  psx_cycle_freeze_end(&st);
  EXPECT_EQ(psx_get_cycle_count(), 0u);
}

TEST_F(Dma, LinkedListInTheGpuDmaArena) {
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(16, 0), 0x80800000u);
  const uint32_t packet[] = {0x01FFFFFFu, 0xE3001234u};
  std::memcpy(mod_gpu_dma_memory, packet, sizeof packet);
  start(2, 0x800000, 0, 0x01000401u);
  EXPECT_EQ(dev.gp0, (std::vector<std::pair<uint32_t, uint32_t>>{{0x800004, 0xE3001234u}}));
}

TEST_F(Dma, LinkedListWordsFromEveryRamAddressFormAndUnderTheReadWatch) {
  // The walk reads plain RAM straight unless a mode notes the reads: the
  // words are the bus's through every mirror of RAM (segments, and the
  // repeats of its 2 MiB above it), and with the RAM read watch on every
  // header and word goes through the bus, where the watch sees it.
  struct Case {
    const char* what;
    uint32_t madr;  // the list's start as the guest writes it
    uint32_t link;  // the first node's link to the second
    bool watch;
  };
  const Case cases[] = {
      {"KUSEG", 0x6000u, 0x6010u, false},
      {"KSEG0", 0x80006000u, 0x6010u, false},
      {"KSEG1, linked through the second 2 MiB", 0xA0006000u, 0x206010u, false},
      {"linked through the last mirror", 0x6000u, 0x606010u, false},
      {"the read watch on", 0x80006000u, 0x206010u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev.gp0.clear();
    g_fake = FakeNeighbours{};
    g_fake.record_advances = false;
    std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
    // A 2-word packet, an empty node, a 1-word packet at the end.
    set_ram(0x6000, 0x02000000u | c.link);
    set_ram(0x6004, 0xE1000123u);
    set_ram(0x6008, 0xE2000456u);
    set_ram(0x6010, 0x00006020u);
    set_ram(0x6020, 0x01FFFFFFu);
    set_ram(0x6024, 0xE3000789u);
    g_ram_read_watch_active = c.watch ? 1 : 0;
    start(2, c.madr, 0, 0x01000401u);
    g_ram_read_watch_active = 0;
    EXPECT_EQ(dev.gp0, (std::vector<std::pair<uint32_t, uint32_t>>{
                           {0x6004u, 0xE1000123u}, {0x6008u, 0xE2000456u}, {0x6024u, 0xE3000789u}}));
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    const std::vector<std::string> watched = fake_calls("ram_read_watch");
    if (c.watch) {
      EXPECT_EQ(watched, (std::vector<std::string>{"ram_read_watch(6000,2206010)", "ram_read_watch(6004,E1000123)",
                                                   "ram_read_watch(6008,E2000456)", "ram_read_watch(6010,6020)",
                                                   "ram_read_watch(6020,1FFFFFF)", "ram_read_watch(6024,E3000789)"}));
    } else {
      EXPECT_TRUE(watched.empty());
    }
  }
}

TEST_F(Dma, CancellingTransfersSetsNoFlag) {
  dma_write(kDicr, 0x00FF0000u);
  start(4, 0x100, 4, 0x01000001u);
  dma_write(reg(kChcr, 4), 0x00000001u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu) << "the delayed completion is dropped";
  dma_advance(1000);
  dev.cd_fifo = {1, 2, 3};
  start(3, 0x200, 8, 0x11000000u);
  dma_advance(2);
  dma_write(reg(kChcr, 3), 0);
  dma_advance(10);
  EXPECT_EQ(dev.cd_fifo.size(), 1u);
  EXPECT_EQ(dma_cdrom_transfer_active(), 0);
  set_ram(0x6000, 0x05FFFFFF);
  psx_in_device_service = 1;
  start(2, 0x6000, 0, 0x01000401u);
  psx_in_device_service = 0;
  dma_advance(2);
  dma_write(reg(kChcr, 2), 0x00000401u);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(dev.calls.back(), "ws_end");
  EXPECT_EQ(dma_get_dicr() & 0x7F000000u, 0u);
  EXPECT_FALSE(irq3());
  DmaGpuOtStats st;
  dma_debug_get_gpu_ot_stats(&st);
  EXPECT_EQ(st.cancels, 1u);
  EXPECT_EQ(st.cancel_ring[0].nodes, 1u);
}

TEST_F(Dma, MdecInputStreamsOneWordPerCycle) {
  dma_write(kDicr, 0x00810000u);
  for (uint32_t i = 0; i < 8; ++i) set_ram(0x8000 + 4 * i, 0x500 + i);
  dev.mdec_block = 3;
  start(0, 0x8000, 0x00020004u, 0x01000201u);  // 2 blocks of 4 words into the MDEC
  EXPECT_EQ(dev.calls, std::vector<std::string>{"mdec_in_start(8000)"});
  dma_advance(5);
  EXPECT_EQ(dev.mdec_in.size(), 5u);
  dev.mdec_accepts = false;
  dma_advance(10);
  EXPECT_EQ(dev.mdec_in.size(), 5u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
  dev.mdec_accepts = true;
  dma_advance(10);
  EXPECT_EQ(dev.mdec_in, (std::vector<uint32_t>{0x500, 0x501, 0x502, 0x503, 0x504, 0x505, 0x506, 0x507}));
  EXPECT_EQ(dev.calls.back(), "mdec_in_end(8000,8)");
  EXPECT_TRUE(irq3());
  EXPECT_EQ(dma_read(reg(kMadr, 0)), 0x8020u);
}

TEST_F(Dma, MdecOutputStreamsOneWordPerFourteenCycles) {
  dev.mdec_out = {0xA, 0xB, 0xC};
  start(1, 0x9000, 3, 0x01000000u);
  dma_advance(13);
  EXPECT_EQ(ram(0x9000), 0u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
  dma_advance(1);
  EXPECT_EQ(ram(0x9000), 0xAu);
  dma_advance(28);
  EXPECT_EQ(ram(0x9008), 0xCu);
  EXPECT_EQ(dev.calls, (std::vector<std::string>{"mdec_out_start(9000)", "mdec_out_end(9000,3)"}));
  EXPECT_EQ(dma_read(reg(kChcr, 1)) & (1u << 24), 0u);
  // The wrong direction ends the stream at its first service.
  start(1, 0x9000, 3, 0x01000001u);
  dma_advance(1);
  EXPECT_EQ(dma_read(reg(kChcr, 1)) & (1u << 24), 0u);
}

TEST_F(Dma, ParallelPortMovesNothingButZeroes) {
  set_ram(0xA000, 0xFFFFFFFFu);
  set_ram(0xA004, 0xFFFFFFFFu);
  start(5, 0xA000, 2, 0x01000000u);
  EXPECT_EQ(ram(0xA000), 0u);
  EXPECT_EQ(ram(0xA004), 0u);
  EXPECT_EQ(dma_read(reg(kMadr, 5)), 0xA008u);
}

TEST_F(Dma, AnInsaneWordCountIsFatal) {
  EXPECT_EXIT(start(4, 0, 0x01001000u, 0x01000201u), ::testing::ExitedWithCode(1),
              "DMA ch4 insane transfer length 0x100000 words \\(MADR=0x00000000 BCR=0x01001000 CHCR=0x01000201\\)");
}

TEST_F(Dma, HostCdromWrite) {
  struct Refusal {
    uint32_t addr;
    bool words;
    uint32_t length;
  };
  const uint32_t data[4] = {1, 2, 3, 4};
  for (const Refusal& r : {Refusal{0x80010002u, true, 16}, Refusal{0x80010000u, true, 6},
                           Refusal{0x80010000u, false, 16}, Refusal{0x801FFFF8u, true, 16}}) {
    EXPECT_EQ(dma_host_cdrom_write(r.addr, r.words ? data : nullptr, r.length, 1), 0) << std::hex << r.addr;
  }
  EXPECT_EQ(dma_host_cdrom_write(0x80010000u, nullptr, 0, 1), 1);
  EXPECT_EQ(dma_host_cdrom_write(0x801FFFF0u, data, 16, 77), 1);
  EXPECT_EQ(ram(0x1FFFFC), 4u);
  EXPECT_EQ(dev.calls, std::vector<std::string>{}) << "the capture window is left alone";
  EXPECT_EQ(dma_host_cdrom_write(0x80020000u, data, 16, 77), 1);
  EXPECT_EQ(ram(0x2000C), 4u);
  EXPECT_EQ(dev.calls, (std::vector<std::string>{"capture_before(20000,16)", "capture_on(20000,16)"}));
  EXPECT_EQ(dirty_ram_is_dirty(0x80020000u), 1) << "the written words count as changed code";
  EXPECT_EQ(cd_dma_log_get_total(), 1u);
  EXPECT_EQ(g_dma_exec_depth, 0);
  EXPECT_EQ(g_dma_cur_ch, -1);
  EXPECT_EQ(dma_get_dicr(), 0u);
}

TEST_F(Dma, SnapshotRoundTripAndRefusals) {
  dma_write(kDicr, 0x00840000u);
  dev.spu_out = {1, 2, 3};
  start(4, 0x100, 3, 0x01000000u);  // leaves a delayed completion pending
  set_ram(0x6000, 0x02FFFFFF);
  psx_in_device_service = 1;
  start(2, 0x6000, 0, 0x01000401u);  // a walk in flight
  psx_in_device_service = 0;
  dma_advance(1);
  ASSERT_EQ(dma_snapshot_bytes(), 253u);
  std::vector<uint8_t> state(253);
  dma_snapshot_write(state.data());

  // Refused: a section of the wrong size, or a walker word index beyond its
  // node, or an impossible walker state; nothing changes.
  std::vector<uint8_t> now(253);
  EXPECT_EQ(dma_snapshot_read(state.data(), 252), 0);
  EXPECT_EQ(dma_snapshot_read(nullptr, 253), 0);
  struct Field {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  const Field fields[] = {
      {"word index 3 of a 2-word node", 150 + 16, 3},
      {"walker state 4", 147, 4},
      {"a node of more than 255 words", 150 + 12 + 1, 1},
      {"a node limit above 0x40000", 150 + 28 + 2, 5},
      {"an MDEC-in stream of more than 0x80000 words", 92 + 2 + 2, 0x10},
      {"an MDEC-out stream with more words left than it had", 110 + 6 + 3, 0x01},
      {"a CD-ROM stream of more than 0x80000 words", 128 + 2 + 2, 0x10},
  };
  for (const Field& f : fields) {
    std::vector<uint8_t> bad = state;
    bad[0] = 0x77;  // a register that would change if the section were taken
    bad[f.offset] = f.value;
    EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0) << f.what;
  }
  dma_snapshot_write(now.data());
  EXPECT_EQ(now, state);

  // Round trip into a fresh controller restores the walk and the pending completion.
  dma_init();
  dev.calls.clear();
  ASSERT_EQ(dma_snapshot_read(state.data(), 253), 1);
  dma_snapshot_write(now.data());
  EXPECT_EQ(now, state);
  EXPECT_EQ(dev.calls, (std::vector<std::string>{"ws_begin", "ws_prepass(6000)", "ws_rank(-1)"}));
  EXPECT_EQ(dma_gpu_linked_list_active(), 1);
  EXPECT_EQ(dma_get_dicr(), 0x00840000u);
  dma_advance(200);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_TRUE(irq3());
  EXPECT_EQ(dma_read(reg(kChcr, 4)) & (1u << 24), 0u);
  // Reading again over an active walk ends the old one first.
  ASSERT_EQ(dma_snapshot_read(state.data(), 253), 1);
  dev.calls.clear();
  ASSERT_EQ(dma_snapshot_read(state.data(), 253), 1);
  EXPECT_EQ(dev.calls.front(), "ws_end");
}

}  // namespace
