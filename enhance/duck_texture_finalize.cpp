// Dump finalisation: every palette record of a tracked snapshot becomes a
// named RGBA8 image, handed once per name to the worker that writes it.
#include "enhance/duck_texture_pack_internal.h"

namespace duck_pack {

namespace {

// Turns each palette record of a source into a texture key, a file name and a decoded image, and
// queues the image for the worker thread. Records that are too small, disabled or already dumped
// under the same name are skipped before any decoding. The work runs on the calling thread, which
// waits while the queue is full. The worker's mutex guards the queue, its byte count and the error
// text that ends the wait.
uint8_t widen5(uint32_t v) { return static_cast<uint8_t>(((v & 31) * 255 + 15) / 31); }

}  // namespace

// Returns false only when the worker has reported an error; the records and the pending mark then
// stay for another attempt. Skipped records count as done.
bool finalize_source(DuckTexturePack* pack, const std::shared_ptr<Source>& source, bool keep_records) {
  Source& s = *source;
  if (s.owner != pack) return true;
  const DuckTexturePackConfig& cfg = pack->config;
  bool failed = false;
  for (const PaletteRecord& r : s.palette_records) {
    const uint32_t t = texels_per_word(r.mode);
    const Rect g = (cfg.dump_full_texture_pages && s.kind == 1) ? Rect{0, 0, s.rect.width, s.rect.height} : r.rect;
    // The width limit is in texels while the rectangle is in 16-bit words: in mode 0, with four
    // texels per word, 16 words count as 64.
    if ((r.mode == 2 && !cfg.dump_c16_textures) || g.width * t < cfg.dump_texture_width_threshold ||
        g.height < cfg.dump_texture_height_threshold)
      continue;
    // The record's rectangle must lie inside the snapshot it reads.
    if (g.width == 0 || g.height == 0 || g.x + g.width > s.rect.width || g.y + g.height > s.rect.height) continue;
    DuckTextureKey key{};
    // Kind 0 reuses the hash of the whole snapshot. Other kinds hash just the rectangle, row by
    // row, because its rows need not be adjacent in the pixel array.
    if (s.kind == 0) {
      key.texel_hash = s.hash;
    } else {
      WordHasher h;
      for (uint32_t row = 0; row < g.height; ++row)
        h.update(s.pixels.data() + static_cast<size_t>(g.y + row) * s.rect.width + g.x, g.width);
      key.texel_hash = h.digest();
    }
    // The region size is in words, whereas part_x and part_width below are in texels.
    key.region_width = static_cast<uint16_t>(s.rect.width);
    key.region_height = static_cast<uint16_t>(s.rect.height);
    key.part_x = static_cast<uint16_t>(g.x * t);
    key.part_y = static_cast<uint16_t>(g.y);
    key.part_width = static_cast<uint16_t>(g.width * t);
    key.part_height = static_cast<uint16_t>(g.height);
    key.kind = s.kind;
    key.mode = r.mode;
    key.semi_transparent = cfg.dump_texture_force_alpha_channel ? 0 : r.semi_transparent;
    const uint32_t bits = r.mode == 0 ? 4 : 8;
    const uint32_t mask = r.mode == 0 ? 15 : 255;
    auto index_at = [&](uint32_t c, uint32_t row) {
      // Texels are packed from the low bits up. In mode 0, column 6 is texel 2 of the second word:
      // 0x4321 shifted right by 8 and masked gives 3.
      const uint16_t w = s.pixels[static_cast<size_t>(g.y + row) * s.rect.width + g.x + c / t];
      return (w >> ((c % t) * bits)) & mask;
    };
    if (r.mode == 2) {
      key.clut_hash = r.palette_hash;
    } else if (!cfg.reduce_palette_range) {
      key.clut_hash = r.palette_hash;
      key.clut_first = 0;
      key.clut_last = static_cast<uint8_t>(mask);
    } else {
      uint32_t lo = mask, hi = 0;
      for (uint32_t row = 0; row < g.height; ++row)
        for (uint32_t c = 0; c < g.width * t; ++c) {
          const uint32_t i = index_at(c, row);
          lo = std::min(lo, i);
          hi = std::max(hi, i);
        }
      // Indices past a palette cut short at the row end are pulled back to its last entry: with
      // 224 entries, 240 becomes 223.
      const uint32_t top = r.palette_size == 0 ? 0 : r.palette_size - 1u;
      lo = std::min(lo, top);
      hi = std::min(hi, top);
      // For indices 3 to 9, n is 7: the hash covers entries 0 to 6, while the key stores 3 and 9
      // as the range.
      const uint32_t n = hi - lo + 1;
      // Counted from entry 0, as the lookup's palette hash counts.
      key.clut_hash = n > kVramWords ? 0 : duck_texture_hash_words_le(r.palette, n);
      key.clut_first = static_cast<uint8_t>(lo);
      key.clut_last = static_cast<uint8_t>(hi);
    }
    char name[kNameBuffer];
    if (duck_texture_format_name(&key, name, sizeof name) == 0 || name[0] == '\0') continue;
    if (pack->dump_history->contains(name)) continue;

    auto image = std::make_shared<Image>();
    image->width = key.part_width;
    image->height = key.part_height;
    image->rgba.resize(static_cast<size_t>(image->width) * image->height * 4);
    uint8_t* out = image->rgba.data();
    for (uint32_t row = 0; row < key.part_height; ++row)
      for (uint32_t c = 0; c < key.part_width; ++c) {
        uint16_t colour;
        if (r.mode == 2)
          colour = s.pixels[static_cast<size_t>(g.y + row) * s.rect.width + g.x + c];
        else
          colour = r.palette[index_at(c, row)];
        // Scales five bits to eight with rounding: 0 stays 0, 16 becomes 132 and 31 becomes 255.
        out[0] = widen5(colour);
        out[1] = widen5(colour >> 5);
        out[2] = widen5(colour >> 10);
        // A colour of 0 is fully transparent unless alpha is forced. The top bit lowers alpha to
        // 143 only for semi-transparent draws.
        out[3] = cfg.dump_texture_force_alpha_channel ? 255
                 : colour == 0                        ? 0
                 : ((colour & 0x8000) && key.semi_transparent) ? 143
                                                               : 255;
        out += 4;
      }

    Worker& w = pack->worker;
    const uint64_t bytes = image->rgba.size();
    std::unique_lock<std::mutex> lock(w.mutex);
    // Started before the wait below, which needs a running worker to empty the queue.
    start_worker(&w);
    for (;;) {
      if (!w.dump_error.empty()) break;
      if (w.dumps.size() < kDumpQueueJobs && w.dump_bytes_queued + bytes <= kDumpQueueBytes) break;
      // Waiting releases the mutex, so both conditions are tested again after each wake-up.
      w.condition.wait(lock);
    }
    if (!w.dump_error.empty()) {
      pack->error_text = w.dump_error;
      failed = true;
      continue;
    }
    // Recorded only once the image is sure to be queued, so a name refused by an error can be
    // tried again.
    pack->dump_history->record(name);
    w.dump_bytes_queued += bytes;
    w.dumps.push_back(Dump{(pack->dumps_dir / (std::string(name) + ".png")).string(), std::move(image)});
    ++pack->dumps_queued;
    w.condition.notify_all();
  }
  if (failed) return false;
  s.records_pending = 0;
  if (!keep_records) {
    // The minimum keeps the unsigned total from wrapping below zero.
    pack->palette_record_count -= std::min<uint64_t>(pack->palette_record_count, s.palette_records.size());
    s.palette_records.clear();
  }
  return true;
}

}  // namespace duck_pack
