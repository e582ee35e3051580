/*
 * Appends printf-style text at a running offset in a fixed buffer, cutting what does not fit so
 * that the terminator stays inside the buffer.
 */
#include "interp/bounded_text.h"

#include <cstdio>

void bounded_vput(char* buf, int size, int* n, const char* fmt, va_list ap) {
  if (buf == nullptr || size <= 0 || *n >= size - 1) return;
  const int w = std::vsnprintf(buf + *n, size_t(size - *n), fmt, ap);
  if (w > 0) *n = *n + w < size ? *n + w : size - 1;
}

void bounded_put(char* buf, int size, int* n, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  bounded_vput(buf, size, n, fmt, ap);
  va_end(ap);
}
