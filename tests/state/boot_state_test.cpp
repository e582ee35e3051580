// The savestate container: round trips, the header check, the validating
// reader (refusals leave the machine unchanged), decompression limits, the
// VRAM mirror and crash-safe file saves.
#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/psx_icache.h"
#include "state/state_file.h"
#include "tests/state/machine_fixture.h"
#include "tests/support/disc_builder.h"

using namespace state_test;

namespace {

// A file that cannot be opened reads as an empty vector, so comparing it with a real save fails
// the expectation instead of throwing.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Builds the payload of a compressed section: the raw length in the first four bytes, then the
// zlib stream. compress2 uses n both ways, as room on entry and as the real stream size on return,
// so the second resize cuts the unused tail that would otherwise count as payload.
std::vector<uint8_t> zlib_pack(const std::vector<uint8_t>& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::vector<uint8_t> out(n + 4);
  EXPECT_EQ(compress2(out.data() + 4, &n, raw.data(), uLong(raw.size()), 1), Z_OK);
  out.resize(n + 4);
  put32(out.data(), uint32_t(raw.size()));
  return out;
}

// Reads the process's peak resident size in KiB. The mark does not fall when memory is freed, so
// the difference between two readings shows only growth beyond the earlier peak. Returns -1 if the
// line is absent.
long peak_rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Returns the text the header check writes for a refused container. The 256 bytes hold several
// reasons joined by commas.
std::string check_reason(const std::vector<uint8_t>& c, uint32_t bios = kBios, uint32_t entry = kEntry) {
  char reason[256];
  boot_state_check_buffer(c.data(), c.size(), bios, entry, reason, sizeof reason);
  return reason;
}

}  // namespace

TEST_F(MachineTest, SaveLoadSaveIsByteIdentical) {
  fill_machine(&ctx, 7);
  const std::vector<uint8_t> first = save_compressed(&ctx);
  const std::vector<uint8_t> raw_first = fingerprint(&ctx);
  const CPUState saved = ctx;
  // A second fill with another seed overwrites the saved state, and the check after it proves the
  // two differ. Without that, a load that did nothing would still pass.
  fill_machine(&ctx, 99);
  ASSERT_NE(fingerprint(&ctx), raw_first);
  ASSERT_EQ(boot_state_load_buffer(first.data(), first.size(), kBios, kEntry, &ctx), 1);
  // Only the leading bytes that form the CPU section are compared, because the rest of CPUState is
  // not part of it.
  EXPECT_EQ(std::memcmp(&ctx, &saved, PSX_CPU_SECTION_BYTES), 0);
  EXPECT_EQ(save_compressed(&ctx), first);
  EXPECT_EQ(fingerprint(&ctx), raw_first);
}

// Each row damages a copy of one good container and compares the whole reason text, so both the
// wording and the order of the reasons are fixed. The header's last word lies at offsets 32 to 35,
// which is why 35 bytes is one too few. The size limit is passed by a single byte over 64 MiB.
TEST_F(MachineTest, HeaderCheckNamesEveryReasonInOrder) {
  fill_machine(&ctx, 3);
  const std::vector<uint8_t> good = save_compressed(&ctx);
  EXPECT_EQ(boot_state_check_buffer(good.data(), good.size(), kBios, kEntry, nullptr, 0), 1);

  struct Row {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"35 bytes", [](std::vector<uint8_t>& c) { c.resize(35); }, "missing_or_truncated"},
      {"too large", [](std::vector<uint8_t>& c) { c.resize((64u << 20) + 1); }, "too_large"},
      {"magic", [](std::vector<uint8_t>& c) { put32(&c[0], 0x11223344); }, "magic=11223344(want 50535842)"},
      {"version", [](std::vector<uint8_t>& c) { put32(&c[4], 6); }, "version=6(want 7..9)"},
      {"several",
       [](std::vector<uint8_t>& c) {
         // Three wrong fields at once: the reasons are collected and joined, not cut off at the
         // first mismatch.
         put32(&c[8], 0xDEAD0001);
         put32(&c[12], 0x80020000);
         put32(&c[24], 77);
       },
       "bios=DEAD0001(want 1234ABCD),entry=80020000(want 80010000),codegen_ver=77(want 3)"},
      {"layout stops the check",
       [](std::vector<uint8_t>& c) {
         // Magic, layout word and BIOS value are all wrong, yet the expected text has no BIOS
         // reason: a layout mismatch ends the list after the reasons already found.
         put32(&c[0], 1);
         put32(&c[32], le32(&c[32]) ^ 0x40);
         put32(&c[8], 5);
       },
       "magic=00000001(want 50535842),enhancement_memory_layout_or_execution_profile"},
      {"RAM size",
       [](std::vector<uint8_t>& c) { put32(&c[32], le32(&c[32]) ^ 0x08A50000u); },
       "main_ram=8MiB(want 2MiB)"},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> c = good;
    r.edit(c);
    EXPECT_EQ(check_reason(c), r.want) << r.name;
    // The reason buffer is optional; with null and size 0 the verdict must be the same.
    EXPECT_EQ(boot_state_check_buffer(c.data(), c.size(), kBios, kEntry, nullptr, 0), 0) << r.name;
  }
  // Codegen hash and ABI tag.
  std::vector<uint8_t> c = good;
  // Adding one to the stored hash makes it wrong whatever its value is. The expected hash is not
  // spelled out here, so only the start of the text and the ABI part are matched.
  put32(&c[16], le32(&c[16]) + 1);
  put32(&c[20], 5);
  const std::string reason = check_reason(c);
  EXPECT_EQ(reason.rfind("codegen_hash=", 0), 0u) << reason;
  EXPECT_NE(reason.find(",abi_tag=5(want "), std::string::npos) << reason;
  // A short reason buffer keeps the reasons that fit.
  c = good;
  put32(&c[8], 1);
  put32(&c[12], 2);
  // The BIOS reason takes 28 characters plus the terminator and fits in 40. The entry reason with
  // its comma would add 30 more, so it is dropped whole rather than cut in the middle.
  char small[40];
  EXPECT_EQ(boot_state_check_buffer(c.data(), c.size(), kBios, kEntry, small, sizeof small), 0);
  EXPECT_STREQ(small, "bios=00000001(want 1234ABCD)");
}

TEST_F(MachineTest, RefusedContainersLeaveTheMachineUnchanged) {
  fill_machine(&ctx, 11);
  const std::vector<uint8_t> good = save_compressed(&ctx);
  // The live machine now differs from the container, so a section that was applied before the
  // refusal and not undone shows up in the comparisons below.
  fill_machine(&ctx, 12);
  const std::vector<uint8_t> before = fingerprint(&ctx);
  const CPUState cpu_before = ctx;

  struct Row {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
  };
  // Wraps a change to the parsed container as a row: split the good bytes, change the sections,
  // join them again. Rows that need a false count or a cut end edit the bytes directly instead.
  // The returned lambda refers to good, which must outlive the rows.
  auto edit = [&](std::function<void(Container&)> f) {
    return [&good, f] {
      Container c = split(good);
      f(c);
      return join(c);
    };
  };
  const std::vector<Row> rows = {
      {"bios", [&] { auto c = good; put32(&c[8], 1); return c; }},
      {"count 0", [&] { auto c = good; put32(&c[28], 0); return c; }},
      {"count 257", [&] { auto c = good; put32(&c[28], 257); return c; }},
      {"truncated section", [&] { auto c = good; c.resize(c.size() - 10); return c; }},
      {"count beyond the data", [&] { auto c = good; put32(&c[28], le32(&c[28]) + 1); return c; }},
      {"flag 2", edit([](Container& c) { find(c, BS_SCRATCHPAD)->flags = 2; })},
      {"short compressed", edit([](Container& c) { find(c, BS_RAM)->payload.resize(3); })},
      {"raw length lies", edit([](Container& c) { put32(find(c, BS_RAM)->payload.data(), (2u << 20) - 4); })},
      {"corrupt stream", edit([](Container& c) { find(c, BS_SCRATCHPAD)->payload[8] ^= 0xFF; })},
      {"missing scratchpad", edit([](Container& c) { erase(c, BS_SCRATCHPAD); })},
      {"version 9 without 18", edit([](Container& c) { erase(c, BS_GAME_STARTED); })},
      {"two sections 18",
       edit([](Container& c) { c.secs.push_back(*find(c, BS_GAME_STARTED)); })},
      {"game started 2", edit([](Container& c) { find(c, BS_GAME_STARTED)->payload[0] = 2; })},
      {"game started high byte", edit([](Container& c) { find(c, BS_GAME_STARTED)->payload[3] = 1; })},
      {"timers 47 bytes", edit([](Container& c) { find(c, BS_TIMERS)->payload.resize(47); })},
      {"irq 10 bytes", edit([](Container& c) { find(c, BS_IRQ)->payload.resize(10); })},
      {"dirty bitmap not words", edit([](Container& c) { find(c, BS_DIRTY_RAM)->payload.push_back(0); })},
      {"cd audio count lies", edit([](Container& c) { put32(find(c, BS_CD_AUDIO)->payload.data(), 9); })},
      {"sio refused by its validator",
       edit([](Container& c) {
         // Starts from a genuine snapshot of the right length and changes one field, so a length
         // check cannot be what refuses it. Clearing the flag stores the bytes raw, which avoids
         // packing them again.
         Sec* s = find(c, BS_SIO);
         std::vector<uint8_t> raw(sio_snapshot_bytes());
         sio_snapshot_write(raw.data());
         put32(raw.data() + 38, 7);  // card port out of range
         s->flags = 0;
         s->payload = raw;
       })},
      {"mdec refused by its validator",
       edit([](Container& c) {
         Sec* s = find(c, BS_MDEC);
         std::vector<uint8_t> raw(mdec_snapshot_bytes());
         mdec_snapshot_write(raw.data());
         put32(raw.data(), 3);  // unknown version
         s->flags = 0;
         s->payload = raw;
       })},
      {"gpu reader refuses after ram was applied",
       edit([](Container& c) {
         // The payload has the exact size the GPU expects and only its content is bad. The refusal
         // therefore comes late, and whatever was applied before it has to be rolled back.
         Sec* s = find(c, BS_GPU);
         s->flags = 0;
         s->payload.assign(gpu_snapshot_bytes(), 0xFF);
       })},
  };
  // The rows share one machine and run in turn, so a row that does alter it makes the following
  // rows fail too; look at the first failure.
  for (const Row& r : rows) {
    const std::vector<uint8_t> bad = r.make();
    EXPECT_EQ(boot_state_load_buffer(bad.data(), bad.size(), kBios, kEntry, &ctx), 0) << r.name;
    // Compares the whole struct, including fields outside the CPU section, which the fingerprint
    // may not show.
    EXPECT_EQ(std::memcmp(&ctx, &cpu_before, sizeof ctx), 0) << r.name;
    EXPECT_TRUE(fingerprint(&ctx) == before) << r.name;
  }
}

TEST_F(MachineTest, ResumePcTestRefusesBeforeApplying) {
  fill_machine(&ctx, 21);
  ctx.pc = 0;
  const std::vector<uint8_t> c = save_compressed(&ctx);
  fill_machine(&ctx, 22);
  const std::vector<uint8_t> before = fingerprint(&ctx);
  // Starts at 1 so that the 0 expected below must have been written by the load, which reports the
  // rejected pc here.
  uint32_t bad = 1;
  auto pc_ok = [](uint32_t pc) { return pc != 0 ? 1 : 0; };
  // A pc refused by the callback gives -2, which callers can tell from the 0 of a bad container.
  EXPECT_EQ(boot_state_load_buffer_checked(c.data(), c.size(), kBios, kEntry, &ctx, pc_ok, &bad), -2);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(fingerprint(&ctx), before);
}

// Counterpart of the refusal test: older versions, a missing optional section and unassigned ids
// must still load.
TEST_F(MachineTest, AcceptedVariants) {
  fill_machine(&ctx, 31);
  const std::vector<uint8_t> good = save_compressed(&ctx);
  struct Row {
    const char* name;
    std::function<void(Container&)> edit;
  };
  const std::vector<Row> rows = {
      {"version 8 without 18",
       [](Container& c) {
         // Section 18 is required in version 9, where leaving it out is refused, but not in
         // version 8. The version word therefore has to be lowered together with the removal.
         put32(&c.header[4], 8);
         erase(c, BS_GAME_STARTED);
       }},
      {"version 7", [](Container& c) { put32(&c.header[4], 7); }},
      {"without 16", [](Container& c) { erase(c, BS_ICACHE); }},
      {"unassigned id 40 stored", [](Container& c) { c.secs.push_back(Sec{40, 0, {1, 2, 3}}); }},
      {"unassigned id 40 compressed",
       [](Container& c) { c.secs.push_back(Sec{40, 1, zlib_pack(std::vector<uint8_t>(300, 9))}); }},
      {"id 0", [](Container& c) { c.secs.insert(c.secs.begin(), Sec{0, 0, {}}); }},
  };
  for (const Row& r : rows) {
    Container c = split(good);
    r.edit(c);
    const std::vector<uint8_t> bytes = join(c);
    EXPECT_EQ(boot_state_load_buffer(bytes.data(), bytes.size(), kBios, kEntry, &ctx), 1) << r.name;
  }
  // Trailing bytes are ignored.
  std::vector<uint8_t> tail = good;
  // Reading stops after the counted sections, so extra bytes are harmless while missing ones are
  // refused.
  tail.insert(tail.end(), 100, 0xEE);
  EXPECT_EQ(boot_state_load_buffer(tail.data(), tail.size(), kBios, kEntry, &ctx), 1);
}

TEST_F(MachineTest, EightByteInterruptSectionRestoresVblankDistanceAsZero) {
  fill_machine(&ctx, 41);
  fingerprint(&ctx);  // devices brought up to the current cycle
  // Set after the fingerprint, because bringing the devices up to date could move the distance
  // away from 1234.
  interrupts_set_cycles_since_vblank(1234);
  Container c = split(save_compressed(&ctx));
  EXPECT_EQ(le32(find(c, BS_IRQ)->payload.data() + 8), 1234u);
  // The distance is the word at offset 8, so cutting to 8 bytes removes just that. A length
  // between the two forms, such as 10 bytes, is refused.
  find(c, BS_IRQ)->payload.resize(8);
  const std::vector<uint8_t> bytes = join(c);
  ASSERT_EQ(boot_state_load_buffer(bytes.data(), bytes.size(), kBios, kEntry, &ctx), 1);
  // Zero proves that the load wrote a value: the machine was set to 1234 before the save and was
  // not refilled.
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
  EXPECT_EQ(i_mask, 0x5u);
}

// CPU timing is restored into the CPU context, so a container with that section is refused when
// the context is null. Once the section is removed, the same container loads without one.
TEST_F(MachineTest, CpuTimingNeedsACpuContext) {
  fill_machine(&ctx, 51);
  const std::vector<uint8_t> with = save_compressed(&ctx);
  EXPECT_EQ(boot_state_load_buffer(with.data(), with.size(), kBios, kEntry, nullptr), 0);
  Container c = split(with);
  erase(c, BS_CPU_TIMING);
  const std::vector<uint8_t> without = join(c);
  EXPECT_EQ(boot_state_load_buffer(without.data(), without.size(), kBios, kEntry, nullptr), 1);
}

TEST_F(MachineTest, CpuTimingIsStoredAsDistances) {
  fill_machine(&ctx, 52);
  // Ready cycles are saved relative to the cycle count. Saved at count 1000, a ready cycle of 1017
  // is stored as 17 and comes back as 1017 once the count is 1000 again.
  ctx.gte_ready_cycle = psx_cycle_count + 17;
  // A ready cycle in the past has distance 0, so it returns as the saved count itself and not as
  // the original 0.
  ctx.muldiv_ready_cycle = 0;  // already passed
  ctx.pending_load_reg = 9;
  const std::vector<uint8_t> c = save_compressed(&ctx);
  // Moves the clock on after the save, so the load has to bring back the count as well as the
  // ready cycles.
  psx_cycle_count += 5000;
  const uint64_t saved_count = psx_cycle_count - 5000;
  // Different from the saved 9, so a load that skipped the field would be noticed.
  ctx.pending_load_reg = 32;
  g_boot_state_cpu_timing_restored = 0;
  ASSERT_EQ(boot_state_load_buffer(c.data(), c.size(), kBios, kEntry, &ctx), 1);
  EXPECT_EQ(psx_cycle_count, saved_count);
  EXPECT_EQ(ctx.gte_ready_cycle, saved_count + 17);
  EXPECT_EQ(ctx.muldiv_ready_cycle, saved_count);
  EXPECT_EQ(ctx.pending_load_reg, 9);
  EXPECT_EQ(g_boot_state_cpu_timing_restored, 1);
}

TEST_F(MachineTest, FileSavesCompressSectionsOf256BytesOrMore) {
  fill_machine(&ctx, 61);
  // These two sizes lie on either side of the 256-byte threshold and serve as its samples. If a
  // snapshot format changes size, this stops the test before the flag checks lose their meaning.
  ASSERT_EQ(dma_snapshot_bytes(), 253u);
  ASSERT_EQ(gpu_snapshot_bytes(), 288u);
  Container c = split(save_compressed(&ctx));
  EXPECT_EQ(le32(&c.header[28]), 19u);
  // The order in the file is not numeric: 14 follows 16, 21 comes before 20, and 17 and 19 do not
  // occur.
  const std::vector<uint32_t> order = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20};
  ASSERT_EQ(c.secs.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(c.secs[i].id, order[i]);
  EXPECT_EQ(find(c, BS_DMA)->flags, 0u);  // 253 bytes
  EXPECT_EQ(find(c, BS_GPU)->flags, 1u);  // 288 bytes
  for (uint32_t id : {4u, 5u, 6u, 18u, 20u}) EXPECT_EQ(find(c, id)->flags, 0u) << id;
  for (uint32_t id : {1u, 2u, 3u, 8u, 10u, 16u}) EXPECT_EQ(find(c, id)->flags, 1u) << id;
  // The fingerprint is a container of the same form with every section stored raw, even RAM, so it
  // can be compared without involving zlib.
  Container raw = split(fingerprint(&ctx));
  for (const Sec& s : raw.secs) EXPECT_EQ(s.flags, 0u) << s.id;
}

// LZCR counts the leading bits equal to the sign bit of LZCS: 0x00FFFFFF starts with eight zeros
// and gives 8, 0xF0000000 starts with four ones and gives 4, and all zeros or all ones give 32.
TEST_F(MachineTest, CpuSectionCarriesLzcrDerivedFromLzcs) {
  fill_machine(&ctx, 62);
  struct Row {
    uint32_t lzcs, lzcr;
  } rows[] = {{0, 32}, {0xFFFFFFFFu, 32}, {1, 31}, {0x80000000u, 1}, {0xF0000000u, 4}, {0x00FFFFFFu, 8}};
  for (const Row& r : rows) {
    ctx.cop2_data[30] = r.lzcs;
    // A wrong value planted in the result register shows that the save computes LZCR from LZCS
    // instead of copying what the register holds.
    ctx.cop2_data[31] = 12345;
    Container c = split(fingerprint(&ctx));
    // Register 31 lies 31 * 4 = 124 bytes into the array.
    EXPECT_EQ(le32(find(c, BS_CPU)->payload.data() + offsetof(CPUState, cop2_data) + 124), r.lzcr) << r.lzcs;
  }
}

TEST_F(MachineTest, RawSnapshotsCopyOnlyDirtyVramRows) {
  gpu_vram_dirty_set_tracking(1);
  fill_machine(&ctx, 71);
  fingerprint(&ctx);
  // The first snapshot has no usable mirror yet and copies all 512 rows; the second, with nothing
  // drawn in between, copies none.
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  fingerprint(&ctx);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  // Two rows drawn: exactly those are copied, and the snapshot holds them.
  std::vector<uint16_t> line(1024, 0x7C1F);
  // Each transfer fills one full row, 1024 pixels of 2 bytes, at y = 100 and y = 300.
  gr_vram_transfer_in(0, 100, 1024, 1, line.data());
  gr_vram_transfer_in(0, 300, 1024, 1, line.data());
  Container c = split(fingerprint(&ctx));
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 2u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  const uint8_t* vram = find(c, BS_VRAM)->payload.data();
  // Row 300 starts at byte 300 * 2048 = 614400. The comparison after it covers the whole 1 MiB and
  // so catches rows wrongly left stale.
  EXPECT_EQ(std::memcmp(vram + 300 * 2048, line.data(), 2048), 0);
  EXPECT_EQ(std::memcmp(vram, gpu_get_vram(), 1 << 20), 0);
  // A load with tracking on leaves the mirror equal to the loaded VRAM.
  const std::vector<uint8_t> saved = save_compressed(&ctx);
  fill_machine(&ctx, 72);
  ASSERT_EQ(boot_state_load_buffer(saved.data(), saved.size(), kBios, kEntry, &ctx), 1);
  Container after = split(fingerprint(&ctx));
  // The snapshot after the load still takes the incremental path, so a row the load changed
  // without updating the mirror would appear as old data in the next comparison.
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  EXPECT_EQ(std::memcmp(find(after, BS_VRAM)->payload.data(), gpu_get_vram(), 1 << 20), 0);
}

TEST_F(MachineTest, DecompressionBombIsRefusedWithinBoundedMemory) {
  fill_machine(&ctx, 81);
  const std::vector<uint8_t> good = save_compressed(&ctx);
  const std::vector<uint8_t> before = fingerprint(&ctx);
  const std::vector<uint8_t> ram_zeros(memory_get_ram_bytes(), 0);
  const std::vector<uint8_t> packed_ram = zlib_pack(ram_zeros);
  // 256 sections that each inflate to a whole RAM image: 512 MiB in all.
  Container bomb = split(good);
  bomb.secs.clear();
  for (int i = 0; i < 256; ++i) bomb.secs.push_back(Sec{BS_RAM, 1, packed_ram});
  const std::vector<uint8_t> bytes = join(bomb);
  // Taken after the input is built, so the memory for building it is already in the baseline.
  const long rss0 = peak_rss_kib();
  EXPECT_EQ(boot_state_load_buffer(bytes.data(), bytes.size(), kBios, kEntry, &ctx), 0);
  const long rss1 = peak_rss_kib();
  // The limit is 100 MiB, far below the 512 MiB that keeping each inflated section would take.
  EXPECT_LT(rss1 - rss0, 100 * 1024);
  EXPECT_EQ(fingerprint(&ctx), before);

  // A declared raw length beyond the id's size rule is refused before inflating.
  Container big = split(good);
  put32(find(big, BS_SCRATCHPAD)->payload.data(), 64u << 20);
  const std::vector<uint8_t> b2 = join(big);
  EXPECT_EQ(boot_state_load_buffer(b2.data(), b2.size(), kBios, kEntry, &ctx), 0);
  // Unassigned ids declaring 64 MiB each are never inflated.
  Container skip = split(good);
  // The stream really holds 16 bytes but claims 64 MiB. Two hundred of them claim 12.5 GiB
  // together, so even reserving the declared sizes would break the limit below.
  std::vector<uint8_t> liar = zlib_pack(std::vector<uint8_t>(16, 1));
  put32(liar.data(), 64u << 20);
  for (int i = 0; i < 200; ++i) skip.secs.push_back(Sec{99, 1, liar});
  const std::vector<uint8_t> b3 = join(skip);
  const long rss2 = peak_rss_kib();
  // Accepted, because unassigned sections are skipped without their declared length being checked
  // against the data.
  EXPECT_EQ(boot_state_load_buffer(b3.data(), b3.size(), kBios, kEntry, &ctx), 1);
  EXPECT_LT(peak_rss_kib() - rss2, 100 * 1024);
}

TEST_F(MachineTest, FileLoadRefusesMissingAndBadSizes) {
  disc_builder::TempDir dir;
  const std::string path = (dir / "s.pst").string();
  EXPECT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &ctx), 0);
  EXPECT_EQ(boot_state_load(nullptr, kBios, kEntry, &ctx), 0);
  { std::ofstream(path, std::ios::binary) << "short"; }
  EXPECT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &ctx), 0);
  fill_machine(&ctx, 91);
  ASSERT_EQ(boot_state_save(&ctx, kBios, kEntry, path.c_str()), 1);
  // The file holds exactly the bytes of the compressed buffer, with nothing added around them.
  EXPECT_EQ(read_file(path), save_compressed(&ctx));
  EXPECT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &ctx), 1);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

namespace {
// Set only in the forked child; the parent keeps -1, which matches no write.
int s_kill_at = -1;
// SIGKILL cannot be caught, so the child gets no chance to flush or clean up, much like a crash at
// that write.
void kill_hook(uint64_t index) {
  if (int64_t(index) == s_kill_at) raise(SIGKILL);
}
}  // namespace

// A save killed at any of its writes leaves the previous file whole.
TEST_F(MachineTest, KilledSaveLeavesThePreviousFile) {
  disc_builder::TempDir dir;
  const std::string path = (dir / "slot.pst").string();
  fill_machine(&ctx, 101);
  ASSERT_EQ(boot_state_save(&ctx, kBios, kEntry, path.c_str()), 1);
  const std::vector<uint8_t> old_bytes = read_file(path);
  fill_machine(&ctx, 102);
  const std::vector<uint8_t> new_bytes = save_compressed(&ctx);
  int k = 0;
  // Each round forks a child that dies at write k. Once k passes the last write the child finishes
  // its save, and that ends the loop; the limit of 1000 guards against a loop without end.
  for (;; ++k) {
    ASSERT_LT(k, 1000);
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      s_kill_at = k;
      state_file_set_write_hook(kill_hook);
      // _exit keeps the child from running the rest of the test or the parent's exit handlers.
      // Code 3 marks a save that returned failure, as distinct from one that was killed.
      _exit(boot_state_save(&ctx, kBios, kEntry, path.c_str()) == 1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      // The child inherited the same machine state through fork, so its file must equal the bytes
      // computed in the parent.
      EXPECT_EQ(read_file(path), new_bytes);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(read_file(path), old_bytes) << "killed at write " << k;
  }
  // If the hook were not called, the first child would succeed at k = 0 and the loop would prove
  // nothing.
  EXPECT_GT(k, 10);  // the kill reached every section
  // The last file loads, and the next save succeeds over the stale temporary.
  EXPECT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &ctx), 1);
  fill_machine(&ctx, 103);
  EXPECT_EQ(boot_state_save(&ctx, kBios, kEntry, path.c_str()), 1);
  EXPECT_EQ(read_file(path), save_compressed(&ctx));
}

// A save whose writes fail (file size limit) reports failure and keeps the
// old file.
TEST_F(MachineTest, FailingWriteKeepsThePreviousFile) {
  disc_builder::TempDir dir;
  const std::string path = (dir / "slot.pst").string();
  fill_machine(&ctx, 111);
  ASSERT_EQ(boot_state_save(&ctx, kBios, kEntry, path.c_str()), 1);
  const std::vector<uint8_t> old_bytes = read_file(path);
  fill_machine(&ctx, 112);
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal ends the process at the size limit. Ignored, it lets the write fail
    // with an error that the save can report. Limit and signal setting stay in the child.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    // Here exit code 0 means that the save returned 0, the failure this test wants.
    _exit(boot_state_save(&ctx, kBios, kEntry, path.c_str()) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path), old_bytes);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(MachineTest, StartOfGameCaptureIsOneShot) {
  disc_builder::TempDir dir;
  const std::string path = (dir / "boot.pst").string();
  fill_machine(&ctx, 121);
  boot_state_trigger_capture(&ctx);  // not armed: nothing
  EXPECT_FALSE(std::filesystem::exists(path));
  boot_state_set_capture(path.c_str(), kBios, kEntry);
  boot_state_trigger_capture(&ctx);
  EXPECT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &ctx), 1);
  // Removing the file lets the check below see whether the second trigger writes again; the first
  // one used up the arming.
  std::filesystem::remove(path);
  boot_state_trigger_capture(&ctx);
  EXPECT_FALSE(std::filesystem::exists(path));
}
