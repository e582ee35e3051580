// CHD header, hunk map and track metadata, then the first hunks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "devices/chd_reader.h"

// Opens the input as an in-memory CHD image; metadata and hunk results are ignored, so one failed
// call doesn't stop the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Read mode leaves the const input unwritten despite the cast.
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  ChdFile* chd = nullptr;
  if (chd_open_file(f, true, &chd) != CHDERR_NONE) return 0;
  const ChdHeader* h = chd_get_header(chd);
  char text[256];
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t len = 0;
    chd_get_metadata(chd, CHD_CDROM_TRACK_METADATA2_TAG, i, text, 255, &len, nullptr, nullptr);
    chd_get_metadata(chd, CHD_CDROM_TRACK_METADATA_TAG, i, text, 255, &len, nullptr, nullptr);
  }
  std::vector<uint8_t> hunk(h->hunkbytes);
  // A hunkcount of 3 reads hunks 0 to 2, one of 100 only 0 to 7.
  for (uint32_t i = 0; i < h->hunkcount && i < 8; ++i) chd_read(chd, i, hunk.data());
  chd_close(chd);
  return 0;
}
