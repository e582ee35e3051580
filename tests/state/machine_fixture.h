// A whole machine (2 MiB RAM, no BIOS image, every device initialised with
// the software renderer) with a CPU record, and helpers to fill it with
// recognisable state and to take its raw container as a fingerprint.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "state/boot_state.h"

namespace state_test {

constexpr uint32_t kBios = 0x1234ABCDu;
constexpr uint32_t kEntry = 0x80010000u;

// Brings up the global device state in a fixed order and ties it to ctx. It runs before each test,
// because the devices live outside the fixture object and would otherwise keep what the last test
// left.
inline void init_machine(CPUState* ctx) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  interrupts_init();
  timers_init();
  psx_icache_reset();
  psx_cpu_state_reset(ctx);
  // These two calls hand out addresses inside *ctx, so the record must stay in place for as long
  // as the machine is used.
  memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
  gr_set_backend(0);
  gpu_init();
  dma_init();
  mdec_init();
  sio_init();
  spu_init();
  cdrom_init(nullptr);
  boot_state_vram_mirror_reset();
}

// Deterministic contents everywhere a container reaches.
inline void fill_machine(CPUState* ctx, uint32_t seed) {
  // The generator is a xorshift, which would stay at zero forever if started there, hence the set
  // low bit. Seeds 6 and 7 therefore draw the same sequence and differ just where seed is added or
  // XORed in directly.
  uint32_t x = seed | 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  // Starts at 1 because MIPS register 0 always reads as zero.
  for (int i = 1; i < 32; ++i) ctx->gpr[i] = next();
  ctx->pc = 0x80010100u;
  ctx->hi = next();
  ctx->lo = next();
  ctx->cop0[PSX_COP0_EPC] = 0x80010040u;
  uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t i = 0; i < memory_get_ram_bytes(); i += 4) {
    // The first word of each 4 KiB block is drawn from the generator; the others follow from their
    // offset, with the product wrapping modulo 2^32.
    const uint32_t v = (i & 0xFFF) == 0 ? next() : i * 2654435761u + seed;
    std::memcpy(ram + i, &v, 4);
  }
  uint8_t* pad = memory_get_scratchpad_ptr();
  for (int i = 0; i < 1024; ++i) pad[i] = uint8_t(next());
  std::vector<uint16_t> vram(1024 * 512);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 31 + seed);
  gr_vram_transfer_in(0, 0, 1024, 512, vram.data());
  uint8_t* spu = spu_get_ram_ptr();
  for (uint32_t i = 0; i < spu_get_ram_bytes(); ++i) spu[i] = uint8_t(i ^ seed);
  g_psx_icache_tv[5] = 0x80010014u;
  i_mask = 0x5;
  // i_mask was assigned directly, so the interrupt bit in Cause has to be brought into line by
  // hand.
  psx_irq_refresh_cause_ip2();
  psx_cycle_count += 1000 + (seed & 0xFF);
  gte_canonicalize_cpu_state(ctx);
}

// The raw container of the machine as it is: equal containers mean equal
// machines.
inline std::vector<uint8_t> fingerprint(CPUState* ctx) {
  uint8_t* buf = nullptr;
  size_t len = 0;
  // Saving from a copy keeps whatever the writer does to the record away from the caller's
  // registers.
  CPUState copy = *ctx;
  EXPECT_EQ(boot_state_save_buffer_raw(&copy, kBios, kEntry, &buf, &len), 1);
  // The buffer is the caller's to release, so the bytes are copied out before free.
  std::vector<uint8_t> out(buf, buf + len);
  std::free(buf);
  return out;
}

inline std::vector<uint8_t> save_compressed(CPUState* ctx) {
  uint8_t* buf = nullptr;
  size_t len = 0;
  EXPECT_EQ(boot_state_save_buffer(ctx, kBios, kEntry, &buf, &len), 1);
  std::vector<uint8_t> out(buf, buf + len);
  std::free(buf);
  return out;
}

// A container taken apart into its sections (payloads inflated) and put
// back together, for tests that build containers the writer never would.
struct Sec {
  uint32_t id;
  uint32_t flags;
  std::vector<uint8_t> payload;  // stored bytes (compressed form for flag 1)
};
struct Container {
  std::vector<uint8_t> header;
  std::vector<Sec> secs;
};

// The top byte is widened first because shifting an int of 0x80 or more by 24 would reach the sign
// bit.
inline uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Expects a complete container: a 36-byte header with the section count at byte 28, then for each
// section a 16-byte head (id, flags, 64-bit length) and its payload. A first section of 10 bytes
// has its head at 36 and its payload at 52, and the next head is at 62. Payloads are copied as
// stored, with nothing inflated.
inline Container split(const std::vector<uint8_t>& c) {
  Container out;
  out.header.assign(c.begin(), c.begin() + 36);
  size_t at = 36;
  const uint32_t n = le32(&c[28]);
  for (uint32_t i = 0; i < n; ++i) {
    Sec s;
    s.id = le32(&c[at]);
    s.flags = le32(&c[at + 4]);
    uint64_t len = le32(&c[at + 8]) | uint64_t(le32(&c[at + 12])) << 32;
    at += 16;
    s.payload.assign(c.begin() + at, c.begin() + at + len);
    at += len;
    out.secs.push_back(std::move(s));
  }
  return out;
}

// The count and the lengths are written from what the container holds now, so a test can drop, add
// or resize sections without keeping them in step. The other header bytes go out unchanged.
inline std::vector<uint8_t> join(const Container& c) {
  std::vector<uint8_t> out = c.header;
  put32(&out[28], uint32_t(c.secs.size()));
  for (const Sec& s : c.secs) {
    uint8_t h[16] = {};
    put32(h, s.id);
    put32(h + 4, s.flags);
    const uint64_t len = s.payload.size();
    put32(h + 8, uint32_t(len));
    put32(h + 12, uint32_t(len >> 32));
    out.insert(out.end(), h, h + 16);
    out.insert(out.end(), s.payload.begin(), s.payload.end());
  }
  return out;
}

// Returns the first match, or null. The pointer refers into c.secs and is no longer valid once
// sections are added or erased.
inline Sec* find(Container& c, uint32_t id) {
  for (Sec& s : c.secs)
    if (s.id == id) return &s;
  return nullptr;
}

// Removes the first match and stops, as the erase shifts the later indices. An absent id changes
// nothing.
inline void erase(Container& c, uint32_t id) {
  for (size_t i = 0; i < c.secs.size(); ++i) {
    if (c.secs[i].id == id) {
      c.secs.erase(c.secs.begin() + long(i));
      return;
    }
  }
}

class MachineTest : public ::testing::Test {
 protected:
  // A subclass with its own SetUp must call this one first, since its further steps need a running
  // machine.
  void SetUp() override { init_machine(&ctx); }
  CPUState ctx{};
};

}  // namespace state_test
