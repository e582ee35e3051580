// MMIO dispatch: lanes, acknowledge and mask rules, device routing, counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_generated.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "devices/sio.h"
#include "diag/debug_trace.h"
#include "tests/core/fake_neighbours.h"

namespace {

class Mmio : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    g_fake = FakeNeighbours{};
    g_fake.record_advances = false;
  }
};

TEST_F(Mmio, IStatAcknowledgeWithTheBusWord) {
  // A narrow store puts its value in its lane and 0 in the other lanes of
  // the bus; I_STAT takes the whole word.
  i_stat = 0x0005;
  const uint64_t acks = g_vblank_ack_count;
  mmio_write16(0x1F801070u, 0xFFFE);
  EXPECT_EQ(i_stat, 0x0004u);
  EXPECT_EQ(g_vblank_ack_count, acks + 1);
  mmio_write16(0x1F801072u, 0xFFFF);
  EXPECT_EQ(i_stat, 0x0000u) << "a store to the upper half acknowledges every interrupt";
  i_stat = 0x0705;
  mmio_write8(0x1F801071u, 0x06);
  EXPECT_EQ(i_stat, 0x0600u) << "a byte store acknowledges the bits of the other lanes too";
  i_stat = 0x0705;
  mmio_write32(0x1F801070u, 0xFFFFFFFBu);
  EXPECT_EQ(i_stat, 0x0701u);
}

TEST_F(Mmio, IMaskByteStoreAndTrace) {
  i_mask = 0x0001;
  g_debug_last_store_pc = 0x80012000u;
  mmio_write8(0x1F801074u, 0x80);
  EXPECT_EQ(i_mask, 0x0080u) << "a byte store replaces its lane";
  mmio_write8(0x1F801075u, 0x07);
  EXPECT_EQ(i_mask, 0x0700u) << "the whole mask takes the bus word";
  mmio_write32(0x1F801074u, 0xFFFFF7FFu);
  EXPECT_EQ(i_mask, 0x07FFu);
  uint32_t idx = 0;
  uint64_t count = 0;
  const ImaskTraceEntry* ring = memory_get_imask_trace(&idx, &count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(idx, 3u);
  EXPECT_EQ(ring[0].old_mask, 0x1u);
  EXPECT_EQ(ring[0].new_mask, 0x80u);
  EXPECT_EQ(ring[0].width, 8u);
  EXPECT_EQ(ring[0].bit7_set, 1u);
  EXPECT_EQ(ring[0].store_pc, 0x80012000u);
  EXPECT_EQ(ring[2].width, 32u);
  EXPECT_EQ(memory_get_imask_bit7_set_count(), 2u) << "the second byte store cleared bit 7, the word set it again";
  EXPECT_EQ(fake_calls("sio_card_handoff_on_imask").front(), "sio_card_handoff_on_imask(1,80)");
}

TEST_F(Mmio, DeviceRoutingByWidth) {
  struct Case {
    const char* what;
    int width;
    uint32_t addr, value;
    const char* call;  // "" = nothing reaches a device
    bool openbus;
  };
  const Case cases[] = {
      {"GP0 half", 2, 0x1F801810u, 1, "", true},
      {"GP1 word", 4, 0x1F801814u, 0x08000001, "gpu_write_gp1(08000001)", false},
      {"SIO byte", 1, 0x1F80104Bu, 0x42, "sio_write(1F801048,00000042)", false},
      {"SIO half", 2, 0x1F80104Au, 0x42, "sio_write(1F80104A,00000042)", false},
      {"CD-ROM byte", 1, 0x1F801801u, 0x19, "cdrom_write(1F801801,00000019)", false},
      {"CD-ROM half", 2, 0x1F801800u, 0x19, "", true},
      {"SPU half", 2, 0x1F801DAAu, 0xC000, "spu_write(1F801DAA,0000C000)", false},
      {"SPU byte, even", 1, 0x1F801DAAu, 0xC0, "spu_write(1F801DAA,000000C0)", false},
      {"SPU byte, odd", 1, 0x1F801DABu, 0xC0, "", true},
      {"expansion 2 word", 4, 0x1F802041u, 1, "", false},
      {"expansion 2 half", 2, 0x1F802041u, 1, "", true},
      {"unmapped", 4, 0x1F801500u, 1, "", true},
  };
  for (const Case& c : cases) {
    g_fake.log.clear();
    const uint64_t open = g_io_openbus_writes;
    if (c.width == 4) mmio_write32(c.addr, c.value);
    if (c.width == 2) mmio_write16(c.addr, c.value);
    if (c.width == 1) mmio_write8(c.addr, c.value);
    std::vector<std::string> device_calls;
    for (const std::string& s : g_fake.log) {
      if (s.rfind("trace_", 0) != 0) device_calls.push_back(s);
    }
    if (*c.call) {
      EXPECT_EQ(device_calls, std::vector<std::string>{c.call}) << c.what;
    } else {
      EXPECT_TRUE(device_calls.empty()) << c.what;
    }
    EXPECT_EQ(g_io_openbus_writes - open, c.openbus ? 1u : 0u) << c.what;
  }
}

TEST_F(Mmio, DmaRegistersTakeTheBusWord) {
  dma_init();
  const uint64_t open = g_io_openbus_writes;
  mmio_write32(0x1F8010F4u, 0x0000007Fu);
  mmio_write16(0x1F8010F6u, 0x0084);  // DICR: master enable and channel 2's enable
  EXPECT_EQ(dma_get_dicr(), 0x00840000u) << "the low half takes the bus's zeros";
  mmio_write32(0x1F801080u, 0x00FFFFFFu);
  mmio_write8(0x1F801081u, 0x12);  // MADR0, second byte
  EXPECT_EQ(mmio_read32(0x1F801080u), 0x1200u);
  // The block counts keep their other lanes.
  mmio_write32(0x1F801084u, 0x11223344u);
  mmio_write8(0x1F801085u, 0xDD);
  EXPECT_EQ(mmio_read32(0x1F801084u), 0x1122DD44u);
  mmio_write16(0x1F801086u, 0xCCDD);
  EXPECT_EQ(mmio_read32(0x1F801084u), 0xCCDDDD44u);
  mmio_write32(0x1F8010F0u, 0x0765);
  EXPECT_EQ(dma_get_dpcr(), 0x0765u);
  EXPECT_EQ(g_io_openbus_writes, open);
}

TEST_F(Mmio, Gp0StoreNamesItsSource) {
  mmio_write32(0x1F801810u, 0xE1000000u);
  EXPECT_EQ(fake_calls("gpu_"), (std::vector<std::string>{"gpu_set_gp0_source(1F801810)", "gpu_write_gp0(E1000000)"}));
}

TEST_F(Mmio, Gp0SourceOfTheShellPacketRoutine) {
  // The shell's routine at 0x80050B1C of SCPH-1001, with its code intact
  // (RAM and ROM hold the same word there), sends the packet a0 - 4 points at.
  CPUState cpu{};
  cpu.gpr[PSX_REG_A0] = 0x80100010u;
  debug_cpu_ptr = &cpu;
  psx_bios_image.crc32 = 0x37157331u;
  g_debug_last_store_pc = 0x80050B1Cu;
  mmio_write32(0x1F801810u, 0);
  g_debug_last_store_pc = 0x80050B20u;
  mmio_write32(0x1F801810u, 0);
  EXPECT_EQ(fake_calls("gpu_set_gp0_source"),
            (std::vector<std::string>{"gpu_set_gp0_source(0010000C)", "gpu_set_gp0_source(1F801810)"}));
  debug_cpu_ptr = nullptr;
  psx_bios_image.crc32 = 0;
}

TEST_F(Mmio, NarrowStoresToWholeRegisters) {
  // Timers take the bus word of a byte store whole.
  timers_write(0x1F801108u, 0x1234);
  mmio_write8(0x1F801109u, 0xAB);
  EXPECT_EQ(timers_read(0x1F801108u), 0xAB00u);
  mmio_write16(0x1F801108u, 0x5678);
  EXPECT_EQ(timers_read(0x1F801108u), 0x5678u);
  // The MDEC takes half and byte stores the same way.
  g_fake.mdec_regs[1] = 0x11223344u;
  g_fake.log.clear();
  mmio_write16(0x1F801826u, 0x8000);
  EXPECT_EQ(fake_calls("mdec_"), (std::vector<std::string>{"mdec_read(1F801824)", "mdec_write(1F801824,80003344)"}));
  // Memory control and RAM size store the bus word; narrow reads give lanes.
  mmio_write32(0x1F801008u, 0x11223344u);
  mmio_write8(0x1F80100Au, 0xFF);
  EXPECT_EQ(mmio_read32(0x1F801008u), 0x00FF0000u);
  EXPECT_EQ(mmio_read16(0x1F80100Au), 0x00FFu);
  mmio_write16(0x1F801062u, 0x0B88);
  EXPECT_EQ(ram_size_reg, 0x0B880000u);
  EXPECT_EQ(mmio_read8(0x1F801063u), 0x0Bu);
}

TEST_F(Mmio, ReadsByWidth) {
  dma_init();  // DPCR 0x07654321
  timers_write(0x1F801108u, 0xABCD);
  struct Case {
    int width;
    uint32_t addr, value;
    bool openbus;
  };
  const Case cases[] = {
      {2, 0x1F8010F2u, 0x0765, false},  // DMA: the register shifted down by the lane
      {1, 0x1F8010F3u, 0x07, false},
      {4, 0x1F801810u, 0xCAFE0001u, false},
      {4, 0x1F801814u, 0x14802000u, false},
      {2, 0x1F801814u, 0x2000, false},   // GPUSTAT by lanes
      {2, 0x1F801816u, 0x1480, false},
      {1, 0x1F801817u, 0x14, false},
      {2, 0x1F801812u, 0, true},
      {1, 0x1F801044u, 0x5A, false},     // SIO status byte
      {1, 0x1F801058u, 0, true},         // SIO port 2 byte
      {1, 0x1F801800u, 0x18, false},
      {1, 0x1F801108u, 0xCD, false},     // timers by lanes
      {1, 0x1F801109u, 0xAB, false},
      {2, 0x1F801C00u, 0x1234, false},
      {1, 0x1F801C00u, 0x34, false},     // SPU bytes of the halfword
      {1, 0x1F801C01u, 0x12, false},
      {4, 0x1F802000u, 0xFFFFFFFFu, false},  // expansion 2: nothing drives its bus
      {2, 0x1F802000u, 0xFFFF, true},
      {1, 0x1F802041u, 0xFF, false},
      {1, 0x1F802021u, 0, false},         // the debug serial port: nothing received
      {4, 0x1F803000u, 0, true},
  };
  for (const Case& c : cases) {
    const uint64_t open = g_io_openbus_reads;
    uint32_t v = c.width == 4 ? mmio_read32(c.addr) : c.width == 2 ? mmio_read16(c.addr) : mmio_read8(c.addr);
    EXPECT_EQ(v, c.value) << std::hex << c.addr << " width " << c.width;
    EXPECT_EQ(g_io_openbus_reads - open, c.openbus ? 1u : 0u) << std::hex << c.addr << " width " << c.width;
  }
}

TEST_F(Mmio, IStatReadTicksTheSerialPortOutsideRenderPasses) {
  // The serial port's interrupt countdown runs: each I_STAT read moves it.
  sio_irq_pending = 1;
  sio_irq_countdown = 3;
  i_stat = 0x81;
  EXPECT_EQ(mmio_read32(0x1F801070u), 0x81u);
  EXPECT_EQ(fake_calls("sio_tick"), std::vector<std::string>{"sio_tick(0)"});
  g_fake.log.clear();
  g_psx_render_pass_active = 1;
  EXPECT_EQ(mmio_read16(0x1F801070u), 0x81u);
  EXPECT_TRUE(fake_calls("sio_tick").empty());
  sio_irq_pending = 0;
  sio_irq_countdown = 0;
  // A read the render pass refuses returns 0 with no sync, count or trace.
  g_fake.render_pass_allow = 0;
  const uint64_t accesses = g_mmio_access_count;
  EXPECT_EQ(mmio_read32(0x1F801070u), 0u);
  EXPECT_EQ(g_mmio_access_count, accesses);
  EXPECT_EQ(fake_calls("trace_mmio_read").size(), 1u);
  g_psx_render_pass_active = 0;
}

TEST_F(Mmio, AccessesSyncTheDevicesAndTrace) {
  // The devices are brought up to the access's cycle before it is made.
  g_fake.record_advances = true;
  psx_devices_mmio_sync();
  g_fake.log.clear();
  psx_cyc_charge(10);
  ASSERT_EQ(g_psx_cyc_batch, 10u);
  mmio_write32(0x1F801814u, 0x03000000u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  ASSERT_GE(g_fake.log.size(), 3u);
  EXPECT_EQ(g_fake.log.front(), "sio_advance(10)");
  EXPECT_EQ(g_fake.log[g_fake.log.size() - 2], "trace_mmio_write(1F801814,3000000,4)");
  EXPECT_EQ(g_fake.log.back(), "gpu_write_gp1(03000000)");
  mmio_read8(0x1F801075u);
  EXPECT_EQ(g_fake.log.back(), "trace_mmio_read(1F801075,0,1)");
}

}  // namespace
