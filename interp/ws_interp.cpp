// The interpreter's widescreen scanners: the clip-edge rewrite of loads at
// configured sites, and the automatic recognition of screen-cull compares
// and left-edge branches from the guest code around an instruction. Each
// automatic verdict is cached per instruction address with the instruction
// word and the code generation, and asked again only when either changed.
#include "interp/ws_interp.h"

#include <cstring>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "enhance/widescreen.h"

namespace {

constexpr uint32_t kCacheSize = 4096;
constexpr uint32_t kReach = 512;  // bytes scanned on each side

struct Verdict {
  uint32_t pc;
  uint32_t word;
  uint32_t gen;  // 0 = empty
  int32_t answer;
};

Verdict s_cull_cache[kCacheSize];
Verdict s_bltz_cache[kCacheSize];

// The guest words around the physical address of pc (at most 257), with the
// index of pc among them; false outside RAM.
bool window(uint32_t pc, uint32_t* words, int* n, int* index, uint32_t* word) {
  if ((pc & 0x1FFFFFFFu) >= 0x00800000u || g_psx_ram == nullptr) return false;
  const uint32_t phys = pc & g_psx_ram_mask & ~3u;  // RAM mirrors fold
  const uint32_t lo = phys > kReach ? phys - kReach : 0;
  const uint32_t hi = phys + kReach < g_psx_ram_size ? phys + kReach : g_psx_ram_size - 4;
  *n = static_cast<int>((hi - lo) / 4 + 1);
  std::memcpy(words, g_psx_ram + lo, static_cast<size_t>(*n) * 4);
  *index = static_cast<int>((phys - lo) / 4);
  *word = words[*index];
  return true;
}

template <typename Ask>
int cached(Verdict* cache, uint32_t pc, Ask ask) {
  uint32_t words[2 * kReach / 4 + 1];
  int n = 0, index = 0;
  uint32_t word = 0;
  if (!window(pc, words, &n, &index, &word)) return 0;
  Verdict& v = cache[(pc >> 2) & (kCacheSize - 1)];
  if (v.gen == g_dirty_ram_code_gen && v.pc == pc && v.word == word) return v.answer;
  v = Verdict{pc, word, g_dirty_ram_code_gen, ask(words, n, index)};
  return v.answer;
}

}  // namespace

extern "C" {

int ws_cull_site(uint32_t pc) {
  return cached(s_cull_cache, pc, [](const uint32_t* w, int n, int) { return psx_ws_func_has_screen_cull(w, n); });
}

int ws_cull_bltz_site(uint32_t pc) {
  return cached(s_bltz_cache, pc, [](const uint32_t* w, int n, int i) {
    return psx_ws_func_has_screen_cull(w, n) && psx_ws_cull_bltz_at(w, n, i) ? 1 : 0;
  });
}

int ws_clip_edge_load(uint32_t pc, int value) {
  if (!psx_ws_is_cull_clip_edge_x_load_site(pc)) return value;
  return psx_ws_clip_edge_x(value, psx_ws_clip_edge_width());
}

}  // extern "C"
