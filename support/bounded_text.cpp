/*
 * Formats printf-style text, either into a caller's fixed buffer at an offset carried from call to
 * call, or into a string sized by a first measuring pass.
 */
#include "support/bounded_text.h"

#include <cstdio>

void bounded_vput(char* buf, int size, int* n, const char* fmt, va_list ap) {
  if (buf == nullptr || size <= 0 || *n >= size - 1) return;
  const int w = std::vsnprintf(buf + *n, size_t(size - *n), fmt, ap);
  // vsnprintf returns the length the whole text needed, not what fitted: with size 8, offset 5 and
  // 6 characters, 11 is cut to 7, the terminator's place, and later calls then add nothing.
  if (w > 0) *n = *n + w < size ? *n + w : size - 1;
}

void bounded_put(char* buf, int size, int* n, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  bounded_vput(buf, size, n, fmt, ap);
  va_end(ap);
}

std::string format_text(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The measuring pass uses up ap, so the second pass needs its own copy.
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  va_end(ap2);
  return out;
}
