// "Hashes.ini"-layout draw matching: the one tracked upload that still
// holds every VRAM pixel a draw can sample, keyed with the draw's CLUT CRC.
#include "enhance/hd_texture_pack_internal.h"

using namespace hd_pack;

namespace {

struct Range {
  uint32_t first, last;
};

// Turns an 8-bit coordinate span into one or two inclusive ranges and returns how many. A hi below
// lo means the span ran past 255 and went on from 0: lo 250, hi 5 gives {250, 255} and {0, 5}.
int ranges(uint8_t lo, uint8_t hi, Range out[2]) {
  if (hi >= lo) {
    out[0] = {lo, hi};
    return 1;
  }
  out[0] = {lo, 255};
  out[1] = {0, hi};
  return 2;
}

// Cuts each fragment out of what is left of r, which is covered once nothing remains. This lets
// several fragments cover r together even when no single one contains it.
bool covered(const Upload& upload, const Rect& r) {
  std::vector<Fragment> remaining{{r.x, r.y, r.w, r.h, 0, 0}};
  for (const Fragment& f : upload.fragments) {
    std::vector<Fragment> next;
    const Rect cut{f.x, f.y, f.w, f.h};
    for (const Fragment& piece : remaining) subtract_fragment(piece, cut, &next);
    remaining = std::move(next);
    if (remaining.empty()) return true;
  }
  return remaining.empty();
}

}  // namespace

extern "C" {

uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_halfwords, uint16_t clut_x,
                              uint16_t clut_y, uint8_t mode) {
  // Modes above 1 read no palette and give 0, so a mode 2 draw is looked up with clut_crc 0.
  if (mode > 1 || vram == nullptr || vram_halfwords < kVramHalfwords) return 0;
  const int count = mode == 0 ? 16 : 256;
  uint16_t words[256];
  const size_t row = static_cast<size_t>(clut_y % kVramHeight) * kVramWidth;
  // The column wraps within the same row: clut_x 1020 in mode 0 reads columns 1020 to 1023, then 0
  // to 11.
  for (int i = 0; i < count; ++i) words[i] = vram[row + (clut_x + i) % kVramWidth];
  return hd_texture_crc32_words_le(words, static_cast<size_t>(count));
}

int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query,
                          HdTextureMatch* match) {
  if (match != nullptr) *match = HdTextureMatch{};
  if (pack == nullptr || query == nullptr || query->mode > 2 || query->vram == nullptr ||
      query->vram_halfwords < kVramHalfwords)
    return -1;
  // A halfword holds 4, 2 or 1 texels in modes 0, 1 and 2, so u is shifted by 2, 1 or 0 while v
  // stays as it is. In mode 0, u 5 to 18 becomes columns 1 to 4. Both ends are shifted before
  // subtracting, since shifting the length (14 >> 2 = 3) would lose a column.
  const uint32_t shift = 2 - query->mode;
  Range us[2], vs[2];
  const int nu = ranges(query->u_min, query->u_max, us);
  const int nv = ranges(query->v_min, query->v_max, vs);
  std::vector<Rect> sampled;
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const uint32_t x = query->page_x + (us[i].first >> shift);
      const uint32_t w = (us[i].last >> shift) - (us[i].first >> shift) + 1;
      const uint32_t y = query->page_y + vs[j].first;
      const uint32_t h = vs[j].last - vs[j].first + 1;
      for (const Rect& r : physical_rects(x, y, w, h)) sampled.push_back(r);
    }
  if (sampled.empty()) return -1;
  const uint32_t clut_crc = hd_texture_hash_clut(query->vram, query->vram_halfwords, query->clut_x,
                                                 query->clut_y, query->mode);
  const EntryRecord* chosen_entry = nullptr;
  const Upload* chosen_upload = nullptr;
  for (uint64_t id : upload_index_collect(pack, sampled)) {
    auto found = pack->upload_by_id.find(id);
    if (found == pack->upload_by_id.end() || found->second->fragments.empty()) continue;
    const Upload& upload = *found->second;
    auto entry = pack->entries.find(make_key(upload.crc, clut_crc));
    if (entry == pack->entries.end()) continue;
    bool all = true;
    for (const Rect& r : sampled)
      if (!covered(upload, r)) {
        all = false;
        break;
      }
    if (!all) continue;
    // Two fitting uploads give 2 even when they share a key. An id collected twice would also end
    // here, so the collected ids must be distinct.
    if (entry->second.ambiguous || chosen_entry != nullptr) return 2;
    chosen_entry = &entry->second;
    chosen_upload = &upload;
  }
  if (chosen_entry == nullptr) return 0;
  if (match != nullptr) {
    match->tex_crc = chosen_entry->tex_crc;
    match->clut_crc = chosen_entry->clut_crc;
    // Path and name point into the pack's own strings and must not outlive the pack.
    match->path = chosen_entry->path.c_str();
    match->name = chosen_entry->name.c_str();
    match->upload_id = chosen_upload->id;
    match->upload_width = chosen_upload->width;
    match->upload_height = chosen_upload->height;
    // The first sampled pixel, wrapped into VRAM, was part of the coverage test, so some fragment
    // holds it. With px 650 in a fragment at x 640 whose src_x is 8, the offset is 650 - 640 + 8 =
    // 18.
    const uint32_t px = ((query->u_min >> shift) + query->page_x) % kVramWidth;
    const uint32_t py = (query->v_min + query->page_y) % kVramHeight;
    for (const Fragment& f : chosen_upload->fragments)
      if (px >= f.x && px < f.x + f.w && py >= f.y && py < f.y + f.h) {
        match->offset_x = static_cast<uint16_t>(px - f.x + f.src_x);
        match->offset_y = static_cast<uint16_t>(py - f.y + f.src_y);
        break;
      }
  }
  return 1;
}

int hd_texture_pack_match_draw(const HdTexturePack* pack, uint32_t texpage, uint16_t clut_x,
                               uint16_t clut_y, uint8_t u_min, uint8_t u_max, uint8_t v_min,
                               uint8_t v_max, const uint16_t* vram, size_t vram_halfwords,
                               HdTextureMatch* match) {
  HdTextureDrawQuery q{};
  // Bits 0 to 3 give the page column in steps of 64, bit 4 the lower half of VRAM, bits 7 and 8
  // the mode. Texpage 0x95 gives page_x 320, page_y 256 and mode 1.
  q.page_x = static_cast<uint16_t>((texpage & 15) * 64);
  q.page_y = (texpage & 16) ? 256 : 0;
  q.mode = static_cast<uint8_t>((texpage >> 7) & 3);
  if (q.mode == 3) {
    if (match != nullptr) *match = HdTextureMatch{};
    return -1;
  }
  q.u_min = u_min;
  q.u_max = u_max;
  q.v_min = v_min;
  q.v_max = v_max;
  q.clut_x = clut_x;
  q.clut_y = clut_y;
  q.vram = vram;
  q.vram_halfwords = vram_halfwords;
  return hd_texture_pack_match(pack, &q, match);
}

}  // extern "C"
