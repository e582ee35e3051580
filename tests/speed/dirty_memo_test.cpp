// The interpreter's memo of the dirty answer at branch targets (one answer
// per 4 KiB page) against dirty_ram_is_dirty itself, over sequences of
// targets that move about one page and cross onto others, with the overlay
// region floor and the text image start on page bounds and inside pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "interp/interp_internal.h"

namespace {

struct Bounds {
  const char* what;
  uint32_t floor;
  uint32_t text_lo;
};

class DirtyMemo : public ::testing::TestWithParam<Bounds> {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    dirty_ram_reset_for_boot();
    saved_floor_ = g_overlay_region_floor;
    saved_text_lo_ = g_text_image_lo;
    g_overlay_region_floor = GetParam().floor;
    g_text_image_lo = GetParam().text_lo;
    // Run-time code on one page of the text; the pages of the bounds stay
    // clean in the bitmap, so the bound splits its page into a clean and an
    // always-dirty part.
    dirty_ram_mark_executable_range(0x40000u, 0x1000u);
  }
  void TearDown() override {
    g_overlay_region_floor = saved_floor_;
    g_text_image_lo = saved_text_lo_;
    dirty_ram_reset_for_boot();
  }
  uint32_t saved_floor_ = 0;
  uint32_t saved_text_lo_ = 0;
};

// Offsets on the pages of both bounds, both sides of each, in an order that
// goes back and forth on a page, as a loop over two blocks does.
std::vector<uint32_t> targets(const Bounds& b) {
  std::vector<uint32_t> out;
  for (const uint32_t bound : {b.floor, b.text_lo}) {
    const uint32_t page = bound & ~0xFFFu;
    for (const uint32_t off : {page, bound - 4, bound, bound + 4, page + 0xFFCu, bound - 4, page + 0x10u, bound}) {
      if (off >= page && off <= page + 0xFFCu) out.push_back(off);
    }
    out.push_back(page + 0x1000u);
    out.push_back(page - 4);
    out.push_back(bound);
  }
  for (const uint32_t off : {0x40000u, 0x40FFCu, 0x41000u, 0x3FFFCu, 0x40800u}) out.push_back(off);
  return out;
}

TEST_P(DirtyMemo, AnswersAsTheDirtyRuleDoesForEveryTarget) {
  const std::vector<uint32_t> offs = targets(GetParam());
  InterpDirtyMemo memo;
  for (const uint32_t off : offs) {
    const uint32_t pc = 0x80000000u | off;
    EXPECT_EQ(interp_page_dirty_memo(&memo, pc, off), dirty_ram_is_dirty(pc) != 0)
        << GetParam().what << ": offset 0x" << std::hex << off;
  }
  // A page turning dirty afterwards is seen at once (the generation moved).
  const uint32_t clean = ((GetParam().text_lo + GetParam().floor) / 2) & ~3u;  // between the always-dirty ranges
  EXPECT_FALSE(interp_page_dirty_memo(&memo, 0x80000000u | clean, clean));
  dirty_ram_mark_executable_range(clean, 4);
  EXPECT_TRUE(interp_page_dirty_memo(&memo, 0x80000000u | (clean + 8), clean + 8));
}

// A page remembered whole is answered from the memo for its other offsets
// only while the bounds stay: a bound moved into it splits it at once, and
// moved out again makes it whole.
TEST_P(DirtyMemo, ABoundMovedIntoARememberedPageSplitsItAtOnce) {
  const uint32_t page = 0x20000u;  // clean, between the always-dirty ranges of every case
  const uint32_t floor = GetParam().floor;
  InterpDirtyMemo memo;
  const auto check = [&](uint32_t off, const char* when) {
    EXPECT_EQ(interp_page_dirty_memo(&memo, 0x80000000u | off, off), dirty_ram_is_dirty(0x80000000u | off) != 0)
        << GetParam().what << ", " << when << ": offset 0x" << std::hex << off;
  };
  for (const uint32_t off : {page, page + 0x800u, page + 0xFFCu}) check(off, "whole");
  g_overlay_region_floor = page + 0x800u;
  for (const uint32_t off : {page + 0x7FCu, page + 0x800u, page + 0x4u, page + 0xFFCu, page + 0x7FCu}) {
    check(off, "floor inside");
  }
  g_overlay_region_floor = floor;
  for (const uint32_t off : {page + 0x7FCu, page + 0x800u, page + 0x4u}) check(off, "floor back");
}

INSTANTIATE_TEST_SUITE_P(Bounds, DirtyMemo,
                         ::testing::Values(Bounds{"bounds on page starts", 0x98000u, 0x10000u},
                                           Bounds{"floor inside a page", 0x98A40u, 0x10000u},
                                           Bounds{"text start inside a page", 0x98000u, 0x11800u},
                                           Bounds{"both inside one page", 0x7B3F0u, 0x7B010u}));

}  // namespace
