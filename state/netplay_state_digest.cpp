// State digests over the devices' snapshot bytes (see netplay_state_digest.h).
#include "state/netplay_state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "support/crc32.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "mods/mod_runtime.h"

namespace {

// Scratch buffers that grow to the largest snapshot seen and stay, so that
// steady-state digests allocate nothing.
struct Scratch {
  // The block belongs to the scratch and is reused by the next snapshot taken into it. SPU, MDEC
  // and DMA digests share one scratch, so a pointer into it is good only until the next of them
  // runs.
  uint8_t* p = nullptr;
  uint32_t cap = 0;
};
Scratch s_cd, s_gpu, s_sio, s_sio_parts, s_shared;

uint8_t* grow(Scratch* s, uint32_t n) {
  if (n <= s->cap && s->p != nullptr) return s->p;
  // A request for 0 bytes asks for 1, since realloc with size 0 may free the block. On failure the
  // old block and its capacity stay recorded, so nothing leaks.
  uint8_t* g = static_cast<uint8_t*>(std::realloc(s->p, n == 0 ? 1 : n));
  if (g == nullptr) return nullptr;
  s->p = g;
  s->cap = n;
  return g;
}

// A running CRC-32 that starts at all ones and is inverted by done(), which leaves the running
// value untouched. Integers are fed as little-endian bytes, so their contribution does not depend
// on the host's byte order.
struct Chain {
  uint32_t c = 0xFFFFFFFFu;
  void bytes(const void* p, size_t n) { c = crc32_update(c, p, n); }
  void u32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(b, 4);
  }
  void u16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    bytes(b, 2);
  }
  uint32_t done() const { return ~c; }
};

// A device's snapshot in a scratch buffer; null when it is empty or the
// buffer cannot grow.
template <typename SizeFn, typename WriteFn>
const uint8_t* snapshot(Scratch* s, SizeFn size_fn, WriteFn write_fn, uint32_t* n) {
  *n = size_fn();
  if (*n == 0) return nullptr;
  uint8_t* p = grow(s, *n);
  if (p == nullptr) return nullptr;
  write_fn(p);
  return p;
}

template <typename SizeFn, typename WriteFn>
uint32_t snapshot_crc(Scratch* s, SizeFn size_fn, WriteFn write_fn) {
  uint32_t n = 0;
  const uint8_t* p = snapshot(s, size_fn, write_fn, &n);
  // A result of 0 stands for an empty snapshot or a failed allocation, so two runs that both lack
  // the data compare equal.
  return p == nullptr ? 0 : crc32_compute(p, n);
}

int s_spu_regs_only = -1;

bool spu_regs_only() {
  // Read once and kept. The setting changes the SPU, aux and baseline digests, so runs being
  // compared must use the same value.
  if (s_spu_regs_only < 0) {
    const char* v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
    s_spu_regs_only = (v != nullptr && std::strcmp(v, "1") == 0) ? 1 : 0;
    if (s_spu_regs_only) {
      std::fprintf(stderr,
                   "velkarion: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in spu/aux)\n");
    }
  }
  return s_spu_regs_only != 0;
}

}  // namespace

extern "C" {

void netplay_core_digest_parts(const CPUState* ctx, NetplayCoreDigestParts* out) {
  if (out == nullptr) return;
  std::memset(out, 0, sizeof *out);
  // A null context leaves every part zero, including those that do not depend on it.
  if (ctx == nullptr) return;
  Chain cpu;
  cpu.bytes(ctx->gpr, sizeof ctx->gpr);
  cpu.u32(ctx->pc);
  cpu.u32(ctx->hi);
  cpu.u32(ctx->lo);
  // Of the cop0 registers only SR, Cause and EPC enter the digest; a difference in another one
  // goes unnoticed.
  cpu.u32(ctx->cop0[PSX_COP0_SR]);
  cpu.u32(ctx->cop0[PSX_COP0_CAUSE]);
  cpu.u32(ctx->cop0[PSX_COP0_EPC]);
  cpu.bytes(ctx->cop2_data, sizeof ctx->cop2_data);
  cpu.bytes(ctx->cop2_ctrl, sizeof ctx->cop2_ctrl);
  out->cpu = cpu.done();

  Chain clk;
  // Copied once so that both halves hashed below come from the same count.
  const uint64_t cycles = psx_cycle_count;
  clk.u32(uint32_t(cycles));
  clk.u32(uint32_t(cycles >> 32));
  clk.u32(i_stat);
  clk.u32(i_mask);
  clk.u32(interrupts_get_cycles_since_vblank());
  clk.bytes(g_psx_icache_tv, sizeof g_psx_icache_tv);
  out->clk = clk.done();

  uint16_t counters[3], targets[3];
  uint32_t modes[3], toggles[3], fractions[3];
  timers_get_snapshot(counters, modes, targets, toggles, fractions);
  Chain tim;
  for (uint16_t v : counters) tim.u16(v);
  for (uint32_t v : modes) tim.u32(v);
  for (uint16_t v : targets) tim.u16(v);
  for (uint32_t v : toggles) tim.u32(v);
  for (uint32_t v : fractions) tim.u32(v);
  out->tim = tim.done();

  const uint8_t* ram = memory_get_ram_ptr();
  // Without RAM the part stays 0, and that 0 is still fed into the core digest.
  if (ram != nullptr) {
    Chain r;
    r.bytes(ram, memory_get_ram_bytes());
    out->ram = r.done();
  }
  Chain dirty;
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  for (uint32_t i = 0; i < words; ++i) dirty.u32(dirty_ram_get_bitmap_word(i));
  out->dirty = dirty.done();

  const bool has_mod = psx_mod_netplay_has_state_digest() != 0;
  out->mod = has_mod ? psx_mod_netplay_state_digest() : 0;
  Chain core;
  core.u32(out->cpu);
  core.u32(out->clk);
  core.u32(out->tim);
  core.u32(out->ram);
  core.u32(out->dirty);
  // The mod word is added only when a mod supplies one. A mod digest of 0 thus lengthens the chain
  // by four bytes and differs from having no mod digest.
  if (has_mod) core.u32(out->mod);
  out->core = core.done();
}

uint32_t netplay_core_digest(const CPUState* ctx) {
  NetplayCoreDigestParts p;
  netplay_core_digest_parts(ctx, &p);
  return p.core;
}

uint32_t netplay_av_digest(void) {
  Chain c;
  uint32_t n = 0;
  // Dropping const is fine because the bytes lie in the scratch buffer owned here, and the
  // clearing below touches only that copy, not the GPU.
  uint8_t* rec = const_cast<uint8_t*>(snapshot(&s_gpu, gpu_snapshot_bytes, gpu_snapshot_write, &n));
  if (rec != nullptr) {
    // The last 12 bytes are presentation bookkeeping, not machine state.
    if (n > 11) std::memset(rec + n - 12, 0, 12);
    c.bytes(rec, n);
  }
  const uint16_t* vram = gpu_get_vram();
  // The whole 1024 x 512 frame buffer at two bytes a pixel, 1048576 bytes, is hashed on every
  // call.
  if (vram != nullptr) c.bytes(vram, 1024 * 512 * 2);
  return c.done();
}

uint32_t netplay_cdrom_digest(void) { return snapshot_crc(&s_cd, cdrom_snapshot_bytes, cdrom_snapshot_write); }

uint32_t netplay_spu_regs_digest(void) {
  return snapshot_crc(&s_shared, spu_snapshot_bytes, spu_snapshot_write);
}

uint32_t netplay_spu_digest(void) {
  const bool regs_only = spu_regs_only();
  Chain c;
  // The register digest goes in as one word, followed by the sound RAM itself unless the
  // environment switch leaves it out.
  c.u32(netplay_spu_regs_digest());
  if (!regs_only) c.bytes(spu_get_ram_ptr(), spu_get_ram_bytes());
  return c.done();
}

uint32_t netplay_mdec_digest(void) { return snapshot_crc(&s_shared, mdec_snapshot_bytes, mdec_snapshot_write); }

uint32_t netplay_aux_digest(void) {
  Chain c;
  c.u32(netplay_spu_digest());
  c.u32(netplay_mdec_digest());
  return c.done();
}

uint32_t netplay_spad_digest(void) {
  const uint8_t* pad = memory_get_scratchpad_ptr();
  if (pad == nullptr) return 0;
  Chain c;
  c.bytes(pad, 1024);
  return c.done();
}

uint32_t netplay_dma_digest(void) { return snapshot_crc(&s_shared, dma_snapshot_bytes, dma_snapshot_write); }

uint32_t netplay_sio_digest(void) {
  uint32_t n = 0;
  const uint8_t* p = snapshot(&s_sio, sio_snapshot_bytes, sio_snapshot_write, &n);
  if (p == nullptr) return 0;
  uint32_t ends[5] = {};
  sio_snapshot_section_ends(ends);
  // The section ends are trusted only when the last one equals the snapshot's length and the
  // fourth lies inside it. Otherwise the whole snapshot is hashed, tail included.
  if (ends[4] != n || ends[3] > n) return crc32_compute(p, n);
  // Without the tail: the pending interrupt is delivery timing, not state.
  Chain c;
  c.bytes(p, ends[3]);
  return c.done();
}

void netplay_sio_digest_parts(uint32_t out[5]) {
  if (out == nullptr) return;
  std::memset(out, 0, 5 * sizeof(uint32_t));
  uint32_t n = 0;
  const uint8_t* p = snapshot(&s_sio_parts, sio_snapshot_bytes, sio_snapshot_write, &n);
  if (p == nullptr) return;
  uint32_t ends[5] = {};
  sio_snapshot_section_ends(ends);
  if (ends[4] != n) return;
  uint32_t start = 0;
  // Each section runs from the previous end to its own: ends 10, 30 and 50 give lengths 10, 20 and
  // 20. A section of length zero is accepted.
  for (int i = 0; i < 5; ++i) {
    // A decreasing or overlong end would make the length wrap or read past the snapshot, so the
    // parts already computed are cleared too.
    if (ends[i] < start || ends[i] > n) {
      std::memset(out, 0, 5 * sizeof(uint32_t));
      return;
    }
    Chain c;
    c.bytes(p + start, ends[i] - start);
    out[i] = c.done();
    start = ends[i];
  }
}

uint32_t netplay_baseline_ext_digest(void) {
  // The order of the words is part of the result; digests compare only between builds that feed
  // them in the same sequence.
  Chain c;
  c.u32(netplay_aux_digest());
  c.u32(netplay_cdrom_digest());
  c.u32(netplay_spad_digest());
  c.u32(netplay_dma_digest());
  c.u32(netplay_sio_digest());
  return c.done();
}

uint32_t netplay_master_digest(const CPUState* ctx) {
  if (ctx == nullptr) return 0;
  Chain c;
  // Covers the core parts and the CD-ROM only. Differences in the GPU, SPU, MDEC, DMA or SIO need
  // their own digests.
  c.u32(netplay_core_digest(ctx));
  c.u32(netplay_cdrom_digest());
  return c.done();
}

}  // extern "C"
