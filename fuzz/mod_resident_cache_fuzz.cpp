// libFuzzer target: the resident pack cache decoder on arbitrary files. The
// first byte picks the spec's file count; a file the decoder takes must
// describe a pack whose every record lies inside its data area.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mods/mod_resident_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t file_count = data[0] % 4;
  static const uint8_t kKey[32] = {};
  std::vector<uint8_t> file(data + 1, data + size);
  PSXResidentPack pack;
  if (!VelkarionV4::resident_cache_decode(std::move(file), file_count, kKey, pack)) return 0;
  if (pack.files.size() != file_count || pack.lba_order.size() != file_count) std::abort();
  for (const auto& b : pack.blobs) {
    if (b.offset + b.size > pack.bytes.size()) std::abort();
  }
  for (const auto& f : pack.files) {
    if (f.blob >= pack.blobs.size() || f.stored % 2048 != 0) std::abort();
  }
  return 0;
}
