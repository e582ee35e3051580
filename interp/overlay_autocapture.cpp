// When overlay captures are taken: before a CD-ROM DMA overwrites executed
// code ("preserve-outgoing", written on the preserve writer thread), once
// enough interpreted work piled up (the per-frame auto-capture tick, written
// on the capture writer thread, then handed to the code provider), and at
// shutdown. Everything here runs on the main thread except the two writers.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "devices/cdrom.h"
#include "support/crc32.h"
#include "interp/code_provider.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "interp/overlay_capture.h"
#include "interp/overlay_capture_store.h"
#include "interp/overlay_clock.h"
#include "interp/overlay_loader.h"
#include "support/frame_count.h"

// A frozen copy of everything one capture needs.
struct CaptureSnapshot {
  std::vector<uint8_t> ram;
  std::vector<uint32_t> dispatch;
  // The three segment planes laid end to end, kPlaneWords words each, so plane s begins at s *
  // kPlaneWords.
  std::vector<uint32_t> seg;
  std::vector<uint32_t> exec;
  std::vector<uint32_t> pages;
  uint32_t word_count = 0;
  // Zero means the write failed or has not finished; a nonzero value is what the commit returned.
  // The auto-capture path later uses it as the signature for the provider request.
  uint64_t result = 0;
  // Drawn once when the copy is made, so a retried write keeps its place in the order of captures.
  uint64_t seq = 0;
  // Earliest frame for the next auto-capture attempt. The preserve writer spaces its retries by
  // sleeping and does not use it.
  uint64_t retry_frame = 0;
  uint32_t retry_count = 0;
};

namespace {

constexpr uint32_t kPage = 4096;
// One bit per 4-byte word: 65536 * 32 bits cover 8 MiB, which is 2048 pages of 32 bitmap words
// each.
constexpr uint32_t kPlaneWords = 65536;
constexpr int kMaxBlocks = 4096;
// Snapshots waiting for the preserve writer; each holds a copy of RAM, so
// the queue is capped while writes keep failing.
constexpr size_t kPreserveQueueCap = 8;

// The last bytes loaded to one destination address; a later load to the same address replaces
// them.
struct CaptureDmaBlock {
  uint32_t dest;
  uint32_t length;
  std::vector<uint8_t> bytes;
};


// Set by the first DMA seen after the game has started. Until then no preserve snapshot is taken
// and the tick starts no capture.
int s_active = 0;
std::vector<CaptureDmaBlock> s_entries;

// Preserve queue and its writer.
// Never destroyed: a writer may still wait on them while the process exits.
std::mutex& s_preserve_mutex = *new std::mutex;
std::condition_variable& s_preserve_cond = *new std::condition_variable;
std::deque<CaptureSnapshot*>& s_preserve_queue = *new std::deque<CaptureSnapshot*>;
// Guarded by the preserve mutex, as are the queue and the running flag.
bool s_preserve_stop = false;
std::thread& s_preserve_thread = *new std::thread;
bool s_preserve_running = false;

// Auto-capture.
int s_autocap_enabled = 0;
// 0 idle, 1 a write is running, 2 the write is finished and waits to be joined. The main thread
// sets 0 and 1, the writer sets 2.
std::atomic<int> s_autocap_write_state{0};
// Stays set after a failed write so that the same snapshot can be retried. While the state is 1
// the writer is using it, so the main thread must not free it.
CaptureSnapshot* s_autocap_write_job = nullptr;
std::thread& s_autocap_write_thread = *new std::thread;
uint64_t s_autocap_last_check = 0, s_autocap_last_check_ms = 0, s_autocap_last_sample_ms = 0;
uint64_t s_autocap_last_disp = 0, s_autocap_last_insns = 0;
uint64_t s_autocap_last_delta = 0, s_autocap_last_insns_delta = 0;
uint64_t s_autocap_next_ok = 0, s_autocap_next_ok_ms = 0;
// Signature of a committed capture the provider has not yet accepted; 0 means there is none.
uint64_t s_autocap_provider_sig_pending = 0;
uint64_t s_autocap_provider_retry_frame = 0;
uint32_t s_autocap_provider_attempts = 0;
uint64_t s_autocap_sig_at_req = 0;
// Registered count at the last accepted request. The initial -1 cannot equal a count of zero or
// more, so the first request is not taken for a repeat.
int s_autocap_reg_at_req = -1;
uint32_t s_autocap_backoff = 1;
uint64_t s_autocap_triggers = 0, s_autocap_futile = 0;
int s_autocap_gate_hit = 0;

void lower_priority(void) {
  // Writers are background work: lowest normal priority for this thread.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

// Wait in frames, growing by 6 per failure up to 60: the first failure waits 6, the third 18, the
// tenth and later 60.
uint32_t retry_wait(uint32_t count) { return 6 * count < 60 ? 6 * count : 60; }

// Forgets the execution marks of an inclusive page range. Page 5, for example, owns bitmap words
// 160 to 191 in each plane and bit 5 of word 0 in the page bitmap.
void clear_marks(uint32_t first_page, uint32_t last_page) {
  for (uint32_t p = first_page; p <= last_page; ++p) {
    const size_t w = static_cast<size_t>(p) * 32;  // 1024 word bits per page = 32 bitmap words
    // Page 2048 would start at word 65536, just past the plane, so the loop ends there.
    if (w + 32 > kPlaneWords) break;
    std::memset(&g_dirty_ram_exec_pc_bitmap[w], 0, 32 * 4);
    std::memset(&g_dirty_ram_dispatch_pc_bitmap[w], 0, 32 * 4);
    for (int s = 0; s < 3; ++s) std::memset(&g_dirty_ram_dispatch_seg_bitmap[s][w], 0, 32 * 4);
    if ((p >> 5) < 64) g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
  }
}

// A snapshot the full preserve queue has no room for, reported and freed.
void report_dropped(CaptureSnapshot* snap) {
  std::fprintf(stderr,
               "velkarion: ERROR: overlay preserve queue full (%zu snapshots); dropped the oldest (sequence %llu)\n",
               kPreserveQueueCap, static_cast<unsigned long long>(snap->seq));
  delete snap;
}

// Takes snapshots from the front of the queue and writes them with the mutex released, so the main
// thread can enqueue during slow disk work. The lock is held again at the top of each round, as
// the wait requires.
void preserve_writer_main(void) {
  name_thread("overlay-preserve-write");
  lower_priority();
  std::unique_lock<std::mutex> lock(s_preserve_mutex);
  while (true) {
    s_preserve_cond.wait(lock, [] { return !s_preserve_queue.empty() || s_preserve_stop; });
    // An empty queue here means stop was requested. Testing the queue rather than the flag makes
    // the writer drain what is left before it exits.
    if (s_preserve_queue.empty()) break;
    CaptureSnapshot* snap = s_preserve_queue.front();
    s_preserve_queue.pop_front();
    lock.unlock();
    snap->result = write_and_commit_snapshot(snap->word_count, snap->pages.data(), snap->dispatch.data(),
                                             snap->seg.data(), snap->exec.data(), snap->ram.data(),
                                             "preserve-outgoing", snap->seq);
    if (snap->result != 0) {
      delete snap;
      lock.lock();
      continue;
    }
    snap->retry_count += 1;
    lock.lock();
    // Before shutdown a failing snapshot is retried without limit, as long as the queue has room.
    // After the stop request it is given up at its fifth failure, counting earlier ones, so that
    // the join can finish.
    if (s_preserve_stop && snap->retry_count > 4) {
      std::fprintf(stderr,
                   "velkarion: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
      delete snap;
      continue;
    }
    // Snapshots queued while this one was being written may have filled
    // the queue; this one, taken off its front, is then the oldest.
    if (s_preserve_queue.size() >= kPreserveQueueCap) {
      lock.unlock();
      report_dropped(snap);
      lock.lock();
      continue;
    }
    // Going to the back lets the other snapshots be tried before this one comes round again.
    s_preserve_queue.push_back(snap);
    const uint32_t n = snap->retry_count;
    lock.unlock();
    // Waits 100, 200, then 300 ms, and 1000 ms from the fourth failure on. The sleep does not
    // listen to the condition variable, so a stop request is noticed only after it ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(n <= 3 ? 100 * n : 1000));
    lock.lock();
  }
}

// Appends to the preserve queue, dropping the oldest snapshot when full.
void preserve_enqueue(CaptureSnapshot* snap) {
  CaptureSnapshot* dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    if (s_preserve_queue.size() >= kPreserveQueueCap) {
      dropped = s_preserve_queue.front();
      s_preserve_queue.pop_front();
    }
    s_preserve_queue.push_back(snap);
  }
  s_preserve_cond.notify_one();
  // Reported after the lock is released, so printing and freeing a whole RAM copy do not hold up
  // the writer.
  if (dropped != nullptr) report_dropped(dropped);
}

void autocap_writer_main(CaptureSnapshot* job) {
  name_thread("overlay-capture-write");
  lower_priority();
  job->result = write_and_commit_snapshot(job->word_count, job->pages.data(), job->dispatch.data(), job->seg.data(),
                                          job->exec.data(), job->ram.data(), "autocap", job->seq);
  // Must come after the result is stored: once the main thread reads 2 it joins and then reads the
  // result.
  s_autocap_write_state.store(2);
}

// Callers set the state to 1 first. Setting it afterwards could overwrite the 2 of a writer that
// had already finished, and the job would then never be collected.
bool start_writer(CaptureSnapshot* job) {
  try {
    // The previous thread must have been joined by now, because assigning to a joinable
    // std::thread ends the process.
    s_autocap_write_thread = std::thread(autocap_writer_main, job);
    return true;
  } catch (...) {
    return false;
  }
}

// Offers the pending signature to the code provider. It ends in one of three ways: the request is
// accepted, it is put off to a later frame, or it is dropped as futile with a longer pause before
// the next capture.
void autocap_provider_request_try(uint64_t frame, uint64_t now) {
  if (s_autocap_provider_sig_pending == 0 || frame < s_autocap_provider_retry_frame) return;
  const CodeProvider* provider = code_provider_active();
  if (provider != nullptr && provider->busy != nullptr && provider->busy()) return;
  const int count = overlay_loader_registered_count();
  // The same signature with an unchanged registered count means the last accepted request led to
  // nothing new, so asking again would repeat that work.
  if (s_autocap_provider_sig_pending == s_autocap_sig_at_req && count == s_autocap_reg_at_req) {
    s_autocap_futile += 1;
    // Doubles up to 64. The first futile round gives 2, hence a pause of 600 frames or 10000 ms;
    // the cap gives 19200 frames or 320000 ms.
    if (s_autocap_backoff <= 63) s_autocap_backoff *= 2;
    if (s_autocap_backoff > 64) s_autocap_backoff = 64;
    s_autocap_next_ok = frame + 300ull * s_autocap_backoff;
    s_autocap_next_ok_ms = now + 5000ull * s_autocap_backoff;
    s_autocap_provider_sig_pending = 0;
    s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
    return;
  }
  // A missing provider counts as a refusal: the signature stays pending and is offered again
  // later, and the tick starts no new capture meanwhile.
  const int accepted = (provider != nullptr && provider->request != nullptr) ? provider->request() : 0;
  if (accepted != 1) {
    s_autocap_provider_attempts += 1;
    s_autocap_provider_retry_frame = frame + retry_wait(s_autocap_provider_attempts);
    return;
  }
  s_autocap_backoff = 1;
  // Remembered so that the next signature can be compared with the one accepted here.
  s_autocap_sig_at_req = s_autocap_provider_sig_pending;
  s_autocap_triggers += 1;
  s_autocap_reg_at_req = count;
  s_autocap_provider_sig_pending = 0;
  s_autocap_provider_retry_frame = 0;
  s_autocap_provider_attempts = 0;
}

}  // namespace

// A frozen copy of RAM and the execution bitmaps with the pages of
// [start, end) selected (widened); null when memory is short.
CaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end) {
  CaptureSnapshot* snap = new (std::nothrow) CaptureSnapshot;
  if (snap == nullptr) return nullptr;
  // The vector copies throw when memory runs out; the partly filled snapshot is then freed and the
  // caller sees null.
  try {
    const uint8_t* ram = memory_get_ram_ptr();
    snap->ram.assign(ram, ram + g_psx_ram_size);
    snap->dispatch.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + kPlaneWords);
    const uint32_t* seg = &g_dirty_ram_dispatch_seg_bitmap[0][0];
    snap->seg.assign(seg, seg + 3 * kPlaneWords);
    snap->exec.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + kPlaneWords);
    snap->word_count = dirty_ram_get_bitmap_word_count();
    snap->pages.assign(snap->word_count, 0);
  } catch (...) {
    delete snap;
    return nullptr;
  }
  // Selects pages from the copied execution bitmap rather than the live one, so the selection
  // matches the frozen RAM.
  capture_executed_pages(snap->pages.data(), snap->word_count, snap->exec.data(), start, end, 1);
  // Drawn last, so a failed copy uses up no sequence number.
  snap->seq = overlay_capture_next_seq();
  return snap;
}

void capture_snapshot_free(CaptureSnapshot* snap) { delete snap; }

extern "C" {

int overlay_capture_is_active(void) { return s_active; }

// May be called repeatedly: a running writer is kept. Returns 0 when no thread could be created,
// which sends the DMA path to its synchronous write.
int preserve_writer_start(void) {
  std::lock_guard<std::mutex> lock(s_preserve_mutex);
  if (!s_preserve_running) {
    s_preserve_stop = false;
    try {
      s_preserve_thread = std::thread(preserve_writer_main);
      s_preserve_running = true;
    } catch (...) {
      return 0;
    }
  }
  return 1;
}

// Keeps the latest bytes for each DMA destination and has the overlay loader check its cache when
// a block is new or changed.
void overlay_capture_on_dma(uint32_t dest, uint32_t length, const uint8_t* bytes) {
  if (length == 0 || !overlay_capture_enabled() || bytes == nullptr) return;
  if (!s_active) {
    if (!fntrace_is_game_started()) return;
    s_active = 1;
  }
  for (CaptureDmaBlock& b : s_entries) {
    if (b.dest != dest) continue;
    // Reloading identical bytes changes nothing, so the cache check is skipped too.
    if (b.length == length && std::memcmp(b.bytes.data(), bytes, length) == 0) return;
    try {
      // Copied before the swap, so a failed allocation leaves the old bytes and length matching
      // each other.
      std::vector<uint8_t> copy(bytes, bytes + length);
      b.bytes.swap(copy);
      b.length = length;
    } catch (...) {
      return;
    }
    overlay_loader_check_cache();
    return;
  }
  // The limit applies to new destinations; blocks already listed can still be updated.
  if (s_entries.size() >= static_cast<size_t>(kMaxBlocks)) return;
  try {
    s_entries.push_back({dest, length, std::vector<uint8_t>(bytes, bytes + length)});
  } catch (...) {
    return;
  }
  overlay_loader_check_cache();
}

// Must run before the transfer writes RAM, because the snapshot copies the outgoing code from live
// memory. Pages without executed words need no capture, and the call then returns with the marks
// untouched.
void overlay_capture_before_dma(uint32_t dest, uint32_t length) {
  if (length == 0 || !overlay_capture_enabled() || !s_active) return;
  const uint32_t ram = g_psx_ram_size;
  const uint32_t a = dest & g_psx_ram_mask & 0x7FFFFFu;
  if (a >= ram) return;
  // Summed in 64 bits so that a large length cannot wrap before it is clamped to the end of RAM.
  uint64_t end = static_cast<uint64_t>(a) + length;
  if (end > ram) end = ram;
  const uint32_t first = a / kPage;
  // Uses the last byte, not the end, so a transfer that stops on a page boundary leaves the next
  // page out. For a = 0x10800 and length 0x1000 the last byte is 0x117FF, giving pages 0x10 to
  // 0x11.
  const uint32_t last = static_cast<uint32_t>((end - 1) / kPage);
  bool executed = false;
  for (uint32_t w = first * 32; w < (last + 1) * 32 && w < kPlaneWords && !executed; ++w) {
    executed = g_dirty_ram_exec_pc_bitmap[w] != 0;
  }
  if (!executed) return;
  CaptureSnapshot* snap = nullptr;
  if (preserve_writer_start()) snap = capture_snapshot_create(first * kPage, (last + 1) * kPage);
  if (snap != nullptr) {
    // The queue owns the snapshot from here on.
    preserve_enqueue(snap);
  } else if (overlay_capture_write_current("preserve-sync-fallback", first * kPage, (last + 1) * kPage, 1) == 0) {
    std::fprintf(stderr, "velkarion: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
  }
  // Cleared even if no capture could be written: the old marks would otherwise be credited to the
  // code about to be loaded.
  clear_marks(first, last);
}

int overlay_capture_preserve_queue_length(void) {
  std::lock_guard<std::mutex> lock(s_preserve_mutex);
  return static_cast<int>(s_preserve_queue.size());
}

int overlay_capture_count(void) { return static_cast<int>(s_entries.size()); }

// CRC of a region rebuilt from recorded blocks that begin inside it. Gaps count as zero bytes, and
// where blocks overlap the one later in the list wins. Returns 0 when the buffer cannot be
// allocated.
uint32_t overlay_capture_get_region_crc(uint32_t start, uint32_t size) {
  std::vector<uint8_t> buf;
  try {
    buf.assign(size, 0);
  } catch (...) {
    return 0;
  }
  for (const CaptureDmaBlock& b : s_entries) {
    if (b.dest < start || b.dest - start >= size) continue;
    const uint32_t at = b.dest - start;
    // Cuts a block at the region's end: with size 0x100, a block at offset 0xC0 of length 0x80
    // gives 0x40 bytes.
    const uint32_t n = b.length < size - at ? b.length : size - at;
    std::memcpy(buf.data() + at, b.bytes.data(), n);
  }
  return crc32_compute(buf.data(), buf.size());
}

void overlay_autocapture_set_enabled(int on) { s_autocap_enabled = on != 0; }

// Carries one capture through its stages over many frames: collect a finished write, retry a
// failed one, pass the result to the provider, and only then sample for a new capture. Each
// earlier stage returns, so at most one capture is in flight.
void overlay_autocapture_tick(void) {
  const uint64_t frame = frame_count();
  const uint64_t now = overlay_clock_ms();
  if (s_autocap_write_state.load() == 2) {
    s_autocap_gate_hit = 1;
    if (s_autocap_write_thread.joinable()) s_autocap_write_thread.join();
    s_autocap_write_state.store(0);
    CaptureSnapshot* job = s_autocap_write_job;
    if (job == nullptr) return;
    if (job->result != 0) {
      s_autocap_provider_sig_pending = job->result;
      // Due at once, so the request on the next lines is tried in this same tick.
      s_autocap_provider_retry_frame = frame;
      s_autocap_provider_attempts = 0;
      autocap_provider_request_try(frame, now);
      delete job;
      s_autocap_write_job = nullptr;
      return;
    }
    // The job is kept with its frozen RAM, so the retry writes the same moment and not the current
    // memory.
    job->retry_count += 1;
    job->retry_frame = frame + retry_wait(job->retry_count);
    return;
  }
  if (s_autocap_write_job != nullptr) {
    s_autocap_gate_hit = 2;
    CaptureSnapshot* job = s_autocap_write_job;
    // A nonzero state means the writer still has the job; otherwise the job is waiting for its
    // retry frame.
    if (s_autocap_write_state.load() != 0 || frame < job->retry_frame) return;
    job->result = 0;
    s_autocap_write_state.store(1);
    if (!start_writer(job)) {
      s_autocap_write_state.store(0);
      job->retry_count += 1;
      job->retry_frame = frame + retry_wait(job->retry_count);
    }
    return;
  }
  if (s_autocap_provider_sig_pending != 0) {
    s_autocap_gate_hit = 3;
    autocap_provider_request_try(frame, now);
    return;
  }
  // Tested after the stages above, so switching auto-capture off still lets a capture already
  // begun finish.
  if (!s_autocap_enabled || !s_active) {
    s_autocap_gate_hit = 4;
    return;
  }
  if (s_autocap_write_state.load() != 0) {
    s_autocap_gate_hit = 5;
    return;
  }
  // Either clock is enough: 120 frames or 2000 ms since the last sample.
  if (!(frame - s_autocap_last_check >= 120 || now - s_autocap_last_check_ms >= 2000)) {
    s_autocap_gate_hit = 6;
    return;
  }
  s_autocap_last_check = frame;
  s_autocap_last_check_ms = now;
  s_autocap_last_sample_ms = now;
  s_autocap_gate_hit = 0;
  const uint64_t disp = g_dirty_window_dispatches;
  const uint64_t insns = g_dirty_ram_insns_run;
  // Work since the previous sample. The baseline moves with each sample, so small amounts do not
  // add up: 100 dispatches in each of two intervals stay below the limit of 128.
  s_autocap_last_delta = disp - s_autocap_last_disp;
  s_autocap_last_insns_delta = insns - s_autocap_last_insns;
  s_autocap_last_disp = disp;
  s_autocap_last_insns = insns;
  // Either measure alone justifies a capture; both must be low to skip it.
  if (s_autocap_last_delta < 128 && s_autocap_last_insns_delta < 100000) return;
  if (cdrom_load_in_progress()) return;
  const CodeProvider* provider = code_provider_active();
  if (provider != nullptr && provider->busy != nullptr && provider->busy()) return;
  // The pause ends as soon as one of the two clocks has passed its mark.
  if (frame < s_autocap_next_ok && now < s_autocap_next_ok_ms) return;
  // Set before the copy is attempted, so running out of memory also waits before the next try.
  s_autocap_next_ok = frame + 300;
  s_autocap_next_ok_ms = now + 5000;
  CaptureSnapshot* job = capture_snapshot_create(0, g_psx_ram_size);
  if (job == nullptr) return;
  job->result = 0;
  s_autocap_write_job = job;
  s_autocap_write_state.store(1);
  if (!start_writer(job)) {
    s_autocap_write_state.store(0);
    s_autocap_write_job = nullptr;
    delete job;
    return;
  }
  // Reached once the writer has started with its own copy of the marks. The live ones restart from
  // zero, while a failed start returns above and keeps them for a later capture.
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
  std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
  std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

void overlay_autocapture_shutdown(void) {
  if (s_autocap_write_state.load() != 0) {
    // The join comes before the delete because the writer reads the job until it finishes.
    if (s_autocap_write_thread.joinable()) s_autocap_write_thread.join();
    delete s_autocap_write_job;
    s_autocap_write_job = nullptr;
    s_autocap_write_state.store(0);
  }
}

// Blocks until background writes are done. An unfinished periodic job is joined, and if it has no
// result it goes to the preserve queue; then that writer is told to stop and drains its queue.
void overlay_capture_wait_pending(void) {
  if (s_autocap_write_job != nullptr) {
    if (s_autocap_write_thread.joinable()) s_autocap_write_thread.join();
    CaptureSnapshot* job = s_autocap_write_job;
    s_autocap_write_job = nullptr;
    s_autocap_write_state.store(0);
    if (job->result == 0 && preserve_writer_start()) {
      // Starts the count afresh, so earlier periodic failures do not use up the attempts allowed
      // after the stop request.
      job->retry_count = 0;
      preserve_enqueue(job);
    } else {
      if (job->result == 0) {
        std::fprintf(stderr,
                     "velkarion: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
      }
      delete job;
    }
  }
  bool running;
  {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    running = s_preserve_running;
    // Set under the mutex so the writer cannot miss it between testing its condition and going to
    // sleep.
    if (running) s_preserve_stop = true;
  }
  if (!running) return;
  s_preserve_cond.notify_all();
  // Joined without holding the mutex, which the writer needs to empty the queue.
  s_preserve_thread.join();
  std::lock_guard<std::mutex> lock(s_preserve_mutex);
  // Lets a later preserve_writer_start create a new thread.
  s_preserve_running = false;
}

void overlay_autocapture_get_status(int* enabled, uint64_t* triggers, uint64_t* last_delta) {
  if (enabled != nullptr) *enabled = s_autocap_enabled;
  if (triggers != nullptr) *triggers = s_autocap_triggers;
  if (last_delta != nullptr) *last_delta = s_autocap_last_delta;
}

uint64_t overlay_autocapture_last_insns_delta(void) { return s_autocap_last_insns_delta; }

void overlay_autocapture_get_futility(uint32_t* backoff, uint64_t* futile) {
  if (backoff != nullptr) *backoff = s_autocap_backoff;
  if (futile != nullptr) *futile = s_autocap_futile;
}

// Names the stage that ended the last tick. "none" also covers ticks that took a sample, including
// those that then stopped for low activity, a disc load, a busy provider or the pause.
const char* overlay_autocapture_gate_name(void) {
  static const char* const kNames[] = {"none",    "write-join", "write-retry", "provider-pending",
                                       "disabled", "write-busy", "interval"};
  return (s_autocap_gate_hit >= 1 && s_autocap_gate_hit <= 6) ? kNames[s_autocap_gate_hit] : kNames[0];
}

uint64_t overlay_autocapture_ms_since_sample(void) {
  const uint64_t now = overlay_clock_ms();
  // Returns 0 before the first sample, and also if the clock reads earlier than that sample.
  if (s_autocap_last_sample_ms == 0 || now < s_autocap_last_sample_ms) return 0;
  return now - s_autocap_last_sample_ms;
}

void overlay_autocapture_get_gates(int* active, int* write_state, int* has_job, uint32_t* job_retries,
                                   int* provider_pending, uint32_t* provider_attempts) {
  if (active != nullptr) *active = s_active;
  if (write_state != nullptr) *write_state = s_autocap_write_state.load();
  if (has_job != nullptr) *has_job = s_autocap_write_job != nullptr;
  // Can be read while a write runs, since the auto-capture writer changes the job's result and not
  // its retry count.
  if (job_retries != nullptr) *job_retries = s_autocap_write_job != nullptr ? s_autocap_write_job->retry_count : 0;
  if (provider_pending != nullptr) *provider_pending = s_autocap_provider_sig_pending != 0;
  if (provider_attempts != nullptr) *provider_attempts = s_autocap_provider_attempts;
}

}  // extern "C"
