// Serial-port savestate sections from outside: validate and restore, then run
// the port with controller and card bytes on the restored state.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    MemcardSlotConfig none = {nullptr, 0, nullptr, 0};
    memcard_init_slots(nullptr, &none);
    ready = true;
  }
  sio_init();
  sio_set_pad_connected(0, 1);
  // Any length is checked as it stands; the first byte also picks one of the
  // accepted section sizes for the rest, padded with zeros, so that most
  // inputs reach the restore and the run after it.
  uint32_t raw_len = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  bool known_size = raw_len == 549 || raw_len == 547 || raw_len == 545 || raw_len == 537;
  if (!known_size && sio_snapshot_validate(data, raw_len)) __builtin_trap();
  if (size == 0) return 0;
  static const uint32_t sizes[4] = {549, 547, 545, 537};
  uint32_t len = sizes[data[0] & 3];
  std::vector<uint8_t> buf(len, 0);
  std::memcpy(buf.data(), data + 1, std::min<size_t>(size - 1, len));
  int ok = sio_snapshot_validate(buf.data(), len);
  if (sio_snapshot_read(buf.data(), len) != ok) __builtin_trap();
  if (!ok) return 0;
  static const uint8_t bytes[] = {0x00, 0x42, 0x01, 0x81, 0x52, 0x00, 0x57, 0x5C, 0x47, 0xFF};
  for (int i = 0; i < 300; ++i) {
    sio_write(0x1F801040, bytes[i % sizeof bytes]);
    sio_advance(1300);
    sio_read(0x1F801040);
    sio_read(0x1F801044);
  }
  sio_tick(0);
  return 0;
}
