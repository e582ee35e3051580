// Code-change tracking: the dirty rule, the text guard, kernel bless and the
// overlay page generations.
#include <gtest/gtest.h>

#include <cstring>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "tests/core/core_fixture.h"

namespace {

// Exercises code-change tracking: tests change guest RAM or a reference image, then ask whether
// the code there may still run natively. Guest stores go through psx_write_*, which informs the
// tracker. Direct writes through memory_get_ram_ptr() do not, so those cases follow them with an
// explicit notice or a marking store. Game text is judged against a registered reference, kernel
// bodies against the BIOS image that SetUp activates after the base fixture. Most of the state is
// global, so the order of statements within a test matters.
class DirtyRam : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
  }
  // Takes a fresh snapshot of all eight counters on each call, so i must be 0 to 7. The tests read
  // index 4 as verifications done, 5 as verdicts reset by stores and 2 as entries found different.
  uint64_t stat(int i) {
    uint64_t s[8];
    psx_kernel_bless_stats(s);
    return s[i];
  }
};

TEST_F(DirtyRam, DirtyRuleAroundTheGameImage) {
  EXPECT_EQ(g_overlay_region_floor, 0x98000u);
  // The executable arrives by DMA, then the game starts.
  dirty_ram_mark_executable_range(0x10000, 0x88000);
  EXPECT_EQ(dirty_ram_is_dirty(0x80010000u), 1);
  dirty_ram_clear_image_baseline();
  EXPECT_EQ(dirty_ram_is_dirty(0x80010000u), 0);
  // 0x210000 wraps at 2 MiB to 0x10000, so both addresses share one page bit.
  EXPECT_EQ(dirty_ram_is_dirty(0x00210000u), 0) << "mirror of the same page";
  // The mark covered 0x10000 up to 0x98000, exactly the floor. Page 0xA0 lies beyond it and counts
  // as dirty through its address alone, so clearing the baseline does not change it.
  EXPECT_EQ(dirty_ram_is_dirty(0x800A0000u), 1) << "above the overlay floor";
  EXPECT_EQ(dirty_ram_is_dirty(0x1F800000u), 0) << "outside RAM";
  g_text_image_lo = 0x11000;
  EXPECT_EQ(dirty_ram_is_dirty(0x80010000u), 1) << "below the text image start";
  // The bound is a global, so it is put back before the remaining checks.
  g_text_image_lo = 0x10000;

  // Later checks are relative to this value, as the marks above may already have moved the
  // counter.
  const uint32_t gen = g_dirty_ram_code_gen;
  psx_write_word(0x80002000u, 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80002000u), 1) << "a store to the low 64 KiB marks its page";
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  psx_write_word(0x80002004u, 1);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1) << "only the first store advances the generation";
  psx_write_word(0x80020000u, 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80020000u), 0) << "ordinary stores above 64 KiB do not";

  // 16 words of 32 bits give 512 pages of 4 KiB, the whole 2 MiB.
  EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
  // Bit 4 of word 1 is page 32 + 4 = 0x24, hence address 0x24000 below.
  const uint32_t words[2] = {0, 0x10};
  dirty_ram_set_bitmap_words(words, 2);
  EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0x10u);
  EXPECT_EQ(dirty_ram_is_dirty(0x80024000u), 1);
  // An index past the 16 words reads as 0.
  EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
}

TEST_F(DirtyRam, TextGuardComparesOnlyWhenWritten) {
  // Registration keeps a pointer to this array, not a copy: the bless at the end changes
  // text[0x101] itself. Static storage keeps that pointer valid after the test returns.
  static uint8_t text[0x2000];
  for (size_t i = 0; i < sizeof text; ++i) text[i] = uint8_t(i * 7);
  // RAM starts equal to the reference, so any later difference comes from the stores below.
  std::memcpy(memory_get_ram_ptr() + 0x10000, text, sizeof text);
  dirty_ram_register_text_image(0x10000, text, sizeof text);
  uint32_t same;
  std::memcpy(&same, text + 0x100, 4);
  psx_write_word(0x80010100u, same);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u) << "the same bytes do not mark the page";
  // text[0x101] is 0x07 (257 * 7 = 0x707, cut to a byte), so 0xF8 is stored. The page is 0x10101
  // >> 12 = 0x10, which is bit 16 of word 0.
  psx_write_byte(0x80010101u, text[0x101] ^ 0xFF);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 16);
  // The 256 bytes from an offset before the change still match.
  EXPECT_EQ(dirty_ram_text_native_ok(0x10000), 1);
  // This window, 0x10100 to 0x101FF, holds the changed byte. The failed comparison is what latches
  // the page as diverged: the check just before it still passed on the same page.
  EXPECT_EQ(dirty_ram_text_native_ok(0x10100), 0);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
  // Diverged stays blocked even after the guest puts the byte back ...
  psx_write_byte(0x80010101u, text[0x101]);
  // RAM equals the reference again, and this window passed earlier, but the latch refuses the
  // whole page without regard to the bytes.
  EXPECT_EQ(dirty_ram_text_native_ok(0x10000), 0);
  const uint64_t blocked = dirty_ram_text_native_blocked();
  // ... until the reference is blessed with the new bytes or a restore
  // recomputes the guard.
  dirty_ram_text_guard_resync_after_restore();
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x10100), 1);
  // The resync clears the page state but leaves the running count of refusals, and a passing check
  // adds nothing to it.
  EXPECT_EQ(dirty_ram_text_native_blocked(), blocked);

  psx_write_byte(0x80010101u, 0x5A);
  EXPECT_EQ(dirty_ram_text_native_ok(0x10100), 0);
  const uint8_t patch = 0x5A;
  // Takes a guest address, while dirty_ram_text_native_ok is given RAM offsets. Besides updating
  // the reference it must lift the latch set by the failed check above, or the next check would
  // still refuse.
  dirty_ram_text_bless(0x80010101u, &patch, 1);
  EXPECT_EQ(text[0x101], 0x5A) << "the reference takes the sanctioned patch";
  EXPECT_EQ(dirty_ram_text_native_ok(0x10100), 1);
}

TEST_F(DirtyRam, ExactRangeCheck) {
  static uint8_t text[0x1000];
  dirty_ram_register_text_image(0x10000, text, sizeof text);
  const PsxCodeRange ok[] = {{0x80010000u, 0x40}};
  // In order: an empty range, a range wholly past the image end at 0x11000, and one that starts
  // inside but runs to 0x11010.
  const PsxCodeRange bad[][1] = {{{0x80010000u, 0}}, {{0x80020000u, 4}}, {{0x80010FF0u, 0x20}}};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ok, 1), 1);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ok, 0), 0);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(nullptr, 1), 0);
  for (const auto& r : bad) EXPECT_EQ(dirty_ram_text_native_ok_ranges(r, 1), 0) << std::hex << r[0].guest_addr;
  // Five calls were refused above, yet the counter stands at 3, so not every refusal is counted.
  EXPECT_EQ(dirty_ram_text_native_blocked(), 3u);
  psx_write_byte(0x80010030u, 9);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ok, 1), 0);
  uint64_t count;
  uint32_t w[5];
  dirty_ram_text_exact_mismatch_stats(&count, w);
  EXPECT_EQ(count, 1u);
  // w[2] is the RAM offset of the difference, w[3] the value found in RAM and w[4] the value in
  // the reference.
  EXPECT_EQ(w[2], 0x10030u);
  EXPECT_EQ(w[3], 9u);
  EXPECT_EQ(w[4], 0u);
  const PsxCodeRange before[] = {{0x80010000u, 0x30}};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(before, 1), 1) << "the range ends before the change";
}

// A function's verdict is kept between entries; every way its code or the
// reference can change makes the next entry look again. The range list
// lies on page 0x10, marked modified by a store beside the function, so
// that a check compares bytes; case "clean page" uses page 0x11, where a
// check trusts the page until a store marks it.
TEST_F(DirtyRam, KeptTextVerdictsFollowEveryChange) {
  struct Case {
    const char* name;
    uint32_t range;  // start of the function's 0x80 bytes
    // Receives the reference array, so a case can derive a value that surely differs, such as
    // t[0x140] ^ 1. The lambdas capture nothing, which lets them convert to this plain function
    // pointer.
    void (*change)(uint8_t* text);
    int after;  // the verdict after the change
  };
  static const Case cases[] = {
      {"guest store into the function", 0x80010100u, [](uint8_t* t) { psx_write_byte(0x80010140u, t[0x140] ^ 1); }, 0},
      {"guest store of the same byte", 0x80010100u, [](uint8_t* t) { psx_write_byte(0x80010140u, t[0x140]); }, 1},
      {"guest store beside the function", 0x80010100u, [](uint8_t* t) { psx_write_word(0x80010400u, 0x12345678u); },
       1},
      {"state loaded over it", 0x80010100u,
       [](uint8_t* t) {
         memory_get_ram_ptr()[0x10140] ^= 1;
         // The direct write above goes unnoticed; this notice, spanning all 2 MiB, is what must
         // drop the kept verdict.
         psx_kernel_bless_note_range(0, 0x200000);
       },
       0},
      {"checkpoint put back", 0x80010100u,
       [](uint8_t* t) {
         memory_get_ram_ptr()[0x10140] ^= 1;
         dirty_ram_text_guard_ram_replaced();
       },
       0},
      {"DMA marks the page", 0x80010100u,
       [](uint8_t* t) {
         memory_get_ram_ptr()[0x10140] ^= 1;
         dirty_ram_mark_executable_range(0x10000, 0x1000);
       },
       0},
      {"reference blessed", 0x80010100u,
       [](uint8_t* t) {
         // Here RAM stays as it was and the reference moves away from it, so the verdict turns to
         // 0 from the other side.
         const uint8_t b = uint8_t(t[0x140] ^ 1);
         dirty_ram_text_bless(0x80010140u, &b, 1);
       },
       0},
      {"render pass store into the function", 0x80010100u,
       [](uint8_t* t) {
         // The pass writes RAM itself, past the text guard's notes.
         uint8_t& b = memory_get_ram_ptr()[0x10140];
         // RAM already holds the new byte when the store below repeats it, so comparing the
         // store's value with RAM would show no change. The verdict must fall because a store
         // happened at all.
         b ^= 1;
         g_psx_render_pass_active = 1;
         psx_write_byte(0x80010140u, b);
         g_psx_render_pass_active = 0;
       },
       0},
      {"host patch of the function", 0x80010100u,
       [](uint8_t* t) {
         memory_get_ram_ptr()[0x10140] ^= 1;
         dirty_ram_text_guard_ram_written(0x10140, 1);
       },
       0},
      {"host patch beside the function", 0x80010100u,
       [](uint8_t* t) {
         // The function covers 0x10100 to 0x1017F, so 0x10190 differs from the reference without
         // touching it.
         memory_get_ram_ptr()[0x10190] ^= 1;
         dirty_ram_text_guard_ram_written(0x10190, 1);
       },
       1},
      {"clean page marked by a store", 0x80011100u,
       [](uint8_t* t) {
         // Page 0x11 is still unmarked, so this change alone would go unseen. The store at 0x11400
         // marks the page and forces a comparison of bytes.
         memory_get_ram_ptr()[0x11140] ^= 1;
         psx_write_word(0x80011400u, 0x12345678u);
       },
       0},
  };
  for (const Case& c : cases) {
    static uint8_t text[0x2000];
    // Refilled for each case, because the bless case alters the reference array.
    for (size_t i = 0; i < sizeof text; ++i) text[i] = uint8_t(i * 7 + 1);
    std::memcpy(memory_get_ram_ptr() + 0x10000, text, sizeof text);
    dirty_ram_register_text_image(0x10000, text, sizeof text);
    // Removes the executable mark that the DMA case leaves on page 0x10.
    dirty_ram_clear_image_baseline();
    // Differs from the reference and lies outside the function, so page 0x10 is marked while the
    // function still matches. The assertion below also proves that no mark on page 0x11 survives
    // from an earlier case.
    psx_write_word(0x80010800u, 0xFFFFFFFFu);
    ASSERT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 16) << c.name;
    const PsxCodeRange fn[] = {{c.range, 0x80}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(fn, 1), 1) << c.name;
    // The second call goes through the kept verdict; without it the change would only be tested
    // against a first look.
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(fn, 1), 1) << c.name << ": kept";
    c.change(text);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(fn, 1), c.after) << c.name;
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(fn, 1), c.after) << c.name << ": again";
  }
  // A reference registered again over a page the dirty rule marks: the
  // function's bytes are compared with the new reference.
  {
    static uint8_t text[0x2000], other[0x2000];
    for (size_t i = 0; i < sizeof text; ++i) text[i] = uint8_t(i * 5 + 3);
    std::memcpy(other, text, sizeof other);
    // The two references differ in one byte, at 0x10140 inside the function; RAM keeps the bytes
    // of the first.
    other[0x140] ^= 1;
    std::memcpy(memory_get_ram_ptr() + 0x10000, text, sizeof text);
    dirty_ram_register_text_image(0x10000, text, sizeof text);
    dirty_ram_mark_executable_range(0x10000, 0x1000);
    const PsxCodeRange fn[] = {{0x80010100u, 0x80}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(fn, 1), 1);
    dirty_ram_register_text_image(0x10000, other, sizeof other);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(fn, 1), 0) << "compared with the new reference";
    dirty_ram_clear_image_baseline();
  }
  // A refused function runs again once its bytes are the reference's.
  static uint8_t text[0x1000];
  std::memcpy(memory_get_ram_ptr() + 0x10000, text, sizeof text);
  dirty_ram_register_text_image(0x10000, text, sizeof text);
  const PsxCodeRange fn[] = {{0x80010100u, 0x80}};
  psx_write_byte(0x80010140u, 1);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(fn, 1), 0);
  psx_write_byte(0x80010140u, 0);
  // Unlike dirty_ram_text_native_ok, this check does not latch a refusal: matching bytes are
  // enough to pass again.
  EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(fn, 1), 1);
  // Another list in the same place is not taken for the kept one: the
  // store lies past the kept list's bytes, in the longer list's.
  PsxCodeRange moved[] = {{0x80010100u, 0x80}};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(moved, 1), 1);
  // 0x10180 is the first byte past 0x10100 + 0x80, so the verdict for the short list still holds.
  psx_write_byte(0x80010180u, 1);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(moved, 1), 1);
  // The array's address and its count stay the same and only the length grows, now reaching
  // 0x10200. A verdict recognised by the list's address alone would wrongly pass.
  moved[0].length = 0x100;
  EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(moved, 1), 0);
}

TEST_F(DirtyRam, KernelVerdictsAndInvalidation) {
  // Both entries lie in one kernel body but each has its own verdict, hence two verifications for
  // one body.
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x548), 1);
  EXPECT_EQ(stat(4), 2u) << "two verifications";
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x544), 0) << "not a body entry";
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x4BA0), 0) << "outside the window";
  // A store into a body resets that body's verdicts (same value: the body
  // still matches on the next check).
  psx_write_word(0x80000550u, 0);
  EXPECT_EQ(stat(5), 2u) << "both entries share the body";
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
  EXPECT_EQ(stat(4), 3u);
  psx_write_word(0x80000600u, 0);
  EXPECT_EQ(stat(5), 2u) << "a store outside every body resets nothing";
  // A store that changes the body makes it different for good.
  psx_write_word(0x80000554u, 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x548), 0);
  // Only 0x548 has been asked since the store, so one entry is recorded as different.
  EXPECT_EQ(stat(2), 1u);
  psx_write_word(0x80000554u, 0);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1) << "the entry's own verdict was reset by the store";
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x548), 1);
  // Code arriving anywhere in the window drops every verdict.
  dirty_ram_mark_executable_range(0x4000, 4);
  uint64_t s[8];
  psx_kernel_bless_stats(s);
  // The four bytes at 0x4000 touch neither entry's body, yet no verdict of either kind, matching
  // or different, is left.
  EXPECT_EQ(s[1] + s[2], 0u);
  psx_kernel_bless_reset_for_boot();
  // The address must equal a patch range's end exactly; four bytes earlier does not count.
  EXPECT_EQ(psx_kernel_patch_range_ends_at(0x27E4), 1);
  EXPECT_EQ(psx_kernel_patch_range_ends_at(0x27E0), 0);
}

TEST(KernelPatchCmp, DifferencesInsidePatchRangesAreSkipped) {
  uint8_t ram[0x100] = {}, rom[0x100] = {};
  const PsxKernelPatchRange pr[] = {{0x20, 0x30}, {0x40, 0x48}, {0xF0, 0x100}};
  ram[0x24] = 1;
  ram[0x44] = 1;
  uint64_t skips = 0;
  // Compares 0x10 up to 0x80. The difference at 0x24 lies in the first range and the one at 0x44
  // in the second; each is passed over. The third range starts beyond the window and adds no skip.
  EXPECT_EQ(psx_kernel_patch_cmp(pr, 3, ram, rom, 0, 0, 0x10, 0x80, &skips), 0);
  EXPECT_EQ(skips, 2u) << "one skip per range passed";
  ram[0x50] = 1;
  EXPECT_EQ(psx_kernel_patch_cmp(pr, 3, ram, rom, 0, 0, 0x10, 0x80, nullptr), 1);
  // The end is exclusive, so stopping at 0x48 leaves the difference at 0x50 out.
  EXPECT_EQ(psx_kernel_patch_cmp(pr, 3, ram, rom, 0, 0, 0x10, 0x48, nullptr), 0);
  // Window offsets: RAM 0x500.. compares with ROM from rom_off.
  std::vector<uint8_t> big_ram(0x600, 0), big_rom(0x200, 0);
  big_ram[0x510] = 3;
  big_rom[0x110] = 3;
  // RAM 0x510 is 0x10 into the window at 0x500, so it pairs with ROM 0x100 + 0x10 = 0x110. A null
  // range list is accepted with a count of 0.
  EXPECT_EQ(psx_kernel_patch_cmp(nullptr, 0, big_ram.data(), big_rom.data(), 0x500, 0x100, 0x500, 0x600, nullptr), 0);
}

TEST(KernelBless, WindowPastTheRomIsFatal) {
  // The statement runs in a child process, so neither the exit nor the activated image reaches
  // other tests. The window is 0x4BA0 - 0x500 = 0x46A0 bytes; from 0x7E000 it would end at
  // 0x826A0, past the ROM's 0x80000.
  EXPECT_EXIT(
      {
        static PsxBiosImage img{};
        img.kbless_ram_lo = 0x500;
        img.kbless_ram_hi = 0x4BA0;
        img.kbless_rom_off = 0x7E000;
        static PsxBiosBackend b{};
        b.image = &img;
        psx_bios_activate(&b);
        psx_kernel_bless_dispatchable(0x540);
      },
      ::testing::ExitedWithCode(1), "FATAL: psx_bios_image kbless window \\[0x7E000,\\+0x46A0\\) exceeds the 524288-byte ROM");
}

TEST_F(DirtyRam, OverlayWatchGenerations) {
  overlay_watch_set_range(0x100000, 0x1000);
  // The sum spans pages 0x100 and 0x101, of which only the first is watched. This shows which
  // stores count.
  const uint32_t s0 = overlay_watch_pagegen_sum(0x100000, 0x2000);
  psx_write_word(0x80101000u, 1);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x100000, 0x2000), s0) << "unwatched page";
  psx_write_half(0x80100010u, 1);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x100000, 0x2000), s0 + 1);
  EXPECT_EQ(fake_calls("overlay_loader_active_write_check"),
            (std::vector<std::string>{"overlay_loader_active_write_check(100010,2)"}));
  overlay_watch_invalidate_after_ram_restore();
  // One step came from the store and two from the restore, which advances the unwatched page as
  // well.
  EXPECT_EQ(overlay_watch_pagegen_sum(0x100000, 0x2000), s0 + 3) << "every page advances after a restore";
  // An empty range and one outside RAM both sum to 0.
  EXPECT_EQ(overlay_watch_pagegen_sum(0x100000, 0), 0u);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x900000, 4), 0u);
  overlay_watch_clear_range(0x100000, 0x1000);
  psx_write_word(0x80100000u, 2);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x100000, 0x2000), s0 + 3);
}

TEST_F(DirtyRam, StoreForgetsWhatTheInterpreterExecutedInThePage) {
  g_dirty_ram_exec_page_bitmap[0] = 1u << 16;
  // Each page has 32 words of 32 bits, one bit per 4-byte instruction. This is the first word of
  // page 0x10 and the next line sets its last, so a partial clear would show.
  g_dirty_ram_exec_pc_bitmap[16 * 32] = 0xFFFFFFFFu;
  g_dirty_ram_dispatch_seg_bitmap[2][16 * 32 + 31] = 1;
  g_dirty_ram_exec_pc_bitmap[17 * 32] = 1;
  // A single byte is enough to forget the whole page.
  psx_write_byte(0x80010003u, 1);
  EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0], 0u);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[16 * 32], 0u);
  EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[2][16 * 32 + 31], 0u);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[17 * 32], 1u) << "other pages keep theirs";
}

}  // namespace
