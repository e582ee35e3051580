// Segment-miss records.
#include <gtest/gtest.h>

#include <string>

#include "interp/segment_miss.h"

namespace {

// Stands for the set of compiled entries. It accepts two KSEG0 addresses only, so an alias in
// another segment fails it and needs its home looked up.
int entry_at_kseg0_12340(uint32_t a) { return a == 0x80012340u || a == 0x80020000u; }

TEST(SegmentMiss, KusegAliasOfACompiledEntryRecordsItsHome) {
  // The home is the same physical address in KSEG0: 0x00012340 becomes 0x80012340, which the
  // predicate accepts.
  EXPECT_EQ(psx_segment_miss_note(0x00012340, entry_at_kseg0_12340, 0x1, 0x2, 7), 0x80012340u);
  PsxSegmentMissEvent e{};
  psx_segment_miss_get(&e, 0);
  EXPECT_EQ(e.addr, 0x00012340u);
  EXPECT_EQ(e.home, 0x80012340u);
  EXPECT_EQ(e.ra, 1u);
  EXPECT_EQ(e.sp, 2u);
  EXPECT_EQ(e.frame, 7u);
  EXPECT_EQ(e.kind, 0u);
  // The entry itself, an address without any mirror entry, and no predicate
  // record nothing.
  EXPECT_EQ(psx_segment_miss_note(0x80012340, entry_at_kseg0_12340, 0, 0, 0), 0u);
  EXPECT_EQ(psx_segment_miss_note(0x00012344, entry_at_kseg0_12340, 0, 0, 0), 0u);
  EXPECT_EQ(psx_segment_miss_note(0x00012340, nullptr, 0, 0, 0), 0u);
  // The tests compare absolute totals, so each one needs the records to be empty when it starts.
  EXPECT_EQ(psx_segment_miss_total(), 1u);
  EXPECT_EQ(psx_segment_miss_home(0xA0012340, entry_at_kseg0_12340), 0x80012340u);
  EXPECT_EQ(std::string(psx_segment_miss_kind_name(1)), "bios");
  EXPECT_EQ(std::string(psx_segment_miss_kind_name(7)), "game");
}

TEST(SegmentMiss, RepeatsCountOnceInTheTableAndEveryTimeInTheRing) {
  for (int i = 0; i < 3; ++i) psx_segment_miss_record(0x00020000, 0x80020000, 0, 0, 0);
  EXPECT_EQ(psx_segment_miss_unique(), 1u);
  EXPECT_EQ(psx_segment_miss_total(), 3u);
  uint64_t count = 0;
  // The outputs may be null one by one, and the result is the number of rows filled: one address,
  // though there is room for four.
  EXPECT_EQ(psx_segment_miss_summary(nullptr, nullptr, &count, nullptr, 4), 1);
  EXPECT_EQ(count, 3u);
}

TEST(SegmentMiss, RingWrapsAndTheTableFillsUp) {
  // All addresses differ. The ring has 4096 slots, so event 4096, counted from 0, lands in slot
  // 4096 % 4096 = 0, while the table stops at 1024 addresses.
  for (uint32_t i = 0; i < 4097; ++i) psx_segment_miss_record_kind(0x1000 + 4 * i, 1, 0, 0, i, 1);
  EXPECT_EQ(psx_segment_miss_total(), 4097u);
  PsxSegmentMissEvent e{};
  psx_segment_miss_get(&e, 0);
  EXPECT_EQ(e.seq, 4096u);  // the 4,097th event overwrote slot 0
  EXPECT_EQ(psx_segment_miss_unique(), 1024u);
  // With the table full, a new address still counts in the total and only the table leaves it out.
  psx_segment_miss_record(0x00900000, 1, 0, 0, 0);
  EXPECT_EQ(psx_segment_miss_unique(), 1024u);
  EXPECT_EQ(psx_segment_miss_total(), 4098u);
  psx_segment_miss_reset();
  EXPECT_EQ(psx_segment_miss_total(), 0u);
  EXPECT_EQ(psx_segment_miss_unique(), 0u);
}

TEST(SegmentMiss, SummaryOrdersByCountThenAddress) {
  // The higher of the two tied addresses is recorded first, so insertion order cannot pass for
  // address order.
  for (int i = 0; i < 5; ++i) psx_segment_miss_record(0x80010000, 1, 0, 0, 0);
  for (int i = 0; i < 5; ++i) psx_segment_miss_record(0x80008000, 1, 0, 0, 0);
  for (int i = 0; i < 9; ++i) psx_segment_miss_record(0x80030000, 1, 0, 0, 0);
  uint32_t addrs[4] = {};
  uint64_t counts[4] = {};
  ASSERT_EQ(psx_segment_miss_summary(addrs, nullptr, counts, nullptr, 4), 3);
  EXPECT_EQ(addrs[0], 0x80030000u);
  EXPECT_EQ(addrs[1], 0x80008000u);
  EXPECT_EQ(addrs[2], 0x80010000u);
  EXPECT_EQ(counts[0], 9u);
  // Three addresses are on record, but the capacity of 1 limits both the rows written and the
  // result.
  EXPECT_EQ(psx_segment_miss_summary(addrs, nullptr, nullptr, nullptr, 1), 1);
}

}  // namespace
