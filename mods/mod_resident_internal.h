// The pack record and the cache-file decoder of resident packs, shared by
// the pack builder, the accessors and the decoder's fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_resident.h"

struct PSXResidentPack {
  struct File {
    uint32_t lba, size, stored, stock, blob;
  };
  struct Derived {
    uint32_t file;
    int32_t kind;
    uint32_t meta[4];
    uint32_t blob;
  };
  struct Blob {
    uint64_t offset;
    uint32_t size;
    uint8_t sha256[32];
  };
  std::vector<uint8_t> bytes;
  std::vector<File> files;
  std::vector<Derived> derived;
  std::vector<Blob> blobs;
  std::vector<uint32_t> lba_order;
  uint32_t modified_files = 0;
};

struct PSXResidentSink {
  PSXResidentPack* pack;
  std::map<std::array<uint8_t, 32>, uint32_t> index;
  uint32_t file_count;
  std::string error;
};

namespace VelkarionV4 {

constexpr uint64_t kResidentMaxBytes = 2147483648ull;  // data area and cache file limit

// Decodes a whole cache file for a spec of file_count files and the key
// digest; false (pack untouched) when anything does not hold. The data
// area is moved out of file.
bool resident_cache_decode(std::vector<uint8_t>&& file, uint32_t file_count, const uint8_t key[32],
                           PSXResidentPack& pack);
// The cache file for a pack: header, tables, table digest, data area.
std::vector<uint8_t> resident_cache_head(const PSXResidentPack& pack, const uint8_t key[32]);
// Fills lba_order and modified_files.
void resident_index_lba(PSXResidentPack& pack);

}  // namespace VelkarionV4
