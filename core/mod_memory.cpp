// The mod memory arenas: allocation, address translation, the savestate
// section and the render-pass page journal.
#include "core/mod_memory.h"

#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "support/bytes.h"

namespace {

constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kModPages = kModMemoryBytes / kPageBytes;        // 256
constexpr uint32_t kGpuPages = kModGpuDmaMemoryBytes / kPageBytes;  // 2048
// One bit per page across both arenas: bits 0 to 255 for the mod arena, 256 to 2303 for the
// GPU-DMA arena, exactly 36 words of 64.
constexpr uint32_t kPageBits = kModPages + kGpuPages;               // 2304
constexpr uint32_t kSnapshotVersion = 1;
constexpr uint32_t kHeaderBytes = 16;

struct JournalEntry {
  uint8_t* page;
  uint32_t bit;
  uint8_t bytes[kPageBytes];
};

uint64_t s_rp_mod_bits[kPageBits / 64];
JournalEntry* s_rp_mod_log = nullptr;
uint32_t s_rp_mod_n = 0;
uint32_t s_rp_mod_cap = 0;

// Returns an offset, or UINT32_MAX on failure with *used unchanged. An align of 0 skips rounding;
// otherwise it must be a power of two up to 4096. With *used 10, align 16 and length 8 the block
// starts at 16 and *used becomes 24.
uint32_t bump(uint8_t* arena, uint32_t* used, uint32_t cap, uint32_t length, uint32_t align) {
  if (length == 0) return UINT32_MAX;
  if (align != 0 && (align > 4096 || (align & (align - 1)) != 0)) return UINT32_MAX;
  uint64_t off = *used;
  if (align != 0) off = (off + align - 1) & ~uint64_t(align - 1);
  // The first test keeps cap - off from wrapping; a block that ends exactly at cap still fits.
  if (off > cap || length > cap - off) return UINT32_MAX;
  std::memset(arena + off, 0, length);
  *used = uint32_t(off + length);
  return uint32_t(off);
}

// The arena window address of a word inside the used GPU-DMA arena, else the
// word-aligned RAM offset.
inline uint32_t resolve(uint32_t address, bool in_window) {
  if (in_window && mod_gpu_dma_memory_used <= kModGpuDmaMemoryBytes) {
    // With bit 23 clear the subtraction wraps to a huge offset, which the next test rejects.
    const uint32_t off = (address & 0xFFFFFCu) - 0x800000u;
    if (off < mod_gpu_dma_memory_used && mod_gpu_dma_memory_used - off >= 4) return address & 0xFFFFFCu;
  }
  return address & g_psx_ram_mask & 0x7FFFFCu;
}

inline bool bit_set(uint32_t bit) { return (s_rp_mod_bits[bit >> 6] >> (bit & 63)) & 1; }

// Appends a copy of the page unless it is already journalled.
bool journal_page(uint8_t* page, uint32_t bit) {
  if (bit_set(bit)) return true;
  // Capacity goes 64, 128, 256 and so on. If realloc fails, the old log and its count stay valid,
  // so a rollback still works.
  if (s_rp_mod_n == s_rp_mod_cap) {
    const uint32_t cap = s_rp_mod_cap == 0 ? 64 : s_rp_mod_cap * 2;
    void* grown = std::realloc(s_rp_mod_log, size_t(cap) * sizeof(JournalEntry));
    if (grown == nullptr) return false;
    s_rp_mod_log = static_cast<JournalEntry*>(grown);
    s_rp_mod_cap = cap;
  }
  JournalEntry& e = s_rp_mod_log[s_rp_mod_n++];
  e.page = page;
  e.bit = bit;
  std::memcpy(e.bytes, page, kPageBytes);
  s_rp_mod_bits[bit >> 6] |= uint64_t(1) << (bit & 63);
  ++g_render_pass_mod_pages;
  return true;
}

// Journals the pages of [off, off + len) of one arena.
bool journal_range(uint8_t* arena, uint32_t first_bit, uint32_t off, uint32_t len) {
  // Needed because off + len - 1 would wrap for an empty range at offset 0.
  if (len == 0) return true;
  // Both end pages count: off 4094 with len 4 journals pages 0 and 1.
  for (uint32_t p = off / kPageBytes; p <= (off + len - 1) / kPageBytes; ++p) {
    if (!journal_page(arena + p * kPageBytes, first_bit + p)) return false;
  }
  return true;
}

}  // namespace

extern "C" {

uint64_t g_render_pass_mod_pages = 0;

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t align) {
  const uint32_t off = bump(mod_memory, &mod_memory_used, kModMemoryBytes, length, align);
  // 0 can mean failure because a successful address always has its top bits set.
  return off == UINT32_MAX ? 0 : 0x9F000000u | off;
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t align) {
  const uint32_t off = bump(mod_gpu_dma_memory, &mod_gpu_dma_memory_used, kModGpuDmaMemoryBytes, length, align);
  return off == UINT32_MAX ? 0 : 0x80800000u + off;
}

// Tests bit 23 alone, so 0x1F801810 also counts as a window address here, while psx_gpu_packet_key
// compares bits 23 to 28 and turns it into a RAM offset.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) { return resolve(address, (address & 0x800000u) != 0); }

uint32_t psx_gpu_packet_key(uint32_t address) { return resolve(address, (address & 0x1F800000u) == 0x800000u); }

// The whole range must lie in the allocated part; comparing length with the remainder avoids
// overflow in off + length.
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
  if (length == 0 || (address & 0x1F800000u) != 0x800000u) return 0;
  const uint32_t off = (address & 0xFFFFFFu) - 0x800000u;
  return off < mod_gpu_dma_memory_used && length <= mod_gpu_dma_memory_used - off ? 1 : 0;
}

uint32_t psx_mod_memory_snapshot_bytes(void) {
  if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
  return kHeaderBytes + mod_memory_used + mod_gpu_dma_memory_used;
}

uint32_t psx_mod_memory_layout_cookie(void) {
  if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
  // The multiplication makes the result depend on which arena has which size.
  return mod_gpu_dma_memory_used ^ (mod_memory_used * 16777619u) ^ 0x4D4F4402u;
}

// buf must have room for psx_mod_memory_snapshot_bytes() bytes; with nothing allocated it is left
// untouched.
void psx_mod_memory_snapshot_write(uint8_t* buf) {
  if (buf == nullptr || psx_mod_memory_snapshot_bytes() == 0) return;
  psx_put_le32(buf, kSnapshotVersion);
  psx_put_le32(buf + 4, kModGpuDmaMemoryBytes);
  psx_put_le32(buf + 8, mod_memory_used);
  psx_put_le32(buf + 12, mod_gpu_dma_memory_used);
  std::memcpy(buf + kHeaderBytes, mod_memory, mod_memory_used);
  std::memcpy(buf + kHeaderBytes + mod_memory_used, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

int psx_mod_memory_snapshot_validate(const uint8_t* buf, uint32_t size) {
  if (buf == nullptr || size < kHeaderBytes) return 0;
  // The arenas must already be allocated to the same sizes as when the snapshot was written, since
  // loading restores contents only. The sum is 64-bit so it cannot wrap.
  if (uint64_t(size) != uint64_t(kHeaderBytes) + mod_memory_used + mod_gpu_dma_memory_used) return 0;
  return psx_get_le32(buf) == kSnapshotVersion && psx_get_le32(buf + 4) == kModGpuDmaMemoryBytes &&
                 psx_get_le32(buf + 8) == mod_memory_used && psx_get_le32(buf + 12) == mod_gpu_dma_memory_used
             ? 1
             : 0;
}

int psx_mod_memory_snapshot_read(const uint8_t* buf, uint32_t size) {
  if (!psx_mod_memory_snapshot_validate(buf, size)) return 0;
  if (g_psx_render_pass_active) {
    // Every page is journalled before the first byte is copied, so a failure here leaves both
    // arenas unchanged.
    if (!journal_range(mod_memory, 0, 0, mod_memory_used) ||
        !journal_range(mod_gpu_dma_memory, kModPages, 0, mod_gpu_dma_memory_used)) {
      return 0;
    }
  }
  std::memcpy(mod_memory, buf + kHeaderBytes, mod_memory_used);
  std::memcpy(mod_gpu_dma_memory, buf + kHeaderBytes + mod_memory_used, mod_gpu_dma_memory_used);
  return 1;
}

// Call it before the store, as the journal copies the page as it stands. 0 means the journal could
// not grow; pointers outside both arenas need no entry and give 1.
int render_pass_mod_arenas_note_store(uint8_t* p, uint32_t width) {
  if (width == 0) return 1;
  if (p >= mod_memory && p < mod_memory + kModMemoryBytes) {
    return journal_range(mod_memory, 0, uint32_t(p - mod_memory), width) ? 1 : 0;
  }
  if (p >= mod_gpu_dma_memory && p < mod_gpu_dma_memory + kModGpuDmaMemoryBytes) {
    return journal_range(mod_gpu_dma_memory, kModPages, uint32_t(p - mod_gpu_dma_memory), width) ? 1 : 0;
  }
  return 1;
}

// Each page is logged once, with its contents before its first noted store, so one copy restores
// it. Clearing the bits lets the next pass journal it again; the log buffer is kept for reuse.
void render_pass_mod_arenas_rollback(void) {
  for (uint32_t i = s_rp_mod_n; i-- > 0;) {
    const JournalEntry& e = s_rp_mod_log[i];
    std::memcpy(e.page, e.bytes, kPageBytes);
    s_rp_mod_bits[e.bit >> 6] &= ~(uint64_t(1) << (e.bit & 63));
  }
  s_rp_mod_n = 0;
}

// FNV-1a steps over the allocated bytes only, mod arena first; with nothing allocated the starting
// value is returned.
uint64_t render_pass_mod_arenas_hash(void) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint32_t i = 0; i < mod_memory_used; ++i) h = (h ^ mod_memory[i]) * 0x100000001B3ull;
  for (uint32_t i = 0; i < mod_gpu_dma_memory_used; ++i) h = (h ^ mod_gpu_dma_memory[i]) * 0x100000001B3ull;
  return h;
}

}  // extern "C"
