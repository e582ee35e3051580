// The texture bank table, the texture-packet arenas and the decoding of the
// bank id and the "1PTH" precision extension of a packet.
#include "mods/mod_texture_banks.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "mods/mod_runtime.h"

namespace {

constexpr uint32_t kBankCount = 65536;
constexpr uint64_t kBankByteLimit = 268435456u;  // 256 MiB
constexpr int kArenaLimit = 16;
constexpr uint32_t kPrecisionMagic = 0x48545031u;  // "1PTH"

struct Bank {
  // Null until the bank is defined; once set, the pixels are neither replaced nor freed while the
  // table lives.
  std::unique_ptr<uint16_t[]> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Arena {
  uint32_t start;  // physical
  uint32_t length;
};

std::vector<Bank>& banks() {
  // Built at full size on the first call and not resized, so references to its entries stay valid.
  static std::vector<Bank> table(kBankCount);
  return table;
}

uint64_t s_bank_bytes = 0;
bool s_batching = false;
void (*s_resolver)(uint32_t, int*, int*) = nullptr;
bool s_resolving = false;
Arena s_arenas[kArenaLimit];
int s_arena_count = 0;

float read_float(uint32_t address) {
  const uint32_t w = psx_read_word(address);
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

}  // namespace

extern "C" {

int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels) {
  if (width == 0 || width > 1024 || height == 0 || height > 512 || pixels == nullptr || (bank & 0xFFFFu) == 0) {
    return 0;
  }
  Bank& b = banks()[bank & 0xFFFFu];
  const uint64_t count = uint64_t(width) * height;
  // A bank can be defined once. Repeating the same size and pixels succeeds without using more of
  // the budget; different content is refused.
  if (b.pixels != nullptr) {
    return b.width == width && b.height == height &&
                   std::memcmp(b.pixels.get(), pixels, size_t(count) * 2) == 0
               ? 1
               : 0;
  }
  // The largest bank, 1024 by 512 at two bytes a pixel, takes 1 MiB, so 256 of them fill the
  // limit.
  if (s_bank_bytes + count * 2 > kBankByteLimit) return 0;
  std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[size_t(count)]);
  if (copy == nullptr) return 0;
  std::memcpy(copy.get(), pixels, size_t(count) * 2);
  b.pixels = std::move(copy);
  b.width = width;
  b.height = height;
  s_bank_bytes += count * 2;
  return 1;
}

void psx_mod_set_texture_bank_resolver(void (*resolver)(uint32_t, int*, int*)) { s_resolver = resolver; }

void psx_mod_set_texture_bank_batching(int on) { s_batching = on != 0; }

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment) {
  // A full arena table is checked before allocating, so no memory is handed out that the packet
  // lookups would not recognise.
  if (length < 40 || s_arena_count == kArenaLimit) return 0;
  const uint32_t address = psx_mod_gpu_dma_memory_alloc(length, alignment);
  if (address == 0) return 0;
  // Masking drops the segment bits: 0x80100000 and 0xA0100000 both become 0x00100000. The caller
  // gets the unmasked address.
  s_arenas[s_arena_count++] = Arena{address & 0x1FFFFFFFu, length};
  return address;
}

const uint16_t* mod_texture_bank_pixels(uint32_t bank, int* width, int* height) {
  if (bank == 0 || width == nullptr || height == nullptr) return nullptr;
  const uint32_t index = bank & 0xFFFFu;
  Bank& b = banks()[index];
  // The resolver may define the missing bank during this call, which fills the entry b refers to.
  // The flag keeps a nested lookup from calling it again. Whatever it stores in width and height
  // is overwritten below.
  if (b.pixels == nullptr && s_resolver != nullptr && !s_resolving) {
    s_resolving = true;
    s_resolver(index, width, height);
    s_resolving = false;
  }
  *width = int(b.width);
  *height = int(b.height);
  return b.pixels.get();
}

int mod_texture_bank_batchable(int bank_selected, int mask_check, uint32_t blending) {
  return bank_selected != 0 && mask_check == 0 && s_batching && (blending == 0 || blending == 1 || blending == 3)
             ? 1
             : 0;
}

int mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count) {
  if (count != 9 || words == nullptr || (words[0] & 0xFC000000u) != 0x34000000u) return 0;
  const uint32_t phys = source & 0x1FFFFFFFu;
  for (int i = 0; i < s_arena_count; ++i) {
    const Arena& a = s_arenas[i];
    // The whole packet, nine words or 36 bytes, must lie in the arena. Testing the length first
    // keeps the unsigned subtraction from wrapping.
    if (phys >= a.start && a.length >= 36 && phys - a.start <= a.length - 36) {
      // The bank id is split over two top bytes: 0x12 in words[6] and 0x34 in words[3] give
      // 0x1234.
      return int(((words[6] >> 24) << 8) | (words[3] >> 24));
    }
  }
  return 0;
}

int mod_texture_packet_precision(uint32_t source, float xy[6], float w[3]) {
  if (xy == nullptr || w == nullptr) return 0;
  const uint32_t phys = source & 0x1FFFFFFFu;
  bool inside = false;
  for (int i = 0; i < s_arena_count && !inside; ++i) {
    const Arena& a = s_arenas[i];
    // The data ends 76 bytes after source: 36 for the packet, 4 for the magic, 12 for w and 24 for
    // xy.
    inside = a.length >= 80 && phys >= a.start && phys - a.start <= a.length - 76;
  }
  if (!inside) return 0;
  if (psx_read_word(source + 36) != kPrecisionMagic) return 0;
  for (uint32_t k = 0; k < 3; ++k) {
    const float v = read_float(source + 40 + 4 * k);
    // Each w must lie above 0 and at most 1. Values are stored as they pass, so after a return of
    // 0 the outputs may be partly written.
    if (!std::isfinite(v) || !(v > 0.0f) || v > 1.0f) return 0;
    w[k] = v;
  }
  for (uint32_t k = 0; k < 6; ++k) {
    const float v = read_float(source + 52 + 4 * k);
    // NaN compares false with 2048, so the range test alone would let it through.
    if (!std::isfinite(v) || std::fabs(v) > 2048.0f) return 0;
    xy[k] = v;
  }
  return 1;
}

}  // extern "C"
