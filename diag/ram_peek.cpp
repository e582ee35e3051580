/*
 * Maps guest addresses to host pointers with the length cut at the end of the memory, and works
 * out from ra and s0 which addresses a report shows; the jump lookup reads its instruction through
 * the same resolver.
 */
#include "diag/ram_peek.h"

#include <cstring>

#include "core/memory.h"

namespace {

constexpr uint32_t kScratchBase = 0x1F800000u;
constexpr uint32_t kScratchBytes = 1024;
constexpr uint32_t kRamWindowEnd = 0x800000u;

}  // namespace

extern "C" {

uint32_t ram_peek_resolve(uint32_t addr, uint32_t len, const uint8_t** src) {
  *src = nullptr;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  // The mask ignores the top three address bits, so 0x9F800000 reaches the scratchpad too.
  if ((addr & 0x1FFFFC00u) == kScratchBase) {
    const uint8_t* sp = memory_get_scratchpad_ptr();
    if (sp == nullptr) return 0;
    const uint32_t off = phys - kScratchBase;
    *src = sp + off;
    return len < kScratchBytes - off ? len : kScratchBytes - off;
  }
  if (phys >= kRamWindowEnd || g_psx_ram == nullptr || g_psx_ram_size == 0) return 0;
  const uint32_t off = phys & g_psx_ram_mask;
  if (off >= g_psx_ram_size) return 0;
  *src = g_psx_ram + off;
  return len < g_psx_ram_size - off ? len : g_psx_ram_size - off;
}

// Below 32 the subtraction would wrap around, so the window starts at the register's own word.
uint32_t ram_peek_ra_start(uint32_t ra) { return ra < 32 ? (ra & ~3u) : (ra & ~3u) - 32; }

uint32_t ram_peek_s0_start(uint32_t s0) { return s0 < 16 ? (s0 & ~3u) : (s0 & ~3u) - 16; }

uint32_t ram_peek_jal_target(uint32_t ra) {
  if (ra < 8) return 0;
  const uint32_t c = (ra & ~3u) - 8;
  const uint8_t* src;
  if (ram_peek_resolve(c, 4, &src) < 4) return 0;
  uint32_t word;
  std::memcpy(&word, src, 4);  // guest memory is little-endian, as the host
  const uint32_t op = word >> 26;
  if (op != 2 && op != 3) return 0;
  // The word 0x0C004000 at 0x80010000 gives 0x80000000 | 0x10000 = 0x80010000.
  return (c & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
}

}  // extern "C"
