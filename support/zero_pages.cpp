// Page-wise clearing (see zero_pages.h).
#include "support/zero_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kPage = 4096;

bool all_zero(const unsigned char* p, size_t n) {
  uint64_t acc = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    acc |= w;
  }
  for (; i < n; ++i) acc |= p[i];
  return acc == 0;
}

void zero_if_needed(unsigned char* p, size_t n) {
  if (!all_zero(p, n)) std::memset(p, 0, n);
}

}  // namespace

void support_zero_pages(void* p, size_t n) {
  unsigned char* at = static_cast<unsigned char*>(p);
  // The part before the first page boundary, then whole pages, then the
  // rest: each piece lies within one page.
  const size_t head = std::min(n, (kPage - reinterpret_cast<uintptr_t>(at) % kPage) % kPage);
  zero_if_needed(at, head);
  at += head;
  n -= head;
  for (; n >= kPage; at += kPage, n -= kPage) zero_if_needed(at, kPage);
  zero_if_needed(at, n);
}
