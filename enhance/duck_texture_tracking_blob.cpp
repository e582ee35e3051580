// Replacements-folder tracking blob "DKTR" (saved beside savestates) and the
// carry-over of tracking from an old pack object to a reloaded one.
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "enhance/duck_texture_pack_internal.h"

using namespace duck_pack;

namespace {

// Load applies this limit to the source count and the upload count separately, each before it
// reserves memory, so a huge count field can't force a huge allocation.
constexpr uint32_t kMaxRecords = 8192;

// Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12. Cursor::u16 depends
// on this order.
void put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>* out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// Reads little-endian values; a read past the end yields 0 and marks the
// blob bad.
struct Cursor {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos = 0;
  // Once set, this stays set and later reads yield 0, so load can read a run of fields and test
  // the flag once afterwards.
  bool bad = false;
  // Only checks; the caller moves pos after a successful take. pos therefore never exceeds size,
  // and size - pos can't wrap around.
  bool take(uint64_t n) {
    if (bad || size - pos < n) {
      bad = true;
      return false;
    }
    return true;
  }
  uint8_t u8() {
    if (!take(1)) return 0;
    return data[pos++];
  }
  uint16_t u16() {
    if (!take(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
    pos += 2;
    return v;
  }
  uint32_t u32() {
    // The low half is read in its own statement because the order of two calls within one
    // expression isn't fixed.
    const uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
  }
};

// Installs a new tracking model; the caller has flushed dumps.
void install(DuckTexturePack* pack, std::vector<Upload> uploads, std::vector<PageSource> pages,
             std::deque<std::shared_ptr<Source>> sources, uint64_t bytes, uint64_t records) {
  // Everything arrives already built, and bytes and records must match the sources passed in,
  // since they are stored without a recount.
  pack->uploads = std::move(uploads);
  pack->page_sources = std::move(pages);
  pack->sources = std::move(sources);
  pack->snapshot_bytes = bytes;
  pack->palette_record_count = records;
  drop_copy_state(pack);
  // Both caches go with the old model, so no later lookup can be answered from the uploads just
  // replaced.
  pack->hash_cache.clear();
  pack->match_cache.clear();
  ++pack->revision;
}

}  // namespace

extern "C" {

int duck_texture_pack_tracking_state_save(DuckTexturePack* pack, uint8_t** blob, uint64_t* size) {
  // Outputs are cleared before the argument check, so a caller that ignores the result finds null
  // and 0, not stale values.
  if (blob != nullptr) *blob = nullptr;
  if (size != nullptr) *size = 0;
  if (pack == nullptr || blob == nullptr || size == nullptr) return 0;
  try {
    std::vector<const Upload*> selected;
    std::vector<const Source*> listed;
    std::unordered_map<const Source*, uint32_t> index;
    for (const Upload& u : pack->uploads) {
      // The upload record has no field for a shift, and load restores both shifts as 0, so shifted
      // uploads are left out.
      if (u.shift_x != 0 || u.shift_y != 0) continue;
      selected.push_back(&u);
      // emplace succeeds only on the first sight of a source, so a shared source is written once.
      // Uploads using A, B, A give the list A, B and the indices 0, 1, 0.
      if (index.emplace(u.source.get(), static_cast<uint32_t>(listed.size())).second) listed.push_back(u.source.get());
    }
    std::vector<uint8_t> out;
    out.insert(out.end(), {'D', 'K', 'T', 'R'});
    // Format version; load refuses a blob with another value here.
    put32(&out, 1);
    put32(&out, static_cast<uint32_t>(listed.size()));
    for (const Source* s : listed) {
      // A source record is 10 bytes of header plus 2 bytes per pixel. No pixel count is stored:
      // load derives it from width times height.
      put16(&out, static_cast<uint16_t>(s->rect.x));
      put16(&out, static_cast<uint16_t>(s->rect.y));
      put16(&out, static_cast<uint16_t>(s->rect.width));
      put16(&out, static_cast<uint16_t>(s->rect.height));
      out.push_back(s->kind);
      out.push_back(s->drawn);
      for (uint16_t p : s->pixels) put16(&out, p);
    }
    put32(&out, static_cast<uint32_t>(selected.size()));
    for (const Upload* u : selected) {
      // An upload record is 16 bytes and names its source by position in the list above, so the
      // sources have to come first.
      put32(&out, index[u->source.get()]);
      put16(&out, static_cast<uint16_t>(u->rect.x));
      put16(&out, static_cast<uint16_t>(u->rect.y));
      put16(&out, static_cast<uint16_t>(u->rect.width));
      put16(&out, static_cast<uint16_t>(u->rect.height));
      put32(&out, u->copies);
    }
    // The block must outlive the vector, so the finished bytes are copied to malloc memory, which
    // passes to the caller on success.
    auto* block = static_cast<uint8_t*>(std::malloc(out.size()));
    if (block == nullptr) return 0;
    std::memcpy(block, out.data(), out.size());
    *blob = block;
    *size = out.size();
    return 1;
  } catch (...) {
    return 0;
  }
}

// Parses into locals and touches the pack's tracking only in install, after the checks have
// passed, so a refused blob leaves the present model in place.
int duck_texture_pack_tracking_state_load(DuckTexturePack* pack, const uint8_t* blob, uint64_t size) {
  if (pack == nullptr || blob == nullptr) return 0;
  try {
    Cursor c{blob, size};
    // The size test comes first so that memcmp can't read beyond a short blob.
    if (size < 4 || std::memcmp(blob, "DKTR", 4) != 0) return 0;
    c.pos = 4;
    if (c.u32() != 1) return 0;
    const uint32_t n = c.u32();
    if (c.bad || n > kMaxRecords) return 0;
    std::vector<std::shared_ptr<Source>> sources;
    sources.reserve(n);
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint16_t x = c.u16(), y = c.u16(), w = c.u16(), h = c.u16();
      const uint8_t kind = c.u8(), drawn = c.u8();
      const uint64_t pixel_bytes = static_cast<uint64_t>(w) * h * 2;
      // The sums are computed as int and can't wrap: x 1000 with w 24 passes, w 25 fails. The
      // remaining size is tested before the pixels are allocated, so a short blob can't claim a
      // large image.
      if (c.bad || w == 0 || h == 0 || x + w > 1024 || y + h > 512 || kind != 0 || c.size - c.pos < pixel_bytes)
        return 0;
      auto s = std::make_shared<Source>();
      s->rect = {x, y, w, h};
      s->kind = 0;
      s->drawn = drawn != 0;
      s->owner = pack;
      s->pixels.resize(static_cast<size_t>(w) * h);
      for (uint16_t& p : s->pixels) p = c.u16();
      // The hash isn't in the blob; it is recomputed from the pixels just read.
      s->hash = hash_pixels(s->pixels);
      bytes += pixel_bytes;
      sources.push_back(std::move(s));
    }
    const uint32_t count = c.u32();
    if (c.bad || count > kMaxRecords || bytes > pack->tracking_budget) return 0;
    std::vector<Upload> uploads;
    uploads.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t at = c.u32();
      const uint16_t x = c.u16(), y = c.u16(), w = c.u16(), h = c.u16();
      const uint32_t copies = c.u32();
      const Rect r{x, y, w, h};
      // The index test stands before contains, which uses sources[at]; short-circuiting keeps a
      // bad index from being used.
      if (c.bad || at >= n || w == 0 || h == 0 || x + w > 1024 || y + h > 512 || !contains(sources[at]->rect, r))
        return 0;
      uploads.push_back(Upload{sources[at], r, copies, 0, 0});
    }
    // Bytes left over after the last upload also make the blob invalid.
    if (c.pos != size) return 0;
    // Dumps are flushed while the old model is still installed; a negative result ends the load
    // with that model kept.
    if (duck_texture_pack_flush_dumps(pack, nullptr, 0) < 0) return 0;
    install(pack, std::move(uploads), {}, std::deque<std::shared_ptr<Source>>(sources.begin(), sources.end()), bytes,
            0);
    return 1;
  } catch (...) {
    return 0;
  }
}

// Gives dst its own copies of the sources, so the two packs share no Source objects afterwards.
// Copying a pack to itself succeeds without any change.
int duck_texture_pack_copy_tracking(DuckTexturePack* dst, DuckTexturePack* src) {
  if (dst == nullptr || src == nullptr) return 0;
  if (dst == src) return 1;
  try {
    // Maps each old source to its one clone. Two uploads and a page on the same 100-pixel source
    // still share one source afterwards, and it counts as 200 bytes once, not three times.
    std::unordered_map<const Source*, std::shared_ptr<Source>> clones;
    std::deque<std::shared_ptr<Source>> order;
    uint64_t bytes = 0, records = 0;
    const bool other_root = dst->root != src->root;
    auto clone = [&](const std::shared_ptr<Source>& s) {
      auto found = clones.find(s.get());
      if (found != clones.end()) return found->second;
      auto copy = std::make_shared<Source>(*s);
      copy->owner = dst;
      // With a different root folder, palette records carried over are flagged as pending for the
      // new pack.
      if (other_root && !copy->palette_records.empty()) copy->records_pending = 1;
      bytes += copy->pixels.size() * 2;
      records += copy->palette_records.size();
      clones.emplace(s.get(), copy);
      // Clones are listed in order of first use, uploads before pages. A source that neither
      // refers to isn't carried over.
      order.push_back(copy);
      return copy;
    };
    std::vector<Upload> uploads = src->uploads;
    // The copied uploads still point at src's sources until this loop swaps in the clones.
    for (Upload& u : uploads) u.source = clone(u.source);
    std::vector<PageSource> pages = src->page_sources;
    for (PageSource& p : pages) p.source = clone(p.source);
    // Checked before the flush and the install, so tracking too large for dst's budget leaves
    // dst's model as it was.
    if (bytes > dst->tracking_budget) return 0;
    if (duck_texture_pack_flush_dumps(dst, nullptr, 0) < 0) return 0;
    install(dst, std::move(uploads), std::move(pages), std::move(order), bytes, records);
    // The dump history is carried over only when both packs use the same root folder.
    if (!other_root) dst->dump_history = src->dump_history;
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
