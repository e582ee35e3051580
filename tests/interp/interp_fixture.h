// A fresh guest for interpreter tests: zeroed RAM, the bus callbacks, SR 0.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "interp/dirty_ram_interp.h"

// Resets the machine to a fresh guest with ctx as its CPU record.
inline void fresh_guest(CPUState* ctx) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  interrupts_init();
  psx_cpu_state_reset(ctx);
  memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
  dirty_ram_ld_delay_discard();
  // The tests place code anywhere in RAM: all of it counts as code that
  // arrived at run time.
  dirty_ram_mark_executable_range(0, g_psx_ram_size);
}

// Places words at a guest address in RAM.
template <typename Words>
void place_words(uint32_t addr, const Words& words) {
  uint32_t off = addr & 0x1FFFFFu;
  for (uint32_t w : words) {
    std::memcpy(memory_get_ram_ptr() + off, &w, 4);
    off += 4;
  }
}

class GuestFixture : public ::testing::Test {
 protected:
  void SetUp() override { fresh_guest(&ctx); }
  // Places instruction words at a guest address.
  static void code(uint32_t addr, std::initializer_list<uint32_t> words) { place_words(addr, words); }
  static uint32_t peek(uint32_t addr) {
    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4);
    return w;
  }
  // Runs one step at pc with the word in RAM there.
  int step(uint32_t pc, uint32_t* next = nullptr) {
    uint32_t n = 0;
    const int r = exec_one_fetched(&ctx, pc, peek(pc), &n);
    if (next != nullptr) *next = n;
    return r;
  }
  CPUState ctx{};
};

// Instruction encodings used by the tests.
inline uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
inline uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
inline uint32_t j_type(uint32_t op, uint32_t target) { return (op << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t kNop = 0;
