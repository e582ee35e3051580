// Motion-decoder savestate sections from outside: validate and restore, then
// keep the decoder running on the restored state.
#include <cstddef>
#include <cstdint>

#include "devices/mdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    mdec_init();
    ready = true;
  }
  uint32_t len = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  int ok = mdec_snapshot_validate(data, len);
  if (mdec_snapshot_read(data, len) != ok) __builtin_trap();
  if (!ok) return 0;
  // Feed the guest's view: parameters, a new command, and drain the output.
  uint32_t words[64];
  for (uint32_t i = 0; i < 64; ++i) words[i] = 0xFE00FE00u ^ (i * 0x01010101u);
  for (int round = 0; round < 4; ++round) {
    mdec_read(0x1F801824);
    mdec_dma_write_words(words, 64);
    uint32_t n = 0;
    while (mdec_dma_read_ready() && n++ < 4096) mdec_dma_read_word();
  }
  mdec_write(0x1F801820, 0x38000010u);
  mdec_dma_write_words(words, 16);
  return 0;
}
