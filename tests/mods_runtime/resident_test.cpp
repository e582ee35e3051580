// Resident packs on a built disc: spec refusals, the pack layout and its
// accessors, derived blobs, the cache (written, verified, rejected when
// damaged, pruned), the cache-folder rules, the event ring and the JSON
// reports, and the cache decoder on hostile headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/memory.h"
#include "mods/mod_interface.h"
#include "mods/mod_resident.h"
#include "mods/mod_resident_internal.h"
#include "mods/mod_runtime.h"
#include "support/sha256.h"
#include "tests/mods_runtime/runtime_test_util.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;
using disc_builder::Bytes;

namespace {

// Runs resident packs end to end over a small disc image built for each fixture test. A spec names
// disc files; preparing it reads them, stores equal contents once, calls the optional derive
// callback and then writes a cache file or verifies an existing one. The tests judge the result
// through the accessors, the status JSON, the counters and the files on disk. Counters are
// compared with exact totals and the fixture resets none of them, so each test relies on counts
// starting at zero. The last two tests need no disc and check guest memory digests and the cache
// decoder directly.
uint64_t counter(const char* name) {
  const char* names[128];
  uint64_t totals[128];
  const int n = psx_mod_counters_snapshot(names, totals, nullptr, 128, nullptr);
  // Bounded by both the returned number and the array size, so a total above 128 cannot read past
  // the arrays.
  for (int i = 0; i < n && i < 128; ++i) {
    if (std::strcmp(names[i], name) == 0) return totals[i];
  }
  // A name that is not listed reads as 0, the same as a counter that was never raised.
  return 0;
}

std::string sha_hex(const uint8_t* p, size_t n) {
  uint8_t d[32];
  psx_sha256_compute(p, n, d);
  char t[65];
  for (int i = 0; i < 32; ++i) std::snprintf(t + 2 * i, 3, "%02x", d[i]);
  return t;
}

std::string status() {
  std::vector<char> buf(1 << 16);
  EXPECT_EQ(psx_resident_status_json(buf.data(), uint32_t(buf.size())), 1);
  return buf.data();
}

// Gives each test a fresh disc, a committed plan, a private cache folder and a valid three-file
// spec to change. The spec borrows its pointers: it refers to the files array, and files[0] refers
// to the text in a_sha, so these members must stay alive and unmoved while the spec is in use.
class Resident : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_builder::IsoSpec spec = disc_builder::default_spec();
    spec.root_files.push_back({"A.DAT", disc_builder::pattern(5000, 1)});
    // Same length and seed as A.DAT, so the two files have equal bytes and must end up sharing one
    // blob.
    spec.root_files.push_back({"B.DAT", disc_builder::pattern(5000, 1)});
    spec.root_files.push_back({"C.DAT", disc_builder::pattern(100, 2)});
    const Bytes raw = disc_builder::to_raw_mode2(disc_builder::build_iso(spec));
    disc_builder::write_file(dir / "game.bin", raw);
    disc_builder::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // Preparing a cached pack needs a plan; committing an empty one also fills in its fingerprint.
    runtime_test::commit(ModResolution{});
    runtime_mods().stock_disc_path = dir / "game.cue";
    // Keeps cache files inside the temporary folder; being set here, it is also restored after a
    // test that changes it.
    setenv("PSX_RESIDENT_CACHE", (dir / "cache").c_str(), 1);
    Bytes a = disc_builder::pattern(5000, 1);
    // The digest covers whole 2048-byte sectors: 5000 bytes take three of them, so the data is
    // padded with zeros to 6144.
    a.resize(6144, 0);
    a_sha = sha_hex(a.data(), a.size());
    files[0] = {"A.DAT", 5000, a_sha.c_str()};
    // A leading slash and lower case still find B.DAT. The 0 and the null digest give nothing to
    // compare with, so the file loads but does not count as stock.
    files[1] = {"/b.dat", 0, nullptr};
    files[2] = {"C.DAT", 0, nullptr};
    // The first value is the structure's own size, which is checked: 71 is refused in the next
    // test.
    spec_ = PSXResidentSpec{72, "game", "fmt", files, 3, 0, 0, nullptr, nullptr, 0};
  }
  disc_builder::TempDir dir;
  std::string a_sha;
  PSXResidentFile files[3];
  PSXResidentSpec spec_;
};

}  // namespace

TEST_F(Resident, InvalidSpecsAreRefused) {
  const PSXResidentFile bad_digest[1] = {{"A.DAT", 0, "abc"}};
  const PSXResidentFile no_name[1] = {{"", 0, nullptr}};
  struct Case {
    const char* why;
    PSXResidentSpec spec;
  };
  // Each row spoils one thing in an otherwise valid spec, so accepting any row points at one
  // missing check.
  const Case cases[] = {
      {"struct size 71", {71, "game", "fmt", files, 3, 0, 0, nullptr, nullptr, 0}},
      {"title with a dot", {72, "ga.me", "fmt", files, 3, 0, 0, nullptr, nullptr, 0}},
      {"title with a slash", {72, "ga/me", "fmt", files, 3, 0, 0, nullptr, nullptr, 0}},
      {"format with a blank", {72, "game", "f mt", files, 3, 0, 0, nullptr, nullptr, 0}},
      {"no files", {72, "game", "fmt", files, 0, 0, 0, nullptr, nullptr, 0}},
      {"require_stock 2", {72, "game", "fmt", files, 3, 2, 0, nullptr, nullptr, 0}},
      {"short digest", {72, "game", "fmt", bad_digest, 1, 0, 0, nullptr, nullptr, 0}},
      {"empty name", {72, "game", "fmt", no_name, 1, 0, 0, nullptr, nullptr, 0}},
      {"empty title", {72, "", "fmt", files, 3, 0, 0, nullptr, nullptr, 0}},
  };
  uint64_t n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(psx_resident_prepare(&c.spec), nullptr) << c.why;
    // The expected total grows by one per row, so a refusal that is counted twice or not at all
    // fails at its own row.
    EXPECT_EQ(counter("resident.invalid_spec"), ++n) << c.why;
  }
  EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
  EXPECT_EQ(status(), "[]") << "no record is touched";
}

TEST_F(Resident, LayoutAccessorsAndUncachedWithoutAPlan) {
  // Replaces the plan committed by the fixture, which leaves the pack usable but without a cache
  // path.
  runtime_mods().plan = ModResolution{};
  const PSXResidentPack* pack = psx_resident_prepare(&spec_);
  ASSERT_NE(pack, nullptr) << status();
  EXPECT_EQ(psx_resident_file_count(pack), 3u);
  const auto& p = *pack;
  EXPECT_EQ(p.blobs.size(), 2u) << "A and B are equal: one blob";
  EXPECT_EQ(p.files[0].blob, p.files[1].blob);
  uint32_t size = 0, stored = 0;
  const uint8_t* a = psx_resident_file(pack, 0, &size, &stored);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(stored, 6144u);
  EXPECT_EQ(0, std::memcmp(a, disc_builder::pattern(5000, 1).data(), 5000));
  EXPECT_EQ(psx_resident_file_stock(pack, 0), 1u);
  EXPECT_EQ(psx_resident_file_stock(pack, 1), 0u) << "no digest";
  // B and C carry no digest and so count as modified; only A matches its digest.
  EXPECT_EQ(psx_resident_modified_files(pack), 2u);
  const uint32_t lba_a = psx_resident_file_lba(pack, 0);
  uint32_t file = 9;
  // Two sectors into A is byte 4096 of 6144, which leaves exactly 2048 bytes: a request for 2048
  // fits and one for 2049 does not.
  EXPECT_EQ(psx_resident_find_lba(pack, lba_a + 2, 2048, &file), a + 4096);
  EXPECT_EQ(file, 0u);
  EXPECT_EQ(psx_resident_find_lba(pack, lba_a + 2, 2049, nullptr), nullptr);
  EXPECT_EQ(psx_resident_find_lba(pack, 0, 1, nullptr), nullptr) << "before every file";
  EXPECT_EQ(psx_resident_file(pack, 3, nullptr, nullptr), nullptr);
  EXPECT_EQ(psx_resident_file_lba(pack, 3), 0u);
  EXPECT_EQ(p.blobs[1].offset % 16, 0u);
  // The 8192 bytes are 6144 for the blob shared by A and B plus 2048 for the single sector of C.
  const std::string s = status();
  EXPECT_NE(s.find("\"state\":\"prepared (uncached: no mod plan)\",\"error\":\"\",\"path\":\"\",\"files\":3,"
                   "\"modified\":2,\"derived\":0,\"blobs\":2,\"bytes\":8192,"),
            std::string::npos)
      << s;
  EXPECT_EQ(counter("resident.prepared"), 1u);
}

TEST_F(Resident, DerivedBlobsAndTheirFailures) {
  struct Case {
    int mode;  // 0 ok, 1 returns 0, 2 emits for another file, 3 returns 0 after a sink error
    const char* state;
    const char* error;
  };
  const Case cases[] = {
      {0, "prepared", ""},
      {1, "failed", "A.DAT: derive failed"},
      {2, "failed", "A.DAT: derived blob names another file"},
  };
  for (const Case& c : cases) {
    // Static so that the callback, a lambda without captures, can read it; it is set again for
    // each case.
    static int mode = 0;
    mode = c.mode;
    spec_.derive = [](PSXResidentSink* sink, uint32_t file, const uint8_t* bytes, uint32_t count, uint32_t stock,
                      void*) {
      const uint32_t meta[4] = {file, count, stock, 7};
      if (mode == 1) return 0;
      // With mode 2 the emit names the next file. The status must then carry that specific reason
      // and not the general "derive failed" of mode 1.
      if (psx_resident_emit(sink, mode == 2 ? file + 1 : file, 5, meta, bytes, 16) == 0) return 0;
      // The three bad calls that follow just return 0. The callback still returns 1, and the pack
      // must come out prepared with an empty error.
      EXPECT_EQ(psx_resident_emit(sink, 3, 5, nullptr, bytes, 16), 0) << "file index past the spec";
      EXPECT_EQ(psx_resident_emit(sink, file, 5, nullptr, nullptr, 1), 0);
      EXPECT_EQ(psx_resident_emit(nullptr, file, 5, nullptr, bytes, 1), 0);
      return 1;
    };
    // The cache key does not cover the derive callback: each case starts
    // without a cached pack.
    fs::remove_all(dir / "cache");
    const PSXResidentPack* pack = psx_resident_prepare(&spec_);
    const std::string s = status();
    EXPECT_NE(s.find(std::string("\"state\":\"") + c.state + "\",\"error\":\"" + c.error + "\""), std::string::npos)
        << s;
    if (c.mode == 0) {
      ASSERT_NE(pack, nullptr);
      // One derived blob per file: A and B share their data blob, but the callback still runs for
      // each of them.
      EXPECT_EQ(psx_resident_derived_count(pack), 3u);
      uint32_t file = 9, meta[4], count = 0;
      int32_t kind = 0;
      const uint8_t* d = psx_resident_derived(pack, 2, &file, &kind, meta, &count);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(file, 2u);
      EXPECT_EQ(kind, 5);
      // The callback receives the stored size, so C.DAT with its 100 bytes is reported as one full
      // sector.
      EXPECT_EQ(meta[1], 2048u);
      EXPECT_EQ(meta[3], 7u);
      EXPECT_EQ(count, 16u);
      EXPECT_EQ(psx_resident_derived(pack, 3, nullptr, nullptr, nullptr, nullptr), nullptr);
    } else {
      EXPECT_EQ(pack, nullptr);
    }
  }
  EXPECT_EQ(counter("resident.prepare_failed"), 2u);
}

TEST_F(Resident, CacheWrittenVerifiedRejectedAndRebuilt) {
  const PSXResidentPack* first = psx_resident_prepare(&spec_);
  ASSERT_NE(first, nullptr);
  std::string s = status();
  EXPECT_NE(s.find("\"state\":\"prepared\""), std::string::npos) << s;
  const fs::path folder = dir / "cache" / "game";
  std::vector<fs::path> packs;
  for (const auto& e : fs::directory_iterator(folder)) packs.push_back(e.path());
  ASSERT_EQ(packs.size(), 1u);
  const fs::path path = packs[0];
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(path.filename().string().rfind("fmt-", 0), 0u);
  EXPECT_EQ(path.extension(), ".pack");
  EXPECT_NE(s.find("\"path\":\"" + path.string() + "\""), std::string::npos);
  // Kept as the reference for the size check and for the rebuilt file further down.
  const Bytes written = disc_builder::read_file(path);
  EXPECT_EQ(std::string(written.begin(), written.begin() + 8), "PSXRES01");

  // Nothing changed since the first call, so this one must take the pack from the cache and check
  // it.
  const PSXResidentPack* second = psx_resident_prepare(&spec_);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(status().find("\"state\":\"verified\""), std::string::npos);
  EXPECT_EQ(counter("resident.verified"), 1u);
  // The file is the data plus 96 fixed bytes, 20 per file record and 48 per blob record: 96 + 60 +
  // 96 = 252 bytes more than the data alone.
  EXPECT_EQ(second->bytes.size() + 96 + 3 * 20 + 2 * 48, written.size());
  uint32_t size = 0;
  EXPECT_EQ(0, std::memcmp(psx_resident_file(second, 0, &size, nullptr), disc_builder::pattern(5000, 1).data(), 5000));

  // The last data byte altered: rejected, counted, rebuilt and rewritten.
  Bytes damaged = written;
  // XOR with 1 is certain to change the byte, whatever it was.
  damaged.back() ^= 1;
  disc_builder::write_file(path, damaged);
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  EXPECT_EQ(counter("resident.cache_rejected"), 1u);
  EXPECT_NE(status().find("\"state\":\"prepared\""), std::string::npos);
  // Rebuilding from the same disc and spec must give the same bytes, so the output may not contain
  // anything that varies between runs.
  EXPECT_EQ(disc_builder::read_file(path), written);

  // A file moved on the disc (the plan now lays a different disc): the
  // cached pack fails its re-verification.
  runtime_mods().stock_disc_path = dir / "gone.cue";
  // The cache file itself is intact here, but a cached pack is accepted only after checking it
  // against the disc. With the disc gone that fails, and so does the rebuild.
  EXPECT_EQ(psx_resident_prepare(&spec_), nullptr);
  EXPECT_EQ(counter("resident.cache_rejected"), 2u);
  EXPECT_NE(status().find("\"state\":\"failed\",\"error\":\"A.DAT: cannot open disc\""), std::string::npos)
      << status();
}

TEST_F(Resident, CacheFolderRules) {
  unsetenv("PSX_RESIDENT_CACHE");
  // An empty XDG_CACHE_HOME counts as not set, so no cache folder can be chosen.
  setenv("XDG_CACHE_HOME", "", 1);
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  std::string s = status();
  EXPECT_NE(s.find("\"state\":\"prepared (memory only: no cache directory)\",\"error\":\"\",\"path\":\"\""),
            std::string::npos)
      << s;
  // The pack is still handed out, so the call counts both as prepared and as a failed cache write.
  EXPECT_EQ(counter("resident.cache_write_failed"), 1u);
  EXPECT_EQ(counter("resident.prepared"), 1u);
  EXPECT_FALSE(fs::exists(dir / "cache"));

  setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1);
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  // Under XDG_CACHE_HOME the packs go to <title>/seamless, while PSX_RESIDENT_CACHE is followed by
  // the title alone.
  EXPECT_TRUE(fs::is_directory(dir / "xdg" / "game" / "seamless"));

  // A folder that cannot be written keeps the pack in memory.
  disc_builder::write_text(dir / "blocked", "a file where the folder should be");
  setenv("PSX_RESIDENT_CACHE", (dir / "blocked").c_str(), 1);
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  s = status();
  EXPECT_NE(s.find("\"state\":\"prepared (memory only: "), std::string::npos) << s;
  EXPECT_EQ(counter("resident.cache_write_failed"), 2u);
}

TEST_F(Resident, RequireStockAndPruning) {
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  // Well formed but wrong: 64 hex digits pass the spec check, so the failure comes from comparing
  // the file.
  std::string wrong(64, '0');
  files[0].sha256 = wrong.c_str();
  // Turns a digest mismatch from a file merely counted as modified into a failed prepare.
  spec_.require_stock = 1;
  EXPECT_EQ(psx_resident_prepare(&spec_), nullptr);
  EXPECT_NE(status().find("\"state\":\"failed\",\"error\":\"A.DAT: differs from the original disc\""),
            std::string::npos);

  // Each digest text names another pack file; with keep 1 only the newest
  // other one stays besides the current. A pack of format "fmt-b" also
  // starts with "fmt-" and counts.
  spec_.require_stock = 0;
  spec_.keep = 1;
  const fs::path folder = dir / "cache" / "game";
  disc_builder::write_text(folder / "fmt-b-0123.pack", "another format");
  // An hour back makes this pack clearly the oldest, whatever the resolution of the file times.
  fs::last_write_time(folder / "fmt-b-0123.pack", fs::file_time_type::clock::now() - std::chrono::hours(1));
  disc_builder::write_text(folder / "other-1.pack", "not this format");
  std::vector<std::string> digests;
  for (int i = 0; i < 3; ++i) {
    // 63 zeros and a final 1, 2 or 3: three well-formed digests that differ from one another.
    digests.push_back(std::string(63, '0') + char('1' + i));
  }
  for (int i = 0; i < 3; ++i) {
    files[0].sha256 = digests[size_t(i)].c_str();
    ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  }
  int fmt = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("fmt-", 0) == 0) ++fmt;
  }
  EXPECT_EQ(fmt, 2) << "the current pack and one other";
  EXPECT_FALSE(fs::exists(folder / "fmt-b-0123.pack")) << "the oldest went first";
  EXPECT_TRUE(fs::exists(folder / "other-1.pack"));
}

TEST_F(Resident, EventsAndJsonBuffers) {
  std::string op = "read";
  psx_resident_record(op.c_str(), 2, 100, 2048, 5);
  // Overwrites the caller's text, so a ring that stored only the pointer would report XXXX.
  op = "XXXX";  // the ring keeps its own copy
  psx_resident_record(nullptr, -1, 7, 0, 0);
  psx_resident_record("say \"hi\"\n", 0, 1, 1, 1);
  std::vector<char> buf(4096);
  // A limit of 2 selects the newest two of the three events but lists them oldest first; total
  // still counts all three.
  ASSERT_EQ(psx_resident_events_json(buf.data(), uint32_t(buf.size()), 0, ~0ull, 2), 1);
  EXPECT_EQ(std::string(buf.data()),
            "{\"total\":3,\"capacity\":8192,\"entries\":[{\"seq\":1,\"frame\":0,\"cycle\":0,\"op\":\"?\",\"file\":-1,"
            "\"lba\":7,\"bytes\":0,\"served\":0},{\"seq\":2,\"frame\":0,\"cycle\":0,\"op\":\"say \\\"hi\\\"\\u000a\","
            "\"file\":0,\"lba\":1,\"bytes\":1,\"served\":1}]}");
  ASSERT_EQ(psx_resident_events_json(buf.data(), uint32_t(buf.size()), 0, ~0ull, 3), 1);
  // The event was recorded with served 5, yet the report shows 1: the value is kept as a yes or
  // no.
  EXPECT_NE(std::string(buf.data()).find("\"op\":\"read\",\"file\":2,\"lba\":100,\"bytes\":2048,\"served\":1"),
            std::string::npos);
  ASSERT_EQ(psx_resident_events_json(buf.data(), uint32_t(buf.size()), 0, ~0ull, 0), 1);
  EXPECT_STREQ(buf.data(), "{\"total\":3,\"capacity\":8192,\"entries\":[]}");
  // The events were recorded at frame 0, outside the window from 5 to 9.
  ASSERT_EQ(psx_resident_events_json(buf.data(), uint32_t(buf.size()), 5, 9, 10), 1);
  EXPECT_STREQ(buf.data(), "{\"total\":3,\"capacity\":8192,\"entries\":[]}") << "outside the frame window";
  const size_t len = std::strlen(buf.data());
  // A marker: if the refused call wrote anything at the start of the buffer, the x would be gone.
  buf[0] = 'x';
  EXPECT_EQ(psx_resident_events_json(buf.data(), uint32_t(len), 5, 9, 10), 0) << "no room for the NUL";
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(psx_resident_events_json(buf.data(), uint32_t(len + 1), 5, 9, 10), 1);
  EXPECT_EQ(psx_resident_status_json(nullptr, 100), 0);
}

TEST(ResidentRanges, GuestBytesDigest) {
  for (uint32_t i = 0; i < 600; ++i) psx_host_write_byte(0x80030000u + i, uint8_t(i * 7));
  Bytes expect;
  for (uint32_t i = 0; i < 600; ++i) expect.push_back(uint8_t(i * 7));
  expect.erase(expect.begin() + 300, expect.begin() + 310);  // the gap between the ranges
  const std::string want = sha_hex(expect.data(), expect.size());
  // The end addresses are exclusive: the first range is bytes 0 to 299, the second 310 to 599, and
  // the third is empty and must not change the digest.
  const PSXResidentRange ranges[3] = {{0x80030000u, 0x8003012Cu}, {0x80030136u, 0x80030258u}, {0x80030000u, 0x80030000u}};
  EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 3, want.c_str()), 1);
  EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 2, want.c_str()), 1);
  EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 1, want.c_str()), 0);
  // An end below its start must be refused; subtracting the two as unsigned values would give a
  // huge length.
  const PSXResidentRange backwards = {0x80030010u, 0x80030000u};
  EXPECT_EQ(psx_resident_guest_ranges_match(&backwards, 1, want.c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 0, want.c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 2, nullptr), 0);
}

TEST(ResidentCache, HostileHeadersAreRejected) {
  // A valid empty-data pack of one file, then damaged copies.
  PSXResidentPack pack;
  pack.bytes.assign(2048, 3);
  // A file of 2000 bytes stored as one 2048-byte sector in blob 0.
  pack.files.push_back({20, 2000, 2048, 1, 0});
  PSXResidentPack::Blob b{0, 2048, {}};
  psx_sha256_compute(pack.bytes.data(), 2048, b.sha256);
  pack.blobs.push_back(b);
  const uint8_t key[32] = {1};
  std::vector<uint8_t> good = resident_cache_head(pack, key);
  good.insert(good.end(), pack.bytes.begin(), pack.bytes.end());
  // Takes the file by value, so every call consumes its own copy and good can be reused.
  auto decode = [&](std::vector<uint8_t> file, uint32_t files = 1) {
    PSXResidentPack out;
    return resident_cache_decode(std::move(file), files, key, out);
  };
  // The undamaged file has to decode, or the rejections below would prove nothing.
  ASSERT_TRUE(decode(good));
  // Writes a 64-bit value in little-endian order.
  auto put64 = [](std::vector<uint8_t>& f, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  // A blob offset whose end wraps past 2^64 back inside the data area,
  // with a correct table digest.
  PSXResidentPack wrapping = pack;
  // The offset is 2^64 - 11. Adding the length 2048 wraps to 2037, which lies below the data size
  // of 2048, so a plain check of the end would accept it.
  wrapping.blobs[0].offset = ~0ull - 10;
  std::vector<uint8_t> wrap = resident_cache_head(wrapping, key);
  wrap.insert(wrap.end(), pack.bytes.begin(), pack.bytes.end());
  EXPECT_FALSE(decode(wrap));
  std::vector<uint8_t> huge_d = good;
  // A header value close to 2^64, so that sums made with it can wrap.
  put64(huge_d, 56, ~0ull - 100);
  EXPECT_FALSE(decode(huge_d));
  std::vector<uint8_t> counts = good;
  // Claims 2^32 - 1 derived records, far more than the file can hold, so the count must be checked
  // against the file size.
  counts[16] = 0xFF;  // derived count
  counts[17] = 0xFF;
  counts[18] = 0xFF;
  counts[19] = 0xFF;
  EXPECT_FALSE(decode(counts));
  EXPECT_FALSE(decode(good, 2)) << "another spec's file count";
  std::vector<uint8_t> magic = good;
  magic[0] = 'X';
  EXPECT_FALSE(decode(magic));
  std::vector<uint8_t> tables = good;
  tables[64] ^= 1;  // the file record's lba: the table digest fails
  EXPECT_FALSE(decode(tables));
  // One data byte short: the sizes in the header no longer add up to the length of the file.
  std::vector<uint8_t> shortened(good.begin(), good.end() - 1);
  EXPECT_FALSE(decode(shortened));
  // The file records start at byte 64, so 40 bytes do not even hold the part before them.
  EXPECT_FALSE(decode(std::vector<uint8_t>(good.begin(), good.begin() + 40)));
}
