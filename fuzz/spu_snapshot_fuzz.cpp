// Fuzzes the SPU savestate section readers: the first byte picks the SPU state
// section (even) or the CD-audio section (odd); a section that is accepted is
// then played for a few frames, so restored state that the renderer cannot
// handle shows up here.
#include <cstddef>
#include <cstdint>

#include "core/psx_cycles.h"
#include "devices/spu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    spu_init();
    ready = true;
  }
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const uint32_t len = static_cast<uint32_t>(size - 1);
  int ok;
  if ((data[0] & 1) == 0) ok = spu_snapshot_read(body, len);
  else ok = spu_cd_snapshot_read(body, len);
  if (ok) {
    spu_catch_up();
    psx_cycle_count += 768 * 64;
    spu_catch_up();
    spu_output_flush();
  }
  return 0;
}
