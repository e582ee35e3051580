/*
 * Resolves an existing path with realpath into a local buffer, then copies it out only if it fits
 * with its terminator.
 */
#include "interp/overlay_path_canon.h"

#include <limits.h>
#include <stdlib.h>

#include <cstring>

int overlay_path_canonicalize(const char* path, char* out, size_t out_size) {
  if (path == nullptr || path[0] == '\0' || out == nullptr || out_size <= 1) return 0;
  char buf[PATH_MAX];
  if (realpath(path, buf) == nullptr) return 0;
  const size_t n = std::strlen(buf);
  if (n + 1 > out_size) return 0;
  std::memcpy(out, buf, n + 1);
  return 1;
}
