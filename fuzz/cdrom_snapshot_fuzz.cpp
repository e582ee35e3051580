// CD-ROM savestate sections from outside: the reader must refuse or restore
// without fault; a restored controller then runs commands, time and data
// reads, and its own section must read back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/psx_cycles.h"
#include "devices/cdrom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  psx_cycle_count = 1000000;
  cdrom_init(nullptr);
  const uint32_t len = cdrom_snapshot_bytes();
  const uint32_t raw_len = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  if (raw_len != len && cdrom_snapshot_read(data, raw_len) != 0) __builtin_trap();
  // Most inputs are brought to the section size so that they reach the
  // checks and the restored controller.
  std::vector<uint8_t> buf(len, 0);
  std::memcpy(buf.data(), data, std::min<size_t>(size, len));
  if (!cdrom_snapshot_read(buf.data(), len)) return 0;

  std::vector<uint8_t> a(len), b(len);
  cdrom_snapshot_write(a.data());
  if (!cdrom_snapshot_read(a.data(), len)) __builtin_trap();
  cdrom_snapshot_write(b.data());
  if (a != b) __builtin_trap();

  // Drive the restored controller: every bank and register, a few commands,
  // time, the data port and DMA.
  static const uint8_t commands[] = {0x01, 0x02, 0x03, 0x06, 0x09, 0x0E, 0x10, 0x11, 0x13, 0x14, 0x15, 0x19, 0x1A};
  const size_t extra = size > len ? size - len : 0;
  const uint8_t* script = data + (size > len ? len : size);
  for (int i = 0; i < 64; ++i) {
    const uint8_t x = extra > 0 ? script[i % extra] : static_cast<uint8_t>(i * 37);
    cdrom_write(0x1F801800, x & 3);
    cdrom_write(0x1F801802, x);
    cdrom_write(0x1F801803, static_cast<uint8_t>(x ^ 0x5A));
    if ((x & 3) == 0) cdrom_write(0x1F801801, commands[x % sizeof commands]);
    for (uint32_t r = 0x1F801800; r <= 0x1F801803; ++r) cdrom_read(r);
    const uint32_t step = std::min<uint32_t>(cdrom_cycles_to_irq(0xFF), 200000u) + 1;
    psx_cycle_count += step;
    cdrom_advance(step);
    if (cdrom_dma_ready()) cdrom_dma_read();
  }
  CdromDebugSnapshot snap;
  cdrom_debug_snapshot(&snap);
  uint8_t last[64];
  cdrom_debug_copy_last_sector(static_cast<uint32_t>(size), 64, last, nullptr);
  char json[4096];
  cdrom_timing_stats_json(json, sizeof json);
  return 0;
}
