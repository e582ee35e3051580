// Resident disc packs: game-disc files (as the mod plan changes them) that
// a game mod holds in memory, with blobs the mod derives from them, stored
// de-duplicated by SHA-256 and cached in a "PSXRES01" file so that the next
// start only re-reads and verifies it. Also a ring of the reads a mod
// served from a pack and two JSON reports for the debug server.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PSXResidentPack;
struct PSXResidentSink;

struct PSXResidentFile {
  const char* name;    // ISO 9660 path on the disc
  uint32_t size;       // expected byte size, 0 any
  const char* sha256;  // 64 lower-case hex digits of the stock whole sectors, or null
};

// Non-zero on success; emits derived blobs through psx_resident_emit.
typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, uint32_t file, const uint8_t* bytes, uint32_t count,
                                   uint32_t stock, void* user);

struct PSXResidentSpec {
  uint32_t struct_size;  // at least 72
  const char* title;     // names the cache folder: no ".", "/", ":" or "\"
  const char* format;    // letters, digits, ".", "_", "-": starts the cache file name
  const PSXResidentFile* files;
  uint32_t file_count;
  uint32_t require_stock;   // 1: files with a digest must match it
  uint32_t max_file_bytes;  // 0: 737,280,000
  PSXResidentDeriveFn derive;
  void* user;
  uint32_t keep;  // other packs of the format kept in the folder; 0: 3
};
static_assert(sizeof(PSXResidentSpec) == 72);

struct PSXResidentRange {
  uint32_t start;
  uint32_t end;  // exclusive
};

const PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec);
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, int32_t kind, const uint32_t* meta, const void* bytes,
                      uint32_t count);

uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* stored);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
// The bytes of sector lba inside the file starting at or before it, when
// count bytes from there lie within that file's stored sectors.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t count, uint32_t* file);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, int32_t* kind,
                                    uint32_t meta[4], uint32_t* count);

// 1 when the SHA-256 of the guest bytes of the ranges equals sha256_hex.
int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* sha256_hex);

// One served (or passed-on) read; op is copied (at most 47 bytes).
void psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served);
int psx_resident_status_json(char* buffer, uint32_t size);
int psx_resident_events_json(char* buffer, uint32_t size, uint64_t first_frame, uint64_t last_frame,
                             uint32_t max_entries);

}  // extern "C"
