// The dump side of a draw: palette records left on the tracked snapshots a
// draw samples, the periodic checkpoint that turns them into dump jobs, and
// the reset of the dump state.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "enhance/duck_texture_pack_internal.h"

using namespace duck_pack;

namespace {

// Notes for each draw which tracked snapshots it reads and with which palette, and hands the notes
// on for dumping at intervals. dump_draw picks either a captured page or the uploads under the
// draw, and record_usage merges the use into an existing record or adds one. The periodic
// checkpoint, or a shortage of records, passes sources to finalize_source, which builds the
// images. A text in error_text makes later dumping draws return -1 until
// duck_texture_pack_reset_dump clears it. The exported functions turn exceptions into a message
// and -1.
void put(char* buffer, size_t size, const std::string& text) {
  if (buffer != nullptr && size != 0) std::snprintf(buffer, size, "%s", text.c_str());
}

// Edges are half-open, so rectangles that merely touch, such as x 0 to 64 and 64 to 128, give the
// all-zero rectangle that dump_draw tests by its width.
Rect intersection(const Rect& a, const Rect& b) {
  const uint32_t l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  const uint32_t r = std::min(a.x + a.width, b.x + b.width), bt = std::min(a.y + a.height, b.y + b.height);
  if (r <= l || bt <= t) return {0, 0, 0, 0};
  return {l, t, r - l, bt - t};
}

// Makes room for one more palette record by finalising sources that hold
// records; false when nothing could be freed.
bool room_for_record(DuckTexturePack* pack) {
  while (pack->palette_record_count >= kMaxPaletteRecords) {
    std::shared_ptr<Source> holder;
    // Sources of another pack must be passed over: finalize_source returns true for them without
    // freeing anything, and this loop would not end.
    for (const auto& s : pack->sources)
      if (s->owner == pack && !s->palette_records.empty()) {
        holder = s;
        break;
      }
    if (!holder) {
      pack->error_text = "palette record budget exhausted";
      return false;
    }
    if (!finalize_source(pack, holder, false)) return false;
  }
  return true;
}

// Returns 1 when a record was added or changed and 0 otherwise. The source counts as drawn even
// when its palette is then refused.
int record_usage(DuckTexturePack* pack, Source* source, const Rect& rect, int32_t shift_x, int32_t shift_y,
                 const HdTextureDrawQuery* q, int semi) {
  source->drawn = 1;
  PaletteRecord r;
  // Clears the unused palette entries as well, which the comparison of whole palettes below relies
  // on.
  std::memset(&r, 0, sizeof r);
  // Turns VRAM coordinates into positions inside the snapshot. A draw at x 330 on a source at 320
  // with a shift of 4 starts at word 6. The wider signed type keeps the intermediate differences
  // from wrapping.
  r.rect = {static_cast<uint32_t>(static_cast<int64_t>(rect.x) - source->rect.x - shift_x),
            static_cast<uint32_t>(static_cast<int64_t>(rect.y) - source->rect.y - shift_y), rect.width, rect.height};
  r.page_x = q->page_x;
  r.page_y = q->page_y;
  r.mode = q->mode;
  r.clut_x = q->clut_x;
  r.clut_y = q->clut_y;
  r.semi_transparent = semi != 0;
  if (q->mode < 2) {
    if (q->clut_x % 16 != 0 || q->clut_x >= 1024 || q->clut_y >= 512) return 0;
    // A palette stops at the end of its VRAM row: 256 entries starting at x 800 are cut to 224,
    // and the rest stay zero.
    r.palette_size = static_cast<uint16_t>(std::min<uint32_t>(q->mode == 0 ? 16 : 256, 1024u - q->clut_x));
    // Copied now because the VRAM may hold something else by the time the record is finalised.
    std::memcpy(r.palette, q->vram + static_cast<size_t>(q->clut_y) * 1024 + q->clut_x, r.palette_size * 2u);
    r.palette_hash = duck_texture_hash_words_le(r.palette, r.palette_size);
  }
  for (PaletteRecord& old : source->palette_records) {
    // The hash sorts out most records cheaply and the full comparison settles equal hashes. Mode 2
    // leaves both at zero, so all its uses of a source share one record.
    if (old.mode != r.mode || old.palette_hash != r.palette_hash ||
        std::memcmp(old.palette, r.palette, sizeof r.palette) != 0)
      continue;
    if (r.mode < 2 && (old.clut_x != r.clut_x || old.clut_y != r.clut_y)) continue;
    const Rect grown = (old.rect.width == 0 || old.rect.height == 0) ? r.rect : united(old.rect, r.rect);
    // An unchanged repeat does not set records_pending, which spares the next checkpoint the work.
    const bool changed = !(grown == old.rect) || (r.semi_transparent && !old.semi_transparent);
    old.rect = grown;
    old.semi_transparent |= r.semi_transparent;
    if (changed) source->records_pending = 1;
    return changed ? 1 : 0;
  }
  // Must come after the loop, since making room may finalise this very source and clear the
  // records being walked.
  if (!room_for_record(pack)) return 0;
  source->palette_records.push_back(r);
  ++pack->palette_record_count;
  source->records_pending = 1;
  return 1;
}

// Returns 1 when a record changed, 0 when nothing did, and -1 with a message on an error.
int dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* q, int semi, char* message, size_t size) {
  Rect draw{};
  if (!query_rect(q, &draw)) return 0;
  {
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    // A write error on the worker thread surfaces here, on a later draw.
    if (!pack->worker.dump_error.empty()) {
      put(message, size, pack->worker.dump_error);
      return -1;
    }
  }
  for (const Upload& u : pack->uploads)
    if (intersects(u.rect, draw)) u.source->drawn = 1;
  if (q->mode == 2 && !pack->config.dump_c16_textures) return 0;
  int result = 0;
  if (pack->config.dump_texture_pages) {
    std::shared_ptr<Source> page;
    // Mode 2 has no palette, so its pages match by position alone; other modes need one page
    // source per palette position.
    for (const PageSource& p : pack->page_sources)
      if (p.mode == q->mode && p.source->rect.x == q->page_x && p.source->rect.y == q->page_y &&
          (q->mode == 2 || (p.clut_x == q->clut_x && p.clut_y == q->clut_y))) {
        page = p.source;
        break;
      }
    if (!page) {
      page = capture_source(pack, {q->page_x, q->page_y, page_words(q->mode), 256}, q->vram, 1);
      if (page) pack->page_sources.push_back(PageSource{page, q->mode, q->clut_x, q->clut_y});
    }
    if (page) result = record_usage(pack, page.get(), draw, 0, 0, q, semi);
  } else {
    // Records may finalise sources; walk a copy of the pieces.
    const std::vector<Upload> pieces = pack->uploads;
    for (const Upload& u : pieces) {
      const Rect overlap = intersection(u.rect, draw);
      if (overlap.width == 0) continue;
      // One changed piece is enough for a result of 1, and the remaining pieces are still
      // recorded.
      result |= record_usage(pack, u.source.get(), overlap, u.shift_x, u.shift_y, q, semi);
    }
  }
  if (!pack->error_text.empty()) {
    put(message, size, pack->error_text);
    return -1;
  }
  // The clock is read on every 256th counted draw only, and checkpoints are at least one second
  // apart.
  if (++pack->dump_calls % 256 == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= pack->next_checkpoint) {
      pack->next_checkpoint = now + std::chrono::seconds(1);
      if (duck_texture_pack_checkpoint_dumps(pack, message, size) < 0) return -1;
    }
  }
  return result;
}

}  // namespace

extern "C" {

int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                char* message, size_t size) {
  if (pack == nullptr || query == nullptr) return 0;
  try {
    return dump_draw(pack, query, semi_transparent, message, size);
  } catch (const std::exception& e) {
    put(message, size, e.what()[0] != '\0' ? e.what() : "texture dump allocation failed");
  } catch (...) {
    put(message, size, "texture dump allocation failed");
  }
  return -1;
}

// Records are kept so that later draws can still merge into them. Returns 1 when every pending
// source went through, or when there are none.
int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* message, size_t size) {
  if (pack == nullptr) return -1;
  if (pack->sources.empty()) return 1;
  try {
    bool ok = true;
    const auto sources = pack->sources;
    for (const auto& s : sources)
      if (s->records_pending && !finalize_source(pack, s, true)) ok = false;
    if (ok) return 1;
    put(message, size, pack->error_text);
  } catch (const std::exception& e) {
    put(message, size, e.what()[0] != '\0' ? e.what() : "texture dump checkpoint allocation failed");
  } catch (...) {
    put(message, size, "texture dump checkpoint allocation failed");
  }
  return -1;
}

// Flushes before anything is cleared, so pending records are still checked against the old
// history. With a fresh history, names dumped earlier can be dumped again.
void duck_texture_pack_reset_dump(DuckTexturePack* pack) {
  if (pack == nullptr) return;
  duck_texture_pack_flush_dumps(pack, nullptr, 0);
  pack->dump_history = std::make_shared<DumpHistory>();
  pack->error_text.clear();
  std::lock_guard<std::mutex> lock(pack->worker.mutex);
  pack->worker.dump_error.clear();
}

}  // extern "C"
