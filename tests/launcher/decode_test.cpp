// The game data decoders: hand-worked code vectors, sprite files built by
// hand, the kit's encoder round trips and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "launcher/kr_launcher.h"
#include "tests/support/launcher_kit.h"

namespace {

using kr::Bytes;

struct Vec {
  const char* what;
  std::vector<uint8_t> codes;   // processed in order
  std::vector<uint8_t> stream;  // the words the codes read
  std::vector<uint8_t> start;   // out before
  size_t target;
  std::vector<uint8_t> want;
  bool failed;
};

std::vector<uint8_t> rep(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LauncherDecoder, HandWorkedCodes) {
  uint8_t dist[72] = {};
  dist[1] = 1;                  // code bits 2-5 = 0, width class 0: distance 1
  dist[4 + 1] = 0;              // k = 1: distance 0
  dist[8 + 1] = 9;              // k = 2: distance 9
  dist[12 + 2] = 2;             // k = 3, width class 1: distance 2
  const uint8_t fill[8] = {0x11, 0x0A, 3, 4, 5, 6, 7, 0xE8};
  const Vec cases[] = {
      {"0x9F: 18 copies of fill byte 1", {0x9F}, {}, {}, 100, rep(18, 0x0A), false},
      {"0x80: 3 copies of fill byte 0", {0x80}, {}, {}, 100, rep(3, 0x11), false},
      {"0xFF: 18 copies of fill byte 7", {0xFF}, {}, {}, 100, rep(18, 0xE8), false},
      {"0x7F: 35 zeros", {0x7F}, {}, {}, 100, rep(35, 0), false},
      {"0x60: 4 zeros", {0x60}, {}, {}, 100, rep(4, 0), false},
      {"0x40: a tail word only", {0x40}, {0x41, 0x0C}, {}, 100, {0x41, 0x31, 0x01}, false},
      {"0x42: two words and a tail",
       {0x42},
       {0x41, 0x0C, 0xFF, 0xFF, 0x25, 0x0A},
       {},
       100,
       {0x41, 0x31, 0x01, 0xFF, 0xFF, 0x1F, 0x25, 0x0A},
       false},
      {"tail with bit 5: one more pixel in bits 8-12", {0x40}, {0x25, 0x0A}, {}, 100, {0x25, 0x0A}, false},
      {"tail with bits 5 and 6: the high byte is the next code", {0x40}, {0x61, 0x9F}, {}, 100,
       cat({0x61}, rep(18, 0x0A)), false},
      {"chained tail at the target: the high byte is left", {0x40}, {0x61, 0x9F}, {}, 1, {0x61}, false},
      {"distance 1, length 6", {0x03}, {}, {5}, 100, {5, 5, 5, 5, 5, 5, 5}, false},
      {"distance 9 copies from nine back", {0x08}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 100,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3}, false},
      {"distance 0 fails", {0x04}, {}, {1, 2, 3}, 100, {1, 2, 3}, true},
      {"distance before the cell's start fails", {0x08}, {}, {1, 2}, 100, {1, 2}, true},
      {"a word past the end fails", {0x41}, {0x01}, {}, 100, {}, true},
      {"nothing happens once failed", {0x04, 0x9F}, {}, {1}, 100, {1}, true},
  };
  for (const Vec& v : cases) {
    SCOPED_TRACE(v.what);
    kr::Decoder d;
    d.src = v.stream.data();
    d.src_size = v.stream.size();
    d.dist = dist;
    d.fill = fill;
    d.out = v.start;
    d.target = v.target;
    d.base = 1;
    for (uint8_t c : v.codes) d.process(c);
    EXPECT_EQ(d.failed, v.failed);
    if (!v.failed || v.what[0] != 'a') {
      EXPECT_EQ(d.out, v.want);
    }
  }
  // Width class 1 reads its distances one byte further.
  kr::Decoder d;
  d.dist = dist;
  d.fill = fill;
  d.base = 2;
  d.out = {1, 2};
  d.target = 100;
  d.process(0x0C);
  EXPECT_EQ(d.out, (std::vector<uint8_t>{1, 2, 1, 2, 1}));
}

// A sprite file written by hand: entries, fill table, palettes, records.
struct Raw {
  Bytes f;
  void u8(uint8_t v) { f.push_back(v); }
  void u16(uint16_t v) {
    u8(uint8_t(v));
    u8(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    u16(uint16_t(v));
    u16(uint16_t(v >> 16));
  }
  void at32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  void at16(size_t at, uint16_t v) {
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
  }
};

// Header of N entries and M palettes whose colour i is i * 0x21 (palette 0),
// + 1 (palette 1), + 2 (palette 2): returns where the records may begin.
Raw header(int N, int M) {
  Raw r;
  r.f = {'i', '1', '.', '4'};
  r.u16(uint16_t(N));
  r.u16(uint16_t(M));
  for (int i = 0; i < N; ++i) r.u32(0);
  for (uint8_t b : {1, 2, 3, 4, 5, 6, 7, 8}) r.u8(b);
  const size_t table = r.f.size();
  for (int m = 0; m < M; ++m) r.u16(0);
  for (int m = 0; m < M; ++m) {
    r.at16(table + 2 * size_t(m), uint16_t(r.f.size()));
    for (int i = 0; i < 8; ++i) r.u8(0xCC);
    for (int i = 0; i < 32; ++i) r.u16(i == 0 ? 0 : uint16_t(i + m));
  }
  return r;
}

// A record of one 8 x 8 cell (vis 0x11) filled with fill byte 0 (index 1):
// 64 bytes = 3 runs of 18 and one of 10.
size_t record(Raw& r, int entry, uint8_t palette, std::vector<uint32_t> descs, bool pixel_stream = true) {
  const size_t R = r.f.size();
  r.at32(8 + 4 * size_t(entry), uint32_t(R << 8 | palette));
  r.u32(0x43455200);
  r.u8(uint8_t(descs.size()));
  r.u8(0);  // no items
  r.u32(0);
  r.u8(uint8_t(int8_t(-4)));
  r.u8(uint8_t(int8_t(-8)));
  for (uint32_t d : descs) r.u32(d);
  if (pixel_stream)
    for (uint32_t d : descs)
      if (!(d & 0x80)) {
        r.u16(0x8F8F);
        r.u16(0x878F);
      }
  return R;
}

Bytes engine() {
  Bytes e(72 + 16, 0);
  for (int i = 1; i < 65; ++i) e[size_t(i)] = 1;
  return e;
}
constexpr uint32_t kTable = kr::kEngineBase;

TEST(LauncherSprites, HandBuiltFiles) {
  // Entry 0: palette 7 of 3 (uses palette 1). Entry 1: same record, same
  // palette (deduplicated). Entry 2: a bit-7 cell before any pixel cell,
  // then a cell with W 0x05 (hidden), then one with W 0x15 (8 rows).
  Raw r = header(4, 3);
  const size_t R0 = record(r, 0, 7, {0x00001100u});
  r.at32(8 + 4, uint32_t(R0 << 8 | 7));
  record(r, 2, 0, {0x00001180u, 0x00000500u, 0x01001500u});
  kr::SpriteFrames sf;
  std::string err;
  ASSERT_TRUE(kr::decode_sprites(r.f, engine(), kTable, sf, &err)) << err;
  EXPECT_EQ(sf.order(), (std::vector<int>{1, 3}));
  const kr::Image& a = sf.frames.at(1);
  EXPECT_EQ(a.w, 8);
  EXPECT_EQ(a.h, 8);
  EXPECT_EQ(a.ox, 4);
  EXPECT_EQ(a.oy, 8);
  // Index 1 of palette 1: colour 2 -> red 2.
  EXPECT_EQ(a.rgba[0], kr::expand5(2));
  EXPECT_EQ(a.rgba[3], 255);
  const kr::Image& c = sf.frames.at(3);
  EXPECT_EQ(c.w, 8);
  EXPECT_EQ(c.h, 8);
  EXPECT_EQ(c.oy, 8 - 2);  // y offset 1 unit = 2 pixels
  EXPECT_EQ(c.rgba[0], kr::expand5(1));
  // Frames already in out are kept; a frame of the same number is replaced.
  kr::SpriteFrames again;
  again.frames[9] = kr::Image();
  again.frames[1] = kr::Image();
  ASSERT_TRUE(kr::decode_sprites(r.f, engine(), kTable, again, nullptr));
  EXPECT_EQ(again.order(), (std::vector<int>{1, 3, 9}));
  EXPECT_EQ(again.frames.at(1).w, 8);
}

TEST(LauncherSprites, PaletteColours) {
  Raw r = header(1, 1);
  r.at16(r.f.size() - 64 + 2 * 1, 0x8000);  // opaque black
  record(r, 0, 0, {0x00001100u});
  kr::SpriteFrames sf;
  ASSERT_TRUE(kr::decode_sprites(r.f, engine(), kTable, sf));
  const kr::Image& a = sf.frames.at(1);
  EXPECT_EQ(a.rgba[0], 0);
  EXPECT_EQ(a.rgba[3], 255);
  Raw none = header(1, 0);
  record(none, 0, 0, {0x00001100u});
  kr::SpriteFrames sf0;
  ASSERT_TRUE(kr::decode_sprites(none.f, engine(), kTable, sf0));
  EXPECT_EQ(sf0.frames.at(1).rgba[3], 0);
}

TEST(LauncherSprites, RefusesWhatIsNoSpriteFile) {
  Raw ok = header(2, 1);
  record(ok, 0, 0, {0x00001100u});
  struct Case {
    const char* what;
    Bytes file;
    Bytes eng;
    uint32_t table;
  };
  Bytes magic = ok.f;
  magic[3] = '5';
  Bytes counts = ok.f;
  counts[4] = 0xFF;  // 255 entries: the table runs past the end
  counts[5] = 0x7F;
  const Case cases[] = {
      {"15 bytes", Bytes(ok.f.begin(), ok.f.begin() + 15), engine(), kTable},
      {"wrong magic", magic, engine(), kTable},
      {"engine too short for the table", ok.f, engine(), kTable + 17},
      {"table below the engine", ok.f, engine(), kTable - 1},
      {"header table past the end", counts, engine(), kTable},
  };
  for (const Case& c : cases) {
    kr::SpriteFrames sf;
    std::string err;
    EXPECT_FALSE(kr::decode_sprites(c.file, c.eng, c.table, sf, &err)) << c.what;
    EXPECT_EQ(err, "not a sprite file") << c.what;
    EXPECT_FALSE(kr::decode_sprites(c.file, c.eng, c.table, sf, nullptr));
  }
  kr::SpriteFrames sf;
  EXPECT_TRUE(kr::decode_sprites(ok.f, engine(), kTable + 16, sf));
}

TEST(LauncherSprites, EntriesPastTheEndAreDropped) {
  Raw r = header(5, 2);
  record(r, 0, 0, {0x00001100u});
  const size_t end = r.f.size();
  ASSERT_LT(end + 500, 0x10000u);
  r.at32(8 + 4 * 1, uint32_t((end + 1000) << 8));           // record past the end
  r.at16(16 + 4 * 5 + 2, uint16_t(end + 500));              // palette 1 past the end
  record(r, 3, 1, {0x00001100u});
  record(r, 4, 0, {0x00001100u, 0x00001100u}, false);       // stream ends early
  r.at32(8 + 4 * 2, uint32_t((r.f.size() - 12) << 8));     // header inside, descriptors outside
  kr::SpriteFrames sf;
  ASSERT_TRUE(kr::decode_sprites(r.f, engine(), kTable, sf));
  EXPECT_EQ(sf.order(), std::vector<int>{1});
}

TEST(LauncherSprites, FramesOfOneFileStayWithinTheBudget) {
  // Two records of one 8 x 8 cell and a copy of it 254 pixels away in both
  // directions: frames of 518 x 518. 300 entries (distinct by record and
  // palette byte) would take 322 MB; the decoder keeps what fits in 256 MiB.
  Raw r = header(300, 1);
  const size_t frame = 518 * 518 * 4;
  for (int rec = 0; rec < 2; ++rec) {
    const size_t R = r.f.size();
    r.u32(0);
    r.u8(2);
    r.u8(0);
    r.u32(0);
    r.u8(uint8_t(int8_t(-128 + rec)));
    r.u8(uint8_t(int8_t(-128)));
    r.u32(0x80801100u);        // 8 x 8 at (-256, -256)
    r.u32(0x7F7F1180u);        // a copy at (+254, +254)
    r.u16(0x8F8F);
    r.u16(0x878F);
    for (int k = rec * 256; k < std::min(300, rec * 256 + 256); ++k) r.at32(8 + 4 * size_t(k), uint32_t(R << 8 | (k & 255)));
  }
  kr::SpriteFrames sf;
  ASSERT_TRUE(kr::decode_sprites(r.f, engine(), kTable, sf));
  EXPECT_EQ(sf.frames.at(1).w, 518);
  EXPECT_EQ(sf.frames.size(), kr::kMaxSpriteBytes / frame);
  EXPECT_EQ(sf.frames.count(1 + int(kr::kMaxSpriteBytes / frame)), 0u);
}

TEST(LauncherSprites, KitRoundTrips) {
  launcher_kit::EncodeStats st;
  const auto dist = launcher_kit::kit_dist();
  for (const std::string& file : launcher_kit::sprite_files()) {
    SCOPED_TRACE(file);
    const launcher_kit::SpriteSpec spec = launcher_kit::sprites_of(file);
    const Bytes f = launcher_kit::sprite_file(spec, dist, &st);
    for (const kr::Release& rel : kr::kReleases) {
      kr::SpriteFrames sf;
      std::string err;
      ASSERT_TRUE(kr::decode_sprites(f, launcher_kit::engine_file(rel.dist_table), rel.dist_table, sf, &err)) << err;
      size_t want = 0;
      for (size_t k = 0; k < spec.entries.size(); ++k) {
        if (!spec.entries[k]) continue;
        ++want;
        ASSERT_TRUE(sf.frames.count(int(k) + 1)) << k;
        const kr::Image exp = launcher_kit::expected_frame(*spec.entries[k], spec.palettes);
        const kr::Image& got = sf.frames.at(int(k) + 1);
        EXPECT_EQ(got.w, exp.w);
        EXPECT_EQ(got.h, exp.h);
        EXPECT_EQ(got.ox, exp.ox);
        EXPECT_EQ(got.oy, exp.oy);
        EXPECT_TRUE(got.rgba == exp.rgba) << "frame " << k + 1;
      }
      EXPECT_EQ(sf.frames.size(), want);
    }
    // Another release's table is elsewhere in that engine file.
    kr::SpriteFrames wrong;
    kr::decode_sprites(f, launcher_kit::engine_file(0x8006AB4F), 0x8006AB03, wrong);
    EXPECT_LT(wrong.frames.size(), spec.entries.size());
  }
  EXPECT_GT(st.run, 0);
  EXPECT_GT(st.backref, 0);
  EXPECT_GT(st.zeros, 0);
  EXPECT_GT(st.literal, 0);
  EXPECT_GT(st.tail_full, 0);
  EXPECT_GT(st.tail_two, 0);
  EXPECT_GT(st.tail_chain, 0);
}

TEST(LauncherFullscreen, Records) {
  launcher_kit::Pic15 a = launcher_kit::plain_picture(320, 240, 1);
  a.px[0] = 0x7FFF;
  a.px[1] = 0x0000;
  a.px[2] = 0xFFFF;
  const launcher_kit::Pic15 b = launcher_kit::plain_picture(320, 240, 2);
  Bytes f = launcher_kit::fullscreen_file({a, b});
  f.insert(f.end(), {1, 2, 3, 4, 5});
  std::vector<kr::Image> pics = kr::decode_fullscreen(f);
  ASSERT_EQ(pics.size(), 2u);
  EXPECT_EQ(pics[0].w, 320);
  EXPECT_EQ(pics[0].h, 240);
  EXPECT_EQ(std::vector<uint8_t>(pics[0].rgba.begin(), pics[0].rgba.begin() + 12),
            (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}));
  // A record with width 0 ends the list; a cut record is left out.
  Bytes g = launcher_kit::fullscreen_file({a, launcher_kit::Pic15{0, 5, {}}, b});
  EXPECT_EQ(kr::decode_fullscreen(g).size(), 1u);
  Bytes h = launcher_kit::fullscreen_file({a, b});
  h.resize(h.size() - 1);
  EXPECT_EQ(kr::decode_fullscreen(h).size(), 1u);
  EXPECT_TRUE(kr::decode_fullscreen(Bytes(17, 0)).empty());
  // A header claiming 65535 x 65535 in a short file allocates nothing.
  Bytes huge(18, 0xFF);
  EXPECT_TRUE(kr::decode_fullscreen(huge).empty());
}

}  // namespace
