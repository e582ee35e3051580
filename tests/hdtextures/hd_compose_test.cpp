// Per-draw lookup in the replacements-folder layout: single parts, the
// renderer's cache, compositions and their cache, and images whose size
// differs from the texels they replace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "enhance/duck_texture_pack_internal.h"
#include "enhance/hd_textures_internal.h"
#include "tests/hdtextures/hd_test_util.h"
#include "tests/support/disc_builder.h"

using namespace hdtest;
namespace fs = std::filesystem;

namespace {

// Drives the per-draw lookup from a texture page and a box of texels to a finished image, with a
// fake renderer in place of the real one. Tests write replacement files named by VRAM hashes,
// configure the session, and then acquire, check and release images. Decoding runs in the
// background, so a first request can fail simply because the pixels are not ready, and acquire()
// repeats it. Two tests go below the public calls, to the session's composition cache and to the
// pack's decoder, to reach limits and failures directly.
constexpr size_t kWords = 1024 * 512;

// Builds a page key for a 15-bit page of 256 by 256 texels. The part rectangle is relative to that
// page, which in these tests lies at x 0, y 0 and so has the same coordinates as VRAM.
DuckTextureKey page_key(uint64_t hash, int px, int py, int pw, int ph, bool semi = false) {
  DuckTextureKey k{};
  k.kind = 1;
  k.mode = 2;
  k.texel_hash = hash;
  k.region_width = 256;
  k.region_height = 256;
  k.part_x = static_cast<uint16_t>(px);
  k.part_y = static_cast<uint16_t>(py);
  k.part_width = static_cast<uint16_t>(pw);
  k.part_height = static_cast<uint16_t>(ph);
  k.semi_transparent = semi;
  return k;
}

// The session is given a pointer into vram, so the vector must not be resized. The destructor
// shuts the session down first; the members, vram among them, are destroyed only after its body
// has run.
struct Compose : testing::Test {
  disc_builder::TempDir dir;
  GlFakeScope gl;
  std::vector<uint16_t> vram = std::vector<uint16_t>(kWords, 0);
  Compose() {
    // A 15-bit page at x 0 with distinct texels.
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) vram[y * 1024 + x] = rgb15(x & 31, y & 31, (x + y) & 31, ((x + y) & 7) == 0);
    // The loop gives this texel bit 15 and no colour, 0x8000. Setting it to 0 makes it the
    // transparent word.
    vram[0] = 0;
    gpu_hd_textures_set_vram(vram.data());
  }
  ~Compose() override { gpu_hd_textures_shutdown(); }
  uint64_t hash(int x, int y, int w, int h) {
    return duck_texture_hash_rect(vram.data(), kWords, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                                  static_cast<uint16_t>(w), static_cast<uint16_t>(h));
  }
  void part(const DuckTextureKey& k, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
    write_file(dir / "replacements" / (duck_pack::stem(k) + ".png"), encode_png(w, h, rgba));
  }
  void open(const std::string& config = "") {
    if (!config.empty()) write_text(dir / "config.yaml", config);
    char error[256] = "";
    ASSERT_EQ(gpu_hd_textures_configure(dir.path().c_str(), 1, 0, error, sizeof error), 1) << error;
  }
  // Repeats the lookup up to 4000 times with pauses of 2 ms, about 8 seconds, because false can
  // mean that a decode is still running. Tests that expect false therefore call the lookup
  // directly and do not wait here. The box is u_min, v_min, u_max, v_max, all inclusive.
  bool acquire(const int box[4], GpuHdTextureImage* image, int semi = 0) {
    for (int i = 0; i < 4000; ++i) {
      if (gpu_hd_textures_acquire_gl_draw(2 << 7, 0, 0, box, 0, semi, image)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

}  // namespace

TEST_F(Compose, SinglePartAndTheRenderersCache) {
  const DuckTextureKey k = page_key(hash(16, 16, 16, 16), 16, 16, 16, 16);
  part(k, 3, 5, pattern(3, 5));  // any size: the renderer scales it
  open();
  // Lies inside the part, which covers 16 to 31 both ways, so one part is enough.
  const int box[4] = {18, 20, 30, 31};
  GpuHdTextureImage image{};
  ASSERT_TRUE(acquire(box, &image));
  EXPECT_EQ(image.kind, 2);
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 5u);
  EXPECT_EQ(image.stride, 12u);
  // Origin and texel size describe the whole part, not the box, while width and height are those
  // of the file. The renderer needs both to map 16 texels onto 3 pixels.
  EXPECT_EQ(image.x0, 16);
  EXPECT_EQ(image.texel_width, 16);
  EXPECT_EQ(image.key, 1u);
  const std::vector<uint8_t> expect = pattern(3, 5);
  EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + expect.size()), expect);
  const uint64_t generation = image.generation;
  gpu_hd_textures_release_image(&image);
  // The renderer holds it: no pixels, its size.
  gl.fake().cached_key = 1;
  gl.fake().cached_generation = generation;
  gl.fake().cached_width = 48;
  gl.fake().cached_height = 80;
  ASSERT_TRUE(gpu_hd_textures_acquire_gl_draw(2 << 7, 0, 0, box, 0, 0, &image));
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.width, 48u);
  EXPECT_EQ(image.stride, 192u);
  gpu_hd_textures_release_image(&image);
  // The plain entry does not consult the renderer.
  ASSERT_TRUE(gpu_hd_textures_acquire_draw(2 << 7, 0, 0, box, 0, 0, &image));
  EXPECT_NE(image.pixels, nullptr);
  gpu_hd_textures_release_image(&image);
  // A semi-transparent draw whose only part lacks the ST mark: the native
  // texture, and the description says so.
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(2 << 7, 0, 0, box, 0, 1, &image));
  char text[512];
  ASSERT_EQ(gpu_hd_textures_describe(2 << 7, 0, 0, box, 0, 1, text, sizeof text), 1);
  EXPECT_EQ(std::string(text), "SD (semi-transparent without an ST image: the original)\npack has " +
                                   duck_pack::stem(k) + ".png");
  ASSERT_EQ(gpu_hd_textures_describe(2 << 7, 0, 0, box, 0, 0, text, sizeof text), 1);
  EXPECT_EQ(std::string(text), "HD " + duck_pack::stem(k) + ".png");
  // Outside the part at 16 to 31, and nothing was tracked, hence the other description.
  const int elsewhere[4] = {100, 100, 110, 110};
  ASSERT_EQ(gpu_hd_textures_describe(2 << 7, 0, 0, elsewhere, 0, 0, text, sizeof text), 1);
  EXPECT_STREQ(text, "SD (no replacement)\nno tracked upload under this texture");
}

TEST_F(Compose, PartsOverTheNativeTexture) {
  // Two parts: the left half of the box at twice the resolution, and a part
  // whose visible rectangle ends exactly at u_max (so it is composed).
  const DuckTextureKey left = page_key(hash(0, 0, 8, 8), 0, 0, 8, 8);
  std::vector<uint8_t> red = solid(16, 16, 255, 0, 0, 255);
  red[3] = 100;  // one pixel below the opaque threshold: transparent
  part(left, 16, 16, red);
  const DuckTextureKey single = page_key(hash(64, 0, 16, 16), 64, 0, 16, 16);
  part(single, 4, 4, solid(4, 4, 0, 255, 0, 255));
  open();
  // 16 by 8 texels, of which the part covers only u 0 to 7. Its 16 pixels over 8 texels give a
  // scale of 2, so the composition is 32 by 16.
  const int box[4] = {0, 0, 15, 7};
  GpuHdTextureImage image{};
  ASSERT_TRUE(acquire(box, &image));
  ASSERT_EQ(image.kind, 4);
  EXPECT_EQ(image.width, 32u);
  EXPECT_EQ(image.height, 16u);
  EXPECT_EQ(image.x0, 0);
  EXPECT_EQ(image.texel_width, 16);
  EXPECT_EQ(image.texel_height, 8);
  // The top bit sets composition keys apart from those of single parts, which are small entry
  // numbers.
  EXPECT_NE(image.key >> 63, 0u);
  auto px = [&](int x, int y) { return image.pixels + (y * image.width + x) * 4; };
  // Pixel (0, 0) came from the part's transparent pixel.
  EXPECT_EQ(std::memcmp(px(0, 0), "\0\0\0\0", 4), 0);
  EXPECT_EQ(px(1, 0)[0], 255);
  EXPECT_EQ(px(15, 15)[3], 255);
  // The right half is the native texture: texel (8 + c/2, r/2).
  for (int y = 0; y < 16; ++y)
    for (int x = 16; x < 32; ++x) {
      const uint16_t word = vram[(y / 2) * 1024 + x / 2];
      const uint8_t* p = px(x, y);
      ASSERT_EQ(p[0], ((word & 31) * 255 + 15) / 31);
      // Texels with bit 15 set get alpha 128 in a composition, not the 143 used in dumps.
      ASSERT_EQ(p[3], word == 0 ? 0 : (word & 0x8000) ? 128 : 255);
    }
  const uint64_t key = image.key;
  gpu_hd_textures_release_image(&image);
  ASSERT_TRUE(gpu_hd_textures_acquire_gl_draw(2 << 7, 0, 0, box, 0, 0, &image));
  // The same key shows that the second lookup found the cached composition; the counters below
  // confirm one build.
  EXPECT_EQ(image.key, key);
  gpu_hd_textures_release_image(&image);
  HdTextureDiag d{};
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(d.composition_builds, 1u);
  EXPECT_GE(d.composition_hits, 1u);
  // A part whose visible rectangle ends exactly at u_max is composed.
  const int edge[4] = {64, 0, 79, 15};
  ASSERT_TRUE(acquire(edge, &image));
  EXPECT_EQ(image.kind, 2);
  gpu_hd_textures_release_image(&image);
  // The part covers u 64 to 79. The box before this one fits it exactly and gives the single
  // image, kind 2; u 80 needs one column of native texture, so the result is a composition, kind
  // 4.
  const int edge_plus[4] = {64, 0, 80, 15};
  ASSERT_TRUE(acquire(edge_plus, &image));
  EXPECT_EQ(image.kind, 4);
  gpu_hd_textures_release_image(&image);
}

TEST_F(Compose, CacheLimitsAndRefusals) {
  open();
  hd_front::Session* s = hd_front::session.get();
  HdTextureDrawQuery q{};
  q.mode = 2;
  q.u_min = 0;
  q.u_max = 3;
  q.v_min = 0;
  q.v_max = 3;
  q.vram = vram.data();
  q.vram_halfwords = kWords;
  DuckTextureMatch m{};
  m.place_width = 4;
  m.place_height = 4;
  m.visible_width = 4;
  m.visible_height = 4;
  // One part of 8193 x 1 pixels over 4 texels would need 8193 x 4 output pixels... scaled: refused.
  const std::vector<uint8_t> wide(8193 * 4 * 4, 255);
  DuckPixelLease lease{wide.data(), 8193 * 4 / 4, 4, 8193 * 4, nullptr};
  lease.width = 8193;
  lease.stride = 8193 * 4;
  EXPECT_EQ(hd_front::compose(s, q, &m, &lease, 1, {1}, false), nullptr);
  // 257 compositions: the least recently used goes first.
  const std::vector<uint8_t> small(4 * 4 * 4, 255);
  DuckPixelLease p{small.data(), 4, 4, 16, nullptr};
  std::vector<std::shared_ptr<hd_front::Composition>> made;
  for (uint64_t i = 0; i < 256; ++i) made.push_back(hd_front::compose(s, q, &m, &p, 1, {i}, false));
  ASSERT_EQ(s->compositions.size(), 256u);
  // The lookup also refreshes the entry. That leaves key 1 as the oldest, so the next insertion
  // must push out 1 and keep 0.
  ASSERT_NE(hd_front::find_composition(s, {0}, 1), nullptr);  // entry 0 is now recent
  hd_front::compose(s, q, &m, &p, 1, {999}, false);
  EXPECT_EQ(s->compositions.size(), 256u);
  EXPECT_NE(hd_front::find_composition(s, {0}, 1), nullptr);
  EXPECT_EQ(hd_front::find_composition(s, {1}, 1), nullptr);
  // A lease keeps an evicted composition alive.
  EXPECT_EQ(made[1]->rgba.size(), 64u);
  // Base-layer alpha: 0x8000 is semi-transparent, 0x0000 transparent.
  vram[0] = 0x8000;
  vram[1] = 0;
  HdTextureDrawQuery two = q;
  two.u_max = 1;
  two.v_max = 0;
  // A lease without pixels leaves the part out: its bit in present_mask stays 0 and the native
  // texels show through.
  DuckPixelLease none{};
  auto c = hd_front::compose(s, two, &m, &none, 1, {5000}, false);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->rgba[3], 128);
  EXPECT_EQ(c->rgba[7], 0);
  EXPECT_EQ(c->present_mask, 0u);
}

TEST_F(Compose, BrokenReplacementFilesFailAndTheNativeTextureIsDrawn) {
  const DuckTextureKey truncated = page_key(hash(0, 0, 16, 16), 0, 0, 16, 16);
  std::vector<uint8_t> png = encode_png(16, 16, pattern(16, 16));
  // Half a PNG still starts with a valid signature, so the fault appears only while decoding.
  png.resize(png.size() / 2);
  write_file(dir / "replacements" / (duck_pack::stem(truncated) + ".png"), png);
  const DuckTextureKey lying = page_key(hash(32, 0, 16, 16), 32, 0, 16, 16);
  write_file(dir / "replacements" / (duck_pack::stem(lying) + ".webp"), encode_webp_animated(4, 4));
  open("MaxReplacementCacheVRAMUsage: 0\n");
  DuckTexturePack* pack = hd_front::session->duck_pack.get();
  // A zero budget refuses every request.
  EXPECT_EQ(duck_texture_pack_request_decode(pack, 1), -1);
  duck_texture_pack_set_decode_budget(pack, 1u << 20);
  // Entry numbers start at 1, so these are the two files written above.
  for (uint64_t entry : {1u, 2u}) {
    int r = 0;
    // 0 means the decode is pending and keeps the loop going; 1 or -1 ends it.
    for (int i = 0; i < 4000 && (r = duck_texture_pack_request_decode(pack, entry)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(r, -1) << entry;
    DuckPixelLease lease{};
    // Once a decode has failed, the other two ways to the pixels must report -1 too and not 0,
    // which would suggest waiting.
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack, entry, &lease), -1);
    EXPECT_EQ(duck_texture_pack_decode_now(pack, entry, 1u << 20), -1);
  }
  GpuHdTextureImage image{};
  const int box[4] = {0, 0, 15, 15};
  // The failure is already settled, so a single call is enough. The image stays empty and there is
  // no lease to release.
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(2 << 7, 0, 0, box, 0, 0, &image));
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.lease, nullptr);
}

TEST_F(Compose, ASynchronousDecodeOverTheBudgetLeavesNoStuckEntry) {
  const DuckTextureKey k = page_key(hash(0, 0, 16, 16), 0, 0, 16, 16);
  part(k, 16, 16, pattern(16, 16));
  open();
  DuckTexturePack* pack = hd_front::session->duck_pack.get();
  // The decoded image needs 16 x 16 x 4 = 1024 bytes, one more than this budget.
  duck_texture_pack_set_decode_budget(pack, 16 * 16 * 4 - 1);
  // 0 and not -1: the file is good and may be decoded later, once there is room.
  EXPECT_EQ(duck_texture_pack_decode_now(pack, 1, 1u << 20), 0);
  {
    // The worker thread uses the same map, so it is read under the worker's mutex. An entry left
    // here would look like a decode in progress and block the retry below.
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    EXPECT_EQ(pack->worker.decodes.count(1), 0u);
  }
  duck_texture_pack_set_decode_budget(pack, 16 * 16 * 4);
  // A budget of exactly the image's size is enough.
  EXPECT_EQ(duck_texture_pack_decode_now(pack, 1, 1u << 20), 1);
  // The limit of 10 bytes is far below 1024 but does not matter, because nothing has to be decoded
  // any more.
  EXPECT_EQ(duck_texture_pack_decode_now(pack, 1, 10), 1);  // ready already
  EXPECT_EQ(duck_texture_pack_decode_now(pack, 2, 1u << 20), -1);  // no such entry
}
