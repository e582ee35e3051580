#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/zero_pages.h"

namespace {

// Whatever the buffer's alignment and length, every byte ends up zero,
// among them lone non-zero bytes on the first and last byte of a page, of
// the buffer and of its partial pages at either end, and nothing outside
// the buffer is written.
TEST(ZeroPages, ClearsEveryByteOfAnyBufferAndNothingAround) {
  constexpr size_t kPage = 4096;
  alignas(4096) static uint8_t area[6 * kPage];
  struct Case {
    size_t offset, length;
  };
  const Case cases[] = {{0, 0},          {0, 1},          {5, 3},           {0, kPage},           {1, kPage},
                        {kPage - 1, 2},  {100, 3 * kPage}, {0, 4 * kPage + 7}, {kPage + 9, 3 * kPage - 20}};
  for (const Case& c : cases) {
    std::memset(area, 0xA5, sizeof area);
    uint8_t* const buf = area + kPage / 2 + c.offset;
    std::memset(buf, 0, c.length);
    // Lone bytes at the interesting places, the rest already zero.
    std::vector<size_t> marks = {0, c.length / 2};
    if (c.length > 0) marks.push_back(c.length - 1);
    for (size_t at = 0; at < c.length; ++at) {
      const uintptr_t a = reinterpret_cast<uintptr_t>(buf + at);
      if (a % kPage == 0 || a % kPage == kPage - 1) marks.push_back(at);
    }
    for (const size_t m : marks) {
      if (m < c.length) buf[m] = uint8_t(0x40 + m % 7);
    }
    support_zero_pages(buf, c.length);
    for (size_t at = 0; at < c.length; ++at) ASSERT_EQ(buf[at], 0) << "offset " << c.offset << " length " << c.length << " byte " << at;
    for (uint8_t* p = area; p < buf; ++p) ASSERT_EQ(*p, 0xA5) << "before the buffer";
    for (uint8_t* p = buf + c.length; p < area + sizeof area; ++p) ASSERT_EQ(*p, 0xA5) << "after the buffer";
  }
}

}  // namespace
