// The replacements-folder pack's worker: a small thread pool that decodes
// requested images into a byte-budgeted table and writes queued dumps.
#include <fstream>
#include <new>

#include "enhance/duck_texture_pack_internal.h"
#include "enhance/texture_image.h"

namespace duck_pack {

namespace {

// Ready entries leave, least recently used first, until incoming fits.
void evict(Worker* w, uint64_t incoming) {
  // Needs the worker mutex held. With a budget of 100, 80 held and 30 incoming, removing one
  // 40-byte image is enough: 40 + 30 fits.
  while (w->bytes_held + incoming > w->budget) {
    auto victim = w->decodes.end();
    for (auto it = w->decodes.begin(); it != w->decodes.end(); ++it)
      if (it->second.state == kReady && (victim == w->decodes.end() || it->second.last_use < victim->second.last_use))
        victim = it;
    // Queued, decoding and failed entries are not candidates, so this can return without having
    // made enough room. land tests the budget again for that reason.
    if (victim == w->decodes.end()) return;
    // Has to be the same width * height * 4 that land added, or bytes_held drifts from what the
    // table holds.
    w->bytes_held -= static_cast<uint64_t>(victim->second.image->width) * victim->second.image->height * 4;
    w->decodes.erase(victim);
    ++w->eviction_count;
  }
}

bool read_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* data) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  // The stream was opened at its end, so the position is the file size.
  const std::streamoff size = in.tellg();
  // Rejects empty files, a failed tellg (-1) and files over the limit before any buffer is
  // allocated.
  if (size <= 0 || static_cast<uint64_t>(size) > limit) return false;
  data->resize(static_cast<size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(data->data()), size));
}

std::shared_ptr<Image> decode_file(const std::string& path, uint64_t file_limit, uint64_t budget) {
  // Touches no worker state, so it runs without the mutex. Read errors, decode errors and
  // exceptions all come back as null.
  try {
    std::vector<uint8_t> data;
    if (!read_file(path, file_limit, &data)) return nullptr;
    DecodedTextureImage decoded;
    if (!texture_image_decode(data.data(), data.size(), budget, &decoded, nullptr)) return nullptr;
    auto image = std::make_shared<Image>();
    image->rgba = std::move(decoded.pixels);
    image->width = decoded.width;
    image->height = decoded.height;
    return image;
  } catch (...) {
    return nullptr;
  }
}

// Installs an image for an entry when the budget can hold it.
bool land(Worker* w, Decode* d, std::shared_ptr<Image> image) {
  // Needs the worker mutex held. On false the entry's own fields are unchanged and the caller
  // decides what that means: the worker marks it failed, decode_now reports 0.
  const uint64_t bytes = static_cast<uint64_t>(image->width) * image->height * 4;
  evict(w, bytes);
  if (w->bytes_held + bytes > w->budget) return false;
  d->image = std::move(image);
  d->state = kReady;
  w->bytes_held += bytes;
  ++w->decoded_count;
  d->last_use = ++w->use_clock;
  return true;
}

void write_job(Worker* w, const Dump& job) {
  std::string error;
  // Runs on the worker thread without the mutex. An exception leaving a thread function would end
  // the process, so each one becomes an error string.
  try {
    error = write_dump_file(job);
  } catch (const std::exception& e) {
    // An empty string means success below, so an exception without a message gets a text of its
    // own.
    error = e.what()[0] != '\0' ? e.what() : "texture dump allocation failed";
  } catch (...) {
    error = "texture dump allocation failed";
  }
  if (!error.empty()) {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->dump_error = error;
  }
}

void worker_main(Worker* w, bool decode_only) {
  std::unique_lock<std::mutex> lock(w->mutex);
  for (;;) {
    // On stop the dump thread keeps going until its queue is empty, so queued dumps still get
    // written. Decode-only threads leave at once, and waiting decode requests are dropped.
    if (w->stop.load() && (decode_only || w->dumps.empty())) return;
    // Dumps come before decodes on this thread; the decode-only threads skip them, so dumps are
    // written one at a time and in queue order.
    if (!decode_only && !w->dumps.empty()) {
      Dump job = std::move(w->dumps.front());
      w->dumps.pop_front();
      // Set under the same lock as the pop, so whoever finds the queue empty can still see that a
      // dump is being written.
      w->writer_busy = true;
      w->condition.notify_all();
      lock.unlock();
      write_job(w, job);
      // The size is taken before the job is reset; the reset then drops the image reference while
      // the mutex is free.
      const uint64_t bytes = job.image ? job.image->rgba.size() : 0;
      job = Dump{};
      lock.lock();
      // The min keeps the unsigned counter from wrapping below zero.
      w->dump_bytes_queued -= std::min(w->dump_bytes_queued, bytes);
      w->writer_busy = false;
      w->condition.notify_all();
      continue;
    }
    if (w->stop.load()) continue;
    if (w->requests.empty()) {
      w->condition.wait(lock);
      continue;
    }
    const uint64_t number = w->requests.front();
    w->requests.pop_front();
    auto it = w->decodes.find(number);
    if (it == w->decodes.end()) continue;
    it->second.state = kDecoding;
    // Path and budget are copied because both can change, and the entry can go, once the lock is
    // released.
    const std::string path = it->second.path;
    const uint64_t budget = w->budget;
    lock.unlock();
    std::shared_ptr<Image> image = decode_file(path, kTextureImageMaxEncoded, budget);
    lock.lock();
    // The table may have changed during the decode, so the old iterator isn't reused. If
    // decode_now landed the image meanwhile, this one is dropped.
    it = w->decodes.find(number);
    if (it == w->decodes.end() || it->second.state == kReady) continue;
    if (!image || !land(w, &it->second, std::move(image))) it->second.state = kFailed;
  }
}

bool valid_entry(const DuckTexturePack* pack, uint64_t number) {
  // Numbers start at 1: with 5 entries, 1 to 5 are in range while 0 and 6 are refused.
  return pack != nullptr && number != 0 && number <= pack->entries.size() && !pack->entries[number - 1].ambiguous;
}

}  // namespace

// Can be called repeatedly, since running threads are kept. request_decode calls it with the mutex
// held, so new threads wait at their first lock until the request is queued.
void start_worker(Worker* w) {
  if (!w->dump_thread.joinable()) w->dump_thread = std::thread(worker_main, w, false);
  if (w->decode_threads.empty()) {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when unknown, which adds no threads. Counting the dump
    // thread, 2 cores give 1 thread, 4 give 2 and 8 give 4.
    const int extra = cores <= 2 ? 0 : cores <= 4 ? 1 : 3;
    for (int i = 0; i < extra; ++i) w->decode_threads.emplace_back(worker_main, w, true);
  }
}

void stop_worker(Worker* w) {
  {
    // Setting stop under the mutex keeps a worker from missing it between its test and its wait.
    // The lock must be released before the joins, because workers need it to finish.
    std::lock_guard<std::mutex> lock(w->mutex);
    w->stop = true;
  }
  w->condition.notify_all();
  if (w->dump_thread.joinable()) w->dump_thread.join();
  for (std::thread& t : w->decode_threads)
    if (t.joinable()) t.join();
}

}  // namespace duck_pack

using namespace duck_pack;

extern "C" {

// Returns 1 when ready, 0 when pending or when there is no room yet, and -1 when refused or
// failed. Callers can simply ask again on 0.
int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t number) {
  if (!valid_entry(pack, number)) return -1;
  Worker* w = &pack->worker;
  std::lock_guard<std::mutex> lock(w->mutex);
  auto it = w->decodes.find(number);
  if (it != w->decodes.end()) {
    it->second.last_use = ++w->use_clock;
    return it->second.state == kReady ? 1 : it->second.state == kFailed ? -1 : 0;
  }
  if (w->budget == 0) return -1;
  // Nothing is recorded when the queue is full, so the caller has to repeat the request.
  if (w->requests.size() >= kMaxRequests) return 0;
  try {
    if (w->decodes.size() >= kMaxDecodes) {
      auto victim = w->decodes.end();
      // Only ready and failed entries may make way; queued and decoding ones still have work
      // pending. Removing a failed entry also lets its number be requested anew.
      for (auto d = w->decodes.begin(); d != w->decodes.end(); ++d)
        if ((d->second.state == kReady || d->second.state == kFailed) &&
            (victim == w->decodes.end() || d->second.last_use < victim->second.last_use))
          victim = d;
      if (victim == w->decodes.end()) return 0;
      if (victim->second.state == kReady)
        w->bytes_held -= static_cast<uint64_t>(victim->second.image->width) * victim->second.image->height * 4;
      w->decodes.erase(victim);
    }
    // Started before the entry is added, so a thread that can't be created leaves no entry without
    // a worker.
    start_worker(w);
    Decode d;
    d.path = pack->entries[number - 1].path;
    w->decodes.emplace(number, std::move(d));
    w->requests.push_back(number);
  } catch (...) {
    return -1;
  }
  w->condition.notify_all();
  return 0;
}

int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t number, DuckPixelLease* lease) {
  if (lease == nullptr) return -1;
  *lease = DuckPixelLease{};
  if (pack == nullptr) return -1;
  Worker* w = &pack->worker;
  std::lock_guard<std::mutex> lock(w->mutex);
  auto it = w->decodes.find(number);
  if (it == w->decodes.end()) return 0;
  if (it->second.state == kFailed) return -1;
  if (it->second.state != kReady) return 0;
  // This heap-held reference keeps the pixels alive after the entry is evicted, until
  // duck_texture_pixels_release deletes it.
  auto* holder = new (std::nothrow) std::shared_ptr<const Image>(it->second.image);
  if (holder == nullptr) return -1;
  it->second.last_use = ++w->use_clock;
  const Image& image = **holder;
  lease->pixels = image.rgba.data();
  lease->width = image.width;
  lease->height = image.height;
  lease->stride = image.width * 4;
  lease->holder = holder;
  return 1;
}

// Decodes on the calling thread, holding the mutex only before and after the file work, so the
// workers aren't blocked meanwhile.
int duck_texture_pack_decode_now(DuckTexturePack* pack, uint64_t number, uint64_t max_file_bytes) {
  if (!valid_entry(pack, number)) return -1;
  Worker* w = &pack->worker;
  std::string path;
  uint64_t budget;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    auto it = w->decodes.find(number);
    if (it != w->decodes.end()) {
      if (it->second.state == kReady) return 1;
      if (it->second.state == kFailed) return -1;
    }
    path = pack->entries[number - 1].path;
    budget = w->budget;
  }
  std::shared_ptr<Image> image = decode_file(path, max_file_bytes, budget);
  // The failure isn't recorded in the table, so a later call can try again, for instance with a
  // larger file limit.
  if (!image) return 0;
  try {
    std::lock_guard<std::mutex> lock(w->mutex);
    auto it = w->decodes.find(number);
    const bool created = it == w->decodes.end();
    if (created) {
      Decode d;
      d.path = path;
      it = w->decodes.emplace(number, std::move(d)).first;
    }
    // A worker finished the same image first; its copy stays and this one is dropped.
    if (it->second.state == kReady) return 1;
    if (!land(w, &it->second, std::move(image))) {
      // An entry made here would stay queued with no request behind it and
      // never decode: it goes again, as it was before the call.
      if (created) w->decodes.erase(it);
      return 0;
    }
    it->second.path = path;
    return 1;
  } catch (...) {
    return 0;
  }
}

void duck_texture_pixels_release(DuckPixelLease* lease) {
  if (lease == nullptr) return;
  // Needs no lock, as the shared count is atomic. Clearing the lease makes a second release
  // harmless, but two copies of one lease must not both be released.
  delete static_cast<std::shared_ptr<const Image>*>(lease->holder);
  *lease = DuckPixelLease{};
}

void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes) {
  if (pack == nullptr) return;
  std::lock_guard<std::mutex> lock(pack->worker.mutex);
  pack->worker.budget = bytes;
  // A lower budget takes effect at once; with 0, every ready entry leaves.
  evict(&pack->worker, 0);
}

}  // extern "C"
