/*
 * Decides whether compiled code may run at a guest address, by tracking whether RAM still holds
 * the bytes that code stands for. A bitmap of dirty 4 KiB pages, a guard that compares game text
 * with a reference image, and a comparison of BIOS kernel bodies with the ROM each answer for
 * their own part of RAM. Write hooks set page bits and move generation counters; the queries
 * compare bytes only where these leave doubt, and keep favourable verdicts until a counter moves
 * or a state is cleared. Code that changes RAM without the write hooks must call the restore or
 * ram_written entry points, or kept verdicts outlive the bytes they describe.
 */
#include "core/dirty_ram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_icache.h"
#include "core/psx_env.h"
#include "interp/overlay_loader.h"

extern "C" {
uint32_t g_overlay_watch_page_bitmap[64];
const uint8_t* g_text_guard_ref = nullptr;
uint32_t g_text_guard_lo = 0;
uint32_t g_text_guard_hi = 0;
uint32_t g_text_guard_modified_pages[64];
uint32_t g_text_guard_verdict_granules[16384];
}

namespace {

// 2048 pages of 4 KiB cover 8 MiB, so a page bitmap takes 64 words, the size written out in the
// shared arrays.
constexpr uint32_t kPages = 2048;
constexpr uint32_t kWords = kPages / 32;
constexpr uint32_t kMaxBodies = 4096;
constexpr uint32_t kRomBytes = 0x80000;

uint32_t s_dirty[kWords];
// The s_ references are other names for the shared globals, so there is no second copy to keep in
// step.
uint32_t (&s_text_modified)[kWords] = g_text_guard_modified_pages;
// Sticky page bits, set when the comparison in dirty_ram_text_native_ok fails. While one is set,
// that query refuses the whole page without comparing again.
uint32_t s_text_diverged[kWords];
uint32_t (&s_watch)[kWords] = g_overlay_watch_page_bitmap;
// Counts noted writes per page, for watched pages only; a RAM restore steps every entry.
uint32_t s_page_gen[kPages];

// s_text_ref points at the byte for s_text_ref_lo, and s_text_ref_hi is exclusive, so offset o has
// its reference byte at s_text_ref[o - s_text_ref_lo].
const uint8_t*& s_text_ref = g_text_guard_ref;
uint32_t& s_text_ref_lo = g_text_guard_lo;
uint32_t& s_text_ref_hi = g_text_guard_hi;
uint64_t s_mismatch_count = 0;
// The latest range mismatch: guest address, length, RAM offset of the first differing byte, then
// the RAM byte and the reference byte.
uint32_t s_mismatch_words[5];

// Verdicts of dirty_ram_text_native_ok_ranges_from that let a function's
// compiled code run, kept per range list: a function entered again finds
// its verdict instead of comparing its code with the reference again. A
// verdict holds while none of what decided it has changed: the bytes of
// its ranges (every guest store into the reference range passes through
// text_guard_note_write, which moves s_verdict_gen when it writes a
// granule a kept verdict compared, or sets a page's modified bit), the
// reference (registered or blessed), the dirty bitmap (g_dirty_ram_code_gen)
// and what else dirty_ram_is_dirty reads (its two bounds, the shell switch).
// RAM written past the bus (a state loaded, a checkpoint put back, a mod
// render pass's stores, a host patch) drops the verdicts on what it wrote.
// Refusals are not kept: each one counts in g_text_native_blocked.
constexpr uint32_t kVerdicts = 256;
constexpr uint32_t kGranuleShift = 4;  // 16-byte granules of RAM
// 2048 pages of 256 granules make 524288 bits, or 16384 words. The reference to
// g_text_guard_verdict_granules binds only while both sizes agree.
constexpr uint32_t kGranuleWords = (kPages << (12 - kGranuleShift)) / 32;
struct TextVerdict {
  const PsxCodeRange* ranges;
  uint32_t n;
  uint32_t fold;  // of the ranges' addresses and lengths, for a list put in the same place
  uint32_t code_gen;
  uint64_t gen;
  uint32_t floor;
  uint32_t image_lo;
  int shell_interp;
};
TextVerdict s_verdicts[kVerdicts];
// Starts at 1 so that the zero gen of an unused slot does not match.
uint64_t s_verdict_gen = 1;
// The granules the kept verdicts compared (never cleared but with the
// verdicts: a bit left over only moves the generation more often).
uint32_t (&s_verdict_watch)[kGranuleWords] = g_text_guard_verdict_granules;

// One state per kernel body, at the same index as in psx_bios_kernel_bodies: 0 not compared yet, 1
// equal to the ROM, 2 different.
uint8_t s_kbless_state[kMaxBodies];
// -1 until kbless_init has run, then 0 for off or 1 for on.
int s_kbless_enabled = -1;
uint32_t s_kb_lo = 0;
uint32_t s_kb_span = 0;
uint32_t s_kb_rom_off = 0;
const PsxKernelPatchRange* s_kb_pr = nullptr;
uint32_t s_kb_pr_n = 0;
uint64_t s_kbless_verifies = 0;
uint64_t s_kbless_mismatches = 0;
uint64_t s_kbless_native_hits = 0;
uint64_t s_kbless_invalidations = 0;
uint64_t s_kbless_patch_skips = 0;

PsxEnvSwitch s_force_interp = {"PSX_FORCE_INTERP", PSX_ENV_FLAG};
PsxEnvSwitch s_shellwin_interp = {"PSX_SHELLWIN_INTERP", PSX_ENV_FLAG};
PsxEnvSwitch s_kernel_bless = {"PSX_KERNEL_BLESS", PSX_ENV_ON_UNLESS_ZERO};

inline bool bit_get(const uint32_t* bm, uint32_t page) { return (bm[page >> 5] >> (page & 31)) & 1u; }
inline void bit_set(uint32_t* bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31); }
inline void bit_clear(uint32_t* bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31)); }

// RAM offset of a guest address: physical, folded under the RAM mask.
inline uint32_t ram_offset(uint32_t addr) {
  // Strips the segment bits, then folds RAM mirrors: with a mask of 0x1FFFFF, 0x80212340 becomes
  // 0x00212340 and then 0x00012340. Addresses from 8 MiB up are not folded, so they still fail the
  // callers' RAM size test.
  uint32_t m = addr & 0x1FFFFFFFu;
  if (m < 0x800000u) m &= g_psx_ram_mask;
  return m;
}

inline bool force_interp() { return psx_env_switch(&s_force_interp) != 0; }

// Rounds up twice, to whole pages and to whole words: 2 MiB is 512 pages, or 16 words.
uint32_t bitmap_word_count() { return ((g_psx_ram_size / 4096u) + 31u) / 32u; }

const PsxBiosKernelBody* bodies() { return psx_bios_kernel_bodies; }
uint32_t body_count() {
  // The clamp keeps each body index inside s_kbless_state.
  uint32_t n = psx_bios_kernel_body_count;
  return n > kMaxBodies ? kMaxBodies : n;
}

// First use of kernel bless: take the window and patch ranges of the active
// backend.
void kbless_init() {
  if (s_kbless_enabled >= 0) return;
  s_kbless_enabled = (psx_env_switch(&s_kernel_bless) && psx_bios_kernel_body_count <= kMaxBodies) ? 1 : 0;
  s_kb_lo = psx_bios_image.kbless_ram_lo;
  // An empty or reversed window gives span 0 instead of wrapping to a huge value, and span 0 turns
  // the feature off below.
  s_kb_span = psx_bios_image.kbless_ram_hi > s_kb_lo ? psx_bios_image.kbless_ram_hi - s_kb_lo : 0;
  s_kb_rom_off = psx_bios_image.kbless_rom_off;
  s_kb_pr = psx_bios_kernel_patch_ranges;
  s_kb_pr_n = psx_bios_kernel_patch_range_count;
  const char* pr = std::getenv("PSX_KERNEL_PATCH_RANGES");
  // A value starting with 0 drops the patch ranges, so patched kernel bytes then count as
  // differences.
  if (pr != nullptr && pr[0] == '0') {
    s_kb_pr = nullptr;
    s_kb_pr_n = 0;
  }
  if (s_kb_span == 0) {
    s_kbless_enabled = 0;
    return;
  }
  // The sum is taken in 64 bits so it cannot wrap. Comparisons read the ROM at s_kb_rom_off plus
  // the distance into the window, and a window that passed this test keeps those reads inside the
  // ROM.
  if (uint64_t(s_kb_rom_off) + s_kb_span > kRomBytes) {
    std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb_rom_off,
                 s_kb_span, kRomBytes);
    std::exit(1);
  }
}

inline bool meets_window(uint32_t offset, uint32_t length) {
  // Overlap test of two half-open ranges; the 64-bit sum keeps a very long length from wrapping
  // below the window.
  return s_kb_span != 0 && offset < s_kb_lo + s_kb_span && uint64_t(offset) + length > s_kb_lo;
}

// Affects the kernel body states only; text verdicts are dropped separately. State 0 makes the
// next dispatch compare the body again.
void drop_all_verdicts() { std::memset(s_kbless_state, 0, sizeof s_kbless_state); }

// Every kept text verdict stops holding.
void drop_text_verdicts() {
  // Moving the generation retires every slot without touching the table. Only then are the watch
  // bits no longer needed, since no verdict that relied on them still holds.
  ++s_verdict_gen;
  std::memset(s_verdict_watch, 0, sizeof s_verdict_watch);
}

TextVerdict& text_verdict_slot(const PsxCodeRange* ranges) {
  // Each list has one possible slot, chosen by its address. Lists whose addresses lie 256 entries
  // apart share a slot and replace each other, which costs a new comparison but never gives a
  // wrong match, because the pointer is checked too.
  return s_verdicts[(reinterpret_cast<uintptr_t>(ranges) / sizeof(PsxCodeRange)) % kVerdicts];
}

uint32_t ranges_fold(const PsxCodeRange* ranges, uint32_t n) {
  uint32_t f = 0x811C9DC5u;
  // Mixes in address and length in list order, so a list refilled in the same storage is not
  // accepted on its pointer and count alone.
  for (uint32_t r = 0; r < n; ++r) f = ((f ^ ranges[r].guest_addr) * 0x01000193u ^ ranges[r].length) * 0x01000193u;
  return f;
}

bool text_verdict_holds(const TextVerdict& v, const PsxCodeRange* ranges, uint32_t n) {
  // The fold comes last because it walks the whole list; the cheaper tests stop the chain first.
  return v.ranges == ranges && v.n == n && v.gen == s_verdict_gen && v.code_gen == g_dirty_ram_code_gen &&
         v.floor == g_overlay_region_floor && v.image_lo == g_text_image_lo &&
         v.shell_interp == psx_env_switch(&s_shellwin_interp) && v.fold == ranges_fold(ranges, n);
}

// Keeps the verdict that ranges may run, watching the granules it compared.
void keep_text_verdict(const PsxCodeRange* ranges, uint32_t n) {
  for (uint32_t r = 0; r < n; ++r) {
    const uint32_t start = ranges[r].guest_addr & 0x1FFFFFFFu;
    // last is inclusive, so lengths must not be 0; the caller has refused those already. A range
    // at 0x10018 of 0x10 bytes ends at 0x10027 and watches granules 0x1001 and 0x1002.
    const uint32_t last = start + ranges[r].length - 1;
    for (uint32_t g = start >> kGranuleShift; g <= last >> kGranuleShift; ++g) bit_set(s_verdict_watch, g);
  }
  text_verdict_slot(ranges) = {ranges,
                               n,
                               ranges_fold(ranges, n),
                               g_dirty_ram_code_gen,
                               s_verdict_gen,
                               g_overlay_region_floor,
                               g_text_image_lo,
                               psx_env_switch(&s_shellwin_interp)};
}

// Follows each change to the dirty bitmap. Text verdicts record this value, so one step retires
// them all.
void advance_gen() { ++g_dirty_ram_code_gen; }

// Clips [offset, offset + length) to RAM; false when nothing is left.
bool clip_to_ram(uint32_t offset, uint32_t length, uint32_t* end) {
  if (length == 0 || offset >= g_psx_ram_size) return false;
  // Added in 64 bits so a huge length is clipped rather than wrapped. With 2 MiB of RAM, offset
  // 0x1FF000 and length 0x2000 give end 0x200000, and a caller's page loop visits page 0x1FF
  // alone.
  uint64_t e = uint64_t(offset) + length;
  if (e > g_psx_ram_size) e = g_psx_ram_size;
  *end = uint32_t(e);
  return true;
}

// Refuses compiled text code: counts it.
int blocked() {
  ++g_text_native_blocked;
  return 0;
}

// Compares the pages of the reference range with RAM and sets the modified
// bit of every page that differs.
void recompute_modified() {
  // Verdicts go first because this runs after RAM was changed behind the write hooks, so their
  // watched granules prove nothing.
  drop_text_verdicts();
  std::memset(s_text_modified, 0, sizeof s_text_modified);
  std::memset(s_text_diverged, 0, sizeof s_text_diverged);
  g_text_diverged_pages = 0;
  if (s_text_ref == nullptr) return;
  const uint8_t* ram = memory_get_ram_ptr();
  uint32_t hi = s_text_ref_hi < g_psx_ram_size ? s_text_ref_hi : g_psx_ram_size;
  for (uint32_t p = s_text_ref_lo; p < hi;) {
    // The reference may start or end inside a page, so each step stops at the page end or at hi:
    // from 0x10800 the first piece ends at 0x11000.
    uint32_t page_end = (p & ~0xFFFu) + 0x1000u;
    uint32_t e = page_end < hi ? page_end : hi;
    if (std::memcmp(ram + p, s_text_ref + (p - s_text_ref_lo), e - p) != 0) bit_set(s_text_modified, p >> 12);
    p = e;
  }
}

}  // namespace

extern "C" {

// RAM from here up always counts as dirty, whatever its page bit says.
uint32_t g_overlay_region_floor = 0x98000u;
// RAM from 0x10000 up to here also counts as dirty; with this starting value that stretch is
// empty.
uint32_t g_text_image_lo = 0x10000u;
uint32_t g_dirty_ram_code_gen = 1;
uint64_t g_text_native_blocked = 0;
uint32_t g_text_diverged_pages = 0;
uint32_t g_dirty_ram_exec_page_bitmap[64];
// One bit per guest word: 65536 words of 32 bits cover 8 MiB.
uint32_t g_dirty_ram_exec_pc_bitmap[65536];
uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];

// ---------------------------------------------------------------------------
// Dirty bitmap
// ---------------------------------------------------------------------------

int dirty_ram_is_dirty(uint32_t addr) {
  const uint32_t off = ram_offset(addr);
  if (off >= g_psx_ram_size) return 0;
  // The first 64 KiB is exempt from forced interpretation here and goes on to the tests below.
  if (force_interp() && off >= 0x10000u) return 1;
  // The BIOS shell's RAM copy, interpreted on request.
  if (psx_env_switch(&s_shellwin_interp) && off >= 0x30000u && off <= 0x5AFFFu) return 1;
  if (off >= g_overlay_region_floor) return 1;
  if (off >= 0x10000u && off < g_text_image_lo) return 1;
  return bit_get(s_dirty, off >> 12) ? 1 : 0;
}

void dirty_ram_mark_executable_range(uint32_t offset, uint32_t length) {
  uint32_t end;
  if (!clip_to_ram(offset, length, &end)) return;
  // Kernel states can be non-zero only once the feature is on, so nothing needs dropping before
  // that.
  if (s_kbless_enabled == 1 && meets_window(offset, end - offset)) drop_all_verdicts();
  for (uint32_t p = offset >> 12; p <= (end - 1) >> 12; ++p) bit_set(s_dirty, p);
  advance_gen();
}

void dirty_ram_mark_kernel_write(uint32_t offset) {
  if (offset >= 0x10000u) return;
  const uint32_t page = offset >> 12;
  // The generation moves only on a page's first write. Otherwise every kernel store would retire
  // all the text verdicts.
  if (!bit_get(s_dirty, page)) {
    bit_set(s_dirty, page);
    advance_gen();
  }
  if (s_kbless_enabled == 1 && offset >= s_kb_lo && offset - s_kb_lo < s_kb_span) {
    const PsxBiosKernelBody* b = bodies();
    const uint32_t n = body_count();
    // The scan does not stop at the first hit, so every body that contains the byte is reset. A
    // body in state 2 goes back to 0 as well and gets another comparison.
    for (uint32_t i = 0; i < n; ++i) {
      if (b[i].body_lo <= offset && offset < b[i].body_hi) {
        if (s_kbless_state[i] != 0) ++s_kbless_invalidations;
        s_kbless_state[i] = 0;
      }
    }
  }
}

void dirty_ram_clear_image_baseline(void) {
  if (g_overlay_region_floor <= 0x10000u) return;
  // Limits the clearing to where the page bit decides: above the first 64 KiB and the image start,
  // and below the overlay floor. With the starting values and 2 MiB of RAM, pages 0x10 to 0x97 are
  // cleared.
  uint32_t lo = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
  uint32_t hi = g_psx_ram_size < g_overlay_region_floor ? g_psx_ram_size : g_overlay_region_floor;
  if (lo >= hi) return;
  for (uint32_t p = lo >> 12; p <= (hi - 1) >> 12; ++p) bit_clear(s_dirty, p);
  advance_gen();
}

// Word 0 alone, which covers pages 0 to 31, the first 128 KiB.
uint32_t dirty_ram_get_bitmap(void) { return s_dirty[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < kWords ? s_dirty[i] : 0; }
uint32_t dirty_ram_get_bitmap_word_count(void) { return bitmap_word_count(); }

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n) {
  // Clearing everything first leaves pages beyond a short list clean; a null list gives an
  // entirely clean map.
  std::memset(s_dirty, 0, sizeof s_dirty);
  uint32_t c = bitmap_word_count();
  if (n < c) c = n;
  if (words != nullptr) std::memcpy(s_dirty, words, c * sizeof(uint32_t));
  advance_gen();
}

void dirty_ram_reset_for_boot(void) {
  std::memset(s_dirty, 0, sizeof s_dirty);
  std::memset(s_text_modified, 0, sizeof s_text_modified);
  std::memset(s_text_diverged, 0, sizeof s_text_diverged);
  // The registered reference image stays in place; only what was learned by comparing with it is
  // forgotten.
  drop_text_verdicts();
  std::memset(s_watch, 0, sizeof s_watch);
  std::memset(s_page_gen, 0, sizeof s_page_gen);
  g_text_diverged_pages = 0;
  std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  // Steps whenever the executed-word bitmap is cleared, here and in overlay_watch_note_write.
  ++g_psx_fetch_state_gen;
  std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
  std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
  advance_gen();
}

// ---------------------------------------------------------------------------
// Text guard
// ---------------------------------------------------------------------------

void dirty_ram_register_text_image(uint32_t ref_lo, const uint8_t* image, uint32_t size) {
  // Refused arguments leave an earlier reference in force.
  if (image == nullptr || size == 0 || ref_lo >= g_psx_ram_size) return;
  // The pointer is kept, not the bytes. The image must stay alive and writable, because
  // dirty_ram_text_bless writes through it.
  s_text_ref = image;
  s_text_ref_lo = ref_lo;
  const uint32_t room = g_psx_ram_size - ref_lo;
  // Clipping the size to the room left keeps the end inside RAM and the addition from wrapping.
  s_text_ref_hi = ref_lo + (size < room ? size : room);
  drop_text_verdicts();
  std::memset(s_text_modified, 0, sizeof s_text_modified);
  std::memset(s_text_diverged, 0, sizeof s_text_diverged);
  g_text_native_blocked = 0;
  g_text_diverged_pages = 0;
  s_mismatch_count = 0;
  std::memset(s_mismatch_words, 0, sizeof s_mismatch_words);
}

int dirty_ram_text_image_registered(void) { return s_text_ref != nullptr ? 1 : 0; }

void text_guard_note_write(uint32_t offset, uint32_t value, uint32_t width) {
  if (s_text_ref == nullptr || offset < s_text_ref_lo || uint64_t(offset) + width > s_text_ref_hi) return;
  // A store of up to a word never crosses a granule.
  if (bit_get(s_verdict_watch, offset >> kGranuleShift)) ++s_verdict_gen;
  const uint8_t* ref = s_text_ref + (offset - s_text_ref_lo);
  for (uint32_t i = 0; i < width; ++i) {
    // Bytes are compared from the low end, as they lie in memory: value 0x11223344 with width 2
    // tests 0x44, then 0x33. A store that matches the reference leaves the page bit as it was and
    // never clears it.
    if (uint8_t(value >> (8 * i)) != ref[i]) {
      if (!bit_get(s_text_modified, offset >> 12)) {
        bit_set(s_text_modified, offset >> 12);
        ++s_verdict_gen;
      }
      return;
    }
  }
}

int dirty_ram_text_native_ok(uint32_t offset) {
  if (force_interp() && offset > 0xFFFFu) return 0;
  // Outside the reference there is nothing to compare with, so the dirty test alone decides. The
  // offset must already be a plain RAM offset, as it is not masked here.
  if (s_text_ref == nullptr || offset < s_text_ref_lo || offset >= s_text_ref_hi) return dirty_ram_is_dirty(offset) ? 0 : 1;
  const uint32_t page = offset >> 12;
  if (bit_get(s_text_diverged, page)) return blocked();
  const bool dirty = dirty_ram_is_dirty(offset) != 0;
  // The usual quick way out: no differing store was seen on the page and it is not dirty, so no
  // bytes are read.
  if (!bit_get(s_text_modified, page) && !dirty) return 1;
  uint32_t n = s_text_ref_hi - offset;
  // Looks at 256 bytes from the entry at most, and fewer near the end of the reference.
  if (n > 256) n = 256;
  if (std::memcmp(memory_get_ram_ptr() + offset, s_text_ref + (offset - s_text_ref_lo), n) == 0) return 1;
  // One failed comparison condemns the whole page, so later entries on it are refused at the test
  // above.
  bit_set(s_text_diverged, page);
  ++g_text_diverged_pages;
  return blocked();
}

int dirty_ram_text_native_ok_ranges_from(const PsxCodeRange* ranges, uint32_t n) {
  // These refusals are not counted as blocked; only a range outside the reference or a real
  // mismatch is.
  if (n == 0 || ranges == nullptr || s_text_ref == nullptr || force_interp()) return 0;
  if (text_verdict_holds(text_verdict_slot(ranges), ranges, n)) return 1;
  const uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t r = 0; r < n; ++r) {
    const uint32_t start = ranges[r].guest_addr & 0x1FFFFFFFu;
    const uint32_t len = ranges[r].length;
    // A range must lie wholly inside the reference, since the comparison below reads its full
    // length from both sides.
    if (len == 0 || start < s_text_ref_lo || start >= s_text_ref_hi || uint64_t(start) + len > s_text_ref_hi) {
      return blocked();
    }
    for (uint32_t p = start >> 12; p <= (start + len - 1) >> 12; ++p) {
      // On the first page the range's own start is passed instead of the page base, because
      // dirty_ram_is_dirty also tests bounds that can fall inside a page.
      if (!bit_get(s_text_modified, p) && !dirty_ram_is_dirty(p << 12 > start ? p << 12 : start)) continue;
      const uint8_t* ref = s_text_ref + (start - s_text_ref_lo);
      // One suspect page leads to a comparison of the whole range, so equality settles its
      // remaining pages too and the loop can stop.
      if (std::memcmp(ram + start, ref, len) == 0) break;
      // The search needs no bound, because memcmp has just found a difference within len.
      uint32_t i = 0;
      while (ram[start + i] == ref[i]) ++i;
      ++s_mismatch_count;
      s_mismatch_words[0] = ranges[r].guest_addr;
      s_mismatch_words[1] = len;
      s_mismatch_words[2] = start + i;
      s_mismatch_words[3] = ram[start + i];
      s_mismatch_words[4] = ref[i];
      return blocked();
    }
  }
  // Reached only when every range has passed, so a kept verdict speaks for the whole list.
  keep_text_verdict(ranges, n);
  return 1;
}

int dirty_ram_text_native_ok_ranges(const PsxCodeRange* ranges, uint32_t n) {
  return dirty_ram_text_native_ok_ranges_from(ranges, n);
}

void dirty_ram_text_bless(uint32_t addr, const uint8_t* bytes, uint32_t length) {
  if (s_text_ref == nullptr || bytes == nullptr || length == 0) return;
  const uint32_t start = addr & 0x1FFFFFFFu;
  // Clips the patch to the reference; a part hanging over either end is ignored, and src is moved
  // forward by the same amount as lo.
  uint64_t lo = start > s_text_ref_lo ? start : s_text_ref_lo;
  uint64_t hi = uint64_t(start) + length;
  if (hi > s_text_ref_hi) hi = s_text_ref_hi;
  if (lo >= hi) return;
  uint8_t* ref = const_cast<uint8_t*>(s_text_ref) + (lo - s_text_ref_lo);
  const uint8_t* src = bytes + (lo - start);
  const size_t n = size_t(hi - lo);
  // A patch already present in the reference keeps the verdicts.
  if (std::memcmp(ref, src, n) == 0) return;
  drop_text_verdicts();
  // The reference is the runtime's own copy of the text; a sanctioned patch
  // updates it so the patched code counts as original.
  std::memcpy(ref, src, n);
  // Only diverged bits are cleared. A modified bit left over merely causes a comparison with the
  // updated reference.
  for (uint64_t p = lo >> 12; p <= (hi - 1) >> 12; ++p) {
    if (bit_get(s_text_diverged, uint32_t(p))) {
      bit_clear(s_text_diverged, uint32_t(p));
      if (g_text_diverged_pages > 0) --g_text_diverged_pages;
    }
  }
}

void dirty_ram_text_guard_resync_after_restore(void) { recompute_modified(); }

void dirty_ram_text_guard_ram_replaced(void) { drop_text_verdicts(); }

void dirty_ram_text_guard_ram_written(uint32_t offset, uint32_t length) {
  if (s_text_ref == nullptr || length == 0 || offset >= s_text_ref_hi || uint64_t(offset) + length <= s_text_ref_lo) {
    return;
  }
  const uint64_t last = uint64_t(offset) + length - 1;
  // Long writes drop everything instead of walking granules. The second test keeps the granule
  // index inside the watch bitmap, which ends at 8 MiB.
  if (length > 256 || last >= uint64_t(kPages) << 12) {
    drop_text_verdicts();
    return;
  }
  for (uint32_t g = offset >> kGranuleShift; g <= uint32_t(last) >> kGranuleShift; ++g) {
    if (bit_get(s_verdict_watch, g)) {
      // One step retires every verdict, so the first watched granule is enough.
      ++s_verdict_gen;
      return;
    }
  }
}

uint64_t dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < kWords ? s_text_modified[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < kWords ? s_text_diverged[i] : 0; }
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, uint32_t words[5]) {
  if (count != nullptr) *count = s_mismatch_count;
  if (words != nullptr) std::memcpy(words, s_mismatch_words, sizeof s_mismatch_words);
}

// ---------------------------------------------------------------------------
// Kernel bless
// ---------------------------------------------------------------------------

int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t n, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_lo, uint32_t rom_off, uint32_t lo, uint32_t hi, uint64_t* skips) {
  // Maps RAM offset a to its ROM byte through the window start. An empty or reversed span counts
  // as equal, which covers a patch that starts at or before pos.
  auto differs = [&](uint32_t a, uint32_t b) {
    return a < b && std::memcmp(ram + a, rom + (a - window_lo + rom_off), b - a) != 0;
  };
  uint32_t pos = lo;
  // Ranges must be sorted by address, as the loop stops at the first one past hi. For a body
  // [0x500, 0x600) with a patch [0x540, 0x550), it compares 0x500 to 0x540 and then 0x550 to
  // 0x600, and counts one skip.
  for (uint32_t i = 0; i < n && pos < hi; ++i) {
    if (ranges[i].hi <= pos) continue;
    if (ranges[i].lo >= hi) break;
    if (differs(pos, ranges[i].lo)) return 1;
    if (skips != nullptr) ++*skips;
    pos = ranges[i].hi < hi ? ranges[i].hi : hi;
  }
  return differs(pos, hi) ? 1 : 0;
}

int psx_kernel_bless_dispatchable(uint32_t offset) {
  kbless_init();
  if (s_kbless_enabled != 1 || offset < s_kb_lo || offset - s_kb_lo >= s_kb_span) return 0;
  const PsxBiosKernelBody* b = bodies();
  // Finds the first body whose entry is not below offset, which needs the table sorted by entry.
  // Only an exact entry is accepted, so a jump into the middle of a body gets 0.
  uint32_t lo = 0, hi = body_count();
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (b[mid].entry < offset) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= body_count() || b[lo].entry != offset) return 0;
  uint8_t& v = s_kbless_state[lo];
  // A refusal stands without another comparison until a write into the body or a general drop sets
  // the state back to 0.
  if (v == 2) return 0;
  if (v == 0) {
    ++s_kbless_verifies;
    const uint32_t blo = b[lo].body_lo, bhi = b[lo].body_hi;
    // Checked before any byte is read; a body reaching outside the window or RAM is recorded as a
    // mismatch.
    const bool fits = blo >= s_kb_lo && bhi <= s_kb_lo + s_kb_span && blo <= bhi && bhi <= g_psx_ram_size;
    if (!fits || psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, memory_get_ram_ptr(), memory_get_bios_rom_ptr(), s_kb_lo,
                                      s_kb_rom_off, blo, bhi, &s_kbless_patch_skips)) {
      v = 2;
      ++s_kbless_mismatches;
      return 0;
    }
    v = 1;
  }
  ++s_kbless_native_hits;
  return 1;
}

void psx_kernel_bless_note_range(uint32_t offset, uint32_t length) {
  if (s_kbless_enabled == 1 && length != 0 && meets_window(offset, length)) drop_all_verdicts();
  // RAM written past the bus (a state loaded) may change the text too.
  dirty_ram_text_guard_ram_written(offset, length);
}

void psx_kernel_bless_reset_for_boot(void) {
  // Makes the next query take the window and patch ranges again, as after a change of backend. The
  // statistics counters keep running.
  s_kbless_enabled = -1;
  s_kb_lo = s_kb_span = s_kb_rom_off = 0;
  s_kb_pr = nullptr;
  s_kb_pr_n = 0;
  drop_all_verdicts();
}

void psx_kernel_bless_resync_after_restore(void) { drop_all_verdicts(); }

void psx_kernel_bless_stats(uint64_t out[8]) {
  if (out == nullptr) return;
  uint64_t equal = 0, diff = 0;
  // Bodies not compared yet are in neither count, so out[1] and out[2] may add up to less than
  // out[0].
  for (uint32_t i = 0; i < body_count(); ++i) {
    equal += s_kbless_state[i] == 1;
    diff += s_kbless_state[i] == 2;
  }
  out[0] = body_count();
  out[1] = equal;
  out[2] = diff;
  out[3] = s_kbless_native_hits;
  out[4] = s_kbless_verifies;
  out[5] = s_kbless_invalidations;
  out[6] = s_kb_pr_n;
  out[7] = s_kbless_patch_skips;
}

int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t n, uint32_t addr) {
  for (uint32_t i = 0; ranges != nullptr && i < n; ++i) {
    // hi is exclusive, so the match is the first address after a patch: for [0x540, 0x550) that is
    // 0x550.
    if (ranges[i].hi == addr) return 1;
  }
  return 0;
}

int psx_kernel_patch_range_ends_at(uint32_t addr) {
  // Lets this be asked before any dispatch query has loaded the ranges.
  kbless_init();
  return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, addr);
}

// ---------------------------------------------------------------------------
// Overlay watch
// ---------------------------------------------------------------------------

void overlay_watch_set_range(uint32_t offset, uint32_t length) {
  uint32_t end;
  if (!clip_to_ram(offset, length, &end)) return;
  for (uint32_t p = offset >> 12; p <= (end - 1) >> 12; ++p) bit_set(s_watch, p);
}

void overlay_watch_clear_range(uint32_t offset, uint32_t length) {
  uint32_t end;
  if (!clip_to_ram(offset, length, &end)) return;
  // Pages carry one bit and no count, so a single clear ends the watch on a page however many
  // ranges had set it.
  for (uint32_t p = offset >> 12; p <= (end - 1) >> 12; ++p) bit_clear(s_watch, p);
}

uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t length) {
  uint32_t end;
  if (!clip_to_ram(offset, length, &end)) return 0;
  uint32_t sum = 0;
  // A caller can compare this with an earlier sum: a noted write to a watched page in the range
  // moves it.
  for (uint32_t p = offset >> 12; p <= (end - 1) >> 12; ++p) sum += s_page_gen[p];
  return sum;
}

void overlay_watch_note_write(uint32_t offset, uint32_t width) {
  if (offset >= g_psx_ram_size) return;
  const uint32_t page = offset >> 12;
  // The page bit spares ordinary data writes the clearing. It is taken away at the end, so further
  // writes skip this until the page is marked again.
  if (bit_get(g_dirty_ram_exec_page_bitmap, page)) {
    const size_t w = size_t(page) * 32;  // 32 words of the per-word bitmaps per page
    std::memset(&g_dirty_ram_exec_pc_bitmap[w], 0, 128);
    ++g_psx_fetch_state_gen;
    std::memset(&g_dirty_ram_dispatch_pc_bitmap[w], 0, 128);
    for (auto& plane : g_dirty_ram_dispatch_seg_bitmap) std::memset(&plane[w], 0, 128);
    bit_clear(g_dirty_ram_exec_page_bitmap, page);
  }
  if (bit_get(s_watch, page)) {
    // Steps before the loader is called, so a page sum read from there already includes this
    // write.
    ++s_page_gen[page];
    overlay_loader_note_code_write();
    overlay_loader_active_write_check(offset, width);
  }
}

void overlay_watch_invalidate_after_ram_restore(void) {
  // A restore may have changed any page, so all counters step, watched or not.
  for (uint32_t& g : s_page_gen) ++g;
  overlay_loader_note_code_write();
  recompute_modified();
  drop_all_verdicts();
  // Comes last, when the page counters, modified bits and kernel states already reflect the
  // restored RAM.
  overlay_loader_resync_validation_after_restore();
}

}  // extern "C"
