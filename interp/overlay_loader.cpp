// Native overlay loading and indexing.
//
// At start-up and on every rescan the loader lists the library files of the
// overlay cache and indexes every function their manifests name, without
// opening a library. BIOS-resident libraries are loaded at once; all others
// lazily, the first time a dispatch reaches their region while RAM holds the
// code they were compiled from. Loading checks a library against the
// callback contract and registers each function as a candidate: entry,
// compiled function, code ranges and their CRC-32. The tables only grow; a
// library that is refused leaves its region to the interpreter and nothing
// in the cache is ever deleted.
#include "interp/overlay_loader.h"
#include "support/bounded_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_generated.h"
#include "core/psx_overlay_static.h"
#include "core/run_mode.h"
#include "interp/data_shards.h"
#include "interp/overlay_callbacks.h"
#include "interp/overlay_loader_internal.h"
#include "interp/overlay_manifest.h"
#include "interp/overlay_path_canon.h"
#include "interp/overlay_posix.h"
#include "interp/overlay_validate.h"

namespace {

// The fixed limits of the tables below. On reaching one, the code sets a message, an overflow flag
// or a count and leaves the rest to the interpreter or to a slower search, rather than growing
// further.
constexpr int kCacheIdxCap = 4096;
constexpr int kLazyCap = 65536;
constexpr int kLazyLinkCap = 524288;
constexpr int kCandCap = 32768;
constexpr int kRangeLinkCap = 262144;
constexpr int kDllCap = 4096;
constexpr int kLoadedPathCap = 4096;
constexpr int kPairCap = 4096;
constexpr int kTriedCap = 256;
// Has to agree with kRamLimit: 2048 pages of 4096 bytes are 0x800000 bytes, so pc >> 12 is a valid
// page index for any pc below the limit.
constexpr int kPages = 2048;  // 4 KiB pages of the first 8 MiB
constexpr uint32_t kRamLimit = 0x800000u;
constexpr const char kResidentText[] = "velkarion bios resident shard v1";

// One library file of the cache. Its position in s_cache_idx is the file number that lazy
// manifests and s_bundle_head hold, so moving a record is only allowed before those tables are
// rebuilt.
struct OverlayCacheFile {
  uint32_t region;
  uint32_t name2;
  uint32_t segment;
  int64_t mtime;
  // function_count is what the manifest lists and lazy_count what was indexed. They differ when an
  // entry had no ranges or a table was full, and such a file is then neither preloaded nor chosen
  // as a whole bundle.
  int32_t function_count;
  int32_t lazy_count;
  uint8_t priority;
  uint8_t manifest_ok;
  // Set after try_load_region failed to get candidates from the file, so that its next attempt
  // picks another one.
  uint8_t load_failed;
  int32_t resident;
  // Set when the candidate table cannot hold the whole library; load_one_dll and file_usable then
  // pass the file over.
  int32_t suppressed;
  // The number of loaded paths at which the loaded field was last worked out. While the number is
  // unchanged the answer still holds, because that list only grows.
  int32_t loaded_check_count;
  int32_t loaded;
  char path[768];
};

// A loaded library's manifest, kept in full so that a second library with the same pair id is
// accepted as a duplicate only when its entries, CRCs and ranges agree too.
struct OverlayLoadedPair {
  uint64_t pair_id;
  std::vector<OverlayManifestEntry> entries;
  int32_t entry_count;
  int32_t priority;
  int32_t provenance;
};

// A node of a list stored inside a vector: item is a candidate or lazy manifest number, next
// another node's index or -1 at the end. Indexes stay right when the vector moves its storage,
// which pointers would not.
struct Link {
  int32_t item;
  int32_t next;
};

// A slot of the open-addressed entry index. Since 0 marks an empty slot, index_first answers -1
// for physical address 0 without looking.
struct IdxSlot {
  uint32_t entry;  // physical; 0 = empty
  int32_t first;
};

// Remembers which candidate served a segment and pc. A slot counts only for the candidate
// generation it was stored in, and its candidate is still checked against RAM before use.
struct RangeCacheSlot {
  uint32_t key;
  uint32_t gen;
  int32_t cand;
};

// Remembers that nothing was found for a pc. Any change of the three generations (dirty RAM code,
// watched code, loader tables) makes the memory stale, so no slot has to be cleared one by one.
struct MissSlot {
  uint32_t pc;
  uint32_t code_gen;
  uint32_t watched_gen;
  uint32_t loader_gen;
};

bool s_active = false;
int s_load_freeze = 0;
char s_root[512] = "";
char s_game_id[64] = "";
uint32_t s_config_hash = 0;
char s_last_msg[256] = "";

// The files keep their records over a rescan, since add_listed_file skips known paths; this
// preserves their loaded, failed and suppressed marks.
std::vector<OverlayCacheFile> s_cache_idx;
std::vector<int32_t> s_bundle_head;  // per cache file

// Rebuilt by each scan, so a lazy manifest number must not be kept across a rescan.
std::vector<OverlayLazyManifest> s_lazy_man;
bool s_lazy_overflow = false;
std::vector<Link> s_lazy_range_links;
int32_t s_lazy_page_head[kPages];
int32_t s_lazy_page_tail[kPages];
// Bucket heads by hash16 of the physical entry. Different entries can share a bucket, so a walk
// has to compare the entry itself.
int32_t s_lazy_entry_head[65536];
int32_t s_lazy_entry_tail[65536];

// Grows only at the end, so a candidate's number stays good for the whole run. A pointer or
// reference into it may dangle after the next registration.
std::vector<OverlayCandidate> s_cand;
IdxSlot s_idx[65536];
std::vector<Link> s_range_links;
int32_t s_range_page_head[kPages];
int32_t s_range_page_tail[kPages];
bool s_range_overflow = false;
// One bit for each aligned word of the 8 MiB, 262144 bytes in all, telling whether some indexed or
// loaded function starts there.
uint8_t s_exact_entry_bitmap[kRamLimit / 4 / 8];
RangeCacheSlot s_range_pc_cache[16384];
MissSlot s_lazy_miss_cache[16384];
// The generations start at 1 so that the zero-filled cache slots do not look current.
uint32_t s_lazy_loader_gen = 1;
uint32_t s_lazy_watched_code_gen = 1;
uint32_t s_range_candidate_generation = 1;
// The distinct regions that try_load_region was asked about, kept for the status report; being
// listed here does not stop another attempt.
uint32_t s_tried_regions[kTriedCap];
int s_tried_count = 0;

// The cycle flush function of each loaded library, found by the slot number that its candidates
// carry in their dll field.
void (*s_dll_flush[kDllCap])(void) = {};
int s_ndlls = 0;
// The list gives the count that file_loaded uses as a change mark, the set gives the quick lookup.
// add_loaded_path updates both together.
std::vector<std::string> s_loaded_paths;
std::unordered_set<std::string> s_loaded_path_set;
std::vector<OverlayLoadedPair> s_loaded_pairs;


// Counters.
int32_t s_valid_count = 0;
uint64_t s_dropped_candidates = 0;
uint64_t s_pair_aliases = 0;
uint32_t s_last_crc = 0;
int s_last_file_found = 0;
uint64_t s_rehashes = 0;
uint64_t s_rehash_miss = 0;
uint64_t s_stale_blocked = 0;
uint64_t s_gen_fastpath = 0;
uint32_t s_revalidations = 0;
uint32_t s_invalidations = 0;
uint64_t s_disp_native = 0;
uint64_t s_disp_interp = 0;
uint64_t s_would_run_native = 0;
uint32_t s_selfmod = 0;
uint32_t s_last_write_pc = 0;
uint32_t s_last_write_addr = 0;
uint32_t s_last_write_size = 0;


// The attribute lets the compiler check the arguments against the format string.
void set_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_msg(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
  va_end(ap);
}

// Only the low 16 bits of the address reach the result, so addresses 64 KiB apart collide: 0x10000
// and 0x20000 both give 0. The multiplier is odd, so addresses within one 64 KiB block get
// distinct values.
inline uint32_t hash16(uint32_t phys) { return uint16_t(phys * 31153u); }

// Only the first character counts: unset, empty and anything beginning with 0 are off, while any
// other text, even "no", is on.
bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}


void exact_bit_set(uint32_t phys) {
  if (phys >= kRamLimit || (phys & 3) != 0) return;
  // The byte is the address divided by 32 and the bit its word number modulo 8: 0x10024 gives byte
  // 0x801, bit 1. overlay_loader_is_candidate must use the same split.
  s_exact_entry_bitmap[phys >> 5] |= uint8_t(1u << ((phys >> 2) & 7));
}

// Makes every remembered miss stale at once. When the counter wraps, the cache is cleared, as
// slots from the first round would otherwise look current again.
void bump_loader_gen() {
  if (++s_lazy_loader_gen == 0) {
    std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
    s_lazy_loader_gen = 1;
  }
}

// Called for each new candidate, because a cached range answer may now have a better rival. Zero
// is skipped, being the value of a slot that was not yet filled.
void bump_candidate_gen() {
  if (++s_range_candidate_generation == 0) s_range_candidate_generation = 1;
}

bool path_loaded(const char* path) { return s_loaded_path_set.count(path) != 0; }

void add_loaded_path(const char* path) {
  // A full list drops the path, but load_one_dll refuses to load anything once the list has
  // reached this cap.
  if (path_loaded(path) || int(s_loaded_paths.size()) >= kLoadedPathCap) return;
  s_loaded_paths.emplace_back(path);
  s_loaded_path_set.insert(path);
}

bool file_loaded(OverlayCacheFile* f) {
  // The set is searched only when the list has grown since the last look. A new record starts at
  // -1, which no size equals, so its first look goes to the set.
  if (f->loaded_check_count != int32_t(s_loaded_paths.size())) {
    f->loaded = path_loaded(f->path) ? 1 : 0;
    f->loaded_check_count = int32_t(s_loaded_paths.size());
  }
  return f->loaded != 0;
}

// Compares the path text exactly, so another spelling of the same file is not found and -1 is
// returned.
int find_cache_record(const char* path) {
  for (size_t i = 0; i < s_cache_idx.size(); ++i) {
    if (std::strcmp(s_cache_idx[i].path, path) == 0) return int(i);
  }
  return -1;
}

// The sibling file of a library: ".so" replaced by the suffix.
std::string sibling(const char* so_path, const char* suffix) {
  // "a/b.so" with ".ranges" gives "a/b.ranges". A path without the ending keeps its whole name and
  // just gains the suffix.
  std::string p(so_path);
  if (p.size() >= 3 && p.compare(p.size() - 3, 3, ".so") == 0) p.resize(p.size() - 3);
  return p + suffix;
}

// Gives the path up to, not including, its last slash: "/c/gcc/t/x.so" gives "/c/gcc/t", and a
// bare name gives ".".
std::string folder_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? std::string(".") : std::string(path, size_t(slash - path));
}

// A library runs its constructors the moment it is opened, before any check
// of ours: open only files that no other user could have put there. The file
// and its folder must not be writable by group or others, and must belong to
// us or to root.
bool library_trusted(const char* path, char* why, size_t why_size) {
  // The effective user is the one compared, as it is the identity under which the process opens
  // files.
  const uid_t me = geteuid();
  struct stat st;
  const std::string folder = folder_of(path);
  const struct {
    const char* what;
    const char* p;
  } items[] = {{"file", path}, {"folder", folder.c_str()}};
  // The folder is checked like the file, since whoever may write to it can swap the file for
  // another. The first failure ends the check and leaves its reason in why.
  for (const auto& it : items) {
    if (stat(it.p, &st) != 0) {
      std::snprintf(why, why_size, "%s cannot be examined", it.what);
      return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      std::snprintf(why, why_size, "%s writable by group or others", it.what);
      return false;
    }
    if (st.st_uid != me && st.st_uid != 0) {
      std::snprintf(why, why_size, "%s owned by another user", it.what);
      return false;
    }
  }
  return true;
}

// Returns null with the reason in err, whether the ownership check refused the file or the open
// itself failed. The caller owns the handle.
void* open_checked(const char* path, char* err, size_t err_size) {
  if (!library_trusted(path, err, err_size)) return nullptr;
  return psx_overlay_posix_library_open(path, err, err_size);
}

bool resident_marker(const char* path) {
  const std::string marker = sibling(path, ".resident");
  FILE* f = std::fopen(marker.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[256];
  // Reads at most 255 of the 256 bytes, which leaves room for the closing NUL at buf[n]. A marker
  // text lying beyond that is not seen.
  const size_t n = std::fread(buf, 1, 255, f);
  std::fclose(f);
  buf[n] = '\0';
  // The text may follow NUL bytes; search the raw bytes.
  const size_t tl = sizeof kResidentText - 1;
  // Tries each start at which the whole text still fits; with fewer bytes than the text the loop
  // does not run and the answer is false.
  for (size_t i = 0; i + tl <= n; ++i) {
    if (std::memcmp(buf + i, kResidentText, tl) == 0) return true;
  }
  return false;
}

// --- Scan ------------------------------------------------------------------

struct ListingState {
  uint8_t priority;
  bool full_reported;
};

// Called for each file of a folder listing. Gives 0 when the file was stored or already known and
// 1 when the table is full.
int add_listed_file(const OverlayCacheDirEntry* e, void* data) {
  auto* st = static_cast<ListingState*>(data);
  // A known file keeps its record and with it its load marks; a second record would let the same
  // library be chosen twice.
  if (find_cache_record(e->path) >= 0) return 0;
  if (int(s_cache_idx.size()) >= kCacheIdxCap) {
    set_msg("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED \xE2\x80\x94 their regions will run "
            "interpreted. Raise CACHE_IDX_CAP.",
            kCacheIdxCap, e->path);
    st->full_reported = true;
    return 1;
  }
  OverlayCacheFile f{};
  f.region = e->region;
  f.name2 = e->name2;
  // The segment comes from the folder the file lies in. index_file and load_one_dll both refuse a
  // manifest that names another one.
  f.segment = overlay_segment_of_path(e->path);
  f.mtime = e->mtime;
  f.priority = st->priority;
  f.loaded_check_count = -1;
  std::snprintf(f.path, sizeof f.path, "%s", e->path);
  s_cache_idx.push_back(f);
  return 0;
}

// Opens each indexed library of a folder once and drops those that fail to open or report another
// ABI. A marker file saves the work at later scans; load_one_dll repeats the ABI check, so a
// library added behind the marker is still tested before it registers anything.
void abi_preflight(const std::string& folder) {
  char marker[1024];
  // The marker's name carries the ABI number, so a runtime with another ABI does not find it and
  // checks the folder again.
  std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", folder.c_str(), OVERLAY_LIBRARY_ABI);
  struct stat st;
  if (stat(marker, &st) == 0) return;
  int rejected = 0, kept = 0;
  for (size_t i = 0; i < s_cache_idx.size();) {
    OverlayCacheFile& f = s_cache_idx[i];
    if (folder_of(f.path) != folder) {
      ++i;
      continue;
    }
    char err[256] = "";
    void* h = open_checked(f.path, err, sizeof err);
    bool reject = false;
    if (h == nullptr) {
      set_msg("ABI preflight rejecting unloadable %s: %s", f.path, err);
      reject = true;
    } else {
      auto abi = reinterpret_cast<uint32_t (*)(void)>(psx_overlay_posix_library_symbol(h, "overlay_abi"));
      // A library without the export counts as ABI 0. The number is fetched before the close,
      // after which the function must not be called.
      const uint32_t v = abi != nullptr ? abi() : 0;
      psx_overlay_posix_library_close(h);
      if (v != OVERLAY_LIBRARY_ABI) {
        set_msg("ABI preflight rejecting %s: dll=0x%X runtime=0x%X", f.path, v, OVERLAY_LIBRARY_ABI);
        reject = true;
      }
    }
    if (reject) {
      ++rejected;
      // The last record fills the gap, and i stays put so that the moved record is examined next.
      // This renumbers files, which is harmless only because scan_cache_dir rebuilds the lazy
      // tables afterwards.
      s_cache_idx[i] = s_cache_idx.back();
      s_cache_idx.pop_back();
    } else {
      ++kept;
      ++i;
    }
  }
  // No marker is written after a rejection, so the folder is checked again at the next scan.
  if (rejected > 0) {
    set_msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, folder.c_str());
    return;
  }
  // Failure to create the marker is ignored; the only cost is another preflight next time.
  const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void lazy_link_page(int32_t lm, uint32_t page) {
  // Appends at the tail, so a page lists its functions in the order they were indexed. The node is
  // addressed by index because push_back may move the vector.
  s_lazy_range_links.push_back({lm, -1});
  const int32_t l = int32_t(s_lazy_range_links.size()) - 1;
  if (s_lazy_page_head[page] < 0) s_lazy_page_head[page] = l;
  else s_lazy_range_links[size_t(s_lazy_page_tail[page])].next = l;
  s_lazy_page_tail[page] = l;
}

// The 4 KiB pages a manifest entry's ranges touch, each once.
int pages_of(const uint32_t* starts, const uint32_t* lens, int count, uint32_t* pages, int cap) {
  int n = 0;
  for (int r = 0; r < count; ++r) {
    const uint32_t s = starts[r] & 0x1FFFFFFFu;
    if (s >= kRamLimit || lens[r] == 0) continue;
    // The sum is taken in 64 bits so that a huge length cannot wrap. The last page is inclusive:
    // start 0x10FF8 with length 0x10 ends at 0x11007 and touches pages 0x10 and 0x11.
    uint64_t last = (uint64_t(s) + lens[r] - 1) >> 12;
    // A range that runs past the 8 MiB is cut at the last page, which keeps the results usable as
    // indexes into the page head arrays.
    if (last >= kPages) last = kPages - 1;
    for (uint32_t p = s >> 12; p <= last; ++p) {
      bool seen = false;
      for (int i = 0; i < n; ++i) seen = seen || pages[i] == p;
      if (!seen && n < cap) pages[n++] = p;
    }
  }
  return n;
}

// Enters one file's manifest in the lazy tables: by entry address, by touched page and by file. It
// reads just the text beside the library. A file whose manifest is refused keeps manifest_ok at 0
// and gets no entries.
void index_file(int fi) {
  OverlayCacheFile& f = s_cache_idx[size_t(fi)];
  OverlayManifest m;
  if (!parse_manifest(sibling(f.path, ".ranges").c_str(), &m)) return;
  if (m.segment != f.segment) {
    set_msg("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
            sibling(f.path, ".ranges").c_str(), m.segment, f.segment);
    return;
  }
  f.manifest_ok = 1;
  // Set before the entries are indexed, so an early return on overflow leaves lazy_count smaller
  // and marks the file as incomplete.
  f.function_count = int32_t(m.entries.size());
  if (s_lazy_overflow) return;
  for (const OverlayManifestEntry& e : m.entries) {
    // A function without ranges has no code to compare with RAM. Skipping it keeps lazy_count
    // below function_count, so the file cannot count as a full bundle.
    if (e.range_count <= 0) continue;
    uint32_t pages[kPages];
    const int np = pages_of(e.range_start, e.range_len, e.range_count, pages, kPages);
    // Both limits are tested before anything is linked, so an entry is either in all the tables or
    // in none. The first overflow ends indexing for every later file of this scan.
    if (int(s_lazy_man.size()) >= kLazyCap || int(s_lazy_range_links.size()) + np > kLazyLinkCap) {
      s_lazy_overflow = true;
      return;
    }
    const uint32_t phys = e.entry & 0x1FFFFFFFu;
    exact_bit_set(phys);
    OverlayLazyManifest lm{};
    lm.file = fi;
    lm.man = e;
    lm.stamp = 0;
    // 255 means not hashed yet. lazy_matches trusts its stamp only for states 0 and 1, so this
    // forces a real comparison at the first look.
    lm.state = 255;
    const int32_t li = int32_t(s_lazy_man.size());
    // New entries go to the front of both the file's chain and the hash bucket, so walks meet the
    // newest first. The choice among files does not depend on this order, since better() decides
    // it.
    lm.next_file = s_bundle_head[size_t(fi)];
    s_bundle_head[size_t(fi)] = li;
    const uint32_t h = hash16(phys);
    lm.next_entry = s_lazy_entry_head[h];
    if (s_lazy_entry_head[h] < 0) s_lazy_entry_tail[h] = li;
    s_lazy_entry_head[h] = li;
    s_lazy_man.push_back(lm);
    ++f.lazy_count;
    for (int r = 0; r < e.range_count; ++r) {
      if (overlay_range_in_ram(e.range_start[r], e.range_len[r])) {
        // The mask folds a mirrored address onto the RAM actually present before the range is
        // registered with the watch.
        overlay_watch_set_range((e.range_start[r] & 0x1FFFFFFFu) & g_psx_ram_mask, e.range_len[r]);
      }
    }
    for (int i = 0; i < np; ++i) lazy_link_page(li, pages[i]);
  }
}

// Runs in a fixed order: list and preflight every folder, then read the resident markers, then
// rebuild the lazy tables. The preflight may remove and renumber records, so nothing may refer to
// a file number before it is done. Candidates are unaffected, since they name a library slot and
// not a file.
void scan_cache_dir() {
  static const struct {
    const char* name;
    // The number becomes the file's and its candidates' priority: with both at hand, code from the
    // gcc folder is preferred to code from the tcc folder.
    uint8_t priority;
  } kTiers[] = {{"gcc", 2}, {"tcc", 1}};
  static const char* const kSubs[] = {"", "seg-kuseg", "seg-kseg1"};
  for (const auto& tier : kTiers) {
    char dir[1024];
    // A tier whose folder name cannot be formed is left out; the other is still scanned.
    if (!overlay_cache_tier_dir(s_root, s_game_id, tier.name, s_config_hash, dir, sizeof dir)) continue;
    for (const char* sub : kSubs) {
      std::string folder = dir;
      if (sub[0] != '\0') folder += std::string("/") + sub;
      ListingState st{tier.priority, false};
      psx_overlay_posix_scan_cache_dir(folder.c_str(), add_listed_file, &st);
      abi_preflight(folder);
    }
  }
  for (OverlayCacheFile& f : s_cache_idx) f.resident = resident_marker(f.path) ? 1 : 0;
  // Lazy structures are rebuilt from scratch.
  std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
  // File numbers may have changed, so the old lazy entries cannot be patched and are dropped as a
  // whole.
  s_lazy_man.clear();
  s_lazy_overflow = false;
  s_lazy_range_links.clear();
  // -1 ends a chain. Index 0 is a real entry, so zero-filled heads would point at the first
  // manifest.
  std::fill(std::begin(s_lazy_page_head), std::end(s_lazy_page_head), -1);
  std::fill(std::begin(s_lazy_page_tail), std::end(s_lazy_page_tail), -1);
  std::fill(std::begin(s_lazy_entry_head), std::end(s_lazy_entry_head), -1);
  std::fill(std::begin(s_lazy_entry_tail), std::end(s_lazy_entry_tail), -1);
  // Sized to the final file list here because index_file writes to its element without a check.
  s_bundle_head.assign(s_cache_idx.size(), -1);
  for (size_t i = 0; i < s_cache_idx.size(); ++i) {
    s_cache_idx[i].function_count = 0;
    s_cache_idx[i].lazy_count = 0;
    s_cache_idx[i].manifest_ok = 0;
    index_file(int(i));
  }
  // The bitmap was cleared above and is refilled from the current files. Functions loaded earlier
  // must be put back, as their file may have left the index while their code is still registered.
  for (const OverlayCandidate& c : s_cand) exact_bit_set(c.entry);
  // With no file at all, look for a cache under another configuration tag, so that the message can
  // name the mismatch instead of leaving everything silently interpreted.
  if (s_cache_idx.empty()) {
    char tag[64];
    overlay_cache_tag_name(s_config_hash, tag, sizeof tag);
    for (const auto& tier : kTiers) {
      char dir[1024];
      if (!overlay_cache_tier_dir(s_root, s_game_id, tier.name, s_config_hash, dir, sizeof dir)) continue;
      // The parent of the tagged folder, where the folders of other tags would lie side by side.
      const std::string tier_dir = folder_of(dir);
      char found[256];
      if (psx_overlay_posix_find_other_cache_tag(tier_dir.c_str(), tag, found, sizeof found)) {
        set_msg("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays "
                "run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match "
                "THIS build's framework.",
                tier.name, tag, tier.name, found);
        break;
      }
    }
  }
  if (env_flag("PSX_OVERLAY_CACHE_INVENTORY")) {
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", int(s_cache_idx.size()),
                 kOverlayArchTag);
    for (size_t i = 0; i < s_cache_idx.size(); ++i) {
      const OverlayCacheFile& f = s_cache_idx[i];
      const char* name = std::strrchr(f.path, '/');
      std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", int(i), name ? name + 1 : f.path, f.region,
                   f.function_count, f.resident ? ", BIOS-resident" : "");
    }
  }
}

void load_bios_resident_shards() {
  int libs = 0, cands = 0;
  for (size_t i = 0; i < s_cache_idx.size(); ++i) {
    OverlayCacheFile& f = s_cache_idx[i];
    // Only completely indexed files qualify: the count of functions listed must be above 0 and
    // equal the count indexed.
    if (!f.resident || f.function_count <= 0 || f.function_count != f.lazy_count || f.suppressed) continue;
    // After a rescan, this leaves just the resident libraries that are new or were not loaded
    // before.
    if (path_loaded(f.path)) continue;
    char path[768];
    std::memcpy(path, f.path, sizeof path);
    const int n = load_one_dll(path, nullptr);
    // load_one_dll gives 0 for a refusal and -1 for a duplicate; neither added candidates, so
    // neither is counted.
    if (n > 0) {
      ++libs;
      cands += n;
    }
  }
  if (libs > 0) set_msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libs, cands);
}

// --- Candidates ------------------------------------------------------------

void index_insert(int ci) {
  OverlayCandidate& c = s_cand[size_t(ci)];
  uint32_t slot = hash16(c.entry);
  // Linear probing that wraps from 0xFFFF to 0. At most 32768 candidates meet 65536 slots, so a
  // free one is there to be found.
  for (int probes = 0; probes < 65536; ++probes, slot = (slot + 1) & 0xFFFF) {
    IdxSlot& s = s_idx[slot];
    if (s.entry == c.entry) {
      // Keep the chain ordered by priority, newest first among equals.
      int32_t* link = &s.first;
      while (*link >= 0 && s_cand[size_t(*link)].priority > c.priority) link = &s_cand[size_t(*link)].next;
      // link points at whichever index has to change, the slot's head or a candidate's next, so
      // both cases need one path. With priorities 2, 2, 1 in the chain, a new 1 goes in front of
      // the old 1.
      c.next = *link;
      *link = ci;
      return;
    }
    if (s.entry == 0) {
      s.entry = c.entry;
      s.first = ci;
      c.next = -1;
      return;
    }
  }
  // No room: the candidate is not indexed.
}

// Lists the candidate under each page its ranges touch, for overlay_find_by_range. If the link
// table fills up midway the candidate is only partly listed, so the overflow flag makes lookups
// scan the whole table instead.
void range_link(int ci) {
  const OverlayCandidate& c = s_cand[size_t(ci)];
  uint32_t pages[kPages];
  const int np = pages_of(c.range_start, c.range_len, c.range_count, pages, kPages);
  for (int i = 0; i < np; ++i) {
    if (s_range_overflow) return;
    if (int(s_range_links.size()) >= kRangeLinkCap) {
      s_range_overflow = true;
      return;
    }
    s_range_links.push_back({ci, -1});
    const int32_t l = int32_t(s_range_links.size()) - 1;
    const uint32_t p = pages[i];
    if (s_range_page_head[p] < 0) s_range_page_head[p] = l;
    else s_range_links[size_t(s_range_page_tail[p])].next = l;
    s_range_page_tail[p] = l;
  }
}

// Appends a candidate and decides at once whether RAM holds its code now. A mismatch does not keep
// it out: it is stored with state 1 and can become valid when its pages change.
void register_candidate(const OverlayManifestEntry& e, PsxCompiledFn fn, int dll, uint8_t priority) {
  OverlayCandidate c{};
  // The address is split into the physical part and the top three segment bits: 0x80012340 becomes
  // 0x00012340 and 0x80000000.
  c.entry = e.entry & 0x1FFFFFFFu;
  c.segment = e.entry & 0xE0000000u;
  c.fn = fn;
  c.dll = dll;
  c.priority = priority;
  c.state = 0;
  c.next = -1;
  c.range_count = e.range_count > kOverlayManifestMaxRanges ? kOverlayManifestMaxRanges : e.range_count;
  for (int r = 0; r < c.range_count; ++r) {
    c.range_start[r] = e.range_start[r] & 0x1FFFFFFFu;
    c.range_len[r] = e.range_len[r];
    if (overlay_range_in_ram(c.range_start[r], c.range_len[r])) {
      overlay_watch_set_range(c.range_start[r] & g_psx_ram_mask, c.range_len[r]);
    }
  }
  c.crc = e.crc;
  // The page generation belonging to the hash below. While it stays the same,
  // range_candidate_matches reuses the state without hashing again.
  c.stamp = overlay_ranges_pagegen(c.range_start, c.range_len, c.range_count);
  int ok = 0;
  const uint32_t crc = overlay_ranges_crc(c.range_start, c.range_len, c.range_count, &ok);
  // A matching CRC is not enough: ranges_delay_slots_hashed must also accept the ranges before the
  // candidate is valid. Every hash check in this file applies the same pair of tests.
  if (ok && crc == c.crc && ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count)) {
    c.state = 0;
    ++s_valid_count;
  } else {
    c.state = 1;
  }
  // The candidate must be in the table before the next calls, as index_insert and range_link look
  // it up by number.
  s_cand.push_back(c);
  const int ci = int(s_cand.size()) - 1;
  index_insert(ci);
  exact_bit_set(c.entry);
  range_link(ci);
  bump_candidate_gen();
}

// Compares entry by entry in manifest order, so the same functions in another order do not count
// as equal. Range starts are compared as physical addresses, entries with their segment bits.
bool same_entries(const std::vector<OverlayManifestEntry>& a, const std::vector<OverlayManifestEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].entry != b[i].entry || a[i].crc != b[i].crc || a[i].range_count != b[i].range_count) return false;
    for (int r = 0; r < a[i].range_count; ++r) {
      if ((a[i].range_start[r] & 0x1FFFFFFFu) != (b[i].range_start[r] & 0x1FFFFFFFu) ||
          a[i].range_len[r] != b[i].range_len[r]) {
        return false;
      }
    }
  }
  return true;
}

// Finds a loaded library that the manifest duplicates, or -1. The priority has to agree as well,
// so a copy from another tier is not folded into the loaded one, and manifests of the Other
// provenance are not matched at all.
int find_pair(const OverlayManifest& m, int priority) {
  if (m.provenance == kOverlayProvenanceOther) return -1;
  for (size_t i = 0; i < s_loaded_pairs.size(); ++i) {
    const OverlayLoadedPair& p = s_loaded_pairs[i];
    if (p.priority == priority && p.provenance == m.provenance && p.pair_id == m.pair_id &&
        p.entry_count == int32_t(m.entries.size()) && same_entries(p.entries, m.entries)) {
      return int(i);
    }
  }
  return -1;
}

// The priority of a library that has no cache record, read from the folder names in its path. A
// gcc component decides at once, while tcc is only noted: "/x/tcc/gcc/a.so" gives 2, a path with
// neither gives 0.
int tier_of_path(const char* path) {
  int best = 0;
  const char* p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char* q = p;
    while (*q != '\0' && *q != '/') ++q;
    const size_t n = size_t(q - p);
    // The length test demands the whole component, so a folder such as "gcc-old" does not count.
    if (n == 3 && strncasecmp(p, "gcc", 3) == 0) return 2;
    if (n == 3 && strncasecmp(p, "tcc", 3) == 0) best = 1;
    p = q;
  }
  return best;
}

bool lazy_structural(const OverlayLazyManifest& lm) { return man_structurally_valid(&lm.man) != 0; }

// Tells whether RAM now holds the code of an indexed but perhaps unloaded function. The verdict is
// kept with the page generation it was made for, so repeated questions about unchanged pages cost
// no hash.
bool lazy_matches(OverlayLazyManifest& lm) {
  if (!lazy_structural(lm)) {
    lm.state = 1;
    return false;
  }
  const uint32_t gen = overlay_ranges_pagegen(lm.man.range_start, lm.man.range_len, lm.man.range_count);
  if (lm.state == 1 && gen == lm.stamp) return false;
  if (lm.state == 0 && gen == lm.stamp) return true;
  // Stored for a failure as well as for a match, which lets both verdicts be reused.
  lm.stamp = gen;
  int ok = 0;
  const uint32_t crc = overlay_ranges_crc(lm.man.range_start, lm.man.range_len, lm.man.range_count, &ok);
  s_last_crc = crc;
  const bool match =
      ok && crc == lm.man.crc && ranges_delay_slots_hashed(lm.man.range_start, lm.man.range_len, lm.man.range_count);
  lm.state = match ? 0 : 1;
  return match;
}

bool file_usable(int fi) {
  OverlayCacheFile& f = s_cache_idx[size_t(fi)];
  return !f.load_failed && !f.suppressed && !file_loaded(&f);
}

// True when RAM holds every function of the file. Files with unindexed functions fail at once,
// because nothing is known about the rest of their code.
bool bundle_matches(int fi) {
  const OverlayCacheFile& f = s_cache_idx[size_t(fi)];
  if (f.function_count != f.lazy_count || f.lazy_count <= 0) return false;
  bool all = true;
  for (int32_t li = s_bundle_head[size_t(fi)]; li >= 0; li = s_lazy_man[size_t(li)].next_file) {
    // The walk goes on after a mismatch, so every entry's remembered verdict is brought up to
    // date.
    if (!lazy_matches(s_lazy_man[size_t(li)])) all = false;
  }
  return all;
}

bool better(int a, int b) {  // is file a better than file b
  if (b < 0) return true;
  const OverlayCacheFile& fa = s_cache_idx[size_t(a)];
  const OverlayCacheFile& fb = s_cache_idx[size_t(b)];
  // Priority comes first, then the later modification time, then the greater path. An old gcc file
  // thus beats a new tcc one. The path makes the choice repeatable on a full tie, and no file is
  // better than itself.
  if (fa.priority != fb.priority) return fa.priority > fb.priority;
  if (fa.mtime != fb.mtime) return fa.mtime > fb.mtime;
  return std::strcmp(fa.path, fb.path) > 0;
}

bool range_contains(const OverlayManifestEntry& e, uint32_t pc) {
  for (int r = 0; r < e.range_count; ++r) {
    const uint32_t s = e.range_start[r] & 0x1FFFFFFFu;
    // pc must be physical, and the end is exclusive. The 64-bit sum keeps a range near the top of
    // the address space from wrapping.
    if (pc >= s && uint64_t(pc) < uint64_t(s) + e.range_len[r]) return true;
  }
  return false;
}

// Estimates where the loaded code around pc begins, by walking down from its page while the page
// below is dirty and not under the floor. With pc 0x12345, floor 0x10000, page 0x11000 dirty and
// 0x10000 not, the result is 0x11000. The page of pc itself is not tested.
uint32_t recovered_region(uint32_t pc) {
  uint32_t page = pc & ~0xFFFu;
  // The lowest page the walk may reach: 0 for a pc under 0x10000, the rounded region floor for a
  // page at or above it, and 0x10000 in between.
  uint32_t floor;
  if (pc < 0x10000u) floor = 0;
  else if (page >= g_overlay_region_floor) floor = g_overlay_region_floor & ~0xFFFu;
  else floor = 0x10000u;
  while (page >= 0x1000u && page - 0x1000u >= floor && dirty_ram_is_dirty(page - 0x1000u)) page -= 0x1000u;
  return page;
}

}  // namespace

// --- Internal interface ------------------------------------------------------

namespace overlay_loader_internal {

bool active() { return s_active; }
int candidate_count() { return int(s_cand.size()); }
// The pointer is good only until the next registration, which may move the table; keep the number
// instead.
OverlayCandidate* candidate(int i) { return i >= 0 && i < int(s_cand.size()) ? &s_cand[size_t(i)] : nullptr; }
// The head of the chain for this entry, best priority first, or -1. The chain may mix segments and
// states, so the caller still has to test each candidate.
int index_first(uint32_t phys) {
  if (phys == 0) return -1;
  uint32_t slot = hash16(phys);
  for (int probes = 0; probes < 65536; ++probes, slot = (slot + 1) & 0xFFFF) {
    if (s_idx[slot].entry == phys) return s_idx[slot].first;
    // An empty slot ends the search, which works because slots are filled by probing from the same
    // start and are not emptied again.
    if (s_idx[slot].entry == 0) return -1;
  }
  return -1;
}
// Returns a bucket head, not a match: the caller walks next_entry and compares the entry address.
int lazy_entry_head(uint32_t phys) { return s_lazy_entry_head[hash16(phys)]; }
const OverlayLazyManifest* lazy_manifest(int i) {
  return i >= 0 && i < int(s_lazy_man.size()) ? &s_lazy_man[size_t(i)] : nullptr;
}
void (*library_flush(int slot))(void) { return slot >= 0 && slot < kDllCap ? s_dll_flush[slot] : nullptr; }
// The cache has one slot for each of 16384 word positions, so addresses 64 KiB apart share one and
// the stored pc must be compared as well.
bool miss_cached(uint32_t addr) {
  const MissSlot& m = s_lazy_miss_cache[(addr >> 2) & 0x3FFF];
  return m.pc == addr && m.code_gen == g_dirty_ram_code_gen && m.watched_gen == s_lazy_watched_code_gen &&
         m.loader_gen == s_lazy_loader_gen;
}
void miss_store(uint32_t addr) {
  // Overwrites whatever the slot held. Losing an older miss costs only a repeated search.
  s_lazy_miss_cache[(addr >> 2) & 0x3FFF] = {addr, g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
}
void valid_count_add(int delta) {
  s_valid_count += delta;
  if (s_valid_count < 0) s_valid_count = 0;
}
void set_last_msg(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
  va_end(ap);
}
uint32_t& last_crc() { return s_last_crc; }
int& last_file_found() { return s_last_file_found; }
uint64_t& rehashes() { return s_rehashes; }
uint64_t& rehash_miss() { return s_rehash_miss; }
uint64_t& stale_blocked() { return s_stale_blocked; }
uint64_t& gen_fastpath() { return s_gen_fastpath; }
uint32_t& revalidations() { return s_revalidations; }
uint32_t& invalidations() { return s_invalidations; }
// These counters are handed out by address, so the code that runs and dispatches can update them
// while the reports below read them here.
uint64_t* disp_native_counter() { return &s_disp_native; }
uint64_t* disp_interp_counter() { return &s_disp_interp; }
uint64_t* would_run_counter() { return &s_would_run_native; }
void note_selfmod(OverlayCandidate* c, uint32_t addr, uint32_t size) {
  ++s_selfmod;
  // Only a valid candidate leaves the valid count.
  if (c->state == 0) valid_count_add(-1);
  // State 2 is final for range lookups: range_candidate_matches refuses it before hashing, so the
  // function does not return even if RAM matches its CRC again.
  c->state = 2;
  s_last_write_pc = g_debug_last_store_pc;
  s_last_write_addr = addr;
  s_last_write_size = size;
  set_msg("blacklist self-mod entry 0x%08X (write 0x%08X)", c->entry, addr);
}

}  // namespace overlay_loader_internal

// --- Public interface --------------------------------------------------------

extern "C" {

// Checks a library and registers its functions. Gives the number registered, 0 when refused, or -1
// when it duplicates a loaded pair. Tests that need only the manifest come before the open, and
// everything that can refuse the library comes before its init call. With a null handle the
// library is opened here.
int load_one_dll(const char* path, void* handle) {
  if (path == nullptr) return 0;
  // From here on a handle passed in is this function's to close, on every refusal; the caller must
  // not use it again.
  auto close_given = [&]() {
    if (handle != nullptr) psx_overlay_posix_library_close(handle);
  };
  if (int(s_loaded_paths.size()) >= kLoadedPathCap) {
    set_msg("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
            kLoadedPathCap, path);
    close_given();
    return 0;
  }
  const int rec = find_cache_record(path);
  // A published library may not have been scanned yet, so without a record the priority is taken
  // from the path.
  const int priority = rec >= 0 ? s_cache_idx[size_t(rec)].priority : tier_of_path(path);
  const std::string man_path = sibling(path, ".ranges");
  OverlayManifest m;
  if (!parse_manifest(man_path.c_str(), &m) || m.entries.empty()) {
    set_msg("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", man_path.c_str());
    close_given();
    return 0;
  }
  const uint32_t dir_seg = overlay_segment_of_path(path);
  if (m.segment != dir_seg) {
    set_msg("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
            man_path.c_str(), m.segment, dir_seg);
    close_given();
    return 0;
  }
  // Looked up before the room checks, since a duplicate reuses the loaded candidates and needs no
  // slots of its own.
  const int pair = m.has_pair ? find_pair(m, priority) : -1;
  const int count = int(m.entries.size());
  if (rec >= 0 && pair < 0) {
    OverlayCacheFile& f = s_cache_idx[size_t(rec)];
    if (f.suppressed) {
      close_given();
      return 0;
    }
    const int left = kCandCap - int(s_cand.size());
    // A library goes in whole or not at all. With 10 slots left and 25 functions it is suppressed,
    // so it is not tried again and the 10 slots stay free for a smaller one.
    if (left > 0 && left < count) {
      f.suppressed = 1;
      s_dropped_candidates += uint64_t(count);
      set_msg("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
              "coverage is falling back to the interpreter",
              kCandCap, path, count, left);
      close_given();
      return 0;
    }
    if (left <= 0) {
      f.suppressed = 1;
      // The number reported as lost: the indexed functions, else the listed ones, else 1, so the
      // loss shows in the count in any case.
      const int n = f.lazy_count > 0 ? f.lazy_count : (f.function_count > 0 ? f.function_count : 1);
      s_dropped_candidates += uint64_t(n);
      set_msg("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
              "coverage is falling back to the interpreter",
              kCandCap, path, n, 0);
      close_given();
      return 0;
    }
  }
  void* h = handle;
  if (h == nullptr) {
    char err[256] = "";
    // Checked apart from the open so that the message tells a refused file from one that could not
    // be loaded.
    if (!library_trusted(path, err, sizeof err)) {
      set_msg("refusing to open %s: %s -- DLL left to interpreter", path, err);
      return 0;
    }
    h = psx_overlay_posix_library_open(path, err, sizeof err);
    if (h == nullptr) {
      set_msg("dlopen(%s) failed: %s", path, err);
      return 0;
    }
  }
  // Used after the library is open, whichever side opened it; h covers both the given handle and
  // one opened here.
  auto reject = [&]() {
    psx_overlay_posix_library_close(h);
    return 0;
  };
  auto abi = reinterpret_cast<uint32_t (*)(void)>(psx_overlay_posix_library_symbol(h, "overlay_abi"));
  const uint32_t abi_v = abi != nullptr ? abi() : 0;
  if (abi_v != OVERLAY_LIBRARY_ABI) {
    set_msg("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion", path,
            abi_v, OVERLAY_LIBRARY_ABI);
    return reject();
  }
  auto pair_fn = reinterpret_cast<uint64_t (*)(void)>(psx_overlay_posix_library_symbol(h, "overlay_pair_id"));
  // Library and manifest must both have a pair id or both lack one, and the ids must be equal.
  // Otherwise the ranges and CRCs might describe another build of the code.
  if ((pair_fn != nullptr) != (m.has_pair != 0) || (pair_fn != nullptr && pair_fn() != m.pair_id)) {
    set_msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)", path);
    return reject();
  }
  auto init = reinterpret_cast<int (*)(const void*)>(psx_overlay_posix_library_symbol(h, "overlay_init"));
  if (init == nullptr) {
    set_msg("no overlay_init in %s", path);
    return reject();
  }
  // Every listed function must be exported. This is settled before init runs and before anything
  // is registered, so a bad library leaves no half-filled tables behind.
  for (const OverlayManifestEntry& e : m.entries) {
    if (psx_overlay_posix_library_entry(h, e.entry) == nullptr) {
      set_msg("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path, e.entry);
      return reject();
    }
  }
  auto flush = reinterpret_cast<void (*)(void)>(psx_overlay_posix_library_symbol(h, "overlay_flush_cycles"));
  if (flush == nullptr) {
    set_msg("no ABI-v11 cycle flush export in %s", path);
    return reject();
  }
  // The duplicate has passed all checks but is not kept open. Its path is still recorded as
  // loaded, so file_usable turns it down later, and the first library's candidates go on serving.
  if (m.has_pair && pair >= 0) {
    ++s_pair_aliases;
    set_msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
    psx_overlay_posix_library_close(h);
    add_loaded_path(path);
    bump_loader_gen();
    return -1;
  }
  if (s_ndlls >= kDllCap) {
    set_msg("overlay DLL owner table full for %s", path);
    return reject();
  }
  // Also covers libraries without a cache record, which passed no earlier test of the room left.
  if (kCandCap - int(s_cand.size()) < count) {
    s_dropped_candidates += uint64_t(count);
    set_msg("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native coverage "
            "is falling back to the interpreter",
            kCandCap, path, count);
    return reject();
  }
  // The slot is claimed only at the end by raising s_ndlls. If nothing gets registered, it is
  // emptied and goes to the next library.
  const int slot = s_ndlls;
  // The library receives its callback table before any of its functions can be found by a lookup.
  init(overlay_loader_callbacks());
  s_dll_flush[slot] = flush;
  int registered = 0;
  uint64_t dropped = 0;
  for (const OverlayManifestEntry& e : m.entries) {
    if (e.entry == 0 || e.range_count < 1) continue;
    auto fn = reinterpret_cast<PsxCompiledFn>(psx_overlay_posix_library_entry(h, e.entry));
    if (fn == nullptr) continue;
    if (int(s_cand.size()) >= kCandCap) {
      ++dropped;
      continue;
    }
    if (!man_structurally_valid(&e)) continue;
    register_candidate(e, fn, slot, uint8_t(priority));
    ++registered;
  }
  s_dropped_candidates += dropped;
  // Only a library whose every function was registered may stand in for later duplicates, as those
  // will rely on its candidates alone.
  if (m.has_pair && registered == count && m.provenance != kOverlayProvenanceOther &&
      int(s_loaded_pairs.size()) < kPairCap) {
    s_loaded_pairs.push_back({m.pair_id, m.entries, int32_t(m.entries.size()), priority, m.provenance});
  }
  if (dropped > 0) {
    set_msg("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling back "
            "to the interpreter. Raise CAND_CAP.",
            kCandCap, path, registered, static_cast<unsigned long long>(dropped));
  } else {
    set_msg("loaded %s -> %d manifest candidates", path, registered);
  }
  // The handle is deliberately left open, since the candidates point into the library's code.
  // Remembered misses are dropped because the new functions may serve them.
  if (registered > 0) {
    bump_loader_gen();
    add_loaded_path(path);
    ++s_ndlls;
    return registered;
  }
  s_dll_flush[slot] = nullptr;
  psx_overlay_posix_library_close(h);
  return 0;
}

// Picks and loads the best library for a pc that no candidate serves, and returns 1 once one has
// registered functions. A file matters only if RAM holds the code at pc that it was compiled from.
// After a failed load the choice is made anew without that file.
int try_load_region(uint32_t seg, uint32_t pc) {
  // While loading is frozen or netplay is resimulating, no library may come in, so the set of
  // native functions stays as it is.
  if (!s_active || s_load_freeze || psx_run_mode_netplay_resimulating()) return 0;
  pc &= 0x1FFFFFFFu;
  const uint32_t region = recovered_region(pc);
  bool tried = false;
  for (int i = 0; i < s_tried_count; ++i) tried = tried || s_tried_regions[i] == region;
  if (!tried && s_tried_count < kTriedCap) s_tried_regions[s_tried_count++] = region;
  // Each failed load marks one file, so there cannot be more useful rounds than files.
  const int attempts = int(s_cache_idx.size());
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // Two favourites are tracked: the best file whose function at pc matches, and the best file of
    // which every function matches RAM.
    int entry_choice = -1, bundle_choice = -1;
    for (int32_t li = s_lazy_entry_head[hash16(pc)]; li >= 0; li = s_lazy_man[size_t(li)].next_entry) {
      OverlayLazyManifest& lm = s_lazy_man[size_t(li)];
      if ((lm.man.entry & 0x1FFFFFFFu) != pc || (lm.man.entry & 0xE0000000u) != seg) continue;
      if (!file_usable(lm.file) || !lazy_matches(lm)) continue;
      // The favourite by entry must also be named for the recovered region. A bundle found by
      // exact entry need not be, as all of its code was compared.
      if (s_cache_idx[size_t(lm.file)].region == region && better(lm.file, entry_choice)) entry_choice = lm.file;
      if (bundle_matches(lm.file) && better(lm.file, bundle_choice)) bundle_choice = lm.file;
    }
    // Without a favourite by entry, pc may lie inside a function, so the functions listed for its
    // page are tried by their ranges. The limit keeps the page index within the array.
    if (entry_choice < 0 && pc < kRamLimit) {
      for (int32_t l = s_lazy_page_head[pc >> 12]; l >= 0; l = s_lazy_range_links[size_t(l)].next) {
        OverlayLazyManifest& lm = s_lazy_man[size_t(s_lazy_range_links[size_t(l)].item)];
        // Functions starting exactly at pc were already considered in the loop above.
        if ((lm.man.entry & 0x1FFFFFFFu) == pc || (lm.man.entry & 0xE0000000u) != seg) continue;
        if (s_cache_idx[size_t(lm.file)].region != region || !file_usable(lm.file)) continue;
        if (!range_contains(lm.man, pc) || !lazy_matches(lm)) continue;
        if (better(lm.file, entry_choice)) entry_choice = lm.file;
        if (bundle_matches(lm.file) && better(lm.file, bundle_choice)) bundle_choice = lm.file;
      }
    }
    // A fully matching bundle wins unless the favourite by entry has a higher tier: a tcc bundle
    // (1) yields to a gcc entry (2), while between two gcc files the bundle is taken.
    int choice = bundle_choice;
    if (choice < 0 || (entry_choice >= 0 && s_cache_idx[size_t(entry_choice)].priority >
                                                s_cache_idx[size_t(choice)].priority)) {
      choice = entry_choice;
    }
    if (choice < 0) return 0;
    OverlayCacheFile& f = s_cache_idx[size_t(choice)];
    if (!f.manifest_ok || f.load_failed || f.suppressed || file_loaded(&f) || f.function_count <= 0) continue;
    s_last_file_found = 1;
    char path[768];
    std::memcpy(path, f.path, sizeof path);
    if (load_one_dll(path, nullptr) > 0) return 1;
    // Without this mark the next round would choose the same file again. A duplicate, which
    // returns -1, is marked as well.
    s_cache_idx[size_t(choice)].load_failed = 1;
  }
  return 0;
}

int lazy_man_matches(int lazy_index) {
  if (lazy_index < 0 || lazy_index >= int(s_lazy_man.size())) return 0;
  return lazy_matches(s_lazy_man[size_t(lazy_index)]) ? 1 : 0;
}

// Tells whether a candidate may serve a pc inside its code, rehashing RAM if its pages changed. It
// updates the candidate's state and the valid count, so asking is not free of effects.
int range_candidate_matches(int ci, uint32_t seg, uint32_t pc) {
  OverlayCandidate* c = overlay_loader_internal::candidate(ci);
  if (c == nullptr || c->state == 2 || c->segment != seg || c->range_count < 1) return 0;
  bool inside = false;
  uint32_t lowest = 0xFFFFFFFFu;
  for (int r = 0; r < c->range_count; ++r) {
    if (pc >= c->range_start[r] && uint64_t(pc) < uint64_t(c->range_start[r]) + c->range_len[r]) inside = true;
    if (c->range_start[r] < lowest) lowest = c->range_start[r];
  }
  // Only a function that starts at its lowest address qualifies; one with a range below its entry
  // is not served this way.
  if (!inside || c->entry != lowest) return 0;
  const uint32_t gen = overlay_ranges_pagegen(c->range_start, c->range_len, c->range_count);
  // The pages are unchanged, so the last verdict holds: state 0 is served without a hash, and
  // state 1 stays refused.
  if (gen == c->stamp) {
    if (c->state == 0) {
      ++s_gen_fastpath;
      return 1;
    }
    return 0;
  }
  c->stamp = gen;
  ++s_rehashes;
  int ok = 0;
  const uint32_t crc = overlay_ranges_crc(c->range_start, c->range_len, c->range_count, &ok);
  s_last_crc = crc;
  if (ok && crc == c->crc && ranges_delay_slots_hashed(c->range_start, c->range_len, c->range_count)) {
    // A candidate that was stale counts as valid again. The test keeps one that was already valid
    // from being counted twice.
    if (c->state != 0) ++s_valid_count;
    c->state = 0;
    return 1;
  }
  ++s_rehash_miss;
  ++s_stale_blocked;
  // Only a change from valid to stale is an invalidation; a candidate that was stale before has
  // already left the count.
  if (c->state == 0) {
    ++s_invalidations;
    overlay_loader_internal::valid_count_add(-1);
  }
  c->state = 1;
  return 0;
}

// The best candidate whose ranges hold the physical pc in this segment, or -1. The higher priority
// wins, and among equals the one registered last.
int overlay_find_by_range(uint32_t seg, uint32_t pc) {
  if (!s_active || pc >= kRamLimit) return -1;
  // pc is below 0x800000 and so leaves the segment bits free; the two parts cannot overlap in the
  // key.
  const uint32_t key = seg | pc;
  RangeCacheSlot& slot = s_range_pc_cache[(key * 14769u) & 0x3FFF];
  // A cached candidate is checked against RAM again before it is returned. A cached -1 is not
  // used, so a failed lookup is searched anew each time.
  if (slot.gen == s_range_candidate_generation && slot.key == key && slot.cand != -1 &&
      range_candidate_matches(slot.cand, seg, pc)) {
    return slot.cand;
  }
  int best = -1;
  auto consider = [&](int ci) {
    if (!range_candidate_matches(ci, seg, pc)) return;
    if (best < 0 || s_cand[size_t(ci)].priority > s_cand[size_t(best)].priority ||
        (s_cand[size_t(ci)].priority == s_cand[size_t(best)].priority && ci > best)) {
      best = ci;
    }
  };
  // The page lists are incomplete after an overflow, so every candidate is tested: slower, but
  // with the same rule for the winner.
  if (s_range_overflow) {
    for (int ci = 0; ci < int(s_cand.size()); ++ci) consider(ci);
  } else {
    for (int32_t l = s_range_page_head[pc >> 12]; l >= 0; l = s_range_links[size_t(l)].next) {
      consider(s_range_links[size_t(l)].item);
    }
  }
  slot = {key, s_range_candidate_generation, best};
  return best;
}


void overlay_loader_init(const char* dir, const char* game_id, uint32_t config_hash) {
  // Page heads must be -1 before the first registration, because 0 would be taken for the first
  // link. The resident preload below already registers candidates.
  std::fill(std::begin(s_range_page_head), std::end(s_range_page_head), -1);
  std::fill(std::begin(s_range_page_tail), std::end(s_range_page_tail), -1);
  s_range_overflow = false;
  for (RangeCacheSlot& s : s_range_pc_cache) s.cand = -1;
  // 511 characters is the most s_root can hold with its closing NUL.
  if (dir == nullptr || dir[0] == '\0' || std::strlen(dir) > 511) {
    // A cut root would name another folder: stay inactive instead.
    set_msg("overlay cache root %s -- native overlays stay off",
            dir == nullptr || dir[0] == '\0' ? "is empty" : "is longer than 511 characters");
    return;
  }
  std::snprintf(s_root, sizeof s_root, "%s", dir);
  std::snprintf(s_game_id, sizeof s_game_id, "%s", game_id != nullptr ? game_id : "");
  s_config_hash = config_hash;
  ds_init(s_root, s_game_id);
  overlay_loader_callbacks();
  // The preload works from the scanned records, so the scan has to come first.
  scan_cache_dir();
  load_bios_resident_shards();
  overlay_settings_read_env();
  // Set last: until then overlay_loader_rescan, try_load_region and the range lookup all return
  // without doing anything.
  s_active = true;
}

// Picks up files added since the last scan. Loaded libraries and their candidates stay in place;
// only the lazy tables are rebuilt.
void overlay_loader_rescan(void) {
  if (!s_active || s_load_freeze || psx_run_mode_netplay_resimulating()) return;
  scan_cache_dir();
  load_bios_resident_shards();
  s_tried_count = 0;
  // A pc that had no library before may have one now, so the remembered misses must go.
  bump_loader_gen();
}

void overlay_loader_clear_lazy_miss(void) {
  bump_loader_gen();
  s_tried_count = 0;
}

// Makes the remembered misses stale, as the written code may now match a library that did not
// match before. On a wrap the cache is cleared, as in bump_loader_gen.
void overlay_loader_note_code_write(void) {
  if (++s_lazy_watched_code_gen == 0) {
    std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
    s_lazy_watched_code_gen = 1;
  }
}

void overlay_loader_resync_validation_after_restore(void) {
  // Flipping the top bit makes the stamp differ from the page generation it was taken at, so the
  // next check hashes the restored RAM instead of reusing the old verdict. States and the valid
  // count stay as they are until then.
  for (OverlayCandidate& c : s_cand) c.stamp ^= 0x80000000u;
  psx_overlay_static_memo_clear();
}

void overlay_loader_set_load_freeze(int on) { s_load_freeze = on != 0 ? 1 : 0; }
int overlay_loader_load_frozen(void) { return s_load_freeze; }

const char* overlay_loader_last_msg(void) { return s_last_msg; }
int64_t g_overlay_image_warm_loaded = 0;
int64_t g_overlay_image_warm_pending = 0;
const char* overlay_loader_arch_abi(void) { return kOverlayArchTag; }
void overlay_loader_check_cache(void) {}

int overlay_loader_is_active(void) { return s_active ? 1 : 0; }
// Counts the candidates now considered valid, not all that were registered;
// overlay_loader_candidate_count gives the table size.
int overlay_loader_registered_count(void) { return s_valid_count; }
int overlay_loader_candidate_count(void) { return int(s_cand.size()); }
int overlay_loader_cache_file_count(void) { return int(s_cache_idx.size()); }
int overlay_loader_library_count(void) { return s_ndlls; }
int overlay_loader_range_link_count(void) { return int(s_range_links.size()); }
int overlay_loader_range_index_overflow(void) { return s_range_overflow ? 1 : 0; }
int overlay_loader_lazy_manifest_count(void) { return int(s_lazy_man.size()); }
int overlay_loader_lazy_manifest_overflow(void) { return s_lazy_overflow ? 1 : 0; }
uint64_t overlay_loader_candidate_overflow(void) { return s_dropped_candidates; }
uint64_t overlay_loader_pair_aliases(void) { return s_pair_aliases; }
uint32_t overlay_loader_last_crc(void) { return s_last_crc; }

// A quick filter on the bitmap: 1 means that some library has a function starting at this address.
// It ignores the segment and does not say that RAM matches, so a full lookup must follow.
int overlay_loader_is_candidate(uint32_t addr) {
  if (!s_active || (addr & 3) != 0) return 0;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys > 0x7FFFFFu) return 0;
  return (s_exact_entry_bitmap[phys >> 5] >> ((phys >> 2) & 7)) & 1;
}

// Each output may be null and is then left out. regions_checked is the full number of regions
// tried, region_count just how many were copied, which is limited by max_regions and is 0 without
// an array.
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               size_t cache_dir_size, char* game_id, size_t game_id_size, uint32_t* regions,
                               int max_regions, int* region_count, uint32_t* last_crc, int* last_file_found) {
  if (active != nullptr) *active = s_active ? 1 : 0;
  if (valid_count != nullptr) *valid_count = s_valid_count;
  if (regions_checked != nullptr) *regions_checked = s_tried_count;
  if (cache_dir != nullptr && cache_dir_size > 0) std::snprintf(cache_dir, cache_dir_size, "%s", s_root);
  if (game_id != nullptr && game_id_size > 0) std::snprintf(game_id, game_id_size, "%s", s_game_id);
  int n = 0;
  for (; regions != nullptr && n < s_tried_count && n < max_regions; ++n) regions[n] = s_tried_regions[n];
  if (region_count != nullptr) *region_count = n;
  if (last_crc != nullptr) *last_crc = s_last_crc;
  if (last_file_found != nullptr) *last_file_found = s_last_file_found;
}


void overlay_loader_get_counters(uint32_t* library_count, uint32_t* invalidations, uint32_t* reserved,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* last_write_pc, uint32_t* last_write_addr, uint32_t* last_write_size,
                                 uint32_t* library_count_again, uint32_t* revalidations) {
  if (library_count != nullptr) *library_count = uint32_t(s_ndlls);
  if (invalidations != nullptr) *invalidations = s_invalidations;
  if (reserved != nullptr) *reserved = 0;
  if (disp_native != nullptr) *disp_native = s_disp_native;
  if (disp_interp != nullptr) *disp_interp = s_disp_interp;
  if (stale_blocked != nullptr) *stale_blocked = s_stale_blocked;
  if (last_write_pc != nullptr) *last_write_pc = s_last_write_pc;
  if (last_write_addr != nullptr) *last_write_addr = s_last_write_addr;
  if (last_write_size != nullptr) *last_write_size = s_last_write_size;
  if (library_count_again != nullptr) *library_count_again = uint32_t(s_ndlls);
  if (revalidations != nullptr) *revalidations = s_revalidations;
}

void overlay_loader_get_reload_debug(int* valid, uint32_t* selfmod, int* candidates, int* libraries,
                                     uint32_t* last_crc, uint64_t* rehashes, uint64_t* rehash_miss,
                                     uint32_t* last_crc_again) {
  if (valid != nullptr) *valid = s_valid_count;
  if (selfmod != nullptr) *selfmod = s_selfmod;
  if (candidates != nullptr) *candidates = int(s_cand.size());
  if (libraries != nullptr) *libraries = s_ndlls;
  if (last_crc != nullptr) *last_crc = s_last_crc;
  if (rehashes != nullptr) *rehashes = s_rehashes;
  if (rehash_miss != nullptr) *rehash_miss = s_rehash_miss;
  if (last_crc_again != nullptr) *last_crc_again = s_last_crc;
}

uint64_t overlay_loader_gen_fastpath(void) { return s_gen_fastpath; }

// Writes a JSON account of the indexed functions that start at addr and returns the number of
// characters. It compares RAM directly and leaves the remembered verdicts alone, so looking does
// not change later loading.
int overlay_loader_dump_lazy_at(uint32_t addr, char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  buf[0] = '\0';
  int n = 0;
  auto put = [&](const char* fmt, auto... args) { bounded_put(buf, size, &n, fmt, args...); };
  const uint32_t phys = addr & 0x1FFFFFFFu;
  put("{\"recovered_region\":\"0x%08X\",\"entries\":[", recovered_region(phys));
  bool first = true;
  for (int32_t li = s_lazy_entry_head[hash16(phys)]; li >= 0; li = s_lazy_man[size_t(li)].next_entry) {
    const OverlayLazyManifest& lm = s_lazy_man[size_t(li)];
    if ((lm.man.entry & 0x1FFFFFFFu) != phys) continue;
    // An entry is begun only while at least 320 bytes are left; later ones are left out without a
    // mark in the text.
    if (size - n < 320) break;
    OverlayCacheFile& f = s_cache_idx[size_t(lm.file)];
    const char* name = std::strrchr(f.path, '/');
    int ok = 0;
    // Hashed afresh for the report. If the ranges cannot be hashed, the live value is printed as 0
    // and the match as 0.
    const uint32_t live = overlay_ranges_crc(lm.man.range_start, lm.man.range_len, lm.man.range_count, &ok);
    put("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
        "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
        first ? "" : ",", li, lm.file, f.region, lm.man.entry, name != nullptr ? name + 1 : f.path, f.function_count,
        f.lazy_count, file_loaded(&f) ? 1 : 0, lm.man.crc, ok ? live : 0u, ok && live == lm.man.crc ? 1 : 0,
        range_contains(lm.man, phys) ? 1 : 0);
    first = false;
  }
  put("]}");
  return n;
}

// No load times are collected here, so the outputs are simply zeroed.
void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c) {
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
  if (c != nullptr) *c = 0;
}


// Tells whether some file of this region and name2 has all its functions matching RAM at this
// moment. The manifest is read again and each range hashed, without the stamps, so this costs far
// more than a lazy check.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t name2) {
  for (size_t i = 0; i < s_cache_idx.size(); ++i) {
    const OverlayCacheFile& f = s_cache_idx[i];
    if (f.region != region || f.name2 != name2 || !f.manifest_ok || f.load_failed) continue;
    OverlayManifest m;
    if (!parse_manifest(sibling(f.path, ".ranges").c_str(), &m)) continue;
    bool all = true;
    for (const OverlayManifestEntry& e : m.entries) {
      int ok = 0;
      const uint32_t crc = overlay_ranges_crc(e.range_start, e.range_len, e.range_count, &ok);
      if (!ok || crc != e.crc || !ranges_delay_slots_hashed(e.range_start, e.range_len, e.range_count)) all = false;
    }
    if (all) return 1;
  }
  return 0;
}


// A published library between its opening and its registration. It owns the open handle, so each
// one must go to exactly one of commit or discard, and both delete it.
struct OverlayPublishedPrep {
  char path[768];
  void* handle;
};

// Opens a newly published library after checking that it lies under the cache root and has a cache
// file name. Nothing is registered yet, and null is returned when a check or the open fails.
OverlayPublishedPrep* overlay_loader_prepare_published(const char* path) {
  char root[4096], canon[4096];
  if (!overlay_path_canonicalize(s_root, root, sizeof root)) {
    set_msg("publication rejected: cache root %s does not canonicalize", s_root);
    return nullptr;
  }
  if (path == nullptr || !overlay_path_canonicalize(path, canon, sizeof canon)) return nullptr;
  const size_t rl = std::strlen(root);
  // The character after the root must be a slash; otherwise a root "/c/cache" would also accept
  // "/c/cache2/x.so".
  if (std::strncmp(canon, root, rl) != 0 || canon[rl] != '/') return nullptr;
  // The slash tested above guarantees that strrchr finds one, so adding 1 is valid.
  const char* name = std::strrchr(canon, '/') + 1;
  if (!psx_overlay_cache_name_parse(name, nullptr, nullptr)) return nullptr;
  // A longer path would be cut when copied into the record, and would then name another file at
  // commit.
  if (std::strlen(path) >= sizeof(OverlayPublishedPrep::path)) return nullptr;
  char err[256];
  void* h = open_checked(path, err, sizeof err);
  if (h == nullptr) return nullptr;
  auto* prep = new OverlayPublishedPrep{};
  std::snprintf(prep->path, sizeof prep->path, "%s", path);
  prep->handle = h;
  return prep;
}

int overlay_loader_commit_published(OverlayPublishedPrep* prep) {
  if (prep == nullptr) return 0;
  // Copied out so that the record can be freed at once; on every path below, the handle is then
  // either passed on or closed.
  OverlayPublishedPrep p = *prep;
  delete prep;
  if (!s_load_freeze && !psx_run_mode_netplay_resimulating()) {
    char canon[4096];
    // A library that was loaded in the meantime is not loaded twice; its second handle is closed
    // below and 0 returned.
    if (overlay_path_canonicalize(p.path, canon, sizeof canon) && !path_loaded(p.path)) {
      // load_one_dll takes over the handle and closes it if it refuses the library. The result can
      // be -1 for a duplicate.
      return load_one_dll(p.path, p.handle);
    }
  }
  psx_overlay_posix_library_close(p.handle);
  return 0;
}

// The way out for a prepared library that will not be committed: it closes the handle and frees
// the record, leaving the loader's tables untouched.
void overlay_loader_discard_prepared(OverlayPublishedPrep* prep) {
  if (prep == nullptr) return;
  psx_overlay_posix_library_close(prep->handle);
  delete prep;
}

}  // extern "C"
