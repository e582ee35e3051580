// "Hashes.ini"-layout decode cache: one background thread per pack decodes
// requested PNGs into a byte-budgeted, least-recently-used cache; leases
// keep pixels alive after eviction.
#include <fstream>
#include <new>

#include <stb_image.h>

#include "enhance/hd_texture_pack_internal.h"
#include "enhance/texture_image.h"

namespace hd_pack {

namespace {

// Limit on waiting keys. Beyond it a request returns 0 and leaves no item behind, so the caller
// must ask again.
constexpr size_t kQueueLimit = 32;

void evict_decode_cache(DecodeCache* cache, uint64_t incoming) {
  // Needs the cache mutex held. Only ready items are candidates, so the loop may give up before
  // incoming fits, and the worker tests the budget again afterwards.
  while (cache->used_bytes + incoming > cache->budget_bytes) {
    auto victim = cache->items.end();
    for (auto it = cache->items.begin(); it != cache->items.end(); ++it)
      if (it->second.state == ready && (victim == cache->items.end() || it->second.last_use < victim->second.last_use))
        victim = it;
    if (victim == cache->items.end()) return;
    // Uses the size stored when the image was added, so the total falls by exactly what it rose
    // by.
    cache->used_bytes -= victim->second.bytes;
    cache->items.erase(victim);
  }
}

bool read_file(const std::string& path, std::vector<uint8_t>* data) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  // A failed tellg gives -1 and is refused here together with empty and oversized files, before
  // the buffer is sized.
  if (size <= 0 || static_cast<uint64_t>(size) > kTextureImageMaxEncoded) return false;
  data->resize(static_cast<size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(data->data()), size));
}

// Reads and decodes one file. The header is checked against the decoder's
// side, pixel and budget limits before stb allocates the image, so a small
// file that claims an enormous size costs nothing.
std::shared_ptr<DecodedImage> decode_file(const std::string& path, uint64_t budget) {
  try {
    std::vector<uint8_t> data;
    if (!read_file(path, &data)) return nullptr;
    TextureImageProbe probe{};
    if (!texture_image_probe(data.data(), data.size(), budget, &probe, nullptr) || probe.format == 2)
      return nullptr;
    int w = 0, h = 0, channels = 0;
    // The last argument asks for four channels whatever the file has, which is why sizes here are
    // width * height * 4. channels receives the file's own count.
    stbi_uc* pixels = stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &channels, 4);
    if (pixels == nullptr) return nullptr;
    std::shared_ptr<DecodedImage> image;
    if (w > 0 && h > 0) {
      // The inner try lets a failed allocation still reach stbi_image_free; the outer one alone
      // would leak the stb buffer.
      try {
        image = std::make_shared<DecodedImage>();
        // The size_t cast comes first so that the product isn't computed as int.
        image->rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
        image->width = w;
        image->height = h;
      } catch (...) {
        image.reset();
      }
    }
    stbi_image_free(pixels);
    return image;
  } catch (...) {
    return nullptr;
  }
}

// Holds the mutex except while decoding and while freeing a refused image, so requests and
// acquires are not held up by file work.
void decode_worker(DecodeCache* cache) {
  std::unique_lock<std::mutex> lock(cache->mutex);
  for (;;) {
    // Tested on each round, so a stop takes effect after the current decode and leaves the
    // remaining queue undone.
    if (cache->stop) return;
    if (cache->queue.empty()) {
      // A wake-up proves nothing by itself; the loop goes back and tests stop and the queue again.
      cache->wake.wait(lock);
      continue;
    }
    const uint64_t key = cache->queue.front();
    cache->queue.pop_front();
    auto item = cache->items.find(key);
    if (item == cache->items.end()) continue;
    item->second.state = decoding;
    // Path and budget are copied for use without the lock, since the item or the budget may change
    // during the decode.
    const std::string path = item->second.path;
    const uint64_t budget = cache->budget_bytes;
    lock.unlock();
    std::shared_ptr<DecodedImage> image = decode_file(path, budget);
    lock.lock();
    // Looked up again because the item may have been erased while the lock was released.
    item = cache->items.find(key);
    if (item == cache->items.end()) continue;
    const uint64_t bytes = image ? static_cast<uint64_t>(image->width) * image->height * 4 : 0;
    // Compared with the current budget, which may have dropped since the decode began. An image
    // larger than the whole budget is refused here, before eviction would empty the cache for
    // nothing.
    if (image && bytes <= cache->budget_bytes) {
      evict_decode_cache(cache, bytes);
      if (cache->used_bytes + bytes <= cache->budget_bytes) {
        item->second.image = std::move(image);
        item->second.bytes = bytes;
        item->second.last_use = ++cache->use_clock;
        item->second.state = ready;
        cache->used_bytes += bytes;
        continue;
      }
    }
    // A failed item holds no bytes and eviction passes over it, so later requests for the key get
    // -1 instead of another decode.
    item->second.state = failed;
    // A refused image is released outside the lock.
    lock.unlock();
    image.reset();
    lock.lock();
  }
}

}  // namespace

void decode_cache_stop(DecodeCache* cache) {
  {
    // The flag is set under the mutex so the worker can't miss it just before it waits. The lock
    // is released before join, since the worker needs it to leave; callers must not hold it
    // either.
    std::lock_guard<std::mutex> lock(cache->mutex);
    cache->stop = true;
  }
  cache->wake.notify_all();
  // The thread starts with the first request, so a pack that never decoded has nothing to join.
  if (cache->worker.joinable()) cache->worker.join();
}

}  // namespace hd_pack

using namespace hd_pack;

extern "C" {

// Returns 1 when ready, 0 when pending or the queue is full, and -1 for an unknown, ambiguous or
// failed key. Callers poll until the answer is no longer 0.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t tex_crc, uint32_t clut_crc) {
  if (pack == nullptr) return -1;
  const uint64_t key = make_key(tex_crc, clut_crc);
  auto entry = pack->entries.find(key);
  if (entry == pack->entries.end() || entry->second.ambiguous) return -1;
  DecodeCache& cache = pack->decode;
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto item = cache.items.find(key);
  if (item != cache.items.end()) {
    switch (item->second.state) {
      case ready:
        // Asking for a ready image counts as use and moves it away from eviction.
        item->second.last_use = ++cache.use_clock;
        return 1;
      case failed:
        return -1;
      default:
        return 0;
    }
  }
  // With no budget no image could be kept, so nothing is queued.
  if (cache.budget_bytes == 0) return -1;
  if (cache.queue.size() >= kQueueLimit) return 0;
  try {
    DecodeItem fresh;
    // The item gets its own copy of the path, so the worker never reads pack->entries.
    fresh.path = entry->second.path;
    cache.items.emplace(key, std::move(fresh));
    cache.queue.push_back(key);
    if (!cache.worker_started) {
      cache.worker = std::thread(decode_worker, &cache);
      // Set only after the thread exists, so if its creation throws, the next request tries again.
      cache.worker_started = true;
    }
  } catch (...) {
    // Undoes a partly made request: an item left without a queue entry would stay pending forever.
    // Erasing a key that was never added does nothing.
    cache.items.erase(key);
    if (!cache.queue.empty() && cache.queue.back() == key) cache.queue.pop_back();
    return -1;
  }
  // One wake-up is enough, as each cache has a single worker.
  cache.wake.notify_one();
  return 0;
}

int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t tex_crc, uint32_t clut_crc,
                                    HdTexturePixels* out) {
  if (out == nullptr) return -1;
  *out = HdTexturePixels{};
  if (pack == nullptr) return -1;
  DecodeCache& cache = pack->decode;
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto item = cache.items.find(make_key(tex_crc, clut_crc));
  // Also the answer for an image that has been evicted, so the caller has to request it again.
  if (item == cache.items.end()) return 0;
  if (item->second.state == failed) return -1;
  if (item->second.state != ready || !item->second.image) return 0;
  // The lease owns a reference of its own: eviction removes the item, but the pixels stay until
  // hd_texture_pixels_release.
  auto* lease = new (std::nothrow) std::shared_ptr<const DecodedImage>(item->second.image);
  if (lease == nullptr) return -1;
  item->second.last_use = ++cache.use_clock;
  const DecodedImage& image = **lease;
  out->rgba = image.rgba.data();
  out->width = static_cast<uint32_t>(image.width);
  out->height = static_cast<uint32_t>(image.height);
  // Bytes per row, with no padding: a width of 256 gives 1024.
  out->stride = static_cast<uint32_t>(image.width) * 4;
  out->lease = lease;
  return 1;
}

void hd_texture_pixels_release(HdTexturePixels* pixels) {
  if (pixels == nullptr) return;
  // Deleting a null lease does nothing, so a cleared struct can be released again. A copied struct
  // shares the same lease and must be released only once.
  delete static_cast<std::shared_ptr<const DecodedImage>*>(pixels->lease);
  *pixels = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes) {
  if (pack == nullptr) return;
  std::lock_guard<std::mutex> lock(pack->decode.mutex);
  pack->decode.budget_bytes = bytes;
  // Shrinks the cache right away. Images still leased lose their place in the cache but keep their
  // pixels.
  evict_decode_cache(&pack->decode, 0);
}

}  // extern "C"
