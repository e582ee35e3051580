// The OpenGL renderer's exactness streams in the replay tool's format:
// uploads with a GPUREAD readback, fills that wrap, copies that overlap,
// wrap and honour the mask bits, flat geometry and mask-checked draws. The
// VRAM tests run them against the software renderer, the render-thread
// tests through the recording table against the direct one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace gltest {

// An upload of w x h seeded words at (x, y), the mask bit set on about half
// of them when asked.
inline std::string upload_words(int x, int y, int w, int h, uint32_t seed, bool with_mask) {
  std::ostringstream s;
  char buf[32];
  std::snprintf(buf, sizeof buf, "gp0 A0000000 %08X %08X\n", (y << 16) | x, (h << 16) | w);
  s << buf;
  const int n = (w * h + 1) / 2;
  uint32_t v = seed;
  for (int i = 0; i < n; ++i) {
    v = v * 1103515245u + 12345u;
    uint32_t word = (v >> 1) & 0x7FFF7FFFu;
    if (with_mask) word |= (v & 0x00010000u) != 0 ? 0x80000000u : 0u, word |= (v & 0x4u) != 0 ? 0x8000u : 0u;
    std::snprintf(buf, sizeof buf, "gp0 %08X\n", word);
    s << buf;
  }
  return s.str();
}

struct ExactCase {
  const char* name;
  std::string stream;
};

inline std::vector<ExactCase> exact_cases() {
  std::vector<ExactCase> c;
  c.push_back({"upload_pack_readback_mask",
               upload_words(100, 50, 37, 13, 7, true) + upload_words(1000, 500, 40, 20, 9, true) +
                   "gp0 C0000000 00320064 000D0025\nread 241\n"
                   "gp0 60F8F8F8 01000100 00100010\n"});
  c.push_back({"fill_four_segment_wrap",
               upload_words(0, 0, 64, 32, 3, true) + upload_words(960, 480, 64, 32, 5, true) +
                   "gp0 E6000003\n"
                   "gp0 0240C080 01F403E0 00400040\n"  // 64 x 64 at (992, 500): wraps both ways
                   "gp0 02102030 00100010 00200030\n"});
  c.push_back({"copy_mask_overlap_wrap", ""});
  c.back().stream = upload_words(200, 100, 64, 64, 11, true) + upload_words(0, 300, 64, 40, 13, false) +
                    "gp0 80000000 006400C8 006400D0 00400040\n"  // overlapping, shifted right
                    "gp0 80000000 006400D8 005A00D8 00200020\n"  // overlapping, shifted up
                    "gp0 E6000001\n"
                    "gp0 80000000 012C0000 01F403F0 00280040\n"  // wraps right and bottom
                    "gp0 E6000002\n"
                    "gp0 80000000 012C0000 00640100 00400040\n"  // onto masked pixels
                    "gp0 E6000003\n"
                    "gp0 80000000 012C0000 00C80180 00280040\n"
                    "gp0 E6000000\n"
                    "gp0 80000000 01EA03E8 00140200 00280040\n"   // the source wraps both ways
                    "gp0 80000000 01EA03E8 00C803F2 00280040\n"   // and the destination across
                    "gp0 80000000 01EA03E8 01F40028 00280040\n";  // and the destination down
  c.push_back({"flat_triangles_top_left",
               "gp0 200000F8 000A000A 000A0040 0040000A\n"    // right angle, top-left
               "gp0 2000F800 00400040 000A0040 0040000A\n"    // the other half: shared edge
               "gp0 20F80000 00500050 00500090 00700060\n"    // pointing right
               "gp0 20F8F800 00A00050 00C00030 00C00070\n"    // pointing left
               "gp0 2000F8F8 01000010 01000010 01100020\n"    // degenerate
               "gp0 60F800F8 00200100 00100020\n"             // rectangle
               "gp0 6000F8F8 00300100 00010001\n"             // 1 x 1
               "gp0 E3014050 E401E0FF\n"                      // draw area (80, 80)-(255, 120)
               "gp0 2080F880 00400040 0040012C 00A00064\n"    // clipped
               "gp0 E3000000 E407FFFF\n"
               "gp0 60808080 01F003F8 00200020\n"});          // off the right edge
  c.push_back({"mask_checked_draws",
               upload_words(300, 200, 64, 64, 17, true) +
                   "gp0 E6000002\n"
                   "gp0 6000F800 00C8012C 00400040\n"
                   "gp0 20F80000 00C8012C 0108012C 00C8016C\n"
                   "gp0 E6000003\n"
                   "gp0 600000F8 00D00130 00200020\n"
                   "gp0 E6000001\n"
                   "gp0 60F8F8F8 00F00150 00100010\n"
                   "gp0 E6000002\n"
                   "gp0 6080F880 00E80140 00200020\n"});
  return c;
}

}  // namespace gltest
