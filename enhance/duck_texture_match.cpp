// Replacements-folder draw matching: the parts (up to 64) a draw shows,
// found through the upload tracking ("texupload" entries) and the page
// groups hashed from VRAM ("texpage" entries), ranked and cached per draw.
#include <algorithm>
#include <new>

#include "enhance/duck_texture_pack_internal.h"

using namespace duck_pack;

namespace {

// Finds the replacement parts that a draw shows. A draw is first looked up in the pack's match
// cache; on a miss, an upload pass and a page pass add candidates to one shared Search, each
// checked against the draw's palette and clipped to its texel box. The survivors are deduplicated,
// ordered and cached, and a search that exceeds a budget is discarded whole rather than returned
// in part. The single-match calls then reduce that list to one part covering the entire box.
// Results are 1 for a match, 0 for none, 2 for ambiguity and -1 for failure.
constexpr int kEntryBudget = 4096;
constexpr int kPageBudget = 4096;
// A mode 2 page of 256 by 256 words takes 131,072 bytes, so 32 such uncached pages fit in one
// search.
constexpr uint64_t kHashBytesBudget = 4u << 20;
constexpr size_t kMaxCandidates = 256;
constexpr size_t kMaxParts = 64;

bool same_query(const HdTextureDrawQuery& a, const HdTextureDrawQuery& b) {
  // The vram pointer is compared, not the words behind it, so a cached answer holds only while
  // those words and the tracked uploads stay as they were.
  return a.vram == b.vram && a.page_x == b.page_x && a.page_y == b.page_y && a.mode == b.mode &&
         a.clut_x == b.clut_x && a.clut_y == b.clut_y && a.u_min == b.u_min && a.u_max == b.u_max &&
         a.v_min == b.v_min && a.v_max == b.v_max;
}

bool same_part(const DuckTextureMatch& a, const DuckTextureMatch& b) {
  // semi_transparent and the entry number are left out, so the opaque and ST versions of one part
  // count as the same part and compete in match_parts.
  return a.key.kind == b.key.kind && a.key.mode == b.key.mode && a.key.texel_hash == b.key.texel_hash &&
         a.key.clut_hash == b.key.clut_hash && a.key.clut_first == b.key.clut_first &&
         a.key.clut_last == b.key.clut_last && a.place_x == b.place_x && a.place_y == b.place_y &&
         a.place_width == b.place_width && a.place_height == b.place_height && a.visible_x == b.visible_x &&
         a.visible_y == b.visible_y && a.visible_width == b.visible_width && a.visible_height == b.visible_height;
}

struct Search {
  DuckTexturePack* pack;
  const HdTextureDrawQuery* q;
  std::vector<DuckTextureMatch> found;
  int entries_examined = 0;
  bool over = false;
};

// Adds entry index e placed at (px, py) and clipped to c, when its palette
// range hashes to its key's clut_hash for this draw.
void candidate(Search* s, uint32_t e, int32_t px, int32_t py, const Rect& c) {
  if (s->found.size() >= kMaxCandidates) {
    s->over = true;
    return;
  }
  const Entry& entry = s->pack->entries[e];
  const DuckTextureKey& k = entry.key;
  bool applies = false;
  const uint64_t h = palette_hash(s->q, k.clut_first, k.clut_last, &applies);
  if (!applies || h != k.clut_hash) return;
  const int64_t t = texels_per_word(s->q->mode);
  const int64_t page_x = s->q->page_x, page_y = s->q->page_y;
  // All edges are in texels relative to the page, and signed because the clip or the part can
  // start before it. In mode 0 with page_x 320, a clip at word 322 gives (322 - 320) * 4 = 8; with
  // px 0 and u_min 5, left becomes 8. The right and bottom edges are exclusive, hence the + 1 on
  // u_max and v_max.
  const int64_t left = std::max({(static_cast<int64_t>(c.x) - page_x) * t, static_cast<int64_t>(px),
                                 static_cast<int64_t>(s->q->u_min)});
  const int64_t right = std::min({(static_cast<int64_t>(c.x) + c.width - page_x) * t,
                                  static_cast<int64_t>(px) + k.part_width, static_cast<int64_t>(s->q->u_max) + 1});
  const int64_t top =
      std::max({static_cast<int64_t>(c.y) - page_y, static_cast<int64_t>(py), static_cast<int64_t>(s->q->v_min)});
  const int64_t bottom = std::min({static_cast<int64_t>(c.y) + c.height - page_y,
                                   static_cast<int64_t>(py) + k.part_height, static_cast<int64_t>(s->q->v_max) + 1});
  if (left >= right || top >= bottom) return;
  DuckTextureMatch m{};
  m.key = k;
  m.entry_number = static_cast<uint64_t>(e) + 1;
  // The match borrows the entry's string, so the pointer is good only while the pack's entries
  // stay in place.
  m.path = entry.path.c_str();
  m.place_x = px;
  m.place_y = py;
  m.place_width = k.part_width;
  m.place_height = k.part_height;
  m.visible_x = static_cast<int32_t>(left);
  m.visible_y = static_cast<int32_t>(top);
  m.visible_width = static_cast<uint16_t>(right - left);
  m.visible_height = static_cast<uint16_t>(bottom - top);
  s->found.push_back(m);
}

bool examine(Search* s) {
  if (++s->entries_examined > kEntryBudget) {
    s->over = true;
    return false;
  }
  return true;
}

void upload_pass(Search* s, const Rect& r) {
  DuckTexturePack* pack = s->pack;
  const uint32_t t = texels_per_word(s->q->mode);
  for (const Upload& u : pack->uploads) {
    if (!intersects(u.rect, r)) continue;
    Source& src = *u.source;
    // Set before the hash lookup, so an overlapping upload is marked even when no replacement is
    // known for it.
    src.drawn = 1;
    const int64_t ox = static_cast<int64_t>(src.rect.x) + u.shift_x;
    const int64_t oy = static_cast<int64_t>(src.rect.y) + u.shift_y;
    auto list = pack->upload_index[s->q->mode].find(src.hash);
    if (list == pack->upload_index[s->q->mode].end()) continue;
    for (uint32_t e : list->second) {
      if (!examine(s)) return;
      const DuckTextureKey& k = pack->entries[e].key;
      // The index is keyed by texel hash alone, so the region size has to be compared separately
      // before the part's offsets mean anything for this image.
      if (k.region_width != src.rect.width || k.region_height != src.rect.height) continue;
      const int64_t x = k.part_x / t + ox, y = k.part_y + oy;
      if (x < 0 || y < 0) continue;
      const Rect part{static_cast<uint32_t>(x), static_cast<uint32_t>(y), k.part_width / t, k.part_height};
      if (!intersects(part, r)) continue;
      // Converts the part's origin from VRAM words to page texels. In mode 1 with page_x 512, ox
      // 520 and part_x 4, the result is (520 - 512) * 2 + 4 = 20. Clipping to u.rect limits the
      // match to the words this upload covers.
      candidate(s, e, static_cast<int32_t>((ox - s->q->page_x) * t + k.part_x),
                static_cast<int32_t>(oy + k.part_y - s->q->page_y), u.rect);
      if (s->over) return;
    }
  }
}

void page_pass(Search* s, const Rect& r) {
  DuckTexturePack* pack = s->pack;
  const HdTextureDrawQuery* q = s->q;
  const uint32_t t = texels_per_word(q->mode);
  int groups = 0;
  uint64_t hash_bytes = 0;
  for (auto& [rect_key, g] : pack->page_groups[q->mode]) {
    const Rect gr{q->page_x + g.x / t, q->page_y + g.y, g.width / t, g.height};
    if (!intersects(gr, r)) continue;
    const HashCacheEntry* cached = nullptr;
    for (const HashCacheEntry& h : pack->hash_cache)
      if (h.rect == gr && h.vram == q->vram) {
        cached = &h;
        break;
      }
    // Only uncached rectangles are charged, and the charge comes before the hashing, so a search
    // over budget stops without doing that work.
    if (cached == nullptr) hash_bytes += static_cast<uint64_t>(gr.width) * gr.height * 2;
    if (++groups > kPageBudget || hash_bytes > kHashBytesBudget) {
      s->over = true;
      return;
    }
    uint64_t hash;
    if (cached != nullptr) {
      hash = cached->hash;
    } else {
      hash = duck_texture_hash_rect(q->vram, q->vram_halfwords, static_cast<uint16_t>(gr.x),
                                    static_cast<uint16_t>(gr.y), static_cast<uint16_t>(gr.width),
                                    static_cast<uint16_t>(gr.height));
      if (pack->hash_cache_limit != 0) {
        if (pack->hash_cache.size() >= pack->hash_cache_limit) pack->hash_cache.erase(pack->hash_cache.begin());
        pack->hash_cache.push_back(HashCacheEntry{gr, hash, q->vram});
      }
    }
    auto list = g.index.find(hash);
    if (list == g.index.end()) continue;
    for (uint32_t e : list->second) {
      if (!examine(s)) return;
      candidate(s, e, static_cast<int32_t>(g.x), static_cast<int32_t>(g.y), gr);
      if (s->over) return;
    }
  }
}

int copy_out(const std::vector<DuckTextureMatch>& parts, int result, DuckTextureMatch* out, size_t capacity,
             size_t* count) {
  // A buffer that is too small fails outright instead of receiving a partial list; *count keeps
  // the 0 set by match_parts.
  if (parts.size() > capacity) return -1;
  std::copy(parts.begin(), parts.end(), out);
  *count = parts.size();
  return result;
}

}  // namespace

extern "C" {

int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                  DuckTextureMatch* parts, size_t capacity, size_t* count) {
  if (count == nullptr) return -1;
  *count = 0;
  if (pack == nullptr || query == nullptr || (parts == nullptr && capacity != 0)) return -1;
  Rect r{};
  if (!query_rect(query, &r)) return 0;
  const uint8_t semi = semi_transparent != 0;
  for (const MatchCache& m : pack->match_cache)
    if (m.semi == semi && same_query(m.query, *query)) return copy_out(m.parts, m.result, parts, capacity, count);
  try {
    Search s{pack, query, {}, 0, false};
    upload_pass(&s, r);
    page_pass(&s, r);
    int result;
    std::vector<DuckTextureMatch> kept;
    if (s.over) {
      if (!pack->budget_noted) {
        note(pack, "page candidate geometry/hash budget exceeded");
        pack->budget_noted = true;
      }
      result = -1;
    } else {
      for (const DuckTextureMatch& c : s.found) {
        // Duplicates collapse into the slot of the first one found. A later duplicate replaces it
        // only when its semi_transparent flag equals the draw's and the kept one's does not, so an
        // ST draw prefers the ST file but still accepts the opaque one.
        auto same = std::find_if(kept.begin(), kept.end(), [&](const DuckTextureMatch& k) { return same_part(k, c); });
        if (same == kept.end())
          kept.push_back(c);
        else if (c.key.semi_transparent == semi && same->key.semi_transparent != semi)
          *same = c;
      }
      if (kept.empty()) {
        result = 0;
      } else if (kept.size() > kMaxParts) {
        result = -1;
        kept.clear();
      } else if (std::any_of(kept.begin(), kept.end(),
                             [&](const DuckTextureMatch& k) { return pack->entries[k.entry_number - 1].ambiguous; })) {
        // One ambiguous entry withdraws the whole list, since its name stands for more than one
        // file.
        result = 2;
        kept.clear();
      } else {
        result = 1;
        // Page parts come before upload parts, then larger areas before smaller: 256 by 256
        // (65,536) precedes 64 by 64 (4,096). Entry number and visible position settle ties, so
        // the order does not depend on which candidate was found first.
        std::stable_sort(kept.begin(), kept.end(), [](const DuckTextureMatch& a, const DuckTextureMatch& b) {
          if (a.key.kind != b.key.kind) return a.key.kind > b.key.kind;
          const uint32_t area_a = static_cast<uint32_t>(a.place_width) * a.place_height;
          const uint32_t area_b = static_cast<uint32_t>(b.place_width) * b.place_height;
          if (area_a != area_b) return area_a > area_b;
          if (a.entry_number != b.entry_number) return a.entry_number < b.entry_number;
          if (a.visible_y != b.visible_y) return a.visible_y < b.visible_y;
          return a.visible_x < b.visible_x;
        });
      }
    }
    if (pack->match_cache.size() >= kMatchCacheLimit) pack->match_cache.pop_front();
    // Misses and refusals are stored too, so repeating a draw does not repeat the search. Storing
    // before copy_out checks the capacity lets a caller with too small a buffer retry from the
    // cache.
    pack->match_cache.push_back(MatchCache{*query, semi, result, kept});
    if (result == -1 || result == 2) return result;
    return copy_out(kept, result, parts, capacity, count);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                 DuckTextureMatch* out) {
  if (out == nullptr) return -1;
  *out = DuckTextureMatch{};
  if (pack == nullptr || query == nullptr) return -1;
  // match_parts keeps at most kMaxParts, so this array cannot fail the capacity check.
  DuckTextureMatch parts[kMaxParts];
  size_t count = 0;
  const int result = duck_texture_pack_match_parts(pack, query, semi_transparent, parts, kMaxParts, &count);
  if (result != 1) return result;
  if (count == 0) return 0;
  int covering = -1, found = 0;
  for (size_t i = 0; i < count; ++i) {
    const DuckTextureMatch& m = parts[i];
    // The query's maxima are inclusive and the visible end is exclusive: u_max 63 is covered by
    // visible_x 0 with width 64. Parts that only cover the box together do not count, and two that
    // each cover it make the draw ambiguous.
    if (query->u_min >= m.visible_x && query->v_min >= m.visible_y && query->u_max < m.visible_x + m.visible_width &&
        query->v_max < m.visible_y + m.visible_height) {
      covering = static_cast<int>(i);
      ++found;
    }
  }
  if (found >= 2) return 2;
  if (found == 0) return 0;
  *out = parts[covering];
  return 1;
}

int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out) {
  return duck_texture_pack_match_draw(pack, query, 0, out);
}

}  // extern "C"
