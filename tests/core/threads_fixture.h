// Guest kernel thread structures in RAM: a process control block and a table
// of four thread control blocks, A and B in use.
#pragma once

#include "tests/core/core_fixture.h"

class ThreadsFixture : public CoreFixture {
 public:
  static constexpr uint32_t kPcb = 0x80001000u;
  static constexpr uint32_t kBase = 0x80002000u;
  static constexpr uint32_t kA = kBase;
  static constexpr uint32_t kB = kBase + 192;

 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    poke(0x108, kPcb);
    poke(0x110, kBase);
    poke(0x114, 192 * 4);
    poke(kPcb, kA);
    poke(kA, 0x4000);
    poke(kB, 0x4000);
  }
  uint32_t peek(uint32_t addr) { return psx_read_word(addr); }
};
