// The "Hashes.ini"-layout pack object, shared by the units of that pack:
// catalogue, upload index, matching, decode cache and tracking blob.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "enhance/hd_texture_pack.h"

namespace hd_pack {

constexpr uint32_t kVramWidth = 1024;
constexpr uint32_t kVramHeight = 512;
constexpr size_t kVramHalfwords = 1024 * 512;
constexpr int kCellSize = 32;
constexpr int kCellColumns = 32;
constexpr int kCellRows = 16;
constexpr int kCellCount = kCellColumns * kCellRows;

// A rectangle inside VRAM (no wrap).
struct Rect {
  uint32_t x, y, w, h;
};

// A live piece of an upload; (src_x, src_y) is its top-left pixel inside
// the uploaded rectangle.
struct Fragment {
  uint32_t x, y, w, h, src_x, src_y;
};

struct Upload {
  uint64_t id = 0;
  uint32_t crc = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  Rect bounds{0, 0, 0, 0};
  std::vector<Fragment> fragments;
  std::vector<uint16_t> cells;
};

struct EntryRecord {
  uint32_t tex_crc = 0;
  uint32_t clut_crc = 0;
  std::string path;
  std::string name;
  bool ambiguous = false;
};

struct DecodedImage {
  std::vector<uint8_t> rgba;
  int width = 0;
  int height = 0;
};

enum DecodeState : int { queued = 0, decoding = 1, ready = 2, failed = 3 };

struct DecodeItem {
  DecodeState state = queued;
  std::string path;
  std::shared_ptr<const DecodedImage> image;
  uint64_t bytes = 0;
  uint64_t last_use = 0;
};

struct DecodeCache {
  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_map<uint64_t, DecodeItem> items;
  std::deque<uint64_t> queue;
  std::thread worker;
  uint64_t budget_bytes = 64u << 20;
  uint64_t used_bytes = 0;
  uint64_t use_clock = 0;
  bool worker_started = false;
  bool stop = false;
};

inline uint64_t make_key(uint32_t tex_crc, uint32_t clut_crc) {
  return (static_cast<uint64_t>(tex_crc) << 32) | clut_crc;
}

inline bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Pieces of a rectangle split at the VRAM edges, with source offsets.
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
std::vector<Rect> physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// The pieces of f outside r, appended to out (f itself when they do not overlap).
void subtract_fragment(const Fragment& f, const Rect& r, std::vector<Fragment>* out);
// Smallest rectangle holding every fragment; all zero for none.
Rect fragments_bounds(const std::vector<Fragment>& fragments);

// Stops and joins the decode thread (the pack's destructor calls it).
void decode_cache_stop(DecodeCache* cache);

}  // namespace hd_pack

class HdTexturePack {
 public:
  HdTexturePack() : cells(hd_pack::kCellCount) {}
  ~HdTexturePack() { hd_pack::decode_cache_stop(&decode); }
  HdTexturePack(const HdTexturePack&) = delete;
  HdTexturePack& operator=(const HdTexturePack&) = delete;

  std::string root;
  std::string replacement_dir;
  std::unordered_map<uint64_t, hd_pack::EntryRecord> entries;
  std::unordered_set<uint32_t> texture_crcs;
  uint32_t identity = 0;
  uint64_t png_files = 0;
  uint64_t ambiguous_keys = 0;
  uint64_t hashes_entries = 0;
  uint64_t next_upload_id = 1;
  std::vector<hd_pack::Upload> uploads;
  std::vector<std::vector<uint64_t>> cells;
  std::unordered_map<uint64_t, hd_pack::Upload*> upload_by_id;
  hd_pack::Rect tracked_bounds{0, 0, 0, 0};
  hd_pack::DecodeCache decode;
};

namespace hd_pack {
void upload_index_add(HdTexturePack* pack, Upload* upload);
void upload_index_remove(HdTexturePack* pack, Upload* upload);
std::vector<uint64_t> upload_index_collect(const HdTexturePack* pack, const std::vector<Rect>& rects);
void upload_index_rebuild(HdTexturePack* pack);
void upload_index_clear(HdTexturePack* pack);
}  // namespace hd_pack
