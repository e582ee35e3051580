/*
 * Answers questions about a function's code from live guest RAM: its checksum, the write
 * generations of its pages, and whether its branches keep their delay slots. The code is given as
 * parallel arrays of start addresses and byte lengths. The first two answers admit a range through
 * overlay_range_in_ram; the third applies a stricter test of its own and then decodes each word
 * with classify. Starts may carry segment bits, which are stripped, and RAM mirrors fold onto the
 * same bytes.
 */
#include "interp/overlay_validate.h"

#include <cstring>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "support/crc32.h"

namespace {

uint32_t word_at(const uint8_t* ram, uint32_t off) {
  uint32_t w;
  std::memcpy(&w, ram + (off & g_psx_ram_mask), 4);
  return w;
}

// 0 ordinary, 1 control transfer, -1 refused anywhere.
int classify(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op >= 20 && op <= 23) return -1;                             // branch-likely
  if (op >= 16 && op <= 19 && ((w >> 21) & 31) == 8) return -1;    // BCzF/BCzT
  if (op == 1) {
    const uint32_t rt = (w >> 16) & 31;
    return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? 1 : -1;
  }
  if (op == 0) {
    const uint32_t fn = w & 63;
    return (fn == 8 || fn == 9) ? 1 : 0;
  }
  if (op >= 2 && op <= 7) return 1;
  return 0;
}

}  // namespace

bool overlay_range_in_ram(uint32_t start, uint32_t length) {
  const uint32_t off = start & 0x1FFFFFFFu;
  if (off > 0x7FFFFFu || length == 0) return false;
  // Measured from the folded offset, so a range cannot wrap at the end of RAM: with 2 MB, start
  // 0x801FFFF0 takes a length of 0x10 but not 0x14.
  return length <= g_psx_ram_size - (off & g_psx_ram_mask);
}

uint32_t overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int count, int* ok) {
  const uint8_t* ram = memory_get_ram_ptr();
  if (ok != nullptr) *ok = 0;
  if (ram == nullptr || count <= 0) return 0;
  // One CRC runs on across the ranges, so their order matters. A result of 0 can also be a real
  // CRC; only *ok tells the two apart.
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < count; ++i) {
    if (!overlay_range_in_ram(starts[i], lengths[i])) return 0;
    crc = crc32_update(crc, ram + ((starts[i] & 0x1FFFFFFFu) & g_psx_ram_mask), lengths[i]);
  }
  if (ok != nullptr) *ok = 1;
  return ~crc;
}

uint32_t overlay_ranges_pagegen(const uint32_t* starts, const uint32_t* lengths, int count) {
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    if (!overlay_range_in_ram(starts[i], lengths[i])) continue;
    sum += overlay_watch_pagegen_sum((starts[i] & 0x1FFFFFFFu) & g_psx_ram_mask, lengths[i]);
  }
  return sum;
}

int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int count) {
  const uint8_t* ram = memory_get_ram_ptr();
  if (ram == nullptr || starts == nullptr || lengths == nullptr || count < 1 || count > 16) return 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t s = starts[i], len = lengths[i];
    if ((s & 3) != 0 || len < 4 || (len & 3) != 0) return 0;
    if ((s & 0x1FFFFFFFu) > 0x7FFFFFu) return 0;
    if (len > g_psx_ram_size - ((s & 0x1FFFFFFFu) & g_psx_ram_mask)) return 0;
  }
  for (int i = 0; i < count; ++i) {
    const uint32_t base = starts[i] & 0x1FFFFFFFu;
    for (uint32_t o = 0; o < lengths[i]; o += 4) {
      const uint32_t p = base + o;
      const int k = classify(word_at(ram, p));
      if (k < 0) return 0;
      if (k == 0) continue;
      const uint32_t slot = p + 4;
      if (slot > 0x7FFFFCu) return 0;
      int holder = -1;
      for (int r = 0; r < count; ++r) {
        const uint32_t rs = starts[r] & 0x1FFFFFFFu;
        // Compared with mirrors unfolded. A JR at 0x10000 in a range of length 8 has its slot at
        // 0x10004, the last word held; with length 4 another range must hold it.
        if (lengths[r] >= 4 && rs <= slot && uint64_t(slot) <= uint64_t(rs) + lengths[r] - 4) {
          holder = r;
          break;
        }
      }
      if (holder < 0 || !overlay_range_in_ram(starts[holder], lengths[holder])) return 0;
      const uint32_t dw = word_at(ram, slot);
      if (classify(dw) != 0 || (dw >> 26) == 1) return 0;
    }
  }
  return 1;
}
