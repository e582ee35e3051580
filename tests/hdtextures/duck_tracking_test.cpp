// Replacements-folder tracking, matching, the DKTR blob, dumps and their
// PNG files.
#include <gtest/gtest.h>

#include <cstring>

#include "enhance/duck_texture_pack_internal.h"
#include "tests/hdtextures/hd_test_util.h"
#include "tests/support/disc_builder.h"

using namespace hdtest;
using duck_pack::Rect;
namespace fs = std::filesystem;

namespace {

// Runs a texture pack against a synthetic VRAM of 1024 by 512 halfwords and checks both its return
// codes and its internal vectors, caches and counters. A test usually fills VRAM, writes the
// config and replacement files, and only then calls open(), because the file names contain hashes
// of the VRAM contents and are expected to be known when the pack is created. After that it tracks
// uploads and asks for matches, dumps or a saved state. Writes and copies are reported to the pack
// separately; changing the vram vector alone tells it nothing.
constexpr size_t kWords = 1024 * 512;

// Owns the pack for the length of one test. A test that destroys the pack early has to set the
// pointer back to null, or this destructor would destroy it a second time.
struct Fixture : testing::Test {
  disc_builder::TempDir dir;
  std::vector<uint16_t> vram = std::vector<uint16_t>(kWords, 0);
  DuckTexturePack* pack = nullptr;
  ~Fixture() override { duck_texture_pack_destroy(pack); }

  // An empty config writes no config.yaml, so the pack runs on its defaults. A failed ASSERT here
  // returns only from this helper and not from the calling test.
  void open(const std::string& config = "") {
    if (!config.empty()) write_text(dir / "config.yaml", config);
    char error[256] = "";
    ASSERT_EQ(duck_texture_pack_create(dir.path().c_str(), &pack, error, sizeof error), 1) << error;
  }
  // Gives each halfword base + 31 * row + column, cut to 16 bits, so that equally sized rectangles
  // at nearby places get different contents. With base 3, column 5 of row 2 holds 3 + 62 + 5 = 70.
  void fill(int x, int y, int w, int h, uint16_t base) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) vram[(y + r) * 1024 + x + c] = static_cast<uint16_t>(base + r * 31 + c);
  }
  int track(int x, int y, int w, int h) {
    return duck_texture_pack_track_upload(pack, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                                          static_cast<uint16_t>(w), static_cast<uint16_t>(h), vram.data(), kWords);
  }
  // Hashes the present VRAM contents, so a key built from it fits only as long as the rectangle is
  // not changed afterwards.
  uint64_t hash(int x, int y, int w, int h) {
    return duck_texture_hash_rect(vram.data(), kWords, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                                  static_cast<uint16_t>(w), static_cast<uint16_t>(h));
  }
  // The u and v limits are inclusive: 0 to 15 means 16 texels. page_x counts halfwords, and the
  // palette defaults to the start of row 480. The query points into vram and does not own it.
  HdTextureDrawQuery query(uint16_t page_x, uint8_t mode, int u0, int u1, int v0, int v1, uint16_t clut_x = 0,
                           uint16_t clut_y = 480) {
    HdTextureDrawQuery q{};
    q.page_x = page_x;
    q.mode = mode;
    q.u_min = static_cast<uint8_t>(u0);
    q.u_max = static_cast<uint8_t>(u1);
    q.v_min = static_cast<uint8_t>(v0);
    q.v_max = static_cast<uint8_t>(v1);
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    q.vram = vram.data();
    q.vram_halfwords = kWords;
    return q;
  }
  // Takes plain ints to keep the calls short and narrows them to the field sizes. The
  // semi-transparent mark stays 0 and is set by the tests that need it.
  static DuckTextureKey key(uint8_t kind, uint8_t mode, uint64_t texel, uint64_t clut, int rw, int rh, int px,
                            int py, int pw, int ph, int first = 0, int last = 0) {
    DuckTextureKey k{};
    k.kind = kind;
    k.mode = mode;
    k.texel_hash = texel;
    k.clut_hash = clut;
    k.region_width = static_cast<uint16_t>(rw);
    k.region_height = static_cast<uint16_t>(rh);
    k.part_x = static_cast<uint16_t>(px);
    k.part_y = static_cast<uint16_t>(py);
    k.part_width = static_cast<uint16_t>(pw);
    k.part_height = static_cast<uint16_t>(ph);
    k.clut_first = static_cast<uint8_t>(first);
    k.clut_last = static_cast<uint8_t>(last);
    return k;
  }
  // The picture is the same 2 by 2 pattern for each key; the matching tests depend on the file
  // name alone. The name must be complete before open() for the pack to index it.
  void replacement(const DuckTextureKey& k, const std::string& sub = "") {
    write_file(dir / "replacements" / sub / (duck_pack::stem(k) + ".png"), encode_png(2, 2, pattern(2, 2)));
  }
  // The buffer has 64 slots whatever capacity is passed, so a test can claim a smaller one and
  // still leave room. Afterwards the vector is cut to the reported count, which stays 0 if the
  // call does not set it.
  int match(const HdTextureDrawQuery& q, int semi, std::vector<DuckTextureMatch>* out, size_t capacity = 64) {
    out->assign(64, DuckTextureMatch{});
    size_t count = 0;
    const int r = duck_texture_pack_match_parts(pack, &q, semi, out->data(), capacity, &count);
    out->resize(count);
    return r;
  }
  // Sorted because a directory iterator gives no fixed order. A missing dumps folder counts as no
  // dumps.
  std::vector<fs::path> dumps() {
    std::vector<fs::path> out;
    if (!fs::exists(dir / "dumps")) return out;
    for (const auto& e : fs::directory_iterator(dir / "dumps")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

using DuckTracking = Fixture;
using DuckMatch = Fixture;
using DuckBlob = Fixture;
using DuckDumps = Fixture;

}  // namespace

TEST_F(DuckTracking, UploadsWritesAndReset) {
  open();
  // 1000 + 24 = 1024 ends exactly at the right edge and is accepted; one more column is refused
  // and leaves no upload behind.
  EXPECT_EQ(track(1000, 0, 24, 4), 1);
  EXPECT_EQ(track(1000, 8, 25, 4), 0);  // past the right edge
  EXPECT_EQ(pack->uploads.size(), 1u);
  track(0, 0, 10, 4);
  track(80, 0, 10, 4);
  const uint64_t revision = duck_texture_pack_revision(pack);
  duck_texture_pack_invalidate(pack, 500, 300, 4, 4);  // touches nothing
  EXPECT_EQ(duck_texture_pack_revision(pack), revision);
  // A write at x 1000 of width 100 covers 1000..1023 and 0..75 of its rows.
  duck_texture_pack_invalidate(pack, 1000, 0, 100, 1);
  // The wrapped part, columns 0 to 75, hits the upload at 0 to 9 but stops short of the one at 80
  // to 89, and the unwrapped part hits the one at 1000.
  ASSERT_EQ(pack->uploads.size(), 1u);
  EXPECT_EQ(pack->uploads[0].rect.x, 80u);
  // Two uploads went, but the revision moves by one for the whole write.
  EXPECT_EQ(duck_texture_pack_revision(pack), revision + 1);
  EXPECT_EQ(pack->sources.size(), 1u);  // the others were retired
  // The remaining snapshot is 10 x 4 halfwords of 2 bytes, 80 bytes.
  EXPECT_EQ(pack->snapshot_bytes, 80u);
  // Wider than VRAM itself, so it covers all columns of row 0 and must still reach the upload at x
  // 80.
  duck_texture_pack_invalidate(pack, 0, 0, 1025, 1);
  EXPECT_TRUE(pack->uploads.empty());
  EXPECT_EQ(pack->snapshot_bytes, 0u);
}

TEST_F(DuckTracking, SplitsCarriedCopiesAndLostBigUploads) {
  open("MaxVRAMWriteSplits: 2\n");
  fill(0, 0, 256, 256, 1);
  ASSERT_EQ(track(0, 0, 256, 256), 1);
  // Overwrites rows 100 to 131 across the full width. What is left is a band of 100 rows above and
  // one of 256 - 132 = 124 rows below, both still pieces of the one source.
  duck_texture_pack_invalidate(pack, 0, 100, 256, 32);
  ASSERT_EQ(pack->uploads.size(), 2u);
  EXPECT_TRUE(pack->uploads[0].rect == (Rect{0, 0, 256, 100}));
  EXPECT_TRUE(pack->uploads[1].rect == (Rect{0, 132, 256, 124}));
  EXPECT_EQ(pack->uploads[0].copies, 1u);
  // A copy carries the top band (copies 2, shifted); a write over part of the
  // carried piece drops it (copies reached the limit) and counts it as lost.
  ASSERT_EQ(duck_texture_pack_begin_copy(pack, 0, 0, 512, 0, 64, 64, vram.data(), kWords), 1);
  ASSERT_EQ(duck_texture_pack_end_copy(pack, vram.data(), kWords), 1);
  ASSERT_EQ(pack->uploads.size(), 3u);
  // The shift is destination minus source, 512 - 0. It ties the carried piece back to the place
  // where its source was uploaded.
  EXPECT_EQ(pack->uploads[2].shift_x, 512);
  EXPECT_EQ(pack->uploads[2].copies, 2u);
  // The write lies inside the carried 64 by 64 piece at x 512 to 575 and touches neither of the
  // two bands.
  duck_texture_pack_invalidate(pack, 520, 10, 4, 4);
  EXPECT_EQ(pack->uploads.size(), 2u);
  EXPECT_EQ(pack->lost_big_count, 1u);
  char text[512];
  ASSERT_EQ(duck_texture_pack_tracking_summary(pack, text, sizeof text), 1);
  // The 128 KB are the whole source, 256 x 256 x 2 = 131,072 bytes, counted once for both pieces
  // and not reduced by the overwritten rows. The lower band is listed first, the reverse of its
  // place in the vector.
  EXPECT_STREQ(text,
               "tracked 2 uploads, 128 KB\n  256x256@0,0 part 256x124@0,132 split 1\n  256x256@0,0 part 256x100@0,0 "
               "split 1\nlost 1 big: 64x64@512,0 by write 4x4@520,10");
}

TEST_F(DuckTracking, DefaultCopyDropsAndCoalescing) {
  open("MaxVRAMWriteCoalesceHeight: 8\n");
  fill(0, 0, 16, 40, 1);
  // Each row has the same x and width and starts right below the one before, so the four one-row
  // uploads can grow into one.
  for (int row = 0; row < 4; ++row) ASSERT_EQ(track(0, row, 16, 1), 1);
  ASSERT_EQ(pack->uploads.size(), 1u);
  EXPECT_TRUE(pack->uploads[0].rect == (Rect{0, 0, 16, 4}));
  EXPECT_EQ(pack->sources.size(), 1u);
  // The merged source must carry the hash of the full 16 by 4 rectangle. The hash of its first row
  // would not match a replacement for the whole.
  EXPECT_EQ(pack->uploads[0].source->hash, hash(0, 0, 16, 4));
  // A drawn-from upload is never extended.
  pack->uploads[0].source->drawn = 1;
  // With this row the height would be 5, still below the limit of 8, so only the drawn mark can
  // keep it apart.
  track(0, 4, 16, 1);
  EXPECT_EQ(pack->uploads.size(), 2u);
  // With the defaults a copy over a tracked upload drops it and carries nothing.
  ASSERT_EQ(duck_texture_pack_begin_copy(pack, 0, 0, 0, 100, 16, 5, vram.data(), kWords), 1);
  duck_texture_pack_end_copy(pack, vram.data(), kWords);
  // Copies back over rows 0 to 4, which hold both the merged upload (rows 0 to 3) and the separate
  // row 4, so both are dropped. Nothing was carried to row 100 by the first copy, so nothing
  // returns either.
  ASSERT_EQ(duck_texture_pack_begin_copy(pack, 0, 100, 0, 0, 16, 5, vram.data(), kWords), 1);
  duck_texture_pack_end_copy(pack, vram.data(), kWords);
  EXPECT_TRUE(pack->uploads.empty());
  // 1020 + 8 = 1028 runs past the right edge, so the copy is refused before it starts.
  EXPECT_EQ(duck_texture_pack_begin_copy(pack, 1020, 0, 0, 0, 8, 1, vram.data(), kWords), 0);
}

TEST_F(DuckTracking, BudgetAndExplain) {
  open("MaxHashCacheVRAMUsageMB: 0\n");
  // Even the 32 bytes of a 4 by 4 upload are more than a budget of 0. The refusal leaves its
  // reason in error_text, and the info call reports the same text.
  EXPECT_EQ(track(0, 0, 4, 4), 0);
  EXPECT_EQ(pack->error_text, "upload snapshot exceeds bounded authoring budget");
  DuckTexturePackInfo info{};
  duck_texture_pack_get_info(pack, &info);
  EXPECT_STREQ(info.message, "upload snapshot exceeds bounded authoring budget");
  duck_texture_pack_destroy(pack);
  // open() stores a new pack in the same pointer. Should it fail before doing so, the destructor
  // must not find the destroyed one.
  pack = nullptr;
  fs::remove(dir / "config.yaml");
  const DuckTextureKey k = key(0, 2, 0, 0, 16, 16, 0, 0, 16, 16);
  open();
  // The uploads start at x 64, 80, 96 and 112. In mode 2 one texel is one halfword, so the query's
  // u range 0 to 255 spans all four, and the text still lists just three of them.
  for (int i = 0; i < 4; ++i) track(64 + 16 * i, 0, 16, 16);
  HdTextureDrawQuery q = query(64, 2, 0, 255, 0, 15);
  char text[384];
  ASSERT_EQ(duck_texture_pack_explain(pack, &q, text, sizeof text), 1);
  EXPECT_EQ(std::count(text, text + std::strlen(text), '\n'), 2);  // three uploads listed
  EXPECT_NE(std::strstr(text, "upload 16x16@64,0 "), nullptr);
  // Page positions are multiples of 64, so 65 gets the refusal text and no list.
  q.page_x = 65;
  duck_texture_pack_explain(pack, &q, text, sizeof text);
  EXPECT_STREQ(text, "page not supported by the pack");
  (void)k;
}

TEST_F(DuckMatch, UploadEntriesPalettesAndSemiTransparency) {
  fill(128, 0, 16, 16, 40);
  for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = static_cast<uint16_t>(0x100 + i);
  const uint64_t h = hash(128, 0, 16, 16);
  // In mode 0 a halfword holds four texels, so the 16 halfwords of the upload are 64 texels wide.
  // That is why the 4-bit keys use a region width of 16 but a part width of 64.
  HdTextureDrawQuery q4 = query(128, 0, 0, 63, 0, 15);
  bool applies = false;
  const uint64_t clut = duck_pack::palette_hash(&q4, 0, 15, &applies);
  replacement(key(0, 0, h, clut, 16, 16, 0, 0, 64, 16, 0, 15));
  replacement(key(0, 0, h, clut + 1, 16, 16, 0, 0, 32, 16, 0, 15));  // wrong palette
  replacement(key(0, 0, h, clut, 8, 16, 0, 0, 32, 16, 0, 15));       // wrong region size
  DuckTextureKey st = key(0, 2, h, 0, 16, 16, 0, 0, 16, 16);
  replacement(st);
  // The same key is written once without and once with the mark, giving two files that differ only
  // in it.
  st.semi_transparent = 1;
  replacement(st);
  open();
  ASSERT_EQ(track(128, 0, 16, 16), 1);
  std::vector<DuckTextureMatch> parts;
  // Of the three 4-bit files only the one with the right palette hash and region size may answer.
  ASSERT_EQ(match(q4, 0, &parts), 1);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].place_width, 64);
  EXPECT_EQ(parts[0].visible_width, 64);
  EXPECT_EQ(parts[0].visible_height, 16);
  HdTextureDrawQuery q16 = query(128, 2, 0, 15, 0, 15);
  // With both versions present, the semi argument decides: 1 picks the marked file and 0 the plain
  // one.
  ASSERT_EQ(match(q16, 1, &parts), 1);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].key.semi_transparent, 1);
  ASSERT_EQ(match(q16, 0, &parts), 1);
  EXPECT_EQ(parts[0].key.semi_transparent, 0);
  // The single-part form: one covering part.
  DuckTextureMatch one{};
  EXPECT_EQ(duck_texture_pack_match(pack, &q16, &one), 1);
  EXPECT_EQ(one.place_width, 16);
  // A page_x off the 64 grid maps to nothing and caches nothing.
  const size_t cached = pack->match_cache.size();
  HdTextureDrawQuery off = q16;
  off.page_x = 100;
  EXPECT_EQ(match(off, 0, &parts), 0);
  EXPECT_EQ(pack->match_cache.size(), cached);
  // Answers come from the cache until tracking changes.
  pack->entries[pack->name_index.at(duck_pack::stem(key(0, 0, h, clut, 16, 16, 0, 0, 64, 16, 0, 15)))].ambiguous =
      true;
  EXPECT_EQ(match(q4, 0, &parts), 1);
  // The write touches no tracked upload, only the first palette entry that q4 reads. That must be
  // enough to discard the answer.
  duck_texture_pack_invalidate(pack, 0, 480, 1, 1);  // the CLUT row prunes the cached answer
  EXPECT_EQ(match(q4, 0, &parts), 2);
  EXPECT_TRUE(parts.empty());
  EXPECT_EQ(match(q4, 0, &parts), 2);
}

TEST_F(DuckMatch, PageGroupsHashCacheAndLimits) {
  fill(0, 0, 256, 256, 3);
  const uint64_t whole = hash(0, 0, 256, 256);
  // Kind 1 keys are compared with the page's present VRAM contents. This test never tracks an
  // upload, and the parts match all the same.
  replacement(key(1, 2, whole, 0, 256, 256, 0, 0, 256, 256));
  // Five page parts side by side in the top row.
  for (int i = 0; i < 5; ++i) replacement(key(1, 2, hash(i * 16, 0, 16, 16), 0, 256, 256, i * 16, 0, 16, 16));
  open();
  std::vector<DuckTextureMatch> parts;
  HdTextureDrawQuery q = query(0, 2, 0, 79, 0, 15);
  ASSERT_EQ(match(q, 0, &parts), 1);
  // The whole page and the five small parts all touch u 0 to 79, so none may hide another.
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[0].place_width, 256);  // the larger place first
  for (int i = 1; i < 6; ++i) {
    EXPECT_EQ(parts[i].place_width, 16);
    EXPECT_EQ(parts[i].visible_x, parts[i].place_x);
    if (i > 1) {
      // Parts of equal size come in ascending entry number, which keeps the order of the result
      // stable.
      EXPECT_LT(parts[i - 1].entry_number, parts[i].entry_number);
    }
  }
  // One hash for each of the six different rectangles.
  EXPECT_EQ(pack->hash_cache.size(), 6u);
  // Drops the finished answers but keeps the hashes, so the next call has to search again and can
  // show that it reuses them.
  pack->match_cache.clear();
  EXPECT_EQ(match(q, 0, &parts, 4), -1);  // more parts than the capacity
  EXPECT_EQ(pack->hash_cache.size(), 6u);  // nothing hashed again
  // A draw that only the whole-page part covers: the single-part form finds it.
  DuckTextureMatch one{};
  // The small parts end at u 79 and v 15, so this box from 100 to 120 lies in the whole-page part
  // alone.
  HdTextureDrawQuery inner = query(0, 2, 100, 120, 100, 120);
  EXPECT_EQ(duck_texture_pack_match(pack, &inner, &one), 1);
  EXPECT_EQ(duck_texture_pack_match(pack, &q, &one), 1);  // of six parts only the page covers 0..79
  EXPECT_EQ(one.place_width, 256);
}

TEST_F(DuckMatch, TooManyPartsAndTheBudgetNote) {
  fill(0, 0, 256, 256, 3);
  // Lays 16 parts of 16 by 4 texels in a row. Part 64 lands at x 0, y 16, so the query must reach
  // v 19 to touch all 65, one more than the 64 slots. The fill pattern gives each of them its own
  // hash.
  for (int i = 0; i < 65; ++i)
    replacement(key(1, 2, hash(i % 16 * 16, i / 16 * 4, 16, 4), 0, 256, 256, i % 16 * 16, i / 16 * 4, 16, 4));
  open("MaxHashCacheEntries: 0\n");
  std::vector<DuckTextureMatch> parts;
  EXPECT_EQ(match(query(0, 2, 0, 255, 0, 19), 0, &parts), -1);  // 65 distinct parts
  EXPECT_TRUE(pack->hash_cache.empty());
  // Running out of slots gives -1 without a note, unlike the search limit below.
  EXPECT_EQ(pack->notes_count, 0u);
  // Over 4 MiB of uncached page rectangles: a search limit, noted once.
  duck_texture_pack_destroy(pack);
  pack = nullptr;
  for (int i = 0; i < 2; ++i) {
    // The earlier files must be gone before the next open(), or they would be indexed along with
    // the new ones.
    fs::remove_all(dir / "replacements");
    fs::remove(dir / "config.yaml");
  }
  // The hashes 0 to 39 are made up; the point is the amount of hashing. A rectangle is 256 x 216 x
  // 2 = 110,592 bytes, and 40 of them are 4,423,680, above the limit of 4,194,304. The last one
  // starts at y 39 and still ends inside the page, at row 254.
  for (int y = 0; y < 40; ++y) replacement(key(1, 2, y, 0, 256, 256, 0, y, 256, 216));
  open("MaxHashCacheEntries: 0\n");
  EXPECT_EQ(match(query(0, 2, 0, 255, 0, 255), 0, &parts), -1);
  // Clearing the answers and changing the semi argument forces a second full search. It fails in
  // the same way but must not add a second note.
  pack->match_cache.clear();
  EXPECT_EQ(match(query(0, 2, 0, 255, 0, 255), 1, &parts), -1);
  EXPECT_EQ(pack->notes_count, 1u);
  EXPECT_EQ(pack->notes, "page candidate geometry/hash budget exceeded");
}

TEST_F(DuckBlob, RoundTripAndRejections) {
  open();
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(duck_texture_pack_tracking_state_save(pack, &blob, &size), 1);
  // An empty state is the 4-byte magic, a 4-byte version and two 4-byte counts, for sources and
  // for uploads. The integers are little-endian, so version 1 shows as 1, 0, 0, 0.
  ASSERT_EQ(size, 16u);
  EXPECT_EQ(std::memcmp(blob, "DKTR\1\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
  // The saved blob belongs to the caller, who releases it with free.
  std::free(blob);
  fill(0, 0, 8, 8, 5);
  track(0, 0, 8, 8);
  track(100, 0, 4, 4);
  // A second piece of the first source and a carried (shifted) piece.
  pack->uploads.push_back(duck_pack::Upload{pack->uploads[0].source, {0, 0, 4, 4}, 1, 0, 0});
  // Moved from x 100 to x 200, so the shift is 100. Shifted pieces are left out of the blob: four
  // uploads are tracked here, three are saved.
  pack->uploads.push_back(duck_pack::Upload{pack->uploads[1].source, {200, 0, 4, 4}, 1, 100, 0});
  ASSERT_EQ(duck_texture_pack_tracking_state_save(pack, &blob, &size), 1);
  const std::vector<uint8_t> good(blob, blob + size);
  std::free(blob);
  // A source takes 10 bytes of header plus its halfwords, 8 x 8 x 2 = 128 and 4 x 4 x 2 = 32. An
  // upload takes 16. The total is 244 bytes.
  EXPECT_EQ(size, 16u + (10 + 128) + (10 + 32) + 16 * 3);
  DuckTexturePack* other = nullptr;
  char error[64];
  ASSERT_EQ(duck_texture_pack_create((dir / "other").c_str(), &other, error, sizeof error), 1);
  ASSERT_EQ(duck_texture_pack_tracking_state_load(other, good.data(), good.size()), 1);
  ASSERT_EQ(other->uploads.size(), 3u);
  // Two uploads of one source must share one object again after loading, not get a copy each.
  EXPECT_EQ(other->uploads[0].source, other->uploads[2].source);
  // The 10-byte source header has no room for a 64-bit hash beside the rectangle, so the loader
  // has to work it out from the stored halfwords.
  EXPECT_EQ(other->uploads[0].source->hash, pack->uploads[0].source->hash);
  EXPECT_EQ(other->snapshot_bytes, 160u);
  // Makes a copy with a single byte changed, so each rejection below has one cause.
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  std::vector<uint8_t> longer = good, shorter = good;
  longer.push_back(0);
  shorter.pop_back();
  // The first source starts at 12, after magic, version and source count, so the second starts at
  // 150. The upload count follows it, and the first upload record starts at 196.
  const size_t second_source = 12 + 10 + 128;
  const size_t uploads_at = second_source + 10 + 32 + 4;
  // Some of these need the layout. Writing 4 to the high byte of the second source's x turns 100
  // into 1124, beyond the 1024 columns. Index 2 is one past the two sources. Moving the first
  // upload to x 1 makes its 8 columns end at 9, outside a source 8 wide.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
      {"magic", with(0, 'X')},       {"version", with(4, 2)},          {"longer", longer},
      {"shorter", shorter},          {"kind 1", with(12 + 8, 1)},      {"width 0", with(12 + 4, 0)},
      {"past x 1024", with(second_source + 1, 4)},                     {"index", with(uploads_at, 2)},
      {"outside its source", with(uploads_at + 4, 1)},
  };
  const uint64_t revision = duck_texture_pack_revision(other);
  for (const auto& [label, bytes] : bad)
    EXPECT_EQ(duck_texture_pack_tracking_state_load(other, bytes.data(), bytes.size()), 0) << label;
  // A rejected blob must leave the loaded state alone, and the unchanged revision shows that.
  EXPECT_EQ(duck_texture_pack_revision(other), revision);
  other->tracking_budget = 100;
  // The blob is valid, but its snapshots need 160 bytes against a budget of 100.
  EXPECT_EQ(duck_texture_pack_tracking_state_load(other, good.data(), good.size()), 0);
  duck_texture_pack_destroy(other);
}

TEST_F(DuckDumps, PngWriterIsExact) {
  duck_pack::Image one;
  one.width = one.height = 1;
  one.rgba = {1, 2, 3, 4};
  std::vector<uint8_t> png;
  ASSERT_TRUE(duck_pack::encode_png(one, &png));
  // The two-byte zlib header, then one final stored block: flag 1, length 5, the length's
  // complement, and the raw row of a filter byte and four channels.
  const uint8_t expect_idat[] = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0, 1, 2, 3, 4};
  // Signature 8, IHDR 25, IDAT 12 bytes of framing around 16 of data, IEND 12. The 16 are the 12
  // bytes above plus the 4-byte checksum.
  ASSERT_EQ(png.size(), 8u + 25 + (12 + 16) + 12);
  EXPECT_EQ(std::memcmp(png.data() + 8 + 25 + 8, expect_idat, sizeof expect_idat), 0);
  // Adler-32 of 00 01 02 03 04: a = 1+0+1+2+3+4 = 11, b = 1+2+4+7+11 = 25.
  const uint8_t adler[] = {0, 25, 0, 11};
  EXPECT_EQ(std::memcmp(png.data() + 8 + 25 + 8 + 12, adler, 4), 0);
  // Rows are odd-sized (filter byte + 4 per pixel): 5461 x 3 is exactly 65,535
  // raw bytes, one final block; 16384 x 1 is 65,537, a full block and a
  // final one of 2 bytes.
  struct Case {
    uint32_t w, h;
    std::vector<std::pair<uint8_t, uint16_t>> blocks;  // final flag, length
  } cases[] = {{5461, 3, {{1, 65535}}}, {16384, 1, {{0, 65535}, {1, 2}}}};
  for (const Case& c : cases) {
    duck_pack::Image img;
    img.width = c.w;
    img.height = c.h;
    img.rgba.assign(static_cast<size_t>(c.w) * c.h * 4, 9);
    ASSERT_TRUE(duck_pack::encode_png(img, &png));
    // Skips the signature, IHDR, the IDAT length and type, and the zlib header, and so lands on
    // the first block's flag.
    size_t at = 8 + 25 + 8 + 2;
    for (const auto& [final_flag, len] : c.blocks) {
      EXPECT_EQ(png[at], final_flag);
      EXPECT_EQ(png[at + 1] | (png[at + 2] << 8), len);
      EXPECT_EQ((png[at + 3] | (png[at + 4] << 8)) ^ 0xFFFF, len);
      // A stored block has 5 bytes of header (flag, length, complement) before its data.
      at += 5 + len;
    }
  }
}

TEST_F(DuckDumps, DrawsRecordPalettesAndFlushWritesNamedPngs) {
  // A 4-bit upload of 4 words x 16 rows whose texels use indices 3 to 7.
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 4; ++c) {
      uint16_t w = 0;
      // The leftmost texel sits in the lowest four bits. Row 0 starts with indices 3, 4, 5, 6,
      // which gives the word 0x6543.
      for (int t = 0; t < 4; ++t) w |= static_cast<uint16_t>((3 + (r + c * 4 + t) % 5) << (4 * t));
      vram[r * 1024 + 128 + c] = w;
    }
  // Within the used range, entry 4 is 0 and must come out transparent, and entry 5 has bit 15 set
  // and must get the reduced alpha.
  const uint16_t clut[16] = {0,      rgb15(31, 0, 0),         rgb15(0, 31, 0), rgb15(1, 0, 0), 0,
                             rgb15(0, 0, 31, true), rgb15(31, 31, 31), rgb15(2, 3, 4), 9, 9, 9, 9, 9, 9, 9, 9};
  std::memcpy(&vram[480 * 1024], clut, sizeof clut);
  open();
  ASSERT_EQ(track(128, 0, 4, 16), 1);
  char message[256] = "";
  HdTextureDrawQuery q = query(128, 0, 0, 15, 0, 15);
  EXPECT_EQ(duck_texture_pack_dump_draw(pack, &q, 0, message, sizeof message), 1);
  // 1 means the draw added something to the record, 0 that it brought nothing new.
  EXPECT_EQ(duck_texture_pack_dump_draw(pack, &q, 0, message, sizeof message), 0);
  HdTextureDrawQuery part = query(128, 0, 0, 7, 0, 7);
  // A smaller box of the same texture adds no area, but its semi argument of 1 is new. It updates
  // the existing palette record and does not start a second one.
  EXPECT_EQ(duck_texture_pack_dump_draw(pack, &part, 1, message, sizeof message), 1);
  EXPECT_EQ(duck_texture_pack_dump_draw(pack, &part, 1, message, sizeof message), 0);
  ASSERT_EQ(pack->sources[0]->palette_records.size(), 1u);
  HdTextureDrawQuery misaligned = q;
  // A palette starts at a multiple of 16 halfwords, so 8 is turned down.
  misaligned.clut_x = 8;
  EXPECT_EQ(duck_texture_pack_dump_draw(pack, &misaligned, 0, message, sizeof message), 0);
  // Direct-colour draws are not recorded under the default options; DumpC16Textures turns them on
  // in the tests below.
  HdTextureDrawQuery direct = query(128, 2, 0, 3, 0, 15);
  EXPECT_EQ(duck_texture_pack_dump_draw(pack, &direct, 0, message, sizeof message), 0);
  ASSERT_EQ(duck_texture_pack_flush_dumps(pack, message, sizeof message), 1) << message;

  DuckTextureKey k = key(0, 0, hash(128, 0, 4, 16), duck_texture_hash_words_le(clut, 5), 4, 16, 0, 0, 16, 16, 3, 7);
  // One semi-transparent draw is enough to mark the whole dump, although the first draw was
  // opaque.
  k.semi_transparent = 1;
  const std::vector<fs::path> files = dumps();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string(), duck_pack::stem(k) + ".png");
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(libpng_read(files[0], &w, &h, &rgba));
  ASSERT_EQ(w, 16u);
  ASSERT_EQ(h, 16u);
  // Scales 5 bits to 8 with rounding: 0 stays 0, 1 gives 270 / 31 = 8 and 31 gives 255.
  auto widen = [](int v) { return static_cast<uint8_t>((v * 255 + 15) / 31); };
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      const uint16_t colour = clut[(vram[r * 1024 + 128 + c / 4] >> (4 * (c % 4))) & 15];
      const uint8_t* p = &rgba[(r * 16 + c) * 4];
      ASSERT_EQ(p[0], widen(colour & 31));
      ASSERT_EQ(p[1], widen((colour >> 5) & 31));
      ASSERT_EQ(p[2], widen((colour >> 10) & 31));
      // The dump has three alpha levels: 0 for the word 0, 143 for words with bit 15 set and 255
      // for the rest.
      ASSERT_EQ(p[3], colour == 0 ? 0 : (colour & 0x8000) ? 143 : 255) << r << "," << c;
    }
  // The same name is not queued again; a new pack over an existing file
  // writes nothing and leaves no temporary file.
  EXPECT_EQ(pack->dumps_queued, 1u);
  DuckTexturePack* second = nullptr;
  ASSERT_EQ(duck_texture_pack_create(dir.path().c_str(), &second, message, sizeof message), 1);
  ASSERT_EQ(duck_texture_pack_track_upload(second, 128, 0, 4, 16, vram.data(), kWords), 1);
  // Drawn with semi 1 so that the second pack arrives at the same marked name as the existing
  // file.
  duck_texture_pack_dump_draw(second, &q, 1, message, sizeof message);
  ASSERT_EQ(duck_texture_pack_flush_dumps(second, message, sizeof message), 1);
  // The new pack has no history of the earlier dump, so it does queue the image; the existing file
  // is noticed only on the way to disk.
  EXPECT_EQ(second->dumps_queued, 1u);
  duck_texture_pack_destroy(second);
  EXPECT_EQ(dumps().size(), 1u);
}

TEST_F(DuckDumps, OptionsOfTheWrittenImage) {
  // Red runs through 0 to 31, and odd texels have bit 15 set. Without the forced alpha channel,
  // both the zero words and the odd ones would fail the check for 255.
  for (int i = 0; i < 256; ++i) vram[(i / 16) * 1024 + 256 + i % 16] = rgb15(i % 32, 0, 0, i % 2 == 1);
  open("DumpC16Textures: yes\nDumpTextureForceAlphaChannel: true\nReducePaletteRange: off\n");
  ASSERT_EQ(track(256, 0, 16, 16), 1);
  char message[256] = "";
  HdTextureDrawQuery q = query(256, 2, 0, 15, 0, 15);
  EXPECT_EQ(duck_texture_pack_dump_draw(pack, &q, 1, message, sizeof message), 1);
  HdTextureDrawQuery small = query(256, 2, 0, 14, 0, 15);  // 15 texels: under the threshold
  ASSERT_EQ(duck_texture_pack_flush_dumps(pack, message, sizeof message), 1);
  const std::vector<fs::path> files = dumps();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string(), duck_pack::stem(key(0, 2, hash(256, 0, 16, 16), 0, 16, 16, 0, 0, 16, 16)) + ".png");
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(libpng_read(files[0], &w, &h, &rgba));
  for (size_t i = 0; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i + 3], 255);
  // Pixel 31 is column 15 of row 1, which holds red 31.
  EXPECT_EQ(rgba[31 * 4], 255);  // channel 31
  EXPECT_EQ(rgba[1 * 4], 8);     // channel 1
  (void)small;
}

TEST_F(DuckDumps, CopyTrackingSharesTheDumpHistoryOnTheSameRoot) {
  fill(0, 0, 16, 16, 100);
  open("DumpC16Textures: on\n");
  track(0, 0, 16, 16);
  char message[256];
  HdTextureDrawQuery q = query(0, 2, 0, 15, 0, 15);
  duck_texture_pack_dump_draw(pack, &q, 0, message, sizeof message);
  DuckTexturePack* reloaded = nullptr;
  // Created before the flush, so no dump file has been waited for when this pack starts; what it
  // knows of the dump has to come from copy_tracking.
  ASSERT_EQ(duck_texture_pack_create(dir.path().c_str(), &reloaded, message, sizeof message), 1);
  ASSERT_EQ(duck_texture_pack_flush_dumps(pack, message, sizeof message), 1);
  ASSERT_EQ(duck_texture_pack_copy_tracking(reloaded, pack), 1);
  EXPECT_EQ(reloaded->dump_history, pack->dump_history);
  ASSERT_EQ(reloaded->uploads.size(), 1u);
  // The copied sources must name the new pack as owner, since the two packs are destroyed
  // separately.
  EXPECT_EQ(reloaded->uploads[0].source->owner, reloaded);
  duck_texture_pack_dump_draw(reloaded, &q, 0, message, sizeof message);
  ASSERT_EQ(duck_texture_pack_flush_dumps(reloaded, message, sizeof message), 1);
  // 0 here, where a pack without the history queued 1 in the test above: the name is stopped by
  // the copied history, before the check for an existing file.
  EXPECT_EQ(reloaded->dumps_queued, 0u);  // dumped before the reload
  EXPECT_EQ(dumps().size(), 1u);
  duck_texture_pack_destroy(reloaded);
}

TEST_F(DuckDumps, AWriterErrorStopsDumpingUntilReset) {
  fill(0, 0, 16, 16, 100);
  open("DumpC16Textures: on\n");
  // With a plain file under that name the folder cannot be created, which makes the writer fail on
  // any platform.
  write_text(dir / "dumps", "a file where the folder should be");
  track(0, 0, 16, 16);
  char message[256] = "";
  HdTextureDrawQuery q = query(0, 2, 0, 15, 0, 15);
  duck_texture_pack_dump_draw(pack, &q, 0, message, sizeof message);
  EXPECT_EQ(duck_texture_pack_flush_dumps(pack, message, sizeof message), -1);
  EXPECT_EQ(std::string(message).rfind("cannot create texture dump directory: ", 0), 0u) << message;
  // The failure sticks: later draws also return -1, so a broken folder is not tried again for each
  // draw.
  EXPECT_EQ(duck_texture_pack_dump_draw(pack, &q, 0, message, sizeof message), -1);
  duck_texture_pack_reset_dump(pack);
  // After the reset either 0 or 1 will do; what matters is that the error is gone.
  EXPECT_GE(duck_texture_pack_dump_draw(pack, &q, 0, message, sizeof message), 0);
}
