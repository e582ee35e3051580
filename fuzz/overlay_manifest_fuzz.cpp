// The native overlay manifest grammar and library file names: any bytes give
// a verdict, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "interp/overlay_manifest.h"
#include "interp/overlay_posix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OverlayManifest m;
  if (overlay_manifest_parse(reinterpret_cast<const char*>(data), size, &m)) {
    for (const OverlayManifestEntry& e : m.entries) (void)man_structurally_valid(&e);
  }
  const std::string name(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
  uint32_t region = 0, name2 = 0;
  (void)psx_overlay_cache_name_parse(name.c_str(), &region, &name2);
  return 0;
}
