// Whether a C compiler is on the search path: the overlay compile service
// and the BIOS module builder both need one. Computed once and cached.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp/autocompile.h"

namespace {

// Any of these in a PATH folder counts as a usable gcc-style toolchain.
constexpr const char* kCompilerNames[] = {"gcc", "cc", "clang"};
// PATH entries this long or longer are skipped rather than truncated.
constexpr size_t kMaxPathEntry = 480;

int probe_path(void) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return 0;
  const char* p = path;
  while (true) {
    const char* end = std::strchr(p, ':');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len > 0 && len < kMaxPathEntry) {
      for (const char* name : kCompilerNames) {
        char file[kMaxPathEntry + 16];
        std::snprintf(file, sizeof file, "%.*s/%s", static_cast<int>(len), p, name);
        if (FILE* f = std::fopen(file, "rb")) {
          std::fclose(f);
          return 1;
        }
      }
    }
    if (end == nullptr) return 0;
    p = end + 1;
  }
}

}  // namespace

extern "C" int autocompile_toolchain_available(void) {
  static const int available = probe_path();
  return available;
}
