// The "Hashes.ini"-layout pack: catalogue, upload index, draw matching,
// decode cache and the HDT1 tracking blob.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "enhance/hd_texture_pack.h"
#include "tests/hdtextures/hd_test_util.h"
#include "tests/support/disc_builder.h"

using namespace hdtest;
namespace fs = std::filesystem;

namespace {

struct PackPtr {
  HdTexturePack* p = nullptr;
  ~PackPtr() { hd_texture_pack_destroy(p); }
};

std::string create(const fs::path& root, PackPtr* out) {
  char error[256] = "x";
  if (hd_texture_pack_create(root.c_str(), &out->p, error, sizeof error) == 0) return error;
  return "";
}

void png_at(const fs::path& path, uint32_t w = 2, uint32_t h = 2) { write_file(path, encode_png(w, h, pattern(w, h))); }

std::vector<uint16_t> vram() { return std::vector<uint16_t>(1024 * 512, 0); }

HdTextureDrawQuery query(const std::vector<uint16_t>& v, uint16_t page_x, uint8_t mode, uint8_t u0, uint8_t u1,
                         uint8_t v0, uint8_t v1, uint16_t clut_x = 0, uint16_t clut_y = 500) {
  HdTextureDrawQuery q{};
  q.page_x = page_x;
  q.mode = mode;
  q.u_min = u0;
  q.u_max = u1;
  q.v_min = v0;
  q.v_max = v1;
  q.clut_x = clut_x;
  q.clut_y = clut_y;
  q.vram = v.data();
  q.vram_halfwords = v.size();
  return q;
}

// Tracks an upload of w x h words at (x, y) whose pixels are all value.
uint32_t track(HdTexturePack* pack, uint32_t x, uint32_t y, uint16_t w, uint16_t h, uint16_t value = 7) {
  std::vector<uint16_t> words(static_cast<size_t>(w) * h, value);
  uint32_t crc = 0;
  EXPECT_EQ(hd_texture_pack_track_upload(pack, x, y, w, h, words.data(), words.size(), &crc), 1);
  return crc;
}

std::string key_name(uint32_t tex, uint32_t clut) {
  char name[32];
  std::snprintf(name, sizeof name, "%08X-%08X.png", tex, clut);
  return name;
}

}  // namespace

TEST(HdPackCatalogue, RootsAndTheirMessages) {
  disc_builder::TempDir dir;
  png_at(dir / "direct" / "1-2.png");
  write_text(dir / "file", "x");
  write_text(dir / "nohashes" / "readme.txt", "x");
  write_text(dir / "two" / "Hashes.ini", "");
  fs::create_directories(dir / "two" / "A-texture-replacements");
  fs::create_directories(dir / "two" / "b-TEXTURE-REPLACEMENTS");
  png_at(dir / "two" / "A-texture-replacements" / "1-2.png");
  write_text(dir / "emptysub" / "Hashes.ini", "");
  fs::create_directories(dir / "emptysub" / "x-texture-replacements");
  struct Case {
    std::string root;
    const char* error;
  } cases[] = {
      {(dir / "direct").string(), ""},
      {(dir / "file").string(), "HD asset root is not a directory"},
      {(dir / "missing").string(), "HD asset root is not a directory"},
      {(dir / "nohashes").string(), "no numeric PNGs or Hashes.ini + replacement directory found"},
      {(dir / "two").string(), "pack root must contain exactly one *-texture-replacements directory"},
      {(dir / "emptysub").string(), "replacement directory has no numeric PNGs"},
  };
  for (const Case& c : cases) {
    PackPtr pack;
    EXPECT_EQ(create(c.root, &pack), c.error) << c.root;
    EXPECT_EQ(pack.p != nullptr, c.error[0] == '\0');
  }
  // A relative root is resolved against the current folder; an empty one
  // falls back to the environment, and without either the call fails.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  PackPtr relative;
  EXPECT_EQ(create("direct", &relative), "");
  fs::current_path(cwd);
  ::unsetenv("VELKARION_HD_TEXTURE_ROOT");
  PackPtr none;
  EXPECT_EQ(create("", &none), "HD asset root is unset (VELKARION_HD_TEXTURE_ROOT)");
  ::setenv("VELKARION_HD_TEXTURE_ROOT", (dir / "direct").c_str(), 1);
  PackPtr from_env;
  EXPECT_EQ(create("", &from_env), "");
  ::unsetenv("VELKARION_HD_TEXTURE_ROOT");
  HdTexturePackInfo info{};
  hd_texture_pack_get_info(from_env.p, &info);
  EXPECT_EQ(std::string(info.root), (dir / "direct").string());
  char error[8];
  EXPECT_EQ(hd_texture_pack_create("x", nullptr, error, sizeof error), 0);
  EXPECT_STREQ(error, "out_pac");  // truncated, terminated
}

TEST(HdPackCatalogue, LayoutsKeysAndHashesIni) {
  disc_builder::TempDir dir;
  // Numeric PNGs in the root: the root is the replacement folder even beside
  // a "-texture-replacements" folder; Hashes.ini comes from the parent.
  const fs::path root = dir / "pack";
  png_at(root / "0-0.png");
  png_at(root / "00000000-00000000.png");
  png_at(root / "DEADBEEF-0.PNG");
  png_at(root / "1a2b3c4d-0.png");
  png_at(root / "a-b.c.png");
  png_at(root / "12345678a-0.png");
  png_at(root / "sub" / "5-5.png");
  png_at(root / "x-texture-replacements" / "6-6.png");
  write_text(dir / "Hashes.ini",
             "[Section]\r\n# comment\r\n1a2b3c4d-0 = name.png # note\r\n1a2b3c4d - 0 = skipped\r\n= nothing\r\n"
             "DEADBEEF-0=first\r\nDEADBEEF-0=second\r\n77-77 = no png\r\n5-5=\r\n");
  PackPtr pack;
  ASSERT_EQ(create(root, &pack), "");
  HdTexturePackInfo info{};
  hd_texture_pack_get_info(pack.p, &info);
  EXPECT_EQ(std::string(info.replacement_dir), root.string());
  EXPECT_EQ(info.png_files, 4u);
  EXPECT_EQ(info.ambiguous, 1u);
  EXPECT_EQ(info.replacements, 2u);
  EXPECT_EQ(info.hashes_entries, 3u);
  HdTextureEntryInfo entry{};
  EXPECT_EQ(hd_texture_pack_lookup(pack.p, 0, 0, &entry), 2);
  EXPECT_EQ(entry.path, nullptr);
  ASSERT_EQ(hd_texture_pack_lookup(pack.p, 0x1a2b3c4d, 0, &entry), 1);
  EXPECT_STREQ(entry.name, "name.png # note");
  ASSERT_EQ(hd_texture_pack_lookup(pack.p, 0xDEADBEEF, 0, &entry), 1);
  EXPECT_STREQ(entry.name, "second");
  EXPECT_EQ(hd_texture_pack_lookup(pack.p, 5, 5, nullptr), 0);
  EXPECT_EQ(hd_texture_pack_lookup(nullptr, 5, 5, nullptr), -1);
  EXPECT_EQ(hd_texture_pack_has_texture(pack.p, 0xDEADBEEF), 1);
  EXPECT_EQ(hd_texture_pack_has_texture(pack.p, 6), 0);

  // Hashes.ini beside one "-texture-replacements" folder.
  const fs::path second = dir / "second";
  write_text(second / "Hashes.ini", "0-0=zero\n");
  png_at(second / "Game-Texture-Replacements" / "0-0.png");
  png_at(second / "Game-Texture-Replacements" / "1a2b3c4d-0.png");
  png_at(second / "Game-Texture-Replacements" / "deadbeef-0.png");
  PackPtr other;
  ASSERT_EQ(create(second, &other), "");
  hd_texture_pack_get_info(other.p, &info);
  EXPECT_EQ(info.replacements, 3u);
  // The identity depends on the key set only.
  EXPECT_EQ(hd_texture_pack_identity(pack.p), hd_texture_pack_identity(other.p));
  EXPECT_NE(hd_texture_pack_identity(pack.p), 0u);
  EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
}

TEST(HdPackUploads, FragmentsCellsAndCuts) {
  disc_builder::TempDir dir;
  png_at(dir / "1-1.png");
  PackPtr pack;
  ASSERT_EQ(create(dir.path(), &pack), "");
  // The CRC runs over the words little-endian.
  const uint16_t word = 0x1234;
  const uint8_t bytes[2] = {0x34, 0x12};
  uint32_t expect = 0;
  {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
      crc ^= b;
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    expect = ~crc;
  }
  EXPECT_EQ(hd_texture_crc32_words_le(&word, 1), expect);
  EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 1), 0u);

  // Refusals change nothing and zero the CRC.
  std::vector<uint16_t> words(100, 1);
  uint32_t crc = 5;
  EXPECT_EQ(hd_texture_pack_track_upload(pack.p, 0, 0, 10, 10, words.data(), 99, &crc), 0);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(hd_texture_pack_track_upload(pack.p, 0, 0, 1025, 1, words.data(), 2000, &crc), 0);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.p), 0u);

  // A wrapping upload and its blob show the fragments.
  track(pack.p, 1016, 504, 16, 16);
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(hd_texture_pack_tracking_state_save(pack.p, &blob, &size), 1);
  ASSERT_EQ(size, 92u);
  auto rd16 = [&](size_t at) { return blob[at] | (blob[at + 1] << 8); };
  const int frags[4][6] = {{1016, 504, 8, 8, 0, 0}, {0, 504, 8, 8, 8, 0}, {1016, 0, 8, 8, 0, 8}, {0, 0, 8, 8, 8, 8}};
  for (int f = 0; f < 4; ++f)
    for (int k = 0; k < 6; ++k) EXPECT_EQ(rd16(44 + 12 * f + 2 * k), frags[f][k]) << f << "," << k;
  std::free(blob);

  // A fill inside an upload leaves four pieces; the piece layout shows in the blob.
  hd_texture_pack_reset_tracking(pack.p);
  track(pack.p, 0, 0, 32, 32);
  hd_texture_pack_invalidate(pack.p, 10, 10, 4, 4);
  ASSERT_EQ(hd_texture_pack_tracking_state_save(pack.p, &blob, &size), 1);
  ASSERT_EQ(size, 24u + 20 + 4 * 12);
  const int cut[4][6] = {{0, 0, 32, 10, 0, 0}, {0, 14, 32, 18, 0, 14}, {0, 10, 10, 4, 0, 10}, {14, 10, 18, 4, 14, 10}};
  for (int f = 0; f < 4; ++f)
    for (int k = 0; k < 6; ++k) EXPECT_EQ(rd16(44 + 12 * f + 2 * k), cut[f][k]) << f << "," << k;
  // The upload after a reset took the id after the last one used.
  EXPECT_EQ(blob[24], 2);
  std::free(blob);

  // Writes that miss change nothing; a write over the whole upload removes it.
  hd_texture_pack_invalidate(pack.p, 500, 500, 4, 4);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.p), 1u);
  hd_texture_pack_invalidate(pack.p, 0, 0, 32, 32);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.p), 0u);
  // The same rectangle twice leaves the newer upload.
  track(pack.p, 64, 0, 8, 8);
  track(pack.p, 64, 0, 8, 8);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.p), 1u);
}

TEST(HdPackMatch, CoverageKeysAndOffsets) {
  disc_builder::TempDir dir;
  std::vector<uint16_t> v = vram();
  // The texture CRC is of the upload's words; the CLUT CRC of the palette.
  const std::vector<uint16_t> upload(64 * 256, 7);
  const uint32_t tex = hd_texture_crc32_words_le(upload.data(), upload.size());
  const uint32_t clut = hd_texture_hash_clut(v.data(), v.size(), 0, 500, 0);
  const std::vector<uint16_t> wide(96 * 10, 9);
  const uint32_t tex_wide = hd_texture_crc32_words_le(wide.data(), wide.size());
  const uint32_t direct = hd_texture_crc32_words_le(std::vector<uint16_t>(64 * 64, 3).data(), 64 * 64);
  png_at(dir / key_name(tex, clut));
  png_at(dir / key_name(tex_wide, clut));
  png_at(dir / key_name(direct, 0));
  PackPtr pack;
  ASSERT_EQ(create(dir.path(), &pack), "");

  track(pack.p, 320, 0, 64, 256, 7);
  HdTextureMatch m{};
  HdTextureDrawQuery q = query(v, 320, 0, 0, 255, 0, 255);
  ASSERT_EQ(hd_texture_pack_match(pack.p, &q, &m), 1);
  EXPECT_EQ(m.tex_crc, tex);
  EXPECT_EQ(m.clut_crc, clut);
  EXPECT_EQ(m.upload_width, 64);
  EXPECT_EQ(m.offset_x, 0);
  q = query(v, 320, 0, 40, 255, 16, 20);
  ASSERT_EQ(hd_texture_pack_match(pack.p, &q, &m), 1);
  EXPECT_EQ(m.offset_x, 10);
  EXPECT_EQ(m.offset_y, 16);
  // A wrapping u range reports the offset of u_min.
  q = query(v, 320, 0, 250, 5, 0, 3);
  ASSERT_EQ(hd_texture_pack_match(pack.p, &q, &m), 1);
  EXPECT_EQ(m.offset_x, 62);
  // A fill cutting one pixel out of the sampled area stops the match; rows
  // outside the cut still match.
  hd_texture_pack_invalidate(pack.p, 330, 100, 1, 1);
  q = query(v, 320, 0, 0, 255, 0, 255);
  EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), 0);
  EXPECT_EQ(m.tex_crc, 0u);
  q = query(v, 320, 0, 0, 255, 0, 99);
  EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), 1);
  // An 8-bit draw of u 10..200 samples columns 325..420.
  hd_texture_pack_reset_tracking(pack.p);
  track(pack.p, 325, 0, 96, 10, 9);
  q = query(v, 320, 1, 10, 200, 0, 9);
  EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), 0);  // the 8-bit CLUT differs from the 4-bit key
  const uint32_t clut8 = hd_texture_hash_clut(v.data(), v.size(), 0, 500, 1);
  EXPECT_NE(clut8, clut);
  // Two halves of a page give nothing: one upload must cover all.
  hd_texture_pack_reset_tracking(pack.p);
  track(pack.p, 320, 0, 32, 256, 7);
  track(pack.p, 352, 0, 32, 256, 7);
  q = query(v, 320, 0, 0, 255, 0, 255);
  EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), 0);
  // A 15-bit draw uses CLUT CRC 0.
  track(pack.p, 0, 0, 64, 64, 3);
  q = query(v, 0, 2, 0, 63, 0, 63, 16, 16);
  ASSERT_EQ(hd_texture_pack_match(pack.p, &q, &m), 1);
  EXPECT_EQ(m.clut_crc, 0u);
  // Two uploads covering the same draw give 2.
  hd_texture_pack_reset_tracking(pack.p);
  track(pack.p, 320, 0, 64, 256, 7);
  hd_texture_pack_tracking_state_save(pack.p, nullptr, nullptr);
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(hd_texture_pack_tracking_state_save(pack.p, &blob, &size), 1);
  // Duplicate the record under a new id: overlapping uploads are allowed.
  std::vector<uint8_t> twice(blob, blob + size);
  std::vector<uint8_t> record(blob + 24, blob + size);
  record[0] = 5;
  twice.insert(twice.end(), record.begin(), record.end());
  twice[8] = 9;   // next id
  twice[16] = 2;  // two uploads
  std::free(blob);
  ASSERT_EQ(hd_texture_pack_tracking_state_load(pack.p, twice.data(), twice.size()), 1);
  EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), 0);  // q is the 15-bit draw at 0,0
  q = query(v, 320, 0, 0, 255, 0, 255);
  EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), 2);
  // Invalid queries.
  q.mode = 3;
  EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), -1);
  EXPECT_EQ(hd_texture_pack_match_draw(pack.p, 3u << 7, 0, 0, 0, 1, 0, 1, v.data(), v.size(), &m), -1);
  q = query(v, 320, 0, 0, 255, 0, 255);
  q.vram_halfwords = v.size() - 1;
  EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), -1);
}

TEST(HdPackMatch, AmbiguousKeyAndClutWrap) {
  disc_builder::TempDir dir;
  std::vector<uint16_t> v = vram();
  for (int i = 0; i < 16; ++i) v[7 * 1024 + (1020 + i) % 1024] = static_cast<uint16_t>(100 + i);
  std::vector<uint16_t> words(16);
  for (int i = 0; i < 16; ++i) words[i] = static_cast<uint16_t>(100 + i);
  EXPECT_EQ(hd_texture_hash_clut(v.data(), v.size(), 1020, 7, 0), hd_texture_crc32_words_le(words.data(), 16));
  EXPECT_EQ(hd_texture_hash_clut(v.data(), v.size(), 1020, 7, 2), 0u);
  const std::vector<uint16_t> upload(16 * 16, 7);
  const uint32_t tex = hd_texture_crc32_words_le(upload.data(), upload.size());
  char a[32], b[32];
  std::snprintf(a, sizeof a, "%X-0.png", tex);
  std::snprintf(b, sizeof b, "%08x-00000000.png", tex);
  png_at(dir / a);
  png_at(dir / b);
  PackPtr pack;
  ASSERT_EQ(create(dir.path(), &pack), "");
  track(pack.p, 0, 0, 16, 16, 7);
  HdTextureDrawQuery q = query(v, 0, 2, 0, 15, 0, 15);
  EXPECT_EQ(hd_texture_pack_match(pack.p, &q, nullptr), 2);
}

TEST(HdPackDecode, RequestAcquireFailAndEvict) {
  disc_builder::TempDir dir;
  png_at(dir / "1-1.png", 4, 2);
  png_at(dir / "2-2.png", 4, 2);
  png_at(dir / "3-3.png", 4, 2);
  write_file(dir / "4-4.png", {1, 2, 3});
  // A small file whose header claims 8192 x 8192: refused from the header.
  write_file(dir / "5-5.png", png_header_only(8192, 8192));
  PackPtr pack;
  ASSERT_EQ(create(dir.path(), &pack), "");
  auto settle = [&](uint32_t key) {
    int r = 0;
    for (int i = 0; i < 2000 && (r = hd_texture_pack_request_decode(pack.p, key, key)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return r;
  };
  HdTexturePixels px{};
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.p, 1, 1, &px), 0);
  EXPECT_EQ(px.rgba, nullptr);
  EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 1, 1), 0);
  EXPECT_EQ(settle(1), 1);
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.p, 1, 1, &px), 1);
  EXPECT_EQ(px.width, 4u);
  EXPECT_EQ(px.stride, 16u);
  EXPECT_EQ(std::vector<uint8_t>(px.rgba, px.rgba + 32), pattern(4, 2));
  // Failures stick.
  EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 4, 4), 0);
  EXPECT_EQ(settle(4), -1);
  HdTexturePixels none{};
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.p, 4, 4, &none), -1);
  EXPECT_EQ(settle(5), -1);
  EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 9, 9), -1);  // not catalogued
  // A budget of two images: the least recently used goes, the lease keeps
  // its pixels.
  hd_texture_pack_set_decode_budget(pack.p, 64);
  EXPECT_EQ(settle(2), 1);
  EXPECT_EQ(settle(3), 1);
  HdTexturePixels again{};
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.p, 1, 1, &again), 0);
  EXPECT_EQ(std::vector<uint8_t>(px.rgba, px.rgba + 32), pattern(4, 2));
  hd_texture_pixels_release(&px);
  hd_texture_pixels_release(&px);
  EXPECT_EQ(px.lease, nullptr);
  hd_texture_pack_set_decode_budget(pack.p, 0);
  EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 1, 1), -1);
}

TEST(HdPackBlob, RoundTripAndRejections) {
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(hd_texture_pack_tracking_state_save(nullptr, &blob, &size), 1);
  ASSERT_EQ(size, 24u);
  EXPECT_EQ(std::memcmp(blob, "HDT1\x01\x00\x00\x00\x01", 9), 0);
  EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, blob, size), 1);
  std::free(blob);

  disc_builder::TempDir dir;
  png_at(dir / "1-1.png");
  PackPtr pack;
  ASSERT_EQ(create(dir.path(), &pack), "");
  track(pack.p, 0, 0, 32, 32);
  track(pack.p, 100, 0, 8, 8);
  hd_texture_pack_invalidate(pack.p, 4, 4, 2, 2);
  ASSERT_EQ(hd_texture_pack_tracking_state_save(pack.p, &blob, &size), 1);
  const std::vector<uint8_t> good(blob, blob + size);
  std::free(blob);
  // Loading the saved blob into a fresh pack reproduces it byte for byte.
  PackPtr other;
  ASSERT_EQ(create(dir.path(), &other), "");
  ASSERT_EQ(hd_texture_pack_tracking_state_load(other.p, good.data(), good.size()), 1);
  ASSERT_EQ(hd_texture_pack_tracking_state_save(other.p, &blob, &size), 1);
  EXPECT_EQ(std::vector<uint8_t>(blob, blob + size), good);
  std::free(blob);

  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    return b;
  };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  std::vector<uint8_t> shorter(good.begin(), good.end() - 3);
  // The first upload record starts at 24; its first fragment at 44.
  std::vector<uint8_t> dup_ids = with(24 + 20 + 12 * 5, 1);  // second record's id (first had 5 fragments)
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
      {"magic", with(0, 'X')},
      {"version", with(4, 2)},
      {"next id equal to the largest id", with(8, 2)},
      {"reserved", with(20, 1)},
      {"appended byte", longer},
      {"cut inside a fragment", shorter},
      {"src_x + w beyond the width", with(44 + 8, 31)},
      {"overlapping fragments", with(44 + 12 + 2, 0)},
      {"duplicate ids", dup_ids},
  };
  for (const auto& [label, bytes] : bad) {
    EXPECT_EQ(hd_texture_pack_tracking_state_check(bytes.data(), bytes.size()), 0) << label;
    EXPECT_EQ(hd_texture_pack_tracking_state_load(other.p, bytes.data(), bytes.size()), 0) << label;
  }
  std::vector<uint8_t> huge(8388609, 0);
  std::memcpy(huge.data(), good.data(), good.size());
  EXPECT_EQ(hd_texture_pack_tracking_state_check(huge.data(), huge.size()), 0);
  // The pack was left as it was.
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(other.p), 2u);
}
