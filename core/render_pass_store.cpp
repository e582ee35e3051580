// The render-pass store rule (see render_pass_store.h).
#include "core/render_pass_store.h"

namespace {

// Little-endian byte `i` of a store value.
uint8_t byte_of(uint32_t value, uint32_t i) { return uint8_t(value >> (8 * i)); }

}  // namespace

// The order of the tests matters: the ranges returning -1 between 0x1F8010A0 and 0x1F8010F7 lie
// inside the DMA range tested near the end, so 0x1F8010A8 is performed while 0x1F8010C0 drops as
// class 3.
int render_pass_mmio_class(uint32_t phys, uint32_t value, uint32_t width) {
  if (phys >= 0x1F801810u && phys <= 0x1F801813u) return phys == 0x1F801810u && width == 4 ? -1 : 4;
  if (phys >= 0x1F801814u && phys <= 0x1F801817u) {
    // The top byte selects the command: a word store of 0x04000002 is performed, the same value
    // stored as a halfword drops.
    const uint32_t cmd = value >> 24;
    return phys == 0x1F801814u && width == 4 && (cmd == 0x04 || cmd == 0x10) ? -1 : 4;
  }
  if (phys >= 0x1F801070u && phys <= 0x1F801077u) return -1;
  if (phys >= 0x1F8010F0u && phys <= 0x1F8010F7u) return -1;
  if (phys >= 0x1F8010A0u && phys <= 0x1F8010AFu) return -1;
  if (phys >= 0x1F8010E0u && phys <= 0x1F8010EFu) return -1;
  if (phys >= 0x1F801C00u && phys <= 0x1F801FFFu) return 0;
  if (phys >= 0x1F801800u && phys <= 0x1F801803u) return 1;
  if (phys >= 0x1F801100u && phys <= 0x1F80112Fu) return 2;
  if (phys >= 0x1F801080u && phys <= 0x1F8010FFu) return 3;
  return 5;
}

extern "C" int render_pass_store_to(const RenderPassStoreTarget* t, uint32_t addr, uint32_t value,
                                    uint32_t width) {
  if (t == nullptr || width == 0 || width > 4) return kRpStoreOther;
  // Tested before the mask, which would fold 0xC0000000 onto RAM offset 0.
  if (addr > 0xBFFFFFFFu) return kRpStoreOther;
  // Swallowed: reported as performed with nothing written, whatever the address.
  if (t->isolated != 0) return kRpStorePerformed;
  uint32_t phys = addr & 0x1FFFFFFFu;
  const uint32_t ram_size = t->ram_size;
  const bool ram_ok = t->ram != nullptr && ram_size != 0 && (ram_size & (ram_size - 1)) == 0 && ram_size <= 0x800000u;
  // A RAM smaller than 8 MiB repeats across the first 8 MiB of the bus.
  if (ram_ok && phys < 0x800000u) phys &= ram_size - 1;
  if (ram_ok && phys < ram_size) {
    // Bytes wrap at the end of RAM: with 2 MiB, a word at 0x1FFFFE also writes offsets 0 and 1.
    for (uint32_t i = 0; i < width; ++i) t->ram[(phys + i) & (ram_size - 1)] = byte_of(value, i);
    return kRpStorePerformed;
  }
  if (phys < 0x1F800000u) return kRpStoreOther;
  if (t->scratchpad != nullptr && phys - 0x1F800000u < t->scratchpad_size) {
    const uint32_t off = phys - 0x1F800000u;
    // Clipped, not wrapped: with 1024 bytes, a word at offset 1022 writes two.
    for (uint32_t i = 0; i < width && off + i < t->scratchpad_size; ++i) t->scratchpad[off + i] = byte_of(value, i);
    return kRpStorePerformed;
  }
  if (phys < 0x1F801000u || phys > 0x1F803FFFu) return kRpStoreOther;
  const int cls = render_pass_mmio_class(phys, value, width);
  // The callback gets the masked physical address; without one the store still counts as
  // performed.
  if (cls == kRpStorePerformed && t->mmio_write != nullptr) t->mmio_write(phys, value, width);
  return cls;
}
