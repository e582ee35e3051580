// The ".ranges" manifest grammar, library file names, the segment a folder
// implies, the tier resolver and the cache folder listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interp/overlay_backend.h"
#include "interp/overlay_manifest.h"
#include "interp/overlay_path_canon.h"
#include "interp/overlay_posix.h"
#include "tests/support/disc_builder.h"

namespace {

namespace fs = std::filesystem;

// Passing data and size rather than a C string lets a NUL inside the text reach the parser. The
// local manifest takes the result when a caller only wants the verdict, and the parser's return
// value comes back unchanged.
int parse(const std::string& text, OverlayManifest* m = nullptr) {
  OverlayManifest local;
  return overlay_manifest_parse(text.data(), text.size(), m != nullptr ? m : &local);
}

// The text is a std::string because one row holds an embedded NUL, which a plain C string would
// cut short. The parser's return is compared with valid by equality, so valid has to be exactly 0
// or 1.
struct GrammarCase {
  const char* what;
  std::string text;
  int valid;
};

// An entry needs a whole four-byte word inside one of its ranges. With R 80100000 100 the range
// ends at 0x80100100, so entry 0x801000FC passes because 0x801000FC + 4 is that end. With length
// 50 the range ends at 0x80100050, which is the entry itself, and the row is refused. The same end
// arithmetic gives the RAM limit: 0x807FFF00 + 0x100 is exactly 8 MiB above 0x80000000 and passes,
// while a length of 0x200 does not.
TEST(OverlayManifest, GrammarTable) {
  // Rows that add one line to this valid pair differ from an accepted manifest by that line alone,
  // so a refusal can be traced to it. Keep the pair valid, or those rows would be refused for the
  // wrong reason.
  const std::string ok = "F 80100000 DEADBEEF\nR 80100000 100\n";
  // The comment rows count the hash sign: 1 + 127 characters is 128 and passes, with the CR left
  // out of the count, while 1 + 128 is refused. One S line may come before the first F; a range
  // belongs to the F above it, and a range before any F is skipped. Ranges are written in KSEG0
  // form even when S puts the entries in KUSEG or KSEG1.
  const std::vector<GrammarCase> cases = {
      {"plain entry", ok, 1},
      {"no final line feed", "F 80100000 1\nR 80100000 100", 1},
      {"header and F without R", "# velkarion overlay provenance hosted-v1\nF 80100000 1\n", 0},
      {"entry 0x50 into 0x100", "F 80100050 1\nR 80100000 100\n", 1},
      {"entry just past a 0x50 range", "F 80100050 1\nR 80100000 50\n", 0},
      {"entry in the last word", "F 801000FC 1\nR 80100000 100\n", 1},
      {"S after F", ok + "S 80000000\n", 0},
      {"second S", "S 80000000\nS 80000000\n" + ok, 0},
      {"S before F", "S 80000000\n" + ok, 1},
      {"S of another value", "S 80000001\n" + ok, 0},
      {"S with nine digits", "S 080000000\n" + ok, 0},
      {"R before any F is ignored", "R 80100000 100\n" + ok, 1},
      {"F followed by a letter is a comment", "Fx 1 2\n" + ok, 1},
      {"lower-case f is a comment", "f 80100000 1 2 3\n" + ok, 1},
      {"F with a third number", "F 80100000 1 2\nR 80100000 100\n", 0},
      {"F with one number", "F 80100000\nR 80100000 100\n", 0},
      {"F with a prefix", "F 0x80100000 1\nR 80100000 100\n", 0},
      {"F with nine digits", "F 080100000 1\nR 80100000 100\n", 0},
      {"F with trailing blanks", "F 80100000 1 \t\r\nR 80100000 100\n", 1},
      {"leading blanks", "  \tF 80100000 1\n R 80100000 100\n", 1},
      {"lower-case hex", "F 80100000 deadbeef\nR 80100000 1f0\n", 1},
      {"comment of 128 characters then CR", "#" + std::string(127, 'x') + "\r\n" + ok, 1},
      {"comment of 129 characters", "#" + std::string(128, 'x') + "\n" + ok, 0},
      {"line of 200 characters", "#" + std::string(199, 'x') + "\n" + ok, 0},
      {"NUL in a comment", std::string("# a\0b\n", 6) + ok, 0},
      {"high byte in a comment", "# \xC3\xA9\n" + ok, 0},
      {"range of length 0", "F 80100000 1\nR 80100000 0\n", 0},
      {"seventeen ranges", [] {
         std::string t = "F 80100000 1\n";
         // The sum is made in decimal but the parser reads its digits as hex, so i = 1 gives
         // 80100010, meaning 0x80100010. Successive ranges therefore start at least 16 bytes apart
         // and are 8 long, so none overlap, and the count is what gets this row refused.
         for (int i = 0; i < 17; ++i) t += "R " + std::to_string(80100000 + i * 10) + " 8\n";
         return t;
       }(),
       0},
      {"sixteen ranges", [] {
         std::string t = "F 80100000 1\n";
         // Sixteen is the largest accepted count; the text is built as in the row above, with one
         // range fewer.
         for (int i = 0; i < 16; ++i) t += "R " + std::to_string(80100000 + i * 10) + " 8\n";
         return t;
       }(),
       1},
      {"entry of another segment", "F A0100000 1\nR 80100000 100\n", 0},
      {"KSEG1 with S", "S A0000000\nF A0100000 1\nR 80100000 100\n", 1},
      {"KUSEG with S", "S 0\nF 00100000 1\nR 80100000 100\n", 1},
      {"range past 8 MiB", "F 807FFF00 1\nR 807FFF00 200\n", 0},
      {"range ending at 8 MiB", "F 807FFF00 1\nR 807FFF00 100\n", 1},
      {"range in KSEG1 form", "F 80100000 1\nR A0100000 100\n", 0},
      {"overlapping ranges", "F 80100000 1\nR 80100000 100\nR 80100080 100\n", 0},
      {"unaligned entry", "F 80100002 1\nR 80100000 100\n", 0},
      {"duplicate entries", ok + ok, 0},
      {"two P lines", "P 1\nP 2\n" + ok, 0},
      {"P of 16 digits", "P FFFFFFFFFFFFFFFF\n" + ok, 1},
      {"P of 17 digits", "P 1FFFFFFFFFFFFFFFF\n" + ok, 0},
      {"empty file", "", 0},
      {"only comments", "# nothing\n\n", 0},
      {"F without ranges before a good one", "F 80100000 1\nF 80100100 1\nR 80100100 10\n", 0},
  };
  for (const GrammarCase& c : cases) EXPECT_EQ(parse(c.text), c.valid) << c.what;
}

// The entry keeps its segment bits while the ranges stay in KSEG0 form, so 0xA0100010 is matched
// 0x10 bytes into the range at 0x80100000. Both entries claim a range at 0x80100040 and the
// manifest is still accepted: the overlap rule applies within one entry, not between entries.
TEST(OverlayManifest, RecordsEntriesPairSegmentAndProvenance) {
  OverlayManifest m;
  ASSERT_EQ(parse("# velkarion overlay provenance orphan-v1\r\nS A0000000\nP 1234abcd\n"
                  "F A0100010 CAFE\nR 80100000 20\nR 80100040 8\nF a0100040 1\nR 80100040 0C\n",
                  &m),
            1);
  EXPECT_EQ(m.provenance, kOverlayProvenanceOrphan);
  EXPECT_EQ(m.segment, 0xA0000000u);
  EXPECT_EQ(m.has_pair, 1);
  EXPECT_EQ(m.pair_id, 0x1234ABCDull);
  // The checks below index the vector, so a wrong count has to end the test here.
  ASSERT_EQ(m.entries.size(), 2u);
  EXPECT_EQ(m.entries[0].entry, 0xA0100010u);
  EXPECT_EQ(m.entries[0].crc, 0xCAFEu);
  EXPECT_EQ(m.entries[0].range_count, 2);
  EXPECT_EQ(m.entries[0].range_start[1], 0x80100040u);
  EXPECT_EQ(m.entries[0].range_len[1], 8u);
  EXPECT_EQ(m.entries[1].used, 1);
}

// An odd header changes the recorded kind but does not make the manifest invalid. The match covers
// the whole line, so one trailing blank gives Other, and so does repeating a header that is
// recognised on its own.
TEST(OverlayManifest, ProvenanceHeaderKinds) {
  const std::string ok = "F 80100000 1\nR 80100000 100\n";
  const struct {
    std::string head;
    int kind;
  } rows[] = {
      {"", kOverlayProvenanceNone},
      {"# velkarion overlay provenance hosted-v1\n", kOverlayProvenanceHosted},
      {"# velkarion overlay provenance orphan-v1\n", kOverlayProvenanceOrphan},
      {"# velkarion overlay provenance hosted-v2\n", kOverlayProvenanceOther},
      {"# velkarion overlay provenance hosted-v1 \n", kOverlayProvenanceOther},
      {"# velkarion overlay provenance hosted-v1\n# velkarion overlay provenance hosted-v1\n",
       kOverlayProvenanceOther},
  };
  for (const auto& r : rows) {
    OverlayManifest m;
    EXPECT_EQ(parse(r.head + ok, &m), 1) << r.head;
    EXPECT_EQ(m.provenance, r.kind) << r.head;
  }
}

// The entry is filled in by hand, so the check is exercised without the parser. Each variation
// starts from a fresh copy of the good entry, except the last length change, which builds on the
// one before it.
TEST(OverlayManifest, StructuralCheck) {
  OverlayManifestEntry e{};
  e.used = 1;
  e.entry = 0x80100000u;
  e.range_count = 1;
  e.range_start[0] = 0x80100000u;
  e.range_len[0] = 0x100;
  EXPECT_EQ(man_structurally_valid(&e), 1);
  OverlayManifestEntry bad = e;
  bad.used = 0;
  EXPECT_EQ(man_structurally_valid(&bad), 0);
  bad = e;
  bad.entry = 0xC0100000u;  // KSEG2
  EXPECT_EQ(man_structurally_valid(&bad), 0);
  bad = e;
  bad.entry = 0x80800000u;  // past RAM
  EXPECT_EQ(man_structurally_valid(&bad), 0);
  bad = e;
  // Six bytes still cover the entry's own word, so it is the length, not being whole words, that
  // gets this refused.
  bad.range_len[0] = 6;
  EXPECT_EQ(man_structurally_valid(&bad), 0);
  bad = e;
  bad.entry = 0x801000FCu;  // the last word still fits
  EXPECT_EQ(man_structurally_valid(&bad), 1);
  // The entry is still 0x801000FC from the step above, and the range now ends at 0x80100000 +
  // 0xFC, the same address.
  bad.range_len[0] = 0xFC;  // no word left between the entry and the end
  EXPECT_EQ(man_structurally_valid(&bad), 0);
  EXPECT_EQ(man_structurally_valid(nullptr), 0);
}

// The folder name is compared whole and without regard to case, so seg-kseg10 does not count as
// seg-kseg1. A folder that names no segment, or a path with no folder, falls back to KSEG0.
TEST(OverlayManifest, SegmentOfTheLibraryFolder) {
  EXPECT_EQ(overlay_segment_of_path("/c/gcc/x/00100000_00000001.so"), 0x80000000u);
  EXPECT_EQ(overlay_segment_of_path("/c/seg-kuseg/00100000_00000001.so"), 0x00000000u);
  EXPECT_EQ(overlay_segment_of_path("/c/SEG-KUSEG/00100000_00000001.so"), 0x00000000u);
  EXPECT_EQ(overlay_segment_of_path("/c/seg-kseg1/00100000_00000001.so"), 0xA0000000u);
  EXPECT_EQ(overlay_segment_of_path("/c/seg-kseg0/00100000_00000001.so"), 0x80000000u);
  EXPECT_EQ(overlay_segment_of_path("/c/seg-kseg10/00100000_00000001.so"), 0x80000000u);
  EXPECT_EQ(overlay_segment_of_path("00100000_00000001.so"), 0x80000000u);
}

// A name is two groups of exactly eight hex digits joined by an underscore, with an optional third
// group that is checked but not returned.
TEST(OverlayCacheNames, LibraryFileNames) {
  const struct {
    const char* name;
    int ok;
    uint32_t region, name2;
  } rows[] = {
      {"00100000_0000abcd.so", 1, 0x00100000u, 0xABCDu},
      {"0010A000_FFFFFFFF_12345678.so", 1, 0x0010A000u, 0xFFFFFFFFu},
      {"0010000_00000001.so", 0, 0, 0},
      {"00100000-00000001.so", 0, 0, 0},
      {"00100000_00000001.sx", 0, 0, 0},
      {"00100000_0000000g.so", 0, 0, 0},
      {"00100000_00000001-12345678.so", 0, 0, 0},
      {"00100000_00000001.ranges", 0, 0, 0},
  };
  for (const auto& r : rows) {
    uint32_t region = 0, name2 = 0;
    EXPECT_EQ(psx_overlay_cache_name_parse(r.name, &region, &name2), r.ok) << r.name;
    // The zeros in the refused rows are not compared, so nothing is promised here about the
    // outputs after a failure.
    if (r.ok) {
      EXPECT_EQ(region, r.region) << r.name;
      EXPECT_EQ(name2, r.name2) << r.name;
    }
  }
  EXPECT_EQ(psx_overlay_cache_name_parse("00100000_00000001.so", nullptr, nullptr), 1);
  uint32_t v = 0;
  // Eight digits are read and whatever follows is ignored, so checking the separator or the
  // extension is left to the caller.
  EXPECT_EQ(parse_hex8("aBcDeF01xyz", &v), 1);
  EXPECT_EQ(v, 0xABCDEF01u);
  EXPECT_EQ(parse_hex8("1234567", &v), 0);
}

TEST(OverlayCacheNames, TierFolderAndTag) {
  char out[1024];
  // The hash is printed as eight lower-case digits with its leading zeros, so 0x00AB12CD becomes
  // gc00ab12cd.
  ASSERT_EQ(overlay_cache_tier_dir("/root", "GAME", "gcc", 0x00AB12CDu, out, sizeof out), 1);
  EXPECT_STREQ(out, "/root/GAME/gcc/linux-x64/cg18_0bea7895_gc00ab12cd_f0");
  // A root longer than 511 characters would be cut to name another folder.
  EXPECT_EQ(overlay_cache_tier_dir(("/" + std::string(511, 'r')).c_str(), "G", "gcc", 1, out, sizeof out), 0);
  // The slash and 510 letters make 511 characters, the longest root accepted. The output buffer
  // has room to spare, so the limit is on the root itself.
  EXPECT_EQ(overlay_cache_tier_dir(("/" + std::string(510, 'r')).c_str(), "G", "gcc", 1, out, sizeof out), 1);
  EXPECT_EQ(overlay_cache_tier_dir("/root", "GAME", "gcc", 1, out, 20), 0);
}

TEST(OverlayBackend, Names) {
  EXPECT_STREQ(overlay_backend_name(1), "gcc");
  EXPECT_STREQ(overlay_backend_name(2), "auto");
  EXPECT_STREQ(overlay_backend_name(3), "tcc");
  EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
  EXPECT_STREQ(overlay_backend_name(9), "auto");
}

// The zero from overlay_backend_active holds only until something in the process calls the
// resolver, so this test has to run before the other resolving tests. The variable is cleared
// first because those tests set it and leave it set.
TEST(OverlayBackend, ResolutionWithoutOverride) {
  unsetenv("PSX_OVERLAY_BACKEND");
  EXPECT_EQ(overlay_backend_active(), 0);
  // A configured gcc stands even when gcc is absent, and tcc stands even when it is present. A
  // null or unknown setting is treated like auto: 1 with gcc, 3 without.
  const struct {
    const char* configured;
    int gcc;
    int want;
  } rows[] = {
      {nullptr, 1, 1}, {"", 0, 3},     {"gcc", 0, 1},         {"tcc", 1, 3},
      {"auto", 1, 1},  {"clang", 0, 3}, {"auto-no-gcc", 1, 3},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(overlay_backend_resolve(r.configured, r.gcc), r.want) << (r.configured ? r.configured : "null");
    EXPECT_EQ(overlay_backend_active(), r.want);
  }
}

// The override replaces the configured name before availability is looked at. Configured gcc
// without gcc would give 1 on its own, but auto turns it into 3; configured tcc with gcc present
// becomes 1.
TEST(OverlayBackend, AutoOverrideWithoutGccBeatsConfiguredGcc) {
  setenv("PSX_OVERLAY_BACKEND", "auto", 1);
  EXPECT_EQ(overlay_backend_resolve("gcc", 0), 3);
  EXPECT_EQ(overlay_backend_resolve("tcc", 1), 1);
}

// An unknown override is dropped, whereas an unknown configured name acts as auto. Both rows tell
// the two apart: auto would give 1 for the first and 3 for the second.
TEST(OverlayBackend, UnknownOverrideIsIgnored) {
  setenv("PSX_OVERLAY_BACKEND", "clang", 1);
  EXPECT_EQ(overlay_backend_resolve("tcc", 1), 3);
  EXPECT_EQ(overlay_backend_resolve("gcc", 0), 1);
}

TEST(OverlayBackend, AutoNoGccOverride) {
  setenv("PSX_OVERLAY_BACKEND", "auto-no-gcc", 1);
  EXPECT_EQ(overlay_backend_resolve("gcc", 1), 3);
}

// The stream is a temporary, so the file is written and closed by the end of the statement and the
// next step can list it.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(OverlayPosix, FolderListingCountsLibrariesAndLinksButNotFolders) {
  disc_builder::TempDir t;
  touch(t / "00100000_00000001.so");
  touch(t / "00100000_00000001.ranges");
  touch(t / "readme.txt");
  fs::create_directory(t / "00200000_00000001.so");  // a folder named like a library
  touch(t / "target.bin");
  // A link is judged by what it points to but listed under its own name, so this one counts and
  // the dangling one below does not.
  fs::create_symlink(t / "00100000_00000001.so", t / "00300000_00000001.so");
  fs::create_symlink(t / "nowhere", t / "00400000_00000001.so");  // dangling
  std::vector<std::string> names;
  const int n = psx_overlay_posix_scan_cache_dir(
      t.path().c_str(),
      [](const OverlayCacheDirEntry* e, void* d) {
        // The lambda captures nothing so that it can be passed as a plain function pointer; the
        // vector travels through the user pointer instead.
        static_cast<std::vector<std::string>*>(d)->push_back(e->name);
        EXPECT_EQ(std::string(e->path).find('/'), 0u);
        EXPECT_GT(e->mtime, 0);
        return 0;
      },
      &names);
  EXPECT_EQ(n, 2);
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"00100000_00000001.so", "00300000_00000001.so"}));
  EXPECT_EQ(psx_overlay_posix_scan_cache_dir(t.path().c_str(), nullptr, nullptr), 2);
  // A missing folder gives 0, the same as an empty one, so a caller cannot tell them apart by the
  // count.
  EXPECT_EQ(psx_overlay_posix_scan_cache_dir((t / "missing").c_str(), nullptr, nullptr), 0);
  // A visitor that stops at once: the stopping file is counted.
  EXPECT_EQ(psx_overlay_posix_scan_cache_dir(
                t.path().c_str(), [](const OverlayCacheDirEntry*, void*) { return 1; }, nullptr),
            1);
}

// A folder is reported when it is not the current tag, is named like a tag and holds a library.
// The first three folders each miss one of these, so the answer stays 0 until cg17_old has its
// library.
TEST(OverlayPosix, OtherCacheTagIsAFolderOfLibraries) {
  disc_builder::TempDir t;
  char name[64] = "";
  EXPECT_EQ(psx_overlay_posix_find_other_cache_tag(t.path().c_str(), "cg18_x", name, sizeof name), 0);
  fs::create_directories(t / "cg18_x");
  touch(t / "cg18_x" / "00100000_00000001.so");
  fs::create_directories(t / "cg17_empty");
  fs::create_directories(t / "other");
  touch(t / "other" / "00100000_00000001.so");
  EXPECT_EQ(psx_overlay_posix_find_other_cache_tag(t.path().c_str(), "cg18_x", name, sizeof name), 0);
  fs::create_directories(t / "cg17_old");
  touch(t / "cg17_old" / "00100000_00000001.so");
  EXPECT_EQ(psx_overlay_posix_find_other_cache_tag(t.path().c_str(), "cg18_x", name, sizeof name), 1);
  EXPECT_STREQ(name, "cg17_old");
  // With no buffer the call still answers whether such a folder exists.
  EXPECT_EQ(psx_overlay_posix_find_other_cache_tag(t.path().c_str(), "cg18_x", nullptr, 0), 1);
}

TEST(OverlayPosix, LibraryOpenFailureAndNullHandles) {
  char err[256] = "";
  EXPECT_EQ(psx_overlay_posix_library_open("/nonexistent/velk/00100000_00000001.so", err, sizeof err), nullptr);
  // Searching for the file name alone keeps the test independent of how the rest of the message is
  // worded.
  EXPECT_NE(std::string(err).find("00100000_00000001.so"), std::string::npos) << err;
  EXPECT_EQ(psx_overlay_posix_library_symbol(nullptr, "overlay_abi"), nullptr);
  EXPECT_EQ(psx_overlay_posix_library_entry(nullptr, 0x80100000u), nullptr);
  EXPECT_EQ(psx_overlay_posix_library_close(nullptr), 0);
}

TEST(OverlayPathCanon, ResolvesLinksAndRefusesWhatDoesNotFit) {
  disc_builder::TempDir t;
  fs::create_directories(t / "real");
  fs::create_symlink(t / "real", t / "link");
  char out[4096];
  ASSERT_EQ(overlay_path_canonicalize((t / "link").c_str(), out, sizeof out), 1);
  // The expected path is canonicalized too, since the temporary folder may itself lie below a
  // link.
  EXPECT_EQ(fs::path(out), fs::canonical(t / "real"));
  EXPECT_EQ(overlay_path_canonicalize("", out, sizeof out), 0);
  EXPECT_EQ(overlay_path_canonicalize(nullptr, out, sizeof out), 0);
  EXPECT_EQ(overlay_path_canonicalize((t / "link").c_str(), out, 1), 0);
  EXPECT_EQ(overlay_path_canonicalize((t / "link").c_str(), nullptr, 100), 0);
  // The length is read after the refused calls above, so it relies on them leaving the earlier
  // path in the buffer. A size of n has no room for the terminating NUL and is refused; n + 1 fits
  // exactly.
  const size_t n = std::strlen(out);
  EXPECT_EQ(overlay_path_canonicalize((t / "link").c_str(), out, n), 0);
  EXPECT_EQ(overlay_path_canonicalize((t / "link").c_str(), out, n + 1), 1);
  EXPECT_EQ(overlay_path_canonicalize((t / "missing").c_str(), out, sizeof out), 0);
}

}  // namespace
