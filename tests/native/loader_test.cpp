// The native overlay loader on real libraries laid out in temporary caches:
// the contract checks with their exact messages, tier and age choice,
// preflight and its marker, table limits, pairs, revalidation after a
// restore, the native-block list and resident preload.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "support/crc32.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_loader_internal.h"
#include "tests/native/native_fixture.h"
#include "tests/support/disc_builder.h"

namespace {

// Places prebuilt libraries with a .ranges manifest beside them in a temporary folder and drives
// the loader by two routes: load_one_dll on a single path, or init() and then try_load_region,
// which picks from the indexed cache by comparing code with RAM. Outcomes are read from return
// values, counters and msg(). Since msg() holds the latest message, a test checks it before the
// next loader call that may report something. The PSX_ switches are set ahead of init(), which
// reads them.
TEST_F(Loader, ContractChecksGiveTheirMessagesAndNeverRunInit) {
  const fs::path marks = tmp / "init_marks";
  setenv("VELK_CONTRACT_INIT_MARK", marks.c_str(), 1);
  const fs::path dir = tmp / "libs";
  // The messages print ABI numbers in hex: 0x1D is the 29 of abi29, against 0x1E, or 30, for the
  // runtime. The three pair rows cover an id missing from the manifest, a manifest id of 77 that
  // the good library does not carry, and two ids that differ.
  const struct {
    const char* variant;
    std::string manifest;
    std::string want;  // %s = library path
  } rows[] = {
      {"abi29", ab0_manifest(),
       "ABI/flavor mismatch in %s: dll=0x1D runtime=0x1E \xE2\x80\x94 rejecting without pathname deletion"},
      {"noabi", ab0_manifest(),
       "ABI/flavor mismatch in %s: dll=0x0 runtime=0x1E \xE2\x80\x94 rejecting without pathname deletion"},
      {"pair", ab0_manifest(),
       "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
      {"good", ab0_manifest("P 77\n"),
       "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
      {"pair", ab0_manifest("P 78\n"),
       "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
      {"noinit", ab0_manifest(), "no overlay_init in %s"},
      {"lower", ab0_manifest("", "80100ab0"),
       "manifest/export mismatch in %s: missing func_80100AB0 -- rejecting whole DLL"},
      {"noflush", ab0_manifest(), "no ABI-v11 cycle flush export in %s"},
  };
  // Numbers the rows so that their files stay apart: the first is 00101000_00000001, the next
  // 00101001_00000001. Without it the second "pair" row would overwrite the first one's library
  // and manifest.
  int n = 0;
  for (const auto& r : rows) {
    const fs::path so = place(contract_lib(r.variant), dir, "0010" + std::to_string(1000 + n++) + "_00000001",
                              r.manifest);
    // The result is the number of candidates added, so a refusal gives 0; a duplicate pair, tested
    // further down, gives -1 instead.
    EXPECT_EQ(load_one_dll(so.c_str(), nullptr), 0) << r.variant;
    char want[1024];
    std::snprintf(want, sizeof want, r.want.c_str(), so.c_str());
    // The loader's message ends after 255 characters, so the expected text is cut at the same
    // point; a long temporary path would otherwise fail the comparison.
    EXPECT_EQ(msg(), std::string(want).substr(0, 255)) << r.variant;
    // Nothing in the cache is deleted.
    EXPECT_TRUE(fs::exists(so));
    EXPECT_TRUE(fs::exists(fs::path(so).replace_extension(".ranges")));
  }
  // An init creates this file when it writes its line, so one check covers all the rows. It has to
  // come before the two accepted loads below, which do create it.
  EXPECT_FALSE(fs::exists(marks)) << slurp(marks);
  EXPECT_EQ(overlay_loader_candidate_count(), 0);
  // The same manifest entry in lower-case digits with an upper-case export,
  // and a pair id that matches, are accepted; init runs once each.
  const fs::path ok1 = place(contract_lib("good"), dir, "00109000_00000001", ab0_manifest("", "80100ab0"));
  EXPECT_EQ(load_one_dll(ok1.c_str(), nullptr), 1);
  EXPECT_EQ(msg(), "loaded " + ok1.string() + " -> 1 manifest candidates");
  const fs::path ok2 = place(contract_lib("pair"), dir, "00109000_00000002", ab0_manifest("P 77\n"));
  EXPECT_EQ(load_one_dll(ok2.c_str(), nullptr), 1);
  EXPECT_EQ(slurp(marks), "good:init\npair:init\n");
}

// Three copies of one library differ in tier and age: tcc is the newest, gcc_new an hour old,
// gcc_old two hours. If age came before tier, tcc would win.
TEST_F(Loader, GccBeatsTccThenNewerThenLaterPath) {
  load_overlay_bytes();
  const fs::path tcc = place(VELK_OVL_A_LIB, tier("tcc"), "00100000_00000001", ovl_manifest());
  const fs::path gcc_old = place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000001", ovl_manifest());
  const fs::path gcc_new = place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000002", ovl_manifest());
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(tcc, now);
  fs::last_write_time(gcc_old, now - std::chrono::hours(2));
  fs::last_write_time(gcc_new, now - std::chrono::hours(1));
  init();
  ASSERT_EQ(overlay_loader_is_active(), 1);
  EXPECT_EQ(overlay_loader_cache_file_count(), 3);
  // Three manifests with two entries each make 6, counted although no library has been loaded yet.
  EXPECT_EQ(overlay_loader_lazy_manifest_count(), 6);
  EXPECT_EQ(overlay_loader_is_candidate(0x80100000u), 1) << "indexed entries are marked before any load";
  // This address lies inside the first entry's code; the lookup answers for entry addresses, not
  // for the ranges behind them.
  EXPECT_EQ(overlay_loader_is_candidate(0x80100004u), 0);
  // Segment base and physical address are passed apart: 0x80000000 and 0x100000 together mean
  // 0x80100000.
  EXPECT_EQ(try_load_region(0x80000000u, 0x100000u), 1);
  EXPECT_EQ(msg(), "loaded " + gcc_new.string() + " -> 2 manifest candidates");
  // Both entries come from the chosen copy; the two copies that lost added nothing.
  EXPECT_EQ(overlay_loader_registered_count(), 2);
}

TEST_F(Loader, EqualTimesLoadTheGreaterPath) {
  load_overlay_bytes();
  const fs::path a = place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000001", ovl_manifest());
  const fs::path b = place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000002", ovl_manifest());
  // One time value goes to both files, because files placed one after the other can carry
  // different stamps, and age would then decide instead of path.
  const auto t = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(a, t);
  fs::last_write_time(b, t);
  init();
  EXPECT_EQ(try_load_region(0x80000000u, 0x100000u), 1);
  EXPECT_EQ(msg(), "loaded " + b.string() + " -> 2 manifest candidates");
}

TEST_F(Loader, CodeThatDoesNotMatchRamIsNeverLoaded) {
  const fs::path so = place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000001", ovl_manifest());
  init();
  EXPECT_EQ(try_load_region(0x80000000u, 0x100000u), 0) << "RAM is zero";
  // The mismatch with RAM is found before the library is loaded, so none is held afterwards.
  EXPECT_EQ(overlay_loader_library_count(), 0);
  // KSEG1 asks for another segment.
  store_overlay_bytes();
  // RAM holds the code by now, so this refusal comes from the segment base alone, even though
  // KSEG0 and KSEG1 reach the same physical memory. The success on the next line also shows that a
  // failed try does not retire a library.
  EXPECT_EQ(try_load_region(0xA0000000u, 0x100000u), 0);
  EXPECT_EQ(try_load_region(0x80000000u, 0x100000u), 1);
  (void)so;
}

TEST_F(Loader, InvalidManifestsAndSegmentsLeaveTheLibraryUnused) {
  load_overlay_bytes();
  // "zz" is no number, so the F line gives no entry, and the well-formed R line after it cannot
  // make up for that.
  const fs::path bad = place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000001", "F 80100000 zz\nR 80100000 28\n");
  const fs::path kuseg = place(VELK_OVL_A_LIB, tier("gcc", "seg-kuseg"), "00100000_00000002", ovl_manifest());
  init();
  // Files are counted apart from their manifests: both libraries are in the count of 2, while
  // neither contributes an entry.
  EXPECT_EQ(overlay_loader_cache_file_count(), 2);
  EXPECT_EQ(overlay_loader_lazy_manifest_count(), 0);
  EXPECT_EQ(try_load_region(0x80000000u, 0x100000u), 0);
  EXPECT_EQ(load_one_dll(bad.c_str(), nullptr), 0);
  EXPECT_EQ(msg(), "no/empty manifest " + fs::path(bad).replace_extension(".ranges").string() +
                       " \xE2\x80\x94 DLL left to interpreter");
  EXPECT_EQ(load_one_dll(kuseg.c_str(), nullptr), 0);
  // A direct load words the segment mismatch differently from the scan, whose text the next test
  // checks; the two strings have to be kept up separately.
  EXPECT_EQ(msg(), "manifest " + fs::path(kuseg).replace_extension(".ranges").string() +
                       " names segment 0x80000000, not its directory's 0x00000000 -- DLL left to interpreter");
  EXPECT_TRUE(fs::exists(bad));
  EXPECT_TRUE(fs::exists(kuseg));
  EXPECT_EQ(overlay_loader_candidate_count(), 0);
}

TEST_F(Loader, ScanReportsASegmentMismatch) {
  const fs::path kuseg = place(VELK_OVL_A_LIB, tier("gcc", "seg-kuseg"), "00100000_00000002", ovl_manifest());
  init();
  EXPECT_EQ(msg(), "manifest " + fs::path(kuseg).replace_extension(".ranges").string() +
                       " names segment 0x80000000, its directory 0x00000000 -- left to the interpreter");
}

TEST_F(Loader, PreflightRejectsStaleAbisAndMarksCleanFolders) {
  const fs::path good = place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000001", ovl_manifest());
  const fs::path stale = place(contract_lib("abi29"), tier("gcc"), "00200000_00000001", ab0_manifest());
  place(VELK_OVL_A_LIB, tier("tcc"), "00100000_00000001", ovl_manifest());
  init();
  EXPECT_EQ(overlay_loader_cache_file_count(), 2);
  // The marker's name carries the runtime ABI, 0x1E, as eight hex digits. A folder with a rejected
  // library gets no marker, so gcc is checked again on the next scan.
  EXPECT_FALSE(fs::exists(tier("gcc") / ".abi_0000001e.ok"));
  EXPECT_TRUE(fs::exists(tier("tcc") / ".abi_0000001e.ok"));
  EXPECT_TRUE(fs::exists(stale)) << "nothing is deleted";
  // A marked folder is not preflighted again: a stale library added later
  // is indexed (and refused only when loaded).
  place(contract_lib("abi29"), tier("tcc"), "00300000_00000001", ab0_manifest());
  overlay_loader_rescan();
  // Four libraries are on disk and three count: the unmarked gcc folder has its stale one turned
  // away again, while the marked tcc folder takes in the new one unchecked.
  EXPECT_EQ(overlay_loader_cache_file_count(), 3);
  (void)good;
}

TEST_F(Loader, PreflightMessageNamesTheFolder) {
  place(contract_lib("abi29"), tier("gcc"), "00200000_00000001", ab0_manifest());
  const fs::path good = place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000001", ovl_manifest());
  // The rejection is reported; the empty subfolders add nothing after it.
  init();
  EXPECT_EQ(overlay_loader_cache_file_count(), 1);
  EXPECT_EQ(msg(), "abi preflight: rejected 1 stale DLL(s), kept 1 in " + tier("gcc").string());
  (void)good;
}

TEST_F(Loader, FilesOthersCouldWriteAreNeverOpened) {
  const fs::path ctor = tmp / "ctor_marks";
  // A shared library's constructors run while it is being opened, before a symbol can be looked
  // up. This mark therefore shows an open that the init mark would miss.
  setenv("VELK_CONTRACT_CTOR_MARK", ctor.c_str(), 1);
  const fs::path so = place(contract_lib("good"), tier("gcc"), "00100000_00000001", ab0_manifest());
  fs::permissions(so, fs::perms(0775));
  init();
  EXPECT_EQ(overlay_loader_cache_file_count(), 0);
  // The permission refusal is counted under "stale" although the library's ABI is current.
  // Searching with rfind from position 0 matches at the start only, which leaves the folder name
  // out of the comparison.
  EXPECT_EQ(msg().rfind("abi preflight: rejected 1 stale DLL(s), kept 0 in ", 0), 0u) << msg();
  EXPECT_EQ(load_one_dll(so.c_str(), nullptr), 0);
  EXPECT_EQ(msg(), "refusing to open " + so.string() + ": file writable by group or others -- DLL left to interpreter");
  // A group-writable folder is refused as well.
  fs::permissions(so, fs::perms(0755));
  // The file's own mode was put back first, so the next refusal can come from the folder alone.
  fs::permissions(tier("gcc"), fs::perms(0775));
  EXPECT_EQ(load_one_dll(so.c_str(), nullptr), 0);
  EXPECT_EQ(msg(),
            "refusing to open " + so.string() + ": folder writable by group or others -- DLL left to interpreter");
  EXPECT_FALSE(fs::exists(ctor)) << "no constructor of a refused library ran";
  fs::permissions(tier("gcc"), fs::perms(0755));
  EXPECT_EQ(load_one_dll(so.c_str(), nullptr), 1);
  // The same library now leaves its mark, which gives the earlier absence its meaning: the
  // constructor does write when it runs.
  EXPECT_TRUE(fs::exists(ctor));
}

TEST_F(Loader, ALongCacheRootLeavesTheLoaderInactive) {
  // One slash and 520 letters make 521 characters, over the limit of 511.
  const std::string longroot = "/" + std::string(520, 'r');
  overlay_loader_init(longroot.c_str(), "GAME", kHash);
  EXPECT_EQ(overlay_loader_is_active(), 0);
  EXPECT_EQ(msg(), "overlay cache root is longer than 511 characters -- native overlays stay off");
  // An inactive loader can still be called: region loads and candidate lookups answer 0.
  EXPECT_EQ(try_load_region(0x80000000u, 0x100000u), 0);
  EXPECT_EQ(overlay_loader_is_candidate(0x80100000u), 0);
}

TEST_F(Loader, DuplicatePairsRegisterOnceUnlessProvenanceIsRepeated) {
  load_overlay_bytes();
  const fs::path a = place(VELK_OVL_A_LIB, tmp / "x" / "gcc", "00100000_00000001", ovl_manifest());
  const fs::path b = place(VELK_OVL_A_LIB, tmp / "y" / "gcc", "00100000_00000001", ovl_manifest());
  EXPECT_EQ(load_one_dll(a.c_str(), nullptr), 2);
  // The result -1 sets a duplicate apart from a refusal: its candidates are already in the table
  // under the first path, so the count below stays at 2.
  EXPECT_EQ(load_one_dll(b.c_str(), nullptr), -1);
  EXPECT_EQ(msg(), "validated duplicate overlay pair in " + b.string() + " -- reusing canonical candidate bundle");
  EXPECT_EQ(overlay_loader_candidate_count(), 2);
  EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
  // Another tier is another pair.
  const fs::path c = place(VELK_OVL_A_LIB, tmp / "z" / "tcc", "00100000_00000001", ovl_manifest());
  EXPECT_EQ(load_one_dll(c.c_str(), nullptr), 2);
  // A repeated provenance header never de-duplicates.
  const std::string rep = "# velkarion overlay provenance hosted-v1\n# velkarion overlay provenance hosted-v1\n";
  const fs::path d = place(VELK_OVL_A_LIB, tmp / "d" / "gcc", "00100000_00000001", rep + ovl_manifest());
  const fs::path e = place(VELK_OVL_A_LIB, tmp / "e" / "gcc", "00100000_00000001", rep + ovl_manifest());
  EXPECT_EQ(load_one_dll(d.c_str(), nullptr), 2);
  EXPECT_EQ(load_one_dll(e.c_str(), nullptr), 2);
  // Two each from a, c, d and e make 8; b added none.
  EXPECT_EQ(overlay_loader_candidate_count(), 8);
}

TEST_F(Loader, AnOverlappingEntryIsSkippedAndThePairNotRecorded) {
  load_overlay_bytes();
  // The first entry's two ranges overlap; the last entry is sound.
  std::string m = ovl_manifest();
  const size_t second = m.find("F 8010001C");
  // Inserting at npos would throw, so a manifest without this line has to stop the test here.
  // Placed before the second F line, the new range belongs to the first entry.
  ASSERT_NE(second, std::string::npos) << m;
  m.insert(second, "R 80100004 8\n");
  const fs::path a = place(VELK_OVL_A_LIB, tmp / "a" / "gcc", "00100000_00000001", m);
  const fs::path b = place(VELK_OVL_A_LIB, tmp / "b" / "gcc", "00100000_00000001", m);
  // The result is 1 because the sound entry is kept. A missing export is treated more strictly and
  // rejects the whole library.
  EXPECT_EQ(load_one_dll(a.c_str(), nullptr), 1);
  EXPECT_EQ(load_one_dll(b.c_str(), nullptr), 1) << "no pair was recorded, so nothing is a duplicate";
  EXPECT_EQ(overlay_loader_pair_aliases(), 0u);
}

TEST_F(Loader, ACandidateIsRevalidatedByCrcAfterARestore) {
  load_overlay_bytes();
  const fs::path a = place(VELK_OVL_A_LIB, tmp / "a" / "gcc", "00100000_00000001", ovl_manifest());
  init();
  ASSERT_EQ(load_one_dll(a.c_str(), nullptr), 2);
  namespace li = overlay_loader_internal;
  const int c = li::index_first(0x100000u);
  ASSERT_GE(c, 0);
  EXPECT_EQ(li::candidate(c)->state, 0);
  // Loading may already have hashed the code, so later checks compare against this starting value
  // rather than zero.
  const uint64_t rehashes = li::rehashes();
  // The address 0x100010 is 16 bytes past the entry; a candidate matches by the range it covers,
  // not by its start alone.
  EXPECT_EQ(range_candidate_matches(c, 0x80000000u, 0x100010u), 1);
  EXPECT_EQ(li::rehashes(), rehashes) << "no page written: the stamp decides";
  EXPECT_EQ(overlay_find_by_range(0x80000000u, 0x100010u), c);
  overlay_loader_resync_validation_after_restore();
  EXPECT_EQ(range_candidate_matches(c, 0x80000000u, 0x100010u), 1);
  EXPECT_EQ(li::rehashes(), rehashes + 1) << "the CRC is taken again after a restore";
  // The check after the restore renewed the stamp, so this second one needs no further hash.
  EXPECT_EQ(range_candidate_matches(c, 0x80000000u, 0x100010u), 1);
  EXPECT_EQ(li::rehashes(), rehashes + 1);
  // A byte changed in RAM through the bus makes it stale; restoring it makes
  // it valid again.
  psx_write_byte(0x80100010u, 0xFF);
  EXPECT_EQ(range_candidate_matches(c, 0x80000000u, 0x100010u), 0);
  // State 1 means stale and 0 valid; a stale candidate stays in the table and can return to 0.
  EXPECT_EQ(li::candidate(c)->state, 1);
  load_overlay_bytes();
  // Stores the value that is already there, so the contents do not change, but the write passes
  // over the bus and marks the page as written, which prompts a new check.
  psx_write_byte(0x80100011u, memory_get_ram_ptr()[0x100011]);
  EXPECT_EQ(range_candidate_matches(c, 0x80000000u, 0x100010u), 1);
  EXPECT_EQ(li::candidate(c)->state, 0);
}

TEST_F(Loader, ShortfallSuppressesALibraryForGood) {
  // 32,758 candidates from outside the cache leave 10 slots.
  const std::string bulk = VELK_BULK_LIB;
  auto bulk_manifest = [](int n) {
    std::string m;
    for (int i = 0; i < n; ++i) {
      // Entries are 8 bytes long and 8 apart, so their ranges touch without overlapping: entry 1
      // starts at 0x80200008. Overlapping ranges would be skipped and spoil the count.
      const uint32_t a = 0x80200000u + 8u * uint32_t(i);
      m += "F " + hex8(a) + " 1\nR " + hex8(a) + " 8\n";
    }
    return m;
  };
  const fs::path twenty = place(bulk, tier("gcc"), "00200000_00000001", bulk_manifest(20));
  init();
  const std::string full = bulk_manifest(1000);
  // 32 rounds of 1,000 and a last one of 758 make 32,758 of the table's 32,768 slots.
  for (int i = 0; i < 33; ++i) {
    const fs::path dir = tmp / "bulk" / std::to_string(i);
    mkdir(dir);
    // Links give one library file a separate path per round, with a manifest of its own beside
    // each link.
    fs::create_symlink(bulk, dir / "00200000_00000001.so");
    write_text(dir / "00200000_00000001.ranges", i < 32 ? full : bulk_manifest(758));
    ASSERT_GT(load_one_dll((dir / "00200000_00000001.so").c_str(), nullptr), 0) << msg();
  }
  ASSERT_EQ(overlay_loader_candidate_count(), 32758);
  // Twenty candidates do not fit in 10 slots, and the library is refused whole instead of filling
  // what is left.
  EXPECT_EQ(load_one_dll(twenty.c_str(), nullptr), 0);
  EXPECT_EQ(msg(), "*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + twenty.string() +
                       " (20 manifest candidates, 10 slots remain); native coverage is falling back to the interpreter");
  // The overflow grows by the library's full 20 candidates, not by the 10 that lack a slot.
  EXPECT_EQ(overlay_loader_candidate_overflow(), 20u);
  EXPECT_EQ(load_one_dll(twenty.c_str(), nullptr), 0);
  EXPECT_EQ(overlay_loader_candidate_overflow(), 20u) << "suppressed for good, without a new message";
  EXPECT_EQ(overlay_loader_candidate_count(), 32758);
}

TEST_F(Loader, HashMismatchIsReportedWhenOnlyAnotherTagHoldsLibraries) {
  const fs::path other = fs::path(root) / "GAME" / "gcc" / "linux-x64" / "cg17_12345678_gc00c0ffee_f0";
  place(VELK_OVL_A_LIB, other, "00100000_00000001", ovl_manifest());
  init();
  // The full text is longer than the 255 characters a message keeps, so only its beginning is
  // compared.
  EXPECT_EQ(msg(), (std::string("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/") + kTag +
                       " but shards exist under gcc/cg17_12345678_gc00c0ffee_f0. The autocompile is writing to a "
                       "DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED (slow). "
                       "Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's framework.")
                      .substr(0, 255));
}

TEST_F(Loader, NativeBlockListSkipsRepeatsZerosAndBadNumbers) {
  // Commas, tabs and spaces all separate items, giving five here, of which one is kept. "12abc" is
  // dropped whole rather than read as 12.
  setenv("PSX_NATIVE_BLOCK", "0x80100000,0x80100000\t0 zz 12abc", 1);
  init();
  EXPECT_EQ(msg(), "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80100000,0x80100000\t0 zz 12abc'");
  uint32_t list[64];
  ASSERT_EQ(overlay_loader_native_block_list(list, 64), 1);
  // Addresses are held without their segment bits, which is why 0xA0100000 is blocked by an entry
  // given as 0x80100000.
  EXPECT_EQ(list[0], 0x00100000u);
  EXPECT_EQ(overlay_native_blocked(0xA0100000u), 1);
  EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
  // Adding returns the new length: i = 1 gives 2, and i = 63 fills the list at 64.
  for (uint32_t i = 1; i < 64; ++i) EXPECT_EQ(overlay_loader_native_block_add(0x80100000u + 4 * i), int(i) + 1);
  EXPECT_EQ(overlay_loader_native_block_add(0x80200000u), -1);
  // The list is full here, so the search for a held address has to come before the check for room;
  // the other order would give -1.
  EXPECT_EQ(overlay_loader_native_block_add(0x80100004u), 64) << "a held address is no new entry";
}

TEST_F(Loader, ResidentLibrariesArePreloaded) {
  load_overlay_bytes();
  const fs::path so = place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000001", ovl_manifest());
  // The length 35 is passed because the text begins with two NUL bytes; taken as a plain C string
  // it would end at once.
  write_text(fs::path(so).replace_extension(".resident"), std::string("\0\0velkarion bios resident shard v1\n", 35));
  init();
  EXPECT_EQ(msg(), "preloaded 1 exact-guarded BIOS resident shard(s), 2 candidates");
  // No region was requested: init() itself loaded the library.
  EXPECT_EQ(overlay_loader_library_count(), 1);
}

TEST_F(Loader, SwitchesAreReadAtInit) {
  setenv("PSX_OVERLAY_IRQ_RATELIMIT", "3", 1);
  setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
  init();
  // Both variables start at values other than those expected, so a call that left them untouched
  // would fail.
  int on = 0;
  uint32_t rate = 0;
  overlay_loader_get_irq_suppress(&on, &rate, nullptr);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(rate, 3u);
  EXPECT_EQ(overlay_loader_get_native_exec(), 0);
  EXPECT_EQ(msg(), "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 3 call(s)");
}

}  // namespace
