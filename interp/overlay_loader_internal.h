// The native overlay loader's tables as the dispatcher and the execution
// module see them. All of it belongs to the main thread.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "interp/overlay_manifest.h"

// One registered native function of a loaded library.
struct OverlayCandidate {
  uint32_t entry;    // physical entry (29 bits)
  uint32_t segment;  // top three bits of the entry as the manifest wrote it
  PsxCompiledFn fn;
  uint32_t range_start[kOverlayManifestMaxRanges];  // physical
  uint32_t range_len[kOverlayManifestMaxRanges];
  int32_t range_count;
  uint32_t crc;
  uint32_t stamp;  // page-generation sum at the last validation
  int32_t state;   // 0 valid, 1 stale, 2 blacklisted
  int32_t dll;     // library slot (flush table index)
  uint8_t priority;
  int32_t next;    // next candidate with the same entry, -1 ends
  uint32_t diff_passes;
  uint32_t device_touch;
};

// Whether one of the candidate's code ranges holds the physical address.
inline bool overlay_candidate_contains(const OverlayCandidate* c, uint32_t phys) {
  for (int r = 0; r < c->range_count; ++r) {
    if (phys >= c->range_start[r] && uint64_t(phys) < uint64_t(c->range_start[r]) + c->range_len[r]) return true;
  }
  return false;
}

// A function of an indexed library that is not loaded yet.
struct OverlayLazyManifest {
  int32_t file;
  OverlayManifestEntry man;
  uint32_t stamp;
  uint8_t state;  // 255 unchecked, 0 matches RAM, 1 does not
  int32_t next_entry;
  int32_t next_file;
};

namespace overlay_loader_internal {

bool active();
int candidate_count();
OverlayCandidate* candidate(int i);
// First candidate of a physical entry in the entry index, or -1.
int index_first(uint32_t phys);
// First lazy manifest on the entry-hash chain of a physical address, or -1.
int lazy_entry_head(uint32_t phys);
const OverlayLazyManifest* lazy_manifest(int i);
// The flush function of a library slot.
void (*library_flush(int slot))(void);
// Miss cache.
bool miss_cached(uint32_t addr);
void miss_store(uint32_t addr);
// Counters the dispatcher moves.
void valid_count_add(int delta);
void set_last_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
uint32_t& last_crc();
int& last_file_found();
uint64_t& rehashes();
uint64_t& rehash_miss();
uint64_t& stale_blocked();
uint64_t& gen_fastpath();
uint32_t& revalidations();
uint32_t& invalidations();
uint64_t* disp_native_counter();
uint64_t* disp_interp_counter();
uint64_t* would_run_counter();
// A store hit the code of a running candidate: blacklist it for good.
void note_selfmod(OverlayCandidate* c, uint32_t addr, uint32_t size);
// Diff-mode settings (kept with the execution settings).
int diff_mode();
uint32_t diff_addr();

}  // namespace overlay_loader_internal
