// The replacements-folder pack object, shared by the units of that pack:
// catalogue, config.yaml, matching, tracking, tracking blob, worker, dumps
// and dump finalisation.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "enhance/duck_texture_key.h"
#include "enhance/duck_texture_pack.h"

namespace duck_pack {

// Keeps the whole state of one pack in a single object: the entries found by hash, the record of
// what VRAM shows now, the matching caches and a worker with its own mutex. Uploads and page
// sources point at shared Source snapshots, and the pack also lists those snapshots in a deque,
// oldest first. The lookup maps hold 32-bit entry numbers rather than pointers. A write to VRAM
// has to reach uploads, page sources and both caches, or a later match would rest on pixels that
// are gone.
constexpr size_t kMaxEntries = 524288;
constexpr size_t kMaxUploads = 8192;
constexpr size_t kMaxSources = 8192;
constexpr size_t kMaxPaletteRecords = 8192;
// Counted in 16-bit words, so a 64 by 64 word upload just reaches it.
constexpr uint64_t kBigSourceWords = 4096;
constexpr size_t kMaxDecodes = 8192;
constexpr size_t kMaxRequests = 32;
constexpr size_t kDumpHistoryLimit = 8192;
constexpr size_t kDumpQueueJobs = 8;
constexpr uint64_t kDumpQueueBytes = 32u << 20;
constexpr size_t kMatchCacheLimit = 256;

struct Entry {
  DuckTextureKey key;
  std::string path;
  bool ambiguous = false;
};

struct PageGroup {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  std::unordered_map<uint64_t, std::vector<uint32_t>> index;  // texel_hash -> entries
};

// A write that overlaps rect removes the entry, because the hash no longer describes those words.
struct HashCacheEntry {
  Rect rect;
  uint64_t hash;
  const uint16_t* vram;
};

// Goes stale in two ways: a write touches the query's page or palette row, or the set of uploads
// changes. Tracking code erases it in both cases.
struct MatchCache {
  HdTextureDrawQuery query;
  uint8_t semi;
  int result;
  std::vector<DuckTextureMatch> parts;
};

// The palette's place in VRAM is kept beside its colours, so that a later write over that row can
// be recognised by position.
struct PaletteRecord {
  Rect rect;  // source-local
  uint16_t palette[256];
  uint64_t palette_hash;
  uint16_t palette_size;
  uint16_t clut_x, clut_y;
  uint16_t page_x, page_y;
  uint8_t mode;
  uint8_t semi_transparent;
};


// Pixels copied out of VRAM at one moment, packed without the VRAM stride. rect stays where they
// were taken, even after an upload showing them is cut or carried elsewhere.
struct Source {
  Rect rect{0, 0, 0, 0};
  uint64_t hash = 0;
  std::vector<uint16_t> pixels;
  std::vector<PaletteRecord> palette_records;
  const DuckTexturePack* owner = nullptr;
  uint8_t kind = 0;
  // Nonzero stops track_upload from merging the next upload into this snapshot.
  uint8_t drawn = 0;
  uint8_t records_pending = 0;
};

// One rectangle of VRAM that still shows part of a source. The source's origin now lies at
// source->rect plus the shift, and copies counts the cuts and carries so far, which
// max_vram_write_splits limits.
struct Upload {
  std::shared_ptr<Source> source;
  Rect rect{0, 0, 0, 0};
  uint32_t copies = 0;
  int32_t shift_x = 0, shift_y = 0;
};

struct PageSource {
  std::shared_ptr<Source> source;
  uint8_t mode = 0;
  uint16_t clut_x = 0, clut_y = 0;
};

// Carried from begin_copy to end_copy: the area to snapshot again, and the visible part and count
// the new upload takes over.
struct CopyWrite {
  Rect source_rect, rect;
  uint32_t copies;
};

// Decoded replacement or dump image: RGBA8 rows without padding.
struct Image {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
};

enum DecodeStateD : int { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };

struct Decode {
  int state = kQueued;
  std::string path;
  std::shared_ptr<const Image> image;
  uint64_t last_use = 0;
};

struct Dump {
  std::string path;
  std::shared_ptr<const Image> image;
};

struct DumpHistory {
  std::deque<std::string> names;
  std::unordered_set<std::string> known;
  bool contains(const std::string& name) const { return known.count(name) != 0; }
  // At the limit the oldest name is forgotten first, so it reads as unknown again afterwards.
  void record(const std::string& name) {
    if (names.size() >= kDumpHistoryLimit) {
      known.erase(names.front());
      names.pop_front();
    }
    names.push_back(name);
    known.insert(name);
  }
};

struct Worker {
  std::mutex mutex;
  std::condition_variable condition;
  std::unordered_map<uint64_t, Decode> decodes;
  std::deque<uint64_t> requests;
  std::deque<Dump> dumps;
  std::thread dump_thread;
  std::vector<std::thread> decode_threads;
  uint64_t budget = 512u << 20;
  uint64_t bytes_held = 0;
  uint64_t dump_bytes_queued = 0;
  uint64_t use_clock = 0;
  uint64_t decoded_count = 0;
  uint64_t eviction_count = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> writer_busy{false};
  std::string dump_error;
};

}  // namespace duck_pack

class DuckTexturePack {
 public:
  DuckTexturePack();
  ~DuckTexturePack();
  // Each captured Source holds a plain pointer to its pack, which a copied pack would leave aimed
  // at the old object.
  DuckTexturePack(const DuckTexturePack&) = delete;
  DuckTexturePack& operator=(const DuckTexturePack&) = delete;

  std::string root;
  std::string notes;
  std::string message;
  std::filesystem::path replacements_dir;
  std::filesystem::path dumps_dir;
  std::vector<duck_pack::Entry> entries;
  std::unordered_map<uint64_t, std::vector<uint32_t>> upload_index[3];
  std::unordered_map<uint64_t, duck_pack::PageGroup> page_groups[3];
  std::unordered_map<std::string, uint32_t> name_index;
  // Tracking.
  std::vector<duck_pack::Upload> uploads;
  std::vector<duck_pack::PageSource> page_sources;
  // Oldest first: capture_source evicts from the front when a limit is reached.
  std::deque<std::shared_ptr<duck_pack::Source>> sources;
  std::vector<duck_pack::CopyWrite> copy_writes;
  bool copy_active = false;
  // Matching caches.
  std::vector<duck_pack::HashCacheEntry> hash_cache;
  std::deque<duck_pack::MatchCache> match_cache;
  std::shared_ptr<duck_pack::DumpHistory> dump_history;
  DuckTexturePackConfig config;
  uint64_t snapshot_bytes = 0;
  uint64_t palette_record_count = 0;
  uint64_t dumps_queued = 0;
  // Room for 64 snapshots of the full 1024 by 512 word VRAM, at 1 MiB each.
  uint64_t tracking_budget = 64u << 20;
  uint64_t hash_cache_limit = 256;
  // Raised when tracking changes, so that a holder of an older number can tell its results may be
  // out of date.
  uint64_t revision = 1;
  std::string error_text;
  uint64_t notes_count = 0;
  uint64_t ambiguous_count = 0;
  bool budget_noted = false;
  // Dump pacing and the record of big uploads lost to writes.
  uint32_t dump_calls = 0;
  std::chrono::steady_clock::time_point next_checkpoint;
  uint64_t lost_big_count = 0;
  duck_pack::Rect lost_big_rect{0, 0, 0, 0};
  duck_pack::Rect lost_big_write{0, 0, 0, 0};
  duck_pack::Worker worker;
};

namespace duck_pack {

// Catalogue (duck_texture_pack.cpp).
void note(DuckTexturePack* pack, const std::string& text);
// Throws std::runtime_error at the entry limit.
void add_entry(DuckTexturePack* pack, const DuckTextureKey& key, const std::string& path);

// config.yaml (duck_texture_config.cpp).
void read_config(DuckTexturePack* pack, const std::filesystem::path& path);

// Tracking (duck_texture_tracking.cpp).
std::shared_ptr<Source> capture_source(DuckTexturePack* pack, const Rect& rect, const uint16_t* vram, uint8_t kind);
void retire_unused(DuckTexturePack* pack);
Rect united(const Rect& a, const Rect& b);
uint64_t hash_pixels(const std::vector<uint16_t>& pixels);
void drop_copy_state(DuckTexturePack* pack);

// Dump finalisation (duck_texture_finalize.cpp).
bool finalize_source(DuckTexturePack* pack, const std::shared_ptr<Source>& source, bool keep_records);

// Worker (duck_texture_worker.cpp); start_worker runs under the worker mutex.
void start_worker(Worker* worker);
void stop_worker(Worker* worker);

// One dump job written as a PNG (duck_texture_png.cpp); "" or the failure text.
std::string write_dump_file(const Dump& job);
// The PNG bytes of an image (stored deflate).
bool encode_png(const Image& image, std::vector<uint8_t>* out);

}  // namespace duck_pack
