// "Hashes.ini"-layout upload tracking: every completed upload with its CRC
// and the pieces of it that later writes left intact, indexed by 32x32 cells.
#include <algorithm>

#include "support/crc32.h"
#include "enhance/hd_texture_pack_internal.h"

namespace hd_pack {

// Keeps a list of completed uploads to VRAM with the pieces of each that later writes have not
// covered. Tracking an upload first cuts its area out of the older ones, then stores it with its
// CRC and rebuilds the index. Rectangles that run over the right or bottom edge wrap, so one
// upload can start as four pieces: x 1000 with width 48 gives 24 columns at 1000 and 24 at 0, the
// latter with src_x 24. The cell index only narrows a write down to candidate ids; bounds and
// fragments decide what is really hit.
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  std::vector<Fragment> out;
  if (w < 1 || w > kVramWidth || h < 1 || h > kVramHeight) return out;
  const uint32_t x0 = x % kVramWidth, y0 = y % kVramHeight;
  const uint32_t w0 = std::min(w, kVramWidth - x0), h0 = std::min(h, kVramHeight - y0);
  out.push_back({x0, y0, w0, h0, 0, 0});
  if (w > w0) out.push_back({0, y0, w - w0, h0, w0, 0});
  if (h > h0) out.push_back({x0, 0, w0, h - h0, 0, h0});
  if (w > w0 && h > h0) out.push_back({0, 0, w - w0, h - h0, w0, h0});
  return out;
}

std::vector<Rect> physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  std::vector<Rect> out;
  for (const Fragment& f : physical_fragments(x, y, w, h)) out.push_back({f.x, f.y, f.w, f.h});
  return out;
}

// Appends what is left of f outside r: full-width strips above and below, then left and right
// strips limited to the shared rows, so the pieces never overlap. Cutting {16,16,32,32} out of
// {0,0,64,64} leaves two 64 x 16 strips and two 16 x 32 ones. Each piece moves src_x and src_y
// along with its corner, so it still points at its own place in the upload.
void subtract_fragment(const Fragment& f, const Rect& r, std::vector<Fragment>* out) {
  if (!overlaps({f.x, f.y, f.w, f.h}, r)) {
    out->push_back(f);
    return;
  }
  const uint32_t top = std::max(f.y, r.y), bottom = std::min(f.y + f.h, r.y + r.h);
  if (f.y < r.y) out->push_back({f.x, f.y, f.w, r.y - f.y, f.src_x, f.src_y});
  if (r.y + r.h < f.y + f.h)
    out->push_back({f.x, bottom, f.w, f.y + f.h - bottom, f.src_x, f.src_y + bottom - f.y});
  if (f.x < r.x) out->push_back({f.x, top, r.x - f.x, bottom - top, f.src_x, f.src_y + top - f.y});
  if (r.x + r.w < f.x + f.w)
    out->push_back({r.x + r.w, top, f.x + f.w - (r.x + r.w), bottom - top, f.src_x + (r.x + r.w) - f.x,
                    f.src_y + top - f.y});
}

// For an upload that wraps, the box spans the gap between its pieces as well, so overlapping the
// bounds does not prove that a fragment is hit.
Rect fragments_bounds(const std::vector<Fragment>& fragments) {
  if (fragments.empty()) return {0, 0, 0, 0};
  uint32_t l = fragments[0].x, t = fragments[0].y, r = l + fragments[0].w, b = t + fragments[0].h;
  for (const Fragment& f : fragments) {
    l = std::min(l, f.x);
    t = std::min(t, f.y);
    r = std::max(r, f.x + f.w);
    b = std::max(b, f.y + f.h);
  }
  return {l, t, r - l, b - t};
}

namespace {

// An empty rectangle is the neutral element; otherwise the initial {0,0,0,0} would drag the union
// to the VRAM origin.
Rect grow(const Rect& a, const Rect& b) {
  if (a.w == 0 || a.h == 0) return b;
  if (b.w == 0 || b.h == 0) return a;
  const uint32_t l = std::min(a.x, b.x), t = std::min(a.y, b.y);
  const uint32_t r = std::max(a.x + a.w, b.x + b.w), bt = std::max(a.y + a.h, b.y + b.h);
  return {l, t, r - l, bt - t};
}

template <typename Fn>
void for_cells(const Rect& r, Fn fn) {
  // Needs a non-empty rectangle, since a zero size at the origin would underflow here. The last
  // cell comes from the last covered column or row: x 30 with width 4 ends at 33, so cells 0 and 1
  // are visited.
  const uint32_t row_end = std::min<uint32_t>((r.y + r.h - 1) / kCellSize, kCellRows - 1);
  const uint32_t col_end = std::min<uint32_t>((r.x + r.w - 1) / kCellSize, kCellColumns - 1);
  for (uint32_t row = r.y / kCellSize; row <= row_end; ++row)
    for (uint32_t col = r.x / kCellSize; col <= col_end; ++col) fn(static_cast<uint16_t>(col + row * kCellColumns));
}

}  // namespace

// Records the link both ways, cell to id and upload to cell, so that removal needs no geometry.
// The map keeps a raw pointer, valid only while the element stays where it is in pack->uploads.
void upload_index_add(HdTexturePack* pack, Upload* upload) {
  if (upload->fragments.empty() || upload->bounds.w == 0 || upload->bounds.h == 0) return;
  pack->upload_by_id[upload->id] = upload;
  for_cells(upload->bounds, [&](uint16_t cell) {
    pack->cells[cell].push_back(upload->id);
    upload->cells.push_back(cell);
  });
}

// Works from the cells noted when the upload was added, not from its bounds, so it stays correct
// when fragments have already changed.
void upload_index_remove(HdTexturePack* pack, Upload* upload) {
  for (uint16_t cell : upload->cells) {
    std::vector<uint64_t>& ids = pack->cells[cell];
    ids.erase(std::remove(ids.begin(), ids.end(), upload->id), ids.end());
  }
  upload->cells.clear();
  pack->upload_by_id.erase(upload->id);
}

std::vector<uint64_t> upload_index_collect(const HdTexturePack* pack, const std::vector<Rect>& rects) {
  std::vector<uint64_t> ids;
  for (const Rect& r : rects) {
    if (r.w == 0 || r.h == 0) continue;
    for_cells(r, [&](uint16_t cell) { ids.insert(ids.end(), pack->cells[cell].begin(), pack->cells[cell].end()); });
  }
  // An upload listed in several cells, or reached by several rectangles, is gathered repeatedly;
  // sorting makes the duplicates adjacent for unique.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Must follow every addition to or erasure from pack->uploads, because either can move elements
// and leave upload_by_id with stale pointers. It also recomputes tracked_bounds, which the
// fragment cuts alone do not shrink.
void upload_index_rebuild(HdTexturePack* pack) {
  for (auto& cell : pack->cells) cell.clear();
  pack->upload_by_id.clear();
  pack->tracked_bounds = {0, 0, 0, 0};
  for (Upload& u : pack->uploads) {
    u.cells.clear();
    upload_index_add(pack, &u);
    pack->tracked_bounds = grow(pack->tracked_bounds, u.bounds);
  }
}

// Drops only the lookups; the uploads and their fragments remain, so upload_index_rebuild can
// restore the index from them.
void upload_index_clear(HdTexturePack* pack) {
  for (auto& cell : pack->cells) cell.clear();
  pack->upload_by_id.clear();
  for (Upload& u : pack->uploads) u.cells.clear();
}

}  // namespace hd_pack

using namespace hd_pack;

extern "C" {

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) {
  if (words == nullptr || count == 0) return 0;
  // The CRC runs over the words as little-endian byte pairs.
  uint32_t crc = 0xFFFFFFFFu;
  uint8_t chunk[1024];
  size_t done = 0;
  while (done < count) {
    // Splitting words into bytes explicitly gives the same CRC on any host byte order. The buffer
    // holds 512 words, so 1300 words go through as 512, 512 and 276.
    const size_t n = std::min<size_t>(count - done, sizeof chunk / 2);
    for (size_t i = 0; i < n; ++i) {
      chunk[2 * i] = static_cast<uint8_t>(words[done + i]);
      chunk[2 * i + 1] = static_cast<uint8_t>(words[done + i] >> 8);
    }
    crc = crc32_update(crc, chunk, n * 2);
    done += n;
  }
  return ~crc;
}

int hd_texture_pack_track_upload(HdTexturePack* pack, uint32_t x, uint32_t y, uint16_t width,
                                 uint16_t height, const uint16_t* words, size_t word_count,
                                 uint32_t* crc_out) {
  if (crc_out != nullptr) *crc_out = 0;
  if (pack == nullptr || words == nullptr || width == 0 || width > kVramWidth || height == 0 ||
      height > kVramHeight || word_count < static_cast<size_t>(width) * height)
    return 0;
  const uint32_t crc = hd_texture_crc32_words_le(words, static_cast<size_t>(width) * height);
  // Older uploads must lose this area before the new one is added, or the new upload would be cut
  // by its own write. Repeating an upload at the same place therefore replaces the old record.
  hd_texture_pack_invalidate(pack, x, y, width, height);
  Upload upload;
  upload.id = pack->next_upload_id++;
  upload.crc = crc;
  upload.width = width;
  upload.height = height;
  upload.fragments = physical_fragments(x, y, width, height);
  upload.bounds = fragments_bounds(upload.fragments);
  pack->tracked_bounds = grow(pack->tracked_bounds, upload.bounds);
  pack->uploads.push_back(std::move(upload));
  upload_index_rebuild(pack);
  if (crc_out != nullptr) *crc_out = crc;
  return 1;
}

void hd_texture_pack_invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t width,
                                uint32_t height) {
  if (pack == nullptr || width == 0 || width > kVramWidth || height == 0 || height > kVramHeight) return;
  if (pack->tracked_bounds.w == 0 || pack->tracked_bounds.h == 0) return;
  // The early exit is only for writes that do not wrap, as a wrapping one also lands at the
  // opposite edge. The sums are 64-bit so that a large x or y cannot overflow and look in range.
  if (static_cast<uint64_t>(x) + width <= kVramWidth && static_cast<uint64_t>(y) + height <= kVramHeight &&
      !overlaps({x, y, width, height}, pack->tracked_bounds))
    return;
  const std::vector<Rect> rects = physical_rects(x, y, width, height);
  const std::vector<uint64_t> candidates = upload_index_collect(pack, rects);
  bool emptied = false;
  for (uint64_t id : candidates) {
    auto found = pack->upload_by_id.find(id);
    if (found == pack->upload_by_id.end()) continue;
    Upload* u = found->second;
    for (const Rect& r : rects) {
      // An earlier rectangle of the same wrapped write may already have emptied this upload.
      if (u->fragments.empty() || !overlaps(u->bounds, r)) continue;
      std::vector<Fragment> next;
      for (const Fragment& f : u->fragments) subtract_fragment(f, r, &next);
      u->fragments = std::move(next);
      upload_index_remove(pack, u);
      if (u->fragments.empty()) {
        u->bounds = {0, 0, 0, 0};
        emptied = true;
      } else {
        u->bounds = fragments_bounds(u->fragments);
        upload_index_add(pack, u);
      }
    }
  }
  // Erasing waits until the loop is over, because it moves elements that the pointers in
  // upload_by_id still refer to.
  if (emptied) {
    pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                       [](const Upload& u) { return u.fragments.empty(); }),
                        pack->uploads.end());
    upload_index_rebuild(pack);
  }
}

// next_upload_id is left alone, so ids keep rising across a reset.
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
  if (pack == nullptr) return;
  pack->uploads.clear();
  for (auto& cell : pack->cells) cell.clear();
  pack->upload_by_id.clear();
  pack->tracked_bounds = {0, 0, 0, 0};
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) {
  return pack != nullptr ? pack->uploads.size() : 0;
}

}  // extern "C"
