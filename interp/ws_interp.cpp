// The interpreter's widescreen scanners: the clip-edge rewrite of loads at
// configured sites, the automatic recognition of screen-cull compares and
// left-edge branches from the guest code around an instruction, and the
// backdrop rewrite, which recognises the game's parallax computation and
// widens its results. Each automatic verdict is cached per instruction
// address with the instruction word and the code generation, and asked
// again only when either changed.
#include "interp/ws_interp.h"

#include <cstring>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "enhance/widescreen.h"
#include "gpu/gpu_ws.h"
#include "interp/ws_backdrop_scan.h"

namespace {

constexpr uint32_t kCacheSize = 8192;  // indexed by address bits 2..14
constexpr uint32_t kReach = 512;  // bytes scanned on each side

struct Verdict {
  uint32_t pc;
  uint32_t word;
  uint32_t gen;  // 0 = empty
  int32_t answer;
};

Verdict s_cull_cache[kCacheSize];
Verdict s_bltz_cache[kCacheSize];
uint64_t s_window_copies = 0;

// The RAM offset of pc (mirrors folded, word-aligned); false outside RAM.
bool ram_offset(uint32_t pc, uint32_t* phys) {
  if ((pc & 0x1FFFFFFFu) >= 0x00800000u || g_psx_ram == nullptr) return false;
  *phys = pc & g_psx_ram_mask & ~3u;
  return true;
}

uint32_t ram_word_at(uint32_t phys) {
  uint32_t w;
  std::memcpy(&w, g_psx_ram + phys, 4);
  return w;
}

// The guest words around RAM offset phys (at most 257), with the index of
// phys among them. Only a cache miss copies them.
void window(uint32_t phys, uint32_t* words, int* n, int* index) {
  const uint32_t lo = phys > kReach ? phys - kReach : 0;
  const uint32_t hi = phys + kReach < g_psx_ram_size ? phys + kReach : g_psx_ram_size - 4;
  *n = static_cast<int>((hi - lo) / 4 + 1);
  std::memcpy(words, g_psx_ram + lo, static_cast<size_t>(*n) * 4);
  *index = static_cast<int>((phys - lo) / 4);
  ++s_window_copies;
}

// A hit costs the lookup and one compare of the live word; a miss scans.
template <typename Ask>
int cached(Verdict* cache, uint32_t pc, Ask ask) {
  uint32_t phys = 0;
  if (!ram_offset(pc, &phys)) return 0;
  const uint32_t word = ram_word_at(phys);
  Verdict& v = cache[(pc >> 2) & (kCacheSize - 1)];
  if (v.gen == g_dirty_ram_code_gen && v.pc == pc && v.word == word) return v.answer;
  uint32_t words[2 * kReach / 4 + 1];
  int n = 0, index = 0;
  window(phys, words, &n, &index);
  v = Verdict{pc, word, g_dirty_ram_code_gen, ask(words, n, index)};
  return v.answer;
}

struct BackdropVerdict {
  uint32_t pc;
  uint32_t gen;  // 0 = empty
  uint32_t word;
  uint8_t kind;
  uint16_t magnitude;
};

BackdropVerdict s_bd_cache[kCacheSize];

// The guest words from RAM offset phys - 512 up to phys + 516 (at most
// 258), with the index of phys among them; false for an empty window.
bool backdrop_window(uint32_t phys, uint32_t* words, int* n, int* index, uint32_t* lo_out) {
  const uint32_t lo = phys > kReach ? phys - kReach : 0;
  const uint32_t hi = phys + kReach + 4 < g_psx_ram_size ? phys + kReach + 4 : g_psx_ram_size;
  if (hi < lo + 4) return false;
  *n = static_cast<int>((hi - lo) / 4);
  std::memcpy(words, g_psx_ram + lo, static_cast<size_t>(*n) * 4);
  *index = static_cast<int>((phys - lo) / 4);
  *lo_out = lo;
  ++s_window_copies;
  return true;
}

uint32_t peek_word(uint32_t addr) {
  uint32_t w = 0;
  psx_peek_word(addr & ~3u, &w);
  return w;
}

}  // namespace

extern "C" {

uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;

int ws_backdrop_verdict(uint32_t pc, int* kind, int* magnitude) {
  *kind = 0;
  *magnitude = 0;
  uint32_t phys = 0;
  if (!ram_offset(pc, &phys)) return 0;
  const uint32_t word = ram_word_at(phys);
  BackdropVerdict& v = s_bd_cache[(pc >> 2) & (kCacheSize - 1)];
  if (!(v.gen == g_dirty_ram_code_gen && v.pc == pc && v.word == word)) {
    uint32_t words[2 * kReach / 4 + 2];
    int n = 0, index = 0;
    uint32_t lo = 0;
    if (!backdrop_window(phys, words, &n, &index, &lo)) return 0;
    BackdropSite sites[kBackdropMaxSites];
    const int count = ws_backdrop_scan(words, n, lo, sites);
    uint8_t k = 0;
    uint16_t m = 0;
    for (int i = 0; i < count; ++i) {
      if (sites[i].address == phys) {
        k = sites[i].kind;
        m = sites[i].magnitude;
        break;
      }
    }
    v = BackdropVerdict{pc, g_dirty_ram_code_gen, word, k, m};
  }
  *kind = v.kind;
  *magnitude = v.magnitude;
  return v.kind;
}

int ws_backdrop_interp_rewrite(CPUState* ctx, uint32_t pc, uint32_t word) {
  int kind = 0, magnitude = 0;
  if (ws_backdrop_verdict(pc, &kind, &magnitude) == 0) return 0;
  const uint32_t op = word >> 26;
  const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
  uint32_t dest;
  int32_t source;
  if (op == 0x08 || op == 0x09) {
    dest = rt;
    source = static_cast<int32_t>(ctx->gpr[rs] + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word))));
  } else {
    dest = rd;
    source = static_cast<int32_t>(rt != 0 ? ctx->gpr[rt] : ctx->gpr[rs]);
  }
  g_ws_bd_from_interp = 1;
  const int result = psx_ws_backdrop_value(source, kind == 2, magnitude);
  if (dest != 0) ctx->gpr[dest] = static_cast<uint32_t>(result);
  const int r23 = static_cast<int16_t>(ctx->gpr[23] & 0xFFFFu);
  const int camera = static_cast<int16_t>(peek_word(0x1F800174u) >> 16);
  const uint32_t count_addr = ctx->gpr[16] + 3;
  const int count = static_cast<int>((peek_word(count_addr) >> ((count_addr & 3) * 8)) & 0xFFu);
  psx_ws_backdrop_ring_note(pc, kind, magnitude, source, result, r23, camera, count, ctx->gpr[20], ctx->gpr[16]);
  if (r23 >= 1 && r23 <= 256) {
    const uint32_t w = peek_word(ctx->gpr[20] + 4u * static_cast<uint32_t>(r23));
    g_ws_backdrop_lo = ctx->gpr[20];
    g_ws_backdrop_hi = ctx->gpr[20] + w + 1024;
  }
  return 1;
}

int ws_cull_site(uint32_t pc) {
  return cached(s_cull_cache, pc, [](const uint32_t* w, int n, int) { return psx_ws_func_has_screen_cull(w, n); });
}

int ws_cull_bltz_site(uint32_t pc) {
  return cached(s_bltz_cache, pc, [](const uint32_t* w, int n, int i) {
    return psx_ws_func_has_screen_cull(w, n) && psx_ws_cull_bltz_at(w, n, i) ? 1 : 0;
  });
}

uint64_t ws_interp_window_copies(void) { return s_window_copies; }

int ws_clip_edge_load(uint32_t pc, int value) {
  if (!psx_ws_is_cull_clip_edge_x_load_site(pc)) return value;
  return psx_ws_clip_edge_x(value, psx_ws_clip_edge_width());
}

}  // extern "C"
