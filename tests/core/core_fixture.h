// A booted bus (zeroed 512 KiB BIOS image, 2 MiB RAM) with a CPU record wired
// to it, for the tests of dispatch and the services around it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "tests/core/fake_neighbours.h"

class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test may set up again; its earlier image goes first.
    if (!bios.empty()) std::remove(bios.c_str());
    char path[] = "/tmp/velk_bios_XXXXXX";
    const int fd = mkstemp(path);
    std::vector<uint8_t> zeros(524288);
    EXPECT_EQ(write(fd, zeros.data(), zeros.size()), ssize_t(zeros.size()));
    close(fd);
    bios = path;
    g_fake = FakeNeighbours{};
    psx_cpu_state_reset(&ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    memory_init(bios.c_str());
    interrupts_init();
  }
  void TearDown() override { std::remove(bios.c_str()); }
  // Stores a word by host (no guest store notes beyond the bus's own).
  void poke(uint32_t addr, uint32_t value) { psx_host_write_word(addr, value); }
  std::string bios;
  CPUState ctx{};
};
