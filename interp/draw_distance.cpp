// Draw-distance clamp sites: guest instructions before which the
// interpreter holds a register at a configured maximum. Sites are kept
// sorted by physical address and found by a halving search.
#include "interp/draw_distance.h"

#include <algorithm>
#include <cstdio>

#include "interp/ws_interp.h"

namespace {

// Installs a list of clamp sites into a fixed table, orders it by physical address and looks a
// site up by program counter and instruction word. The live flag is derived from the switch and
// the site count, so whatever changes either one calls update_live afterwards; the interpreter
// step tests that flag before it searches.
constexpr int kMaxSites = 256;

PsxDrawDistanceClamp s_sites[kMaxSites];
int s_count = 0;

void update_live(void) { g_psx_draw_distance_clamp_live = (g_psx_draw_distance_clamp != 0 && s_count > 0) ? 1 : 0; }

}  // namespace

extern "C" {

int g_psx_draw_distance_clamp = 0;
int g_psx_draw_distance_clamp_live = 0;

int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClamp* sites, int count) {
  if (sites == nullptr || count <= 0) {
    s_count = 0;
    update_live();
    return 0;
  }
  if (count > kMaxSites) {
    std::fprintf(stderr, "velkarion: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                 kMaxSites);
    count = kMaxSites;
  }
  for (int i = 0; i < count; ++i) {
    s_sites[i] = sites[i];
    // Dropping the top three bits makes the segments equal: 0x80012340 and 0xA0012340 are both
    // stored as 0x00012340, and a lookup masks its pc the same way.
    s_sites[i].address &= 0x1FFFFFFFu;
  }
  std::sort(s_sites, s_sites + count,
            [](const PsxDrawDistanceClamp& a, const PsxDrawDistanceClamp& b) { return a.address < b.address; });
  s_count = count;
  update_live();
  return s_count;
}

void psx_mod_set_draw_distance_clamp(int on) {
  g_psx_draw_distance_clamp = on != 0 ? 1 : 0;
  update_live();
}

int psx_mod_draw_distance_clamp_enabled(void) { return g_psx_draw_distance_clamp; }
int psx_draw_distance_clamp_site_count(void) { return s_count; }

const PsxDrawDistanceClamp* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  const PsxDrawDistanceClamp* end = s_sites + s_count;
  const PsxDrawDistanceClamp* it = std::lower_bound(
      static_cast<const PsxDrawDistanceClamp*>(s_sites), end, phys, [](const PsxDrawDistanceClamp& s, uint32_t a) { return s.address < a; });
  // The word must match too, so a site stays inactive while other code occupies its address.
  if (it == end || it->address != phys || it->expected != word) return nullptr;
  return it;
}

}  // extern "C"
