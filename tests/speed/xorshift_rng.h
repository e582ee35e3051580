// The xorshift generator the rasteriser tests draw their scenes and VRAM
// contents from: a fixed seed gives the same scene on every run.
#pragma once

#include <cstdint>

struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};
