// Replacements-folder upload and page-source tracking: which snapshot of an
// upload fills which part of VRAM now, cut by later writes, carried by
// copies when configured, and retired when nothing shows it any more.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <unordered_set>

#include "enhance/duck_texture_pack_internal.h"

namespace duck_pack {

namespace {

// Follows which uploaded pixels are still visible in VRAM, as rectangles that point at shared
// snapshots. A new upload first invalidates the area it covers, then captures its pixels from the
// VRAM mirror and joins the list. Invalidation splits a wrapping write into pieces, cuts or drops
// what each piece touches, and then retires snapshots that no upload or page source refers to. A
// VRAM copy takes two calls, begin_copy before the pixels move and end_copy after, because some
// snapshots must be taken again from the result. The last two functions describe this state as
// text.
bool mirror_ok(const uint16_t* vram, size_t words) { return vram != nullptr && words >= kVramWords; }

// Palette row in VRAM, clipped at the right edge: 256 entries from clut_x 1000 give a width of 24.
// Modes above 1 use no palette and get an empty rectangle.
Rect clut_span(uint8_t mode, uint16_t clut_x, uint16_t clut_y, uint32_t entries) {
  if (mode > 1 || clut_x >= 1024) return {0, 0, 0, 0};
  return {clut_x, clut_y, std::min<uint32_t>(entries, 1024u - clut_x), 1};
}

Rect match_page(const HdTextureDrawQuery& q) { return {q.page_x, q.page_y, page_words(q.mode), 256}; }

// Modes above 1 also pass 256 here, but clut_span turns them into an empty rectangle.
Rect match_clut(const HdTextureDrawQuery& q) { return clut_span(q.mode, q.clut_x, q.clut_y, q.mode == 0 ? 16 : 256); }

// Tells whether a write hits a palette that one of the source's records was made with. The size
// recorded with the palette sets the width tested.
bool source_clut_in(const Source& s, const Rect& piece) {
  for (const PaletteRecord& r : s.palette_records)
    if (r.mode < 2 && intersects(clut_span(r.mode, r.clut_x, r.clut_y, r.palette_size), piece)) return true;
  return false;
}

// A scan without changes, which lets invalidate skip the rebuild and the revision step for writes
// that meet nothing. Its tests must cover all that apply_write removes; a kind of state left out
// here would outlive a write that touches it alone.
bool touches(const DuckTexturePack* pack, const Rect& piece) {
  for (const Upload& u : pack->uploads)
    if (intersects(u.rect, piece)) return true;
  for (const PageSource& p : pack->page_sources)
    if (intersects(p.source->rect, piece) || source_clut_in(*p.source, piece)) return true;
  for (const HashCacheEntry& h : pack->hash_cache)
    if (intersects(h.rect, piece)) return true;
  for (const MatchCache& m : pack->match_cache)
    if (intersects(match_page(m.query), piece) || intersects(match_clut(m.query), piece)) return true;
  return false;
}

Rect intersection(const Rect& a, const Rect& b) {
  const uint32_t l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  const uint32_t r = std::min(a.x + a.width, b.x + b.width), bt = std::min(a.y + a.height, b.y + b.height);
  // Tested before the subtraction, which would wrap in unsigned arithmetic. Rectangles that merely
  // share an edge count as apart, and callers recognise the empty result by its zero width.
  if (r <= l || bt <= t) return {0, 0, 0, 0};
  return {l, t, r - l, bt - t};
}

// Removes the references to a source but leaves the sources deque and the byte count to the
// caller.
void drop_source(DuckTexturePack* pack, const std::shared_ptr<Source>& s) {
  pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                     [&](const Upload& u) { return u.source == s; }),
                      pack->uploads.end());
  pack->page_sources.erase(std::remove_if(pack->page_sources.begin(), pack->page_sources.end(),
                                          [&](const PageSource& p) { return p.source == s; }),
                           pack->page_sources.end());
}

// Applies one written rectangle that lies inside VRAM. Uploads can be cut into bands, while page
// sources and cache entries are dropped whole, since their hashes and results hold for the
// complete area.
void apply_write(DuckTexturePack* pack, const Rect& p) {
  try {
    std::vector<Upload> next;
    next.reserve(pack->uploads.size() + 4);
    const uint32_t splits = pack->config.max_vram_write_splits;
    for (const Upload& u : pack->uploads) {
      const Rect i = intersection(u.rect, p);
      if (i.width == 0) {
        if (next.size() <= kMaxUploads - 1) next.push_back(u);
        continue;
      }
      // An upload survives a partial hit while it has cuts left. With max_vram_write_splits at 0,
      // one overlapping word removes it.
      if (u.copies < splits && !contains(p, u.rect)) {
        // A cut can add four bands, so four places must be free: at 8188 entries it may still go
        // ahead and end at exactly 8192.
        if (next.size() > kMaxUploads - 4) continue;
        // Top and bottom bands take the full width, left and right ones just the height of the
        // cut, so none overlap. Writing 16x16 at 16,16 into a 64x64 upload at 0,0 leaves 64x16 at
        // 0,0, 64x32 at 0,32, 16x16 at 0,16 and 32x16 at 32,16.
        const Rect bands[4] = {
            {u.rect.x, u.rect.y, u.rect.width, i.y - u.rect.y},
            {u.rect.x, i.y + i.height, u.rect.width, u.rect.y + u.rect.height - i.y - i.height},
            {u.rect.x, i.y, i.x - u.rect.x, i.height},
            {i.x + i.width, i.y, u.rect.x + u.rect.width - i.x - i.width, i.height},
        };
        // The shift is passed on unchanged, because a band shows the same source texels in the
        // same place as before.
        for (const Rect& b : bands)
          if (b.width != 0 && b.height != 0) next.push_back(Upload{u.source, b, u.copies + 1, u.shift_x, u.shift_y});
        continue;
      }
      // Reached when the upload is fully covered or out of cuts. The size test uses the whole
      // source, so losing a thin remaining band of a big source counts too; the two rectangles
      // describe the latest loss.
      if (static_cast<uint64_t>(u.source->rect.width) * u.source->rect.height >= kBigSourceWords) {
        ++pack->lost_big_count;
        pack->lost_big_rect = u.rect;
        pack->lost_big_write = p;
      }
    }
    pack->uploads = std::move(next);
  } catch (const std::bad_alloc&) {
    // The write has happened in VRAM even though the new list could not be built, so all state
    // that might describe the old pixels is given up.
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->hash_cache.clear();
    pack->match_cache.clear();
    return;
  }
  pack->page_sources.erase(std::remove_if(pack->page_sources.begin(), pack->page_sources.end(),
                                          [&](const PageSource& s) {
                                            return intersects(s.source->rect, p) || source_clut_in(*s.source, p);
                                          }),
                           pack->page_sources.end());
  pack->hash_cache.erase(std::remove_if(pack->hash_cache.begin(), pack->hash_cache.end(),
                                        [&](const HashCacheEntry& h) { return intersects(h.rect, p); }),
                         pack->hash_cache.end());
  pack->match_cache.erase(std::remove_if(pack->match_cache.begin(), pack->match_cache.end(),
                                         [&](const MatchCache& m) {
                                           return intersects(match_page(m.query), p) ||
                                                  intersects(match_clut(m.query), p);
                                         }),
                          pack->match_cache.end());
}

// Cuts the text to fit size, including the terminator.
void put(char* text, size_t size, const std::string& s) { std::snprintf(text, size, "%s", s.c_str()); }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // Longer results are cut to 255 characters, so callers build their text from one short piece per
  // upload.
  char buffer[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

}  // namespace

uint64_t hash_pixels(const std::vector<uint16_t>& pixels) {
  if (pixels.size() > kVramWords) return 0;
  return duck_texture_hash_words_le(pixels.data(), pixels.size());
}

// Bounding box of both; an empty a yields b unchanged. 64x32 at 0,0 with 64x32 at 0,32 gives 64x64
// at 0,0.
Rect united(const Rect& a, const Rect& b) {
  if (a.width == 0 || a.height == 0) return b;
  const uint32_t l = std::min(a.x, b.x), t = std::min(a.y, b.y);
  const uint32_t r = std::max(a.x + a.width, b.x + b.width), bt = std::max(a.y + a.height, b.y + b.height);
  return {l, t, r - l, bt - t};
}

void drop_copy_state(DuckTexturePack* pack) {
  pack->copy_writes.clear();
  pack->copy_active = false;
}

// Copies r out of the mirror and lists it as the newest source, or returns null. The caller must
// have checked that r lies inside VRAM, and must add an upload or page source for the result, or
// the next retire_unused takes it away again.
std::shared_ptr<Source> capture_source(DuckTexturePack* pack, const Rect& r, const uint16_t* vram, uint8_t kind) {
  const uint64_t bytes = static_cast<uint64_t>(r.width) * r.height * 2;
  // Evicting everything would still not make room for this one, so it is refused before older
  // snapshots are lost.
  if (bytes > pack->tracking_budget) {
    pack->error_text = "upload snapshot exceeds bounded authoring budget";
    return nullptr;
  }
  // Evicts the oldest source until bytes, source count and upload count all fit. The upload limit
  // is checked here so that the caller can push its entry afterwards.
  while (pack->snapshot_bytes + bytes > pack->tracking_budget || pack->uploads.size() > kMaxUploads - 1 ||
         pack->sources.size() >= kMaxSources) {
    if (pack->sources.empty()) return nullptr;
    const std::shared_ptr<Source> oldest = pack->sources.front();
    // Finalised while its uploads and pixels still exist. If that fails the source stays tracked
    // and the new capture is abandoned.
    if (!finalize_source(pack, oldest, false)) return nullptr;
    drop_source(pack, oldest);
    pack->snapshot_bytes -= oldest->pixels.size() * 2;
    pack->sources.pop_front();
    // Cached results may name parts found through the evicted uploads.
    pack->match_cache.clear();
  }
  auto source = std::make_shared<Source>();
  source->rect = r;
  source->kind = kind;
  source->owner = pack;
  source->pixels.resize(static_cast<size_t>(r.width) * r.height);
  // VRAM rows are 1024 words apart, while the snapshot's rows follow each other directly. The hash
  // below therefore depends on the pixels and not on where they lay.
  for (uint32_t row = 0; row < r.height; ++row)
    std::copy_n(vram + static_cast<size_t>(r.y + row) * 1024 + r.x, r.width,
                source->pixels.begin() + static_cast<size_t>(row) * r.width);
  source->hash = hash_pixels(source->pixels);
  pack->snapshot_bytes += bytes;
  pack->sources.push_back(source);
  return source;
}

// Drops the sources that nothing shows any more. It has to run after the upload and page-source
// lists are up to date, since those two decide what is in use.
void retire_unused(DuckTexturePack* pack) {
  std::unordered_set<const Source*> used;
  for (const Upload& u : pack->uploads) used.insert(u.source.get());
  for (const PageSource& p : pack->page_sources) used.insert(p.source.get());
  for (auto it = pack->sources.begin(); it != pack->sources.end();) {
    if (used.count(it->get()) != 0) {
      ++it;
      continue;
    }
    // Own reference, so the source outlives its removal from the deque.
    const std::shared_ptr<Source> s = *it;
    // A source that cannot be finalised stays listed with its bytes still counted, and the next
    // call tries again. An earlier error text is kept.
    if (!finalize_source(pack, s, false)) {
      if (pack->error_text.empty()) pack->error_text = "texture dump could not be finalized";
      ++it;
      continue;
    }
    pack->snapshot_bytes -= s->pixels.size() * 2;
    it = pack->sources.erase(it);
  }
}

}  // namespace duck_pack

using namespace duck_pack;

extern "C" {

// The mirror must already hold the uploaded pixels, because the snapshot is read from it. Old
// tracking under the rectangle is removed even when the upload itself is then refused, as for one
// that crosses the VRAM edge.
int duck_texture_pack_track_upload(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                   const uint16_t* vram, size_t vram_words) {
  if (pack == nullptr) return 0;
  duck_texture_pack_invalidate(pack, x, y, width, height);
  if (!mirror_ok(vram, vram_words) || width == 0 || height == 0 || x + width > 1024 || y + height > 512) return 0;
  try {
    const Rect n{x, y, width, height};
    if (!pack->uploads.empty()) {
      const Upload& last = pack->uploads.back();
      const Source& s = *last.source;
      // Recognises an image sent in strips: the new one must continue the last source exactly,
      // with equal width below it or equal height to its right. The limit applies to the new
      // strip, not to the merged size.
      const bool below = n.x == s.rect.x && n.width == s.rect.width && n.y == s.rect.y + s.rect.height &&
                         n.height <= pack->config.max_vram_write_coalesce_height;
      const bool right = n.y == s.rect.y && n.height == s.rect.height && n.x == s.rect.x + s.rect.width &&
                         n.width <= pack->config.max_vram_write_coalesce_width;
      // An upload that was cut or carried no longer shows its full source, and a drawn one has
      // already been used at its present size, so neither grows.
      if (last.copies == 0 && s.drawn == 0 && (below || right)) {
        // Worked out before pop_back, as last and s refer to the entry removed there and to its
        // source.
        const Rect merged = united(s.rect, n);
        pack->uploads.pop_back();
        retire_unused(pack);
        // The whole merged area is read again, giving one hash for the complete image: strips of
        // 64x32 at 0,0 and 0,32 end as a single 64x64 upload.
        std::shared_ptr<Source> source = capture_source(pack, merged, vram, 0);
        if (!source) return 0;
        pack->uploads.push_back(Upload{source, merged, 0, 0, 0});
        pack->match_cache.clear();
        return 1;
      }
    }
    std::shared_ptr<Source> source = capture_source(pack, n, vram, 0);
    if (!source) return 0;
    // Goes to the back, where the next call looks for the strip to extend.
    pack->uploads.push_back(Upload{source, n, 0, 0, 0});
    pack->match_cache.clear();
    return 1;
  } catch (...) {
    return 0;
  }
}

void duck_texture_pack_invalidate(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  if (pack == nullptr || width == 0 || height == 0) return;
  // Larger than VRAM itself, so nothing tracked can be relied on.
  if (width > 1024 || height > 512) {
    duck_texture_pack_reset_tracking(pack);
    return;
  }
  // Coordinates wrap at the VRAM edges. A write 64 wide at x 1000 becomes 24 words at 1000 and 40
  // at 0; crossing both edges gives four pieces.
  const uint32_t x0 = x % 1024u, y0 = y % 512u;
  const uint32_t w0 = std::min<uint32_t>(width, 1024 - x0), h0 = std::min<uint32_t>(height, 512 - y0);
  const Rect all[4] = {{x0, y0, w0, h0}, {0, y0, width - w0, h0}, {x0, 0, w0, height - h0}, {0, 0, width - w0, height - h0}};
  Rect pieces[4];
  int n = 0;
  for (const Rect& r : all)
    if (r.width != 0 && r.height != 0) pieces[n++] = r;
  bool touched = false;
  for (int i = 0; i < n && !touched; ++i) touched = touches(pack, pieces[i]);
  if (!touched) return;
  // One step for the whole write, however many pieces it has.
  ++pack->revision;
  for (int i = 0; i < n; ++i) apply_write(pack, pieces[i]);
  // Waits until all pieces are applied, so a source that is still visible somewhere keeps its
  // snapshot.
  retire_unused(pack);
}

// First half of a VRAM copy. It returns 1 when end_copy should follow; on 0, copy_active stays
// false and end_copy does nothing.
int duck_texture_pack_begin_copy(DuckTexturePack* pack, uint16_t src_x, uint16_t src_y, uint16_t dst_x,
                                 uint16_t dst_y, uint16_t width, uint16_t height, const uint16_t* vram,
                                 size_t vram_words) {
  if (pack == nullptr || !mirror_ok(vram, vram_words)) return 0;
  drop_copy_state(pack);
  const Rect s{src_x, src_y, width, height}, d{dst_x, dst_y, width, height};
  // A copy that crosses an edge is not followed, but its target still loses its tracking.
  if (width == 0 || height == 0 || s.x + width > 1024 || s.y + height > 512 || d.x + width > 1024 ||
      d.y + height > 512) {
    duck_texture_pack_invalidate(pack, dst_x, dst_y, width, height);
    return 0;
  }
  try {
    if (pack->config.convert_copies_to_writes) {
      const std::vector<Upload> snapshot = pack->uploads;
      for (const Upload& u : snapshot) {
        if (u.shift_x != 0 || u.shift_y != 0 || !intersects(u.rect, d)) continue;
        if (!finalize_source(pack, u.source, false)) {
          pack->copy_writes.clear();
          return 0;
        }
        // The target lies wholly inside this upload, so the copy edits the image rather than
        // replacing it. end_copy takes the full image again, with the copied pixels in it.
        if (contains(u.rect, d)) pack->copy_writes.push_back(CopyWrite{u.source->rect, u.rect, u.copies});
      }
      pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                         [&](const Upload& u) { return contains(u.rect, d); }),
                          pack->uploads.end());
    }
    std::vector<Upload> carried;
    // Overlapping areas are not carried, since the copy would overwrite part of its own source.
    if ((s.x != d.x || s.y != d.y) && !intersects(s, d)) {
      const int32_t dx = static_cast<int32_t>(d.x) - static_cast<int32_t>(s.x);
      const int32_t dy = static_cast<int32_t>(d.y) - static_cast<int32_t>(s.y);
      // Collected before the target is invalidated, while the uploads are still uncut. A carry
      // uses up one of the same count as a cut.
      for (const Upload& u : pack->uploads) {
        const Rect i = intersection(u.rect, s);
        if (i.width == 0 || u.copies >= pack->config.max_vram_write_splits) continue;
        // Copying 32x64 from 16,0 to 320,0 out of a 64x64 upload at 0,0 gives a 32x64 rectangle at
        // 320,0 with shift_x 304, which places the source's origin at 304.
        carried.push_back(Upload{u.source,
                                 {static_cast<uint32_t>(static_cast<int32_t>(i.x) + dx),
                                  static_cast<uint32_t>(static_cast<int32_t>(i.y) + dy), i.width, i.height},
                                 u.copies + 1, u.shift_x + dx, u.shift_y + dy});
      }
    }
    duck_texture_pack_invalidate(pack, dst_x, dst_y, width, height);
    if (!carried.empty()) {
      // Added after the invalidation, which would otherwise remove them with the old content of
      // the target.
      for (const Upload& u : carried) {
        if (pack->uploads.size() > kMaxUploads - 1) break;
        pack->uploads.push_back(u);
      }
      pack->match_cache.clear();
      ++pack->revision;
    }
  } catch (const std::bad_alloc&) {
    pack->copy_writes.clear();
    return 0;
  }
  pack->copy_active = true;
  return 1;
}

// Second half of a VRAM copy, called once the mirror holds the copied pixels. Without a successful
// begin_copy it returns 0.
int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, size_t vram_words) {
  if (pack == nullptr || !mirror_ok(vram, vram_words) || !pack->copy_active) return 0;
  // Cleared first, so a repeated call cannot apply the same copy twice.
  pack->copy_active = false;
  try {
    const std::vector<CopyWrite> writes = std::move(pack->copy_writes);
    pack->copy_writes.clear();
    for (const CopyWrite& c : writes) {
      // Snapshots the original full area, while c.rect and c.copies keep the new upload limited to
      // the part that was visible before.
      std::shared_ptr<Source> source = capture_source(pack, c.source_rect, vram, 0);
      if (!source) return 0;
      pack->uploads.push_back(Upload{source, c.rect, c.copies, 0, 0});
    }
  } catch (const std::bad_alloc&) {
    pack->copy_writes.clear();
    return 0;
  }
  pack->match_cache.clear();
  ++pack->revision;
  return 1;
}

void duck_texture_pack_reset_tracking(DuckTexturePack* pack) {
  if (pack == nullptr) return;
  // Must come before the lists are cleared, while the flush can still see what is tracked.
  const bool flushed = duck_texture_pack_flush_dumps(pack, nullptr, 0) > 0;
  pack->uploads.clear();
  pack->page_sources.clear();
  drop_copy_state(pack);
  // After a failed flush the sources stay listed and counted. With no upload pointing at them, the
  // next retire_unused tries to finalise them again.
  if (flushed) {
    pack->sources.clear();
    pack->snapshot_bytes = 0;
    pack->palette_record_count = 0;
  }
  pack->hash_cache.clear();
  pack->match_cache.clear();
  ++pack->revision;
}

int duck_texture_pack_explain(DuckTexturePack* pack, const HdTextureDrawQuery* query, char* text, size_t size) {
  if (text == nullptr || size == 0) return 0;
  text[0] = '\0';
  if (pack == nullptr || query == nullptr) return 0;
  try {
    Rect q{};
    if (!query_rect(query, &q)) {
      put(text, size, "page not supported by the pack");
      return 1;
    }
    const uint32_t t = texels_per_word(query->mode);
    std::string out;
    int listed = 0;
    for (const Upload& u : pack->uploads) {
      if (!intersects(u.rect, q)) continue;
      const Source& s = *u.source;
      // Each count narrows the one before: entries with this hash, of those the ones made for this
      // upload size, then those whose part meets the queried area, then those whose palette hash
      // agrees. The first one to reach zero shows where a replacement fails to match.
      unsigned names = 0, sized = 0, here = 0, palette = 0;
      auto list = pack->upload_index[query->mode].find(s.hash);
      if (list != pack->upload_index[query->mode].end()) {
        for (uint32_t index : list->second) {
          const DuckTextureKey& k = pack->entries[index].key;
          ++names;
          if (k.region_width != s.rect.width || k.region_height != s.rect.height) continue;
          ++sized;
          // Key offsets are in texels and VRAM positions in words, hence the division of x and
          // width. At 4 texels per word, part_x 32 lies 8 words to the right of the source's
          // shifted origin.
          const Rect part{static_cast<uint32_t>(static_cast<int32_t>(s.rect.x) + u.shift_x + k.part_x / t),
                          static_cast<uint32_t>(static_cast<int32_t>(s.rect.y) + u.shift_y + k.part_y),
                          k.part_width / t, k.part_height};
          if (!intersects(part, q)) continue;
          ++here;
          bool applies = false;
          const uint64_t h = palette_hash(query, k.clut_first, k.clut_last, &applies);
          if (applies && h == k.clut_hash) ++palette;
        }
      }
      out += format("%supload %ux%u@%u,%u %016" PRIX64 ": %u names, %u size, %u here, %u palette",
                    listed == 0 ? "" : "\n", s.rect.width, s.rect.height,
                    static_cast<unsigned>(static_cast<int32_t>(s.rect.x) + u.shift_x),
                    static_cast<unsigned>(static_cast<int32_t>(s.rect.y) + u.shift_y), s.hash, names, sized, here,
                    palette);
      // Stops after three uploads, or once the text fills the caller's buffer.
      if (++listed == 3 || out.size() + 1 >= size) break;
    }
    put(text, size, listed == 0 ? std::string("no tracked upload under this texture") : out);
    return 1;
  } catch (...) {
    return 0;
  }
}

int duck_texture_pack_tracking_summary(DuckTexturePack* pack, char* text, size_t size) {
  if (text == nullptr || size == 0) return 0;
  text[0] = '\0';
  if (pack == nullptr) return 0;
  try {
    // Counts rectangles, so one upload cut into four bands counts as four.
    std::string out = format("tracked %zu uploads, %zu KB", pack->uploads.size(),
                             static_cast<size_t>(pack->snapshot_bytes / 1024));
    std::vector<const Upload*> big;
    for (const Upload& u : pack->uploads)
      if (static_cast<uint64_t>(u.source->rect.width) * u.source->rect.height >= kBigSourceWords) big.push_back(&u);
    // Chosen by the size of the source but sorted by the area still visible, largest first; equal
    // areas keep their tracking order.
    std::stable_sort(big.begin(), big.end(), [](const Upload* a, const Upload* b) {
      return static_cast<uint64_t>(a->rect.width) * a->rect.height >
             static_cast<uint64_t>(b->rect.width) * b->rect.height;
    });
    for (size_t i = 0; i < big.size() && i < 4 && out.size() + 1 < size; ++i) {
      const Upload& u = *big[i];
      const Rect& s = u.source->rect;
      out += format("\n  %ux%u@%u,%u", s.width, s.height, s.x, s.y);
      // Printed when the visible rectangle differs from the source's own, because it was cut or
      // carried elsewhere.
      if (!(u.rect == s))
        out += format(" part %ux%u@%u,%u split %u", u.rect.width, u.rect.height, u.rect.x, u.rect.y, u.copies);
    }
    if (pack->lost_big_count != 0 && out.size() + 1 < size) {
      const Rect& r = pack->lost_big_rect;
      const Rect& w = pack->lost_big_write;
      out += format("\nlost %llu big: %ux%u@%u,%u by write %ux%u@%u,%u",
                    static_cast<unsigned long long>(pack->lost_big_count), r.width, r.height, r.x, r.y, w.width,
                    w.height, w.x, w.y);
    }
    put(text, size, out);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
